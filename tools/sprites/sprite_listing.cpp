#include "sprite_listing.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace kivex {
namespace {

constexpr std::string_view openingLines = "#asm\r\n \r\n";
constexpr std::string_view closingLine = "#endasm\r\n";
constexpr std::string_view labelStart = "._sprite_";
constexpr std::string_view separatorLine = " \r\n";

// One pixel line of a cell; the four byte values are patched in at dataPairAt.
constexpr std::string_view dataLineTemplate = "    defb 0x00, 0x00, 0x00, 0x00 \r\n";
constexpr std::array<std::size_t, 4> dataPairAt = {11, 17, 23, 29};

constexpr std::size_t cellPixels = 8;

// The listing leaves through a bounded buffer so that even a 76 MB listing
// costs one write call per 64 KiB, never one per line or byte.
constexpr std::size_t outputCapacity = 64 * 1024;
// A label with the longest cell number, eight data lines and a separator.
constexpr std::size_t maxCellBytes =
    labelStart.size() + 10 + 2 + 8 * dataLineTemplate.size() + separatorLine.size();

// Sheets repeat a handful of colours, so remembering the index per distinct
// RGB value skips nearly every palette search; the table is direct-mapped
// and a miss simply searches again, so the results cannot differ.
constexpr int colourCacheBits = 12;
constexpr std::uint32_t colourCacheValid = 1u << 28;

constexpr std::array<std::array<char, 2>, 256> makeHexPairs() {
  constexpr char digits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t value = 0; value < pairs.size(); ++value) {
    pairs[value] = {digits[value >> 4], digits[value & 15]};
  }
  return pairs;
}

constexpr std::array<std::array<char, 2>, 256> hexPairs = makeHexPairs();

int channelDistance(Colour a, Colour b, int shift) {
  return std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
}

struct ListingWriter {
  std::FILE* file = nullptr;
  std::unique_ptr<char[]> buffer;
  std::size_t used = 0;
  ListingStatus result;
};

int flushBuffer(ListingWriter& writer) {
  if (writer.used == 0) return 0;
  errno = 0;
  const std::size_t written = std::fwrite(writer.buffer.get(), 1, writer.used, writer.file);
  if (written != writer.used) {
    writer.result = {1, errno != 0 ? errno : EIO};
    return 1;
  }
  writer.used = 0;
  return 0;
}

// The caller makes room first; every append is shorter than maxCellBytes.
void append(ListingWriter& writer, std::string_view text) {
  std::memcpy(writer.buffer.get() + writer.used, text.data(), text.size());
  writer.used += text.size();
}

int makeRoom(ListingWriter& writer) {
  if (outputCapacity - writer.used >= maxCellBytes) return 0;
  return flushBuffer(writer);
}

void appendLabel(ListingWriter& writer, std::int64_t cell) {
  append(writer, labelStart);
  char* at = writer.buffer.get() + writer.used;
  const auto converted = std::to_chars(at, at + 20, cell);
  writer.used += static_cast<std::size_t>(converted.ptr - at);
  append(writer, "\r\n");
}

// Each entry is colourCacheValid | RGB << 4 | index, so one compare checks
// both that the slot is filled and that it holds this colour.
struct ColourCache {
  const Palette* palette = nullptr;
  std::array<std::uint32_t, std::size_t{1} << colourCacheBits> cache{};

  std::uint8_t index(Colour colour) {
    const std::uint32_t rgb = colour & 0xFFFFFFu;
    const std::uint32_t slot = (rgb * 0x9E3779B1u) >> (32 - colourCacheBits);
    const std::uint32_t entry = cache[slot];
    if (entry >> 4 == (rgb | colourCacheValid >> 4)) {
      return static_cast<std::uint8_t>(entry & 15);
    }
    const std::uint8_t found = nearestColourIndex(colour, *palette);
    cache[slot] = colourCacheValid | rgb << 4 | found;
    return found;
  }
};

std::uint32_t loadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void appendDataLine(ListingWriter& writer, const std::array<std::uint8_t, cellPixels>& indices) {
  char* line = writer.buffer.get() + writer.used;
  std::memcpy(line, dataLineTemplate.data(), dataLineTemplate.size());
  for (std::size_t k = 0; k < dataPairAt.size(); ++k) {
    const auto& pair = hexPairs[static_cast<std::size_t>(indices[2 * k] << 4 | indices[2 * k + 1])];
    line[dataPairAt[k]] = pair[0];
    line[dataPairAt[k] + 1] = pair[1];
  }
  writer.used += dataLineTemplate.size();
}

}  // namespace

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

ListingStatus writeSpriteListing(std::FILE* listing, ImageBuffer sheet, const Palette& palette,
                                 std::int32_t columns, std::int32_t rows) {
  ListingWriter writer;
  writer.file = listing;
  writer.buffer.reset(new char[outputCapacity]);
  auto quantiser = std::make_unique<ColourCache>();
  quantiser->palette = &palette;

  // Sheets from the reader have 4-byte pixels and hold every cell asked for;
  // those rows are read straight from memory. Anything else goes through
  // readPixel, which gives the same value for a pixel inside such a sheet.
  const ImageInfo info = imageInfo(sheet);
  const bool direct = info.ok && info.bytesPerPixel == 4 && screenIsOpen() &&
                      static_cast<std::int64_t>(columns) * 8 <= info.width &&
                      static_cast<std::int64_t>(rows) * 8 <= info.height;

  append(writer, openingLines);
  std::array<std::uint8_t, cellPixels> indices{};
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t c = 0; c < columns; ++c) {
      if (makeRoom(writer) != 0) return writer.result;
      appendLabel(writer, r * columns + c);
      for (std::int64_t line = 0; line < 8; ++line) {
        const std::int64_t y = 8 * r + line;
        if (direct) {
          const std::uint8_t* pixel = info.pixels + y * info.pitch + 8 * c * 4;
          for (std::size_t x = 0; x < cellPixels; ++x) indices[x] = quantiser->index(loadLe32(pixel + 4 * x));
        } else {
          for (std::size_t x = 0; x < cellPixels; ++x) {
            const auto px = static_cast<float>(8 * c + static_cast<std::int64_t>(x));
            indices[x] = quantiser->index(readPixel(sheet, px, static_cast<float>(y)));
          }
        }
        appendDataLine(writer, indices);
      }
      append(writer, separatorLine);
    }
  }
  if (makeRoom(writer) != 0) return writer.result;
  append(writer, closingLine);
  if (flushBuffer(writer) != 0) return writer.result;

  errno = 0;
  if (std::fflush(listing) != 0) writer.result = {1, errno != 0 ? errno : EIO};
  return writer.result;
}

}  // namespace kivex
