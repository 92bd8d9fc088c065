#include "sprite_listing.h"

#include <array>
#include <cerrno>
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
constexpr std::size_t dataLineSize = 34;
static_assert(dataLineTemplate.size() == dataLineSize);
constexpr std::array<std::size_t, 4> dataPairAt = {11, 17, 23, 29};

constexpr std::size_t cellPixels = 8;

// The label is kept as text and counted up in place, so a cell costs a copy
// instead of a number conversion. Cell numbers stay below 2^31, ten digits.
constexpr std::size_t labelDigitsAt = labelStart.size();
constexpr std::size_t maxLabelDigits = 10;
constexpr std::size_t labelCapacity = 32;
static_assert(labelDigitsAt + maxLabelDigits + 2 <= labelCapacity);

// The listing leaves through a bounded buffer: large enough that the
// kernel's cost per write call vanishes, small enough to stay in cache while
// it is filled and copied out.
constexpr std::size_t outputCapacity = 256 * 1024;
// The whole label buffer (copied at full width), eight data lines and a separator.
constexpr std::size_t maxCellBytes = labelCapacity + 8 * dataLineSize + separatorLine.size();

// Sheets repeat a handful of colours, so remembering the index per distinct
// RGB value skips nearly every palette search; the table is direct-mapped
// and a miss simply searches again, so the results cannot differ.
constexpr int colourCacheBits = 12;
constexpr std::uint32_t colourCacheValid = 1u << 28;
constexpr std::uint32_t rgbMask = 0xFFFFFFu;

// The two digits of every byte value, in text order.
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

// The label line of the next cell, starting at "._sprite_0".
struct LabelLine {
  std::array<char, labelCapacity> text{};
  std::size_t digits = 1;

  LabelLine() {
    std::memcpy(text.data(), labelStart.data(), labelStart.size());
    std::memcpy(text.data() + labelDigitsAt, "0\r\n", 3);
  }

  std::size_t size() const { return labelDigitsAt + digits + 2; }

  void countUp() {
    char* const first = text.data() + labelDigitsAt;
    for (char* digit = first + digits - 1;; --digit) {
      if (*digit != '9') {
        ++*digit;
        return;
      }
      *digit = '0';
      if (digit == first) break;
    }
    // Every digit was 9: one digit more, a 1 followed by zeros.
    first[0] = '1';
    first[digits] = '0';
    ++digits;
    std::memcpy(first + digits, "\r\n", 2);
  }
};

void appendLabel(ListingWriter& writer, LabelLine& label) {
  // The buffer always has labelCapacity bytes free here, so the fixed-size
  // copy is safe and cheaper than one of the exact length.
  std::memcpy(writer.buffer.get() + writer.used, label.text.data(), labelCapacity);
  writer.used += label.size();
  label.countUp();
}

// Each entry is colourCacheValid | RGB << 4 | index, so one compare checks
// both that the slot is filled and that it holds this colour.
struct ColourCache {
  const Palette* palette = nullptr;
  std::array<std::uint32_t, std::size_t{1} << colourCacheBits> cache{};

  std::uint8_t index(std::uint32_t rgb) {
    const std::uint32_t slot = (rgb * 0x9E3779B1u) >> (32 - colourCacheBits);
    const std::uint32_t entry = cache[slot];
    if (entry >> 4 == (rgb | colourCacheValid >> 4)) [[likely]]
      return static_cast<std::uint8_t>(entry & 15);
    const std::uint8_t found = nearestColourIndex(rgb, *palette);
    cache[slot] = colourCacheValid | rgb << 4 | found;
    return found;
  }
};

// Neighbouring pixels mostly share one colour, so the last colour and its
// index are kept at hand and the cache is asked only when the colour changes.
struct RunQuantiser {
  ColourCache& cache;
  std::uint32_t lastRgb;
  std::uint32_t lastIndex;

  explicit RunQuantiser(ColourCache& c) : cache(c), lastRgb(0), lastIndex(c.index(0)) {}

  std::uint32_t index(Colour colour) {
    const std::uint32_t rgb = colour & rgbMask;
    if (rgb != lastRgb) {
      lastRgb = rgb;
      lastIndex = cache.index(rgb);
    }
    return lastIndex;
  }
};

std::uint32_t loadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Writes one data line at `line` from the eight indices packed as nibbles,
// the leftmost pixel in the top nibble.
inline void formatDataLine(char* line, std::uint32_t nibbles) {
  std::memcpy(line, dataLineTemplate.data(), dataLineSize);
  std::memcpy(line + dataPairAt[0], hexPairs[nibbles >> 24].data(), 2);
  std::memcpy(line + dataPairAt[1], hexPairs[nibbles >> 16 & 0xFF].data(), 2);
  std::memcpy(line + dataPairAt[2], hexPairs[nibbles >> 8 & 0xFF].data(), 2);
  std::memcpy(line + dataPairAt[3], hexPairs[nibbles & 0xFF].data(), 2);
}

// The indices of one pixel line of every cell in a row of cells, as
// nibbles: eight pixels of 4 bytes each, read along the image row so that
// memory is walked in order whatever the sheet's width.
void quantiseRow(std::uint32_t* nibbles, RunQuantiser& quantiser, const std::uint8_t* pixels,
                 std::int64_t columns) {
  // Kept in locals: the stores into the listing could alias the members.
  ColourCache& cache = quantiser.cache;
  std::uint32_t lastRgb = quantiser.lastRgb;
  std::uint32_t lastIndex = quantiser.lastIndex;
  for (std::int64_t c = 0; c < columns; ++c, pixels += 4 * cellPixels) {
    std::array<std::uint32_t, cellPixels> colours{};
    std::uint32_t differs = 0;
    for (std::size_t x = 0; x < cellPixels; ++x) {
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
    for (std::size_t x = 0; x < cellPixels; ++x) packed = packed << 4 | cache.index(colours[x]);
    nibbles[c] = packed;
    lastRgb = colours[cellPixels - 1];
    lastIndex = packed & 15;
  }
  quantiser.lastRgb = lastRgb;
  quantiser.lastIndex = lastIndex;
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
  auto cache = std::make_unique<ColourCache>();
  cache->palette = &palette;
  RunQuantiser quantiser(*cache);
  LabelLine label;

  // Sheets from the reader have 4-byte pixels and hold every cell asked for;
  // those rows are read straight from memory. Anything else goes through
  // readPixel, which gives the same value for a pixel inside such a sheet.
  const ImageInfo info = imageInfo(sheet);
  const bool direct = info.ok && info.bytesPerPixel == 4 && screenIsOpen() &&
                      static_cast<std::int64_t>(columns) * 8 <= info.width &&
                      static_cast<std::int64_t>(rows) * 8 <= info.height;

  // The indices of a whole row of cells are found first, a pixel line at
  // a time, and then written out cell by cell.
  const auto width = static_cast<std::size_t>(columns > 0 ? columns : 0);
  std::unique_ptr<std::uint32_t[]> nibbles(new std::uint32_t[8 * width]());

  append(writer, openingLines);
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::size_t line = 0; line < 8; ++line) {
      const std::int64_t y = 8 * r + static_cast<std::int64_t>(line);
      std::uint32_t* packed = nibbles.get() + line * width;
      if (direct) {
        quantiseRow(packed, quantiser, info.pixels + y * info.pitch, columns);
        continue;
      }
      for (std::int64_t c = 0; c < columns; ++c) {
        std::uint32_t cell = 0;
        for (std::int64_t x = 8 * c; x < 8 * c + 8; ++x) {
          cell = cell << 4 | quantiser.index(readPixel(sheet, static_cast<float>(x), static_cast<float>(y)));
        }
        packed[c] = cell;
      }
    }
    for (std::size_t c = 0; c < width; ++c) {
      if (makeRoom(writer) != 0) return writer.result;
      appendLabel(writer, label);
      char* text = writer.buffer.get() + writer.used;
      for (std::size_t line = 0; line < 8; ++line)
        formatDataLine(text + line * dataLineSize, nibbles[line * width + c]);
      writer.used += 8 * dataLineSize;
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
