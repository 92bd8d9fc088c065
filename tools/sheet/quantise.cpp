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
constexpr std::uint32_t opaqueBit = 1u << 31;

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
  // Without a transparent entry the plain rule, not its excluding form.
  const std::uint8_t found = quantiser.transparent < 0
                                 ? nearestColourIndex(rgb, *quantiser.palette)
                                 : nearestVisibleIndex(rgb, *quantiser.palette, quantiser.transparent);
  quantiser.cache[slot] = colourCacheValid | rgb << 4 | found;
  return found;
}

}  // namespace

std::uint8_t quantiseColour(Quantiser& quantiser, std::uint32_t rgb) { return cachedIndex(quantiser, rgb); }

namespace {

template <bool Excluding>
std::uint8_t nearestIndex(Colour colour, const Palette& palette, int excluded) {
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
  // Above every sum of three channels (765) and every limit below: an
  // excluded entry is never the least and never within it.
  if constexpr (Excluding) {
    if (excluded >= 0) sums[static_cast<std::size_t>(excluded)] = 0x7FFF;
  }
  std::uint16_t least = sums[0];
  for (std::uint16_t sum : sums) least = sum < least ? sum : least;
  // A quotient by 3 is never halfway, so rounding to nearest is (sum + 1) / 3.
  const int limit = (least + 1) / 3 * 3 + 1;
  std::uint32_t within = 0;
  for (std::size_t i = 0; i < sums.size(); ++i) within |= static_cast<std::uint32_t>(sums[i] <= limit) << i;
  return static_cast<std::uint8_t>(31 - __builtin_clz(within));
}

// A pixel's key for a quantiser with a transparent entry: its colour and the
// top bit of its alpha, or 0 when that bit is clear.
inline std::uint32_t visibleKey(std::uint32_t pixel) {
  const auto opaqueMask = static_cast<std::uint32_t>(static_cast<std::int32_t>(pixel) >> 31);
  return pixel & (opaqueBit | rgbMask) & opaqueMask;
}

inline std::uint8_t keyIndex(Quantiser& quantiser, std::uint32_t key) {
  if (key == 0) return static_cast<std::uint8_t>(quantiser.transparent);
  return cachedIndex(quantiser, key & rgbMask);
}

}  // namespace

std::uint8_t nearestColourIndex(Colour colour, const Palette& palette) {
  return nearestIndex<false>(colour, palette, noTransparentEntry);
}

std::uint8_t nearestVisibleIndex(Colour colour, const Palette& palette, int excluded) {
  return nearestIndex<true>(colour, palette, excluded);
}

std::uint8_t sheetPixelIndex(Colour pixel, const Palette& palette, int transparent) {
  if (transparent >= 0 && isTransparent(pixel)) return static_cast<std::uint8_t>(transparent);
  return nearestVisibleIndex(pixel, palette, transparent);
}

void startQuantiser(Quantiser& quantiser, const Palette& palette, int transparent) {
  quantiser.palette = &palette;
  quantiser.transparent = transparent;
  quantiser.cache.fill(0);
  // Key 0 is black without a transparent entry, and every transparent pixel with one.
  quantiser.lastRgb = 0;
  quantiser.lastIndex =
      transparent >= 0 ? static_cast<std::uint32_t>(transparent) : cachedIndex(quantiser, 0);
}

namespace {

// The rows' loops once for each rule, so that a sheet converted without a
// transparent entry runs the very loop it ran before there was one.
template <bool Keyed>
inline std::uint32_t pixelKey(std::uint32_t pixel) {
  if constexpr (Keyed) return visibleKey(pixel);
  return pixel & rgbMask;
}

template <bool Keyed>
inline std::uint8_t indexOfKey(Quantiser& quantiser, std::uint32_t key) {
  if constexpr (Keyed) return keyIndex(quantiser, key);
  return cachedIndex(quantiser, key);
}

template <bool Keyed>
void quantiseRowAs(std::uint32_t* nibbles, Quantiser& quantiser, const std::uint8_t* pixels,
                   std::int64_t columns) {
  // Kept in locals: the stores into the listing could alias the members.
  std::uint32_t lastRgb = quantiser.lastRgb;
  std::uint32_t lastIndex = quantiser.lastIndex;
  for (std::int64_t c = 0; c < columns; ++c, pixels += 4 * cellSide) {
    std::array<std::uint32_t, cellSide> colours{};
    std::uint32_t differs = 0;
    for (std::size_t x = 0; x < cellSide; ++x) {
      colours[x] = pixelKey<Keyed>(loadLe32(pixels + 4 * x));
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
    for (std::size_t x = 0; x < cellSide; ++x)
      packed = packed << 4 | indexOfKey<Keyed>(quantiser, colours[x]);
    nibbles[c] = packed;
    lastRgb = colours[cellSide - 1];
    lastIndex = packed & 15;
  }
  quantiser.lastRgb = lastRgb;
  quantiser.lastIndex = lastIndex;
}

}  // namespace

void quantiseRow(std::uint32_t* nibbles, Quantiser& quantiser, const std::uint8_t* pixels,
                 std::int64_t columns) {
  if (quantiser.transparent >= 0) {
    quantiseRowAs<true>(nibbles, quantiser, pixels, columns);
  } else {
    quantiseRowAs<false>(nibbles, quantiser, pixels, columns);
  }
}

void mapColours(ColourIndexMap& map, const std::uint8_t (*pixels)[4], const Palette& palette,
                int transparent) {
  for (std::size_t i = 0; i < map.size(); ++i)
    map[i] = sheetPixelIndex(loadLe32(pixels[i]), palette, transparent);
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

namespace {

template <bool Keyed>
void quantiseSpacedRowAs(std::uint32_t* nibbles, Quantiser& quantiser, const std::uint8_t* pixels,
                         std::int32_t first, std::int32_t step, std::int32_t count, std::int64_t columns) {
  const std::int64_t n = spacedCount(first, step, count, columns);
  // Neighbours mostly share a colour here too: the last one's index is kept.
  std::uint32_t lastRgb = quantiser.lastRgb;
  std::uint32_t lastIndex = quantiser.lastIndex;
  NibbleGatherer line{nibbles};
  for (std::int64_t i = 0; i < n; ++i) {
    const std::uint32_t key = pixelKey<Keyed>(loadLe32(pixels + 4 * i));
    if (key != lastRgb) {
      lastRgb = key;
      lastIndex = indexOfKey<Keyed>(quantiser, key);
    }
    line.put(first + i * step, lastIndex);
  }
  line.flush();
  quantiser.lastRgb = lastRgb;
  quantiser.lastIndex = lastIndex;
}

}  // namespace

void quantiseSpacedRow(std::uint32_t* nibbles, Quantiser& quantiser, const std::uint8_t* pixels,
                       std::int32_t first, std::int32_t step, std::int32_t count, std::int64_t columns) {
  if (quantiser.transparent >= 0) {
    quantiseSpacedRowAs<true>(nibbles, quantiser, pixels, first, step, count, columns);
  } else {
    quantiseSpacedRowAs<false>(nibbles, quantiser, pixels, first, step, count, columns);
  }
}

void quantiseSpacedIndexRow(std::uint32_t* nibbles, const ColourIndexMap& map, const std::uint8_t* values,
                            std::int32_t first, std::int32_t step, std::int32_t count, std::int64_t columns) {
  const std::int64_t n = spacedCount(first, step, count, columns);
  NibbleGatherer line{nibbles};
  for (std::int64_t i = 0; i < n; ++i) line.put(first + i * step, map[values[i]]);
  line.flush();
}

}  // namespace kivex
