// Conversion rules where libpng cannot serve as the oracle, the three
// layouts, and reading files from disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "png_fixtures.h"
#include "png_read.h"
#include "png_read_internal.h"
#include "run_program.h"

namespace kivex::test {
namespace {

// Building the word from single bytes works at any alignment and on any host byte order: the bytes
// 1E 14 0A FF give 0xFF0A141E. Each byte is widened before its shift, because one of 0x80 or more
// promoted to a signed int would not fit after shifting by 24.
std::uint32_t loadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Row 0 of a full-header image as Colour values.
std::vector<std::uint32_t> firstRow(const std::uint8_t* image) {
  // The pixels are found through imageInfo, so this works only for blocks that carry a header. The
  // loop stops at the width, which leaves any padding at the end of the row out.
  const ImageInfo info = imageInfo(image);
  std::vector<std::uint32_t> colours;
  for (int x = 0; x < info.width; ++x) colours.push_back(loadLe32(info.pixels + 4 * x));
  return colours;
}

// Takes packed samples as the PNG stores them, without the filter byte. The height is not set here
// and keeps the default of SimplePng.
SimplePng oneRow(std::uint32_t width, int bitDepth, int colourType, const Bytes& data) {
  SimplePng png;
  png.width = width;
  png.bitDepth = bitDepth;
  png.colourType = colourType;
  // The leading zero is filter type None, so the samples reach the conversion exactly as the case
  // spells them.
  png.rows = Bytes(1, '\0') + data;
  return png;
}

// The key is the raw content of the tRNS chunk: two big-endian bytes for each grey or RGB sample,
// or one alpha byte for each palette entry. Taking the picture by value lets this nest with
// paletted and oneRow inside a table entry.
SimplePng keyed(SimplePng png, const Bytes& key) {
  png.hasTransparency = true;
  png.transparency = key;
  return png;
}

// The palette is raw PLTE content, three bytes an entry. Its length is passed on unchecked, so a
// case can give one that is no multiple of three.
SimplePng paletted(SimplePng png, const Bytes& palette) {
  png.palette = palette;
  return png;
}

struct PixelCase {
  const char* name;
  SimplePng png;
  std::vector<std::uint32_t> colours;  // row 0, 0xAARRGGBB
};

// Samples are chosen so that a wrong rule changes the colour. 0x5F is 0101 1111: three 1-bit
// pixels 0, 1, 0, then five set padding bits. A 2-bit sample of 2 scales to 2 * 85 = 170, or 0xAA.
// Key 300 is 0x012C, whose low byte equals the first pixel 0x2C, so a comparison of low bytes
// alone would make that pixel transparent.
TEST(Pixels, ConversionRules) {
  // Two entries, so index 2 is the first past the count. Literals with a zero byte in them need
  // the explicit length used in the table, since a plain C string would end at that zero.
  const Bytes rgbPalette("\x10\x20\x30\x40\x50\x60", 6);
  // clang-format off
  const PixelCase cases[] = {
    {"1-bit grey ignores the padding bits", oneRow(3, 1, 0, "\x5f"),
     {0xFF000000, 0xFFFFFFFF, 0xFF000000}},
    {"2-bit grey 2 is 170", oneRow(1, 2, 0, "\x80"), {0xFFAAAAAA}},
    {"4-bit grey 1 and 15", oneRow(2, 4, 0, "\x1f"), {0xFF111111, 0xFFFFFFFF}},
    {"16-bit grey keeps the high byte", oneRow(1, 16, 0, "\x12\x34"), {0xFF121212}},
    {"16-bit grey key matches at full width", keyed(oneRow(1, 16, 0, "\x12\x34"), "\x12\x34"), {0x00121212}},
    {"16-bit grey key on the high byte alone", keyed(oneRow(1, 16, 0, "\x12\x34"), Bytes("\x00\x12", 2)),
     {0xFF121212}},
    {"8-bit grey key 300 never matches", keyed(oneRow(2, 8, 0, Bytes("\x2c\x01", 2)), "\x01\x2c"),
     {0xFF2C2C2C, 0xFF010101}},
    {"1-bit grey key 3 never matches", keyed(oneRow(2, 1, 0, "\xc0"), Bytes("\x00\x03", 2)),
     {0xFFFFFFFF, 0xFFFFFFFF}},
    {"1-bit grey key 1", keyed(oneRow(2, 1, 0, "\x80"), Bytes("\x00\x01", 2)), {0x00FFFFFF, 0xFF000000}},
    {"8-bit RGB key", keyed(oneRow(2, 8, 2, "\x0a\x14\x1e\x0a\x14\x1f"), Bytes("\x00\x0a\x00\x14\x00\x1e", 6)),
     {0x000A141E, 0xFF0A141F}},
    {"8-bit RGB key above 255 never matches",
     keyed(oneRow(1, 8, 2, "\x0a\x14\x1e"), Bytes("\x01\x0a\x00\x14\x00\x1e", 6)), {0xFF0A141E}},
    {"16-bit RGB key", keyed(oneRow(2, 16, 2, "\xab\xcd\x12\x34\x56\x78\xab\xcd\x12\x34\x56\x79"),
                             "\xab\xcd\x12\x34\x56\x78"),
     {0x00AB1256, 0xFFAB1256}},
    {"16-bit RGBA keeps the high bytes", oneRow(1, 16, 6, "\xab\xcd\x12\x34\x56\x78\x9a\xbc"), {0x9AAB1256}},
    {"16-bit grey-alpha", oneRow(1, 16, 4, "\x80\x01\x40\xff"), {0x40808080}},
    {"8-bit grey-alpha", oneRow(1, 8, 4, "\x80\x01"), {0x01808080}},
    {"palette index past the count is black", paletted(oneRow(3, 8, 3, Bytes("\x01\x02\x00", 3)), rgbPalette),
     {0xFF405060, 0xFF000000, 0xFF102030}},
    {"tRNS longer than the palette gives alpha past the count",
     keyed(paletted(oneRow(3, 8, 3, Bytes("\x01\x02\x05", 3)), rgbPalette), Bytes("\x11\x22\x33", 3)),
     {0x22405060, 0x33000000, 0xFF000000}},
    {"tRNS shorter than the palette leaves the rest opaque",
     keyed(paletted(oneRow(2, 8, 3, Bytes("\x00\x01", 2)), rgbPalette), Bytes("\x00", 1)),
     {0x00102030, 0xFF405060}},
    {"2-bit palette", paletted(oneRow(2, 2, 3, "\x40"), rgbPalette), {0xFF405060, 0xFF102030}},
    {"PLTE of 10 bytes holds 3 entries", paletted(oneRow(4, 8, 3, Bytes("\x00\x01\x02\x03", 4)),
                                                  "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"),
     {0xFF010203, 0xFF040506, 0xFF070809, 0xFF000000}},
  };
  // clang-format on
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PngResult result = test::decodeBytes(simplePngFile(c.png));
    // A missing image ends the whole test here, because firstRow would otherwise read through a
    // null pointer.
    ASSERT_TRUE(result.image) << describeFailure(result.failure);
    // Comparing whole vectors checks the decoded width along with the colours.
    EXPECT_EQ(firstRow(result.image.get()), c.colours);
  }
}

// A 9x2 RGBA picture with distinct pixels, for checking where each lands.
SimplePng distinctPicture(std::uint32_t width) {
  // Pixel (3, 1) is stored as 03 01 83 F1, so a swapped channel or a misplaced pixel shows in the
  // value. Blue stays within a byte for widths up to 128.
  SimplePng png;
  png.width = width;
  png.height = 2;
  png.colourType = 6;
  for (std::uint32_t y = 0; y < 2; ++y) {
    png.rows += '\0';
    for (std::uint32_t x = 0; x < width; ++x) {
      png.rows += static_cast<char>(x);
      png.rows += static_cast<char>(y);
      png.rows += static_cast<char>(0x80 + x);
      png.rows += static_cast<char>(0xF0 + y);
    }
  }
  return png;
}

// The same pixel as a Colour word, to be kept in step with distinctPicture: (3, 1) gives
// 0xF1030183.
std::uint32_t pictureColour(std::uint32_t x, std::uint32_t y) {
  return (0xF0 + y) << 24 | x << 16 | y << 8 | (0x80 + x);
}

// Where each layout puts its header, its rows and the bytes of a pixel: the
// full header's five words, reserved bytes and zeroed pitch padding, the
// compact header's two 16-bit words, and the headerless block's bottom-up
// rows in red, green, blue, alpha order.
TEST(ImageLayouts, HeaderRowOrderAndPixelBytes) {
  struct LayoutCase {
    const char* name;
    ImageLayout layout;
    std::uint32_t width;
    std::vector<std::uint8_t> header;  // the bytes before the first row
    // In the full cases the row is rounded up to a multiple of 32 bytes: 9 pixels take 36 bytes
    // and get 64, while 8 pixels fill 32 exactly. The other two layouts use the bare 36 bytes.
    std::uint32_t pitch;
    bool bottomUp;
    bool redFirst;  // red in the first byte, blue in the third: the Colour word's two exchanged
  };
  const auto le32 = [](std::initializer_list<std::uint32_t> words) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t w : words)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return bytes;
  };
  // The five words fill 20 bytes and the resize adds twelve zeros, so the header comparison covers
  // the reserved bytes too.
  const auto full = [&](std::uint32_t width, std::uint32_t pitch) {
    std::vector<std::uint8_t> header = le32({7, 4, width, 2, pitch});
    header.resize(32, 0);  // reserved
    return header;
  };
  // clang-format off
  const LayoutCase cases[] = {
    {"full, 8 wide",   ImageLayout::Full,       8,  full(8, 32),  32, false, false},
    {"full, 9 wide",   ImageLayout::Full,       9,  full(9, 64),  64, false, false},
    {"full, 1 wide",   ImageLayout::Full,       1,  full(1, 32),  32, false, false},
    {"full, 16 wide",  ImageLayout::Full,       16, full(16, 64), 64, false, false},
    {"compact",        ImageLayout::Compact,    9,  {9 * 8 + 4, 0, 2, 0}, 36, false, false},
    {"headerless",     ImageLayout::Headerless, 9,  {}, 36, true, true},
  };
  // clang-format on
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PngResult result = test::decodeBytes(simplePngFile(distinctPicture(c.width)), c.layout);
    ASSERT_TRUE(result.image);
    const std::uint8_t* block = result.image.get();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    for (std::size_t i = 0; i < c.header.size(); ++i) EXPECT_EQ(block[i], c.header[i]) << "header byte " << i;
    // A headerless block holds nothing that imageInfo could read its dimensions from.
    if (c.layout != ImageLayout::Headerless) {
      const ImageInfo info = imageInfo(block);
      EXPECT_EQ(info.pitch, static_cast<std::int32_t>(c.pitch));
      EXPECT_EQ(info.pixels, block + c.header.size());
      // The size counts the header and both rows with their padding: 32 + 2 * 64 = 160 for the
      // full layout at 9 wide.
      EXPECT_EQ(info.size, static_cast<std::int64_t>(c.header.size() + 2 * c.pitch));
    }
    for (std::uint32_t y = 0; y < 2; ++y) {
      // Here y is the row in the picture, not in memory: bottom-up, picture row 0 is the second
      // one stored.
      const std::uint8_t* row = block + c.header.size() + (c.bottomUp ? 1 - y : y) * c.pitch;
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint32_t colour = pictureColour(x, y);
        // Alpha and green stay in place while red and blue change ends: 0xF1030183 becomes
        // 0xF1830103, which lies in memory as 03 01 83 F1.
        const std::uint32_t want =
            c.redFirst ? (colour & 0xFF00FF00u) | (colour >> 16 & 0xFFu) | (colour & 0xFFu) << 16 : colour;
        EXPECT_EQ(loadLe32(row + 4 * x), want) << "pixel (" << x << ", " << y << ")";
      }
      // Runs only where the pitch exceeds the pixels, as for the full layout at 9 wide, where
      // bytes 36 to 63 must be zero.
      for (std::uint32_t i = c.width * 4; i < c.pitch; ++i) EXPECT_EQ(row[i], 0) << "padding byte " << i;
    }
  }
}

TEST(Files, ReasonsFromTheFileSystem) {
  TempDir dir;
  const auto empty = dir.path() / "empty.png";
  writeFileBytes(empty, "");
  const auto shortFile = dir.path() / "short.png";
  // The 48 bytes still hold the 8-byte signature and the 25-byte header chunk whole, so the
  // expected reason is the length and not a bad start.
  writeFileBytes(shortFile, simplePngFile(distinctPicture(9)).substr(0, 48));
  const auto good = dir.path() / "good.png";
  writeFileBytes(good, simplePngFile(distinctPicture(9)));
  const auto unreadable = dir.path() / "unreadable.png";
  writeFileBytes(unreadable, simplePngFile(distinctPicture(9)));
  chmod(unreadable.c_str(), 0);
  // Root can read a file whatever its permission bits say, so the permission case is added only
  // for other users.
  const bool root = geteuid() == 0;
  struct FileCase {
    std::string name;
    std::string path;
    FailureCode code;
    std::string text;
  };
  std::vector<FileCase> cases = {
      {"missing", (dir.path() / "missing.png").string(), FailureCode::System, "No such file or directory"},
      {"empty path", "", FailureCode::System, "No such file or directory"},
      {"folder", dir.path().string(), FailureCode::System, "Is a directory"},
      {"empty file", empty.string(), FailureCode::FileEmpty, "empty"},
      {"48 bytes", shortFile.string(), FailureCode::TooShort, "too short"},
      {"good file", good.string(), FailureCode::None, ""},
  };
  if (!root)
    cases.push_back({"no permission", unreadable.string(), FailureCode::System, "Permission denied"});
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const PngResult result = loadPng(c.path, ImageLayout::Full);
    EXPECT_EQ(result.failure.code, c.code) << describeFailure(result.failure);
    EXPECT_EQ(static_cast<bool>(result.image), c.code == FailureCode::None);
    // The good file's empty text is found in any string, so this check has force only for the
    // failures.
    EXPECT_NE(describeFailure(result.failure).find(c.text), std::string::npos)
        << describeFailure(result.failure);
  }
}

// The predictor written out as the PNG standard states it, byte by byte.
int standardPaeth(int left, int up, int upperLeft) {
  // The sum runs from -255 to 510 and so needs an int, not a byte. With left 3, up 0 and upper
  // left 2, p is 1 and the distances are 2, 1 and 1: the tie goes to up, ahead of upper left.
  const int p = left + up - upperLeft;
  const int pa = p > left ? p - left : left - p;
  const int pb = p > up ? p - up : up - p;
  const int pc = p > upperLeft ? p - upperLeft : upperLeft - p;
  if (pa <= pb && pa <= pc) return left;
  if (pb <= pc) return up;
  return upperLeft;
}

// Values at the ends of the byte range and next to each other make the
// distances tie often, where the order of left, up and upper left decides.
TEST(Unfilter, PaethMatchesTheStandardForEveryPixelWidth) {
  const std::uint8_t values[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
  for (std::int32_t bpp : {1, 2, 3, 4, 6, 8}) {
    SCOPED_TRACE("bytes per pixel " + std::to_string(bpp));
    const std::int32_t n = bpp * 97;
    // One more than the pixel bytes, for the filter byte that starts each row.
    const std::int32_t rowBytes = n + 1;
    std::vector<std::uint8_t> rows(2 * static_cast<std::size_t>(rowBytes));
    // A fixed seed, set anew for each pixel width, makes a failing trial repeat on the next run.
    std::uint32_t seed = 7;
    for (int trial = 0; trial < 40; ++trial) {
      for (std::uint8_t& byte : rows) {
        seed = seed * 1103515245u + 12345u;
        // The index comes from the upper bits, as the low bits of such a generator repeat after
        // short cycles.
        byte = values[(seed >> 16) % sizeof values];
      }
      const std::uint8_t* up = rows.data() + 1;
      std::uint8_t* row = rows.data() + rowBytes + 1;
      // Starts as a copy of the filtered bytes and is rebuilt in place from left to right, so the
      // byte one pixel back is already the restored one, as the predictor requires. The first
      // pixel has no left neighbours and uses zeros. The cast keeps the sum modulo 256.
      std::vector<std::uint8_t> expected(row, row + n);
      for (std::int32_t x = 0; x < n; ++x) {
        const int left = x >= bpp ? expected[static_cast<std::size_t>(x - bpp)] : 0;
        const int upperLeft = x >= bpp ? up[x - bpp] : 0;
        expected[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(
            expected[static_cast<std::size_t>(x)] + standardPaeth(left, up[x], upperLeft));
      }
      // Must come after the expected bytes are worked out, because it overwrites the filtered row
      // they are computed from. Filter type 4 is Paeth.
      ASSERT_TRUE(unfilterRow(row, 4, 1, rowBytes, bpp));
      ASSERT_EQ(std::vector<std::uint8_t>(row, row + n), expected) << "trial " << trial;
    }
  }
}

}  // namespace
}  // namespace kivex::test
