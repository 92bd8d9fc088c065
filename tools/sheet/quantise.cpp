#include "quantise.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "cells.h"
#include "colour_table.h"

namespace kivex {
namespace {

constexpr std::uint32_t colourCacheValid = 1u << 28;

int channelDistance(Colour a, Colour b, int shift) {
  return std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
}

// Each entry is colourCacheValid | RGB << 4 | index, so one compare checks
// both that the slot is filled and that it holds this colour.
inline std::uint8_t cachedIndex(Quantiser& quantiser, std::uint32_t rgb) {
  const std::uint32_t slot = (rgb * 0x9E3779B1u) >> (32 - colourCacheBits);
  const std::uint32_t entry = quantiser.cache[slot];
  if (entry >> 4 == (rgb | colourCacheValid >> 4)) [[likely]]
    return static_cast<std::uint8_t>(entry & 15);
  const std::uint8_t found = nearestColourIndex(rgb, *quantiser.palette);
  quantiser.cache[slot] = colourCacheValid | rgb << 4 | found;
  return found;
}

}  // namespace

std::uint8_t quantiseColour(Quantiser& quantiser, std::uint32_t rgb) { return cachedIndex(quantiser, rgb); }

std::uint8_t nearestColourIndex(Colour colour, const Palette& palette) {
  // Taking each entry whose rounded distance is not above the best so far,
  // from a start of 255 that every distance meets, picks the last entry of
  // least rounded distance. The sums that round to the least distance d are
  // those up to 3d + 1, so one branch-free pass over the sums finds the
  // least, and a bit mask of the sums within 3d + 1 gives the last such entry.
  std::array<std::uint16_t, 16> sums{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    sums[i] = static_cast<std::uint16_t>(channelDistance(colour, palette[i], 16) +
                                         channelDistance(colour, palette[i], 8) +
                                         channelDistance(colour, palette[i], 0));
  }
  std::uint16_t least = sums[0];
  for (std::uint16_t sum : sums) least = sum < least ? sum : least;
  // A quotient by 3 is never halfway, so rounding to nearest is (sum + 1) / 3.
  const int limit = (least + 1) / 3 * 3 + 1;
  std::uint32_t within = 0;
  for (std::size_t i = 0; i < sums.size(); ++i) within |= static_cast<std::uint32_t>(sums[i] <= limit) << i;
  return static_cast<std::uint8_t>(31 - __builtin_clz(within));
}

void startQuantiser(Quantiser& quantiser, const Palette& palette) {
  quantiser.palette = &palette;
  quantiser.cache.fill(0);
  quantiser.lastRgb = 0;
  quantiser.lastIndex = cachedIndex(quantiser, 0);
}

void quantiseRow(std::uint32_t* nibbles, Quantiser& quantiser, const std::uint8_t* pixels,
                 std::int64_t columns) {
  // Kept in locals: the stores into the listing could alias the members.
  std::uint32_t lastRgb = quantiser.lastRgb;
  std::uint32_t lastIndex = quantiser.lastIndex;
  for (std::int64_t c = 0; c < columns; ++c, pixels += 4 * cellSide) {
    std::array<std::uint32_t, cellSide> colours{};
    std::uint32_t differs = 0;
    for (std::size_t x = 0; x < cellSide; ++x) {
      colours[x] = loadLe32(pixels + 4 * x) & rgbMask;
      differs |= colours[x] ^ lastRgb;
    }
    // Most cell lines continue the run before them (background, flat fill):
    // one test of all eight pixels. The others look every pixel up, which
    // costs less than guessing wrong at each change of colour.
    if (differs == 0) {
      nibbles[c] = lastIndex * 0x11111111u;
      continue;
    }
    std::uint32_t packed = 0;
    for (std::size_t x = 0; x < cellSide; ++x) packed = packed << 4 | cachedIndex(quantiser, colours[x]);
    nibbles[c] = packed;
    lastRgb = colours[cellSide - 1];
    lastIndex = packed & 15;
  }
  quantiser.lastRgb = lastRgb;
  quantiser.lastIndex = lastIndex;
}

void mapColours(ColourIndexMap& map, const std::uint8_t (*pixels)[4], const Palette& palette) {
  for (std::size_t i = 0; i < map.size(); ++i)
    map[i] = nearestColourIndex(loadLe32(pixels[i]) & rgbMask, palette);
}

void quantiseIndexRow(std::uint32_t* nibbles, const ColourIndexMap& map, const std::uint8_t* values,
                      std::int64_t columns) {
  for (std::int64_t c = 0; c < columns; ++c, values += cellSide) {
    // A cell line of one value, the usual case, is one compare.
    std::uint64_t line = 0;
    std::memcpy(&line, values, sizeof line);
    if (line == (line & 0xFF) * 0x0101010101010101u) {
      nibbles[c] = map[line & 0xFF] * 0x11111111u;
      continue;
    }
    std::uint32_t packed = 0;
    for (std::size_t x = 0; x < cellSide; ++x) packed = packed << 4 | map[values[x]];
    nibbles[c] = packed;
  }
}

namespace {

// Gathers the nibbles of one cell line's word before adding them to it, so
// that a row of every second pixel costs one store per four pixels.
struct NibbleGatherer {
  std::uint32_t* nibbles;
  std::int64_t word = -1;
  std::uint32_t bits = 0;

  void put(std::int64_t x, std::uint32_t index) {
    if (x / 8 != word) {
      flush();
      word = x / 8;
    }
    bits |= index << static_cast<unsigned>(28 - 4 * (x % 8));
  }
  void flush() {
    if (word >= 0) nibbles[word] |= bits;
    bits = 0;
  }
};

// The pixels of the row that fall inside the whole cells.
std::int64_t spacedCount(std::int32_t first, std::int32_t step, std::int32_t count, std::int64_t columns) {
  const std::int64_t width = 8 * columns;
  if (first >= width) return 0;
  return std::min<std::int64_t>(count, (width - first + step - 1) / step);
}

}  // namespace

void quantiseSpacedRow(std::uint32_t* nibbles, Quantiser& quantiser, const std::uint8_t* pixels,
                       std::int32_t first, std::int32_t step, std::int32_t count, std::int64_t columns) {
  const std::int64_t n = spacedCount(first, step, count, columns);
  // Neighbours mostly share a colour here too: the last one's index is kept.
  std::uint32_t lastRgb = quantiser.lastRgb;
  std::uint32_t lastIndex = quantiser.lastIndex;
  NibbleGatherer line{nibbles};
  for (std::int64_t i = 0; i < n; ++i) {
    const std::uint32_t rgb = loadLe32(pixels + 4 * i) & rgbMask;
    if (rgb != lastRgb) {
      lastRgb = rgb;
      lastIndex = cachedIndex(quantiser, rgb);
    }
    line.put(first + i * step, lastIndex);
  }
  line.flush();
  quantiser.lastRgb = lastRgb;
  quantiser.lastIndex = lastIndex;
}

void quantiseSpacedIndexRow(std::uint32_t* nibbles, const ColourIndexMap& map, const std::uint8_t* values,
                            std::int32_t first, std::int32_t step, std::int32_t count, std::int64_t columns) {
  const std::int64_t n = spacedCount(first, step, count, columns);
  NibbleGatherer line{nibbles};
  for (std::int64_t i = 0; i < n; ++i) line.put(first + i * step, map[values[i]]);
  line.flush();
}

}  // namespace kivex
