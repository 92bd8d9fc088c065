#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "image.h"
#include "indexed_png_file.h"
#include "png_write_file.h"
#include "png_write_oracle.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace kivex {
namespace {

using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;

// Selects which of the two image record forms makeImage builds. The full form stores a pitch of
// its own, so rows can have padding; the compact form has no field for one.
enum class Header { Full, Compact };

// Writes the bytes by shifting, lowest first, so the result does not depend on the machine's byte
// order. A colour 0xAARRGGBB therefore lies in memory as B, G, R, A.
void storeLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads the big-endian numbers that PNG uses. The caller must make sure that four bytes exist at
// the offset.
std::uint32_t loadBe32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // The cast to an unsigned byte is needed because char may be signed: a byte of 0x80 or more
  // would otherwise be sign-extended and set all the higher bits.
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

// A hand-built image so that pitch, padding and header form are the test's
// choice. Padding is filled with a marker that must never reach the file.
OwnedImage makeImage(Header header, std::int32_t width, std::int32_t height, std::int32_t pitch,
                     std::int32_t bytesPerPixel = 4) {
  const std::int32_t headerSize = header == Header::Full ? fullHeaderSize : compactHeaderSize;
  // Compact rows follow one another without padding, so the pitch passed in is replaced: a width
  // of 10 at 4 bytes per pixel gives 40.
  if (header == Header::Compact) pitch = width * bytesPerPixel;
  OwnedImage image = allocAligned(headerSize + std::int64_t{pitch} * height);
  std::uint8_t* record = image.get();
  if (header == Header::Full) {
    storeLe32(record, fullHeaderType);
    storeLe32(record + 4, static_cast<std::uint32_t>(bytesPerPixel));
    storeLe32(record + 8, static_cast<std::uint32_t>(width));
    storeLe32(record + 12, static_cast<std::uint32_t>(height));
    storeLe32(record + 16, static_cast<std::uint32_t>(pitch));
  } else {
    // The low 3 bits hold the bytes per pixel and the 13 above them the width, which is why 8191
    // is the widest compact image. For 10 pixels of 4 bytes the word is 4 | 80 = 0x54, stored as
    // 54 00.
    const auto word = static_cast<std::uint16_t>(bytesPerPixel | width << 3);
    record[0] = static_cast<std::uint8_t>(word);
    record[1] = static_cast<std::uint8_t>(word >> 8);
    record[2] = static_cast<std::uint8_t>(height);
    record[3] = static_cast<std::uint8_t>(height >> 8);
  }
  // Fills pixels and padding alike; fillPattern later overwrites only the pixels, so the marker
  // stays in the padding. Tests that expect a failure leave the pixels as they are here.
  std::memset(record + headerSize, 0xEE, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height));
  return image;
}

// Takes the pixel start and pitch from the record itself, so it works for both header forms. The
// step of 4 bytes means it fits only images with 4 bytes per pixel, and x and y are not checked
// against the size.
std::uint8_t* pixelAt(const OwnedImage& image, std::int32_t x, std::int32_t y) {
  const ImageInfo info = imageInfo(image.get());
  return info.pixels + std::int64_t{y} * info.pitch + std::int64_t{x} * 4;
}

// Scattered colours whose alpha cycles through opaque, clear, half and
// arbitrary, with colour bytes that are never zero under the clear ones.
Colour patternColour(std::int32_t x, std::int32_t y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  // 0x100 cannot be an alpha value, so it serves as the sign to take the alpha from the hash
  // instead. Along row 0 the alphas are FF, 00, 80 and a hashed one; the 3 * y term shifts this
  // cycle from row to row.
  constexpr std::uint32_t alphas[4] = {0xFF, 0x00, 0x80, 0x100};
  const std::uint32_t pick = alphas[static_cast<std::uint32_t>(x + 3 * y) % 4];
  const std::uint32_t alpha = pick == 0x100 ? h >> 24 : pick;
  // Setting the lowest bit of each colour byte keeps all three from being zero, so a writer that
  // cleared the colour of transparent pixels would be caught.
  return alpha << 24 | (h & 0x00FFFFFFu) | 0x00010101u;
}

// Leaves the padding untouched. The width and height must be those the image was made with.
void fillPattern(const OwnedImage& image, std::int32_t width, std::int32_t height) {
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) storeLe32(pixelAt(image, x, y), patternColour(x, y));
  }
}

// The raw rows as the PNG standard lays them out, byte by byte from each
// pixel's value: filter 0, then R, G, B, A.
std::string expectedRows(std::int32_t width, std::int32_t height) {
  std::string raw;
  for (std::int32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (std::int32_t x = 0; x < width; ++x) {
      const Colour c = patternColour(x, y);
      // The shifts pick red, green, blue and then alpha out of 0xAARRGGBB, so this order does not
      // rest on how the pixel lies in memory.
      for (int shift : {16, 8, 0, 24}) raw += static_cast<char>((c >> shift) & 0xFF);
    }
  }
  return raw;
}

// Unpacks a whole zlib stream; uncompress also verifies its closing check value. The caller
// compares the returned bytes, so a stream that is too short shows up as a different string.
std::string inflate(const std::string& data, std::size_t expectedSize) {
  // The one spare byte lets a stream that is a single byte too long come back at its real length;
  // anything longer makes uncompress report an error.
  std::string out(expectedSize + 1, '\0');
  uLongf size = out.size();
  const int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                                reinterpret_cast<const Bytef*>(data.data()), data.size());
  EXPECT_EQ(status, Z_OK) << "zlib stream in IDAT";
  out.resize(size);
  return out;
}

// Gives the reference bytes for a stream made by one compress call at zlib's default level.
// compressBound is the worst-case size, so the buffer cannot be too small.
std::string compressWhole(const std::string& raw) {
  std::string out(compressBound(raw.size()), '\0');
  uLongf size = out.size();
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                     raw.size()),
            Z_OK);
  out.resize(size);
  return out;
}

// A PNG chunk's CRC covers its type and data but not its length field, so callers pass the offset
// of the type and a size of 4 plus the data length.
std::uint32_t crcOf(const std::string& bytes, std::size_t at, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()) + at, size));
}

// One picture size and layout for the 32-bit writer. With the full header the pitch must be at
// least width * 4; 100 wide needs 400 bytes, so a pitch of 416 leaves 16 bytes of padding in each
// row.
struct ImageCase {
  const char* name;
  Header header;
  std::int32_t width;
  std::int32_t height;
  std::int32_t pitch;  // ignored for the compact header
};

// clang-format off
constexpr ImageCase imageCases[] = {
    {"swatch strip",                     Header::Full,    128,   8,  512},
    {"reader layout, 100 wide",          Header::Full,    100,  13,  416},
    {"odd width, 16-byte pitch",         Header::Full,     37,   5,  160},
    {"one pixel",                        Header::Full,      1,   1,   32},
    {"large with padding",               Header::Full,   1001, 300, 4032},
    {"compact, 10 wide",                 Header::Compact,  10,   3,    0},
    {"compact, widest and tall",         Header::Compact, 8191,  70,    0},
};
// clang-format on

TEST(PngWrite, LibpngReadsBackEveryPixel) {
  TempDir dir;
  for (const ImageCase& c : imageCases) {
    SCOPED_TRACE(c.name);
    OwnedImage image = makeImage(c.header, c.width, c.height, c.pitch);
    fillPattern(image, c.width, c.height);
    const ImageInfo info = imageInfo(image.get());
    // A copy of all rows, padding included, taken before the save so that a change made to the
    // caller's image in place would be noticed.
    const std::string before(reinterpret_cast<const char*>(info.pixels),
                             static_cast<std::size_t>(info.pitch) * static_cast<std::size_t>(c.height));
    // A longer file already there must end up holding only the new image.
    const fs::path path = dir.path() / "out.png";
    writeFileBytes(path, std::string(200000, 'x'));

    const Failure failure = savePng(path.string(), image.get());
    ASSERT_FALSE(failure) << describeFailure(failure);
    EXPECT_EQ(std::memcmp(before.data(), info.pixels, before.size()), 0) << "the image was changed";

    const std::string file = readFileBytes(path);
    ASSERT_GT(file.size(), 57u);
    // The 57 bytes are the signature (8), the whole IHDR chunk (25), and the length, type and CRC
    // fields of IDAT (12) and IEND (12). The IDAT length stands at offset 33, right after the
    // first two, so this also proves that there is one IDAT chunk and nothing extra.
    EXPECT_EQ(file.size(), 57u + loadBe32(file, 33)) << "file length is 57 + L";
    const test::OraclePng png = test::decodeWithLibpng(file);
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, static_cast<std::uint32_t>(c.width));
    ASSERT_EQ(png.height, static_cast<std::uint32_t>(c.height));
    int wrong = 0;
    for (std::int32_t y = 0; y < c.height; ++y) {
      for (std::int32_t x = 0; x < c.width; ++x) {
        const auto got = test::oraclePixel(png, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        // The counter goes up for each wrong pixel, but only the first five are printed, so a
        // badly broken file does not flood the log.
        if (got != patternColour(x, y) && ++wrong <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << " instead of "
                        << patternColour(x, y);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PngWrite, ChunkLayoutByteForByte) {
  TempDir dir;
  // One image without padding, one with padding and one with the compact header.
  for (const ImageCase& c : {imageCases[0], imageCases[1], imageCases[5]}) {
    SCOPED_TRACE(c.name);
    OwnedImage image = makeImage(c.header, c.width, c.height, c.pitch);
    fillPattern(image, c.width, c.height);
    const fs::path path = dir.path() / "layout.png";
    ASSERT_FALSE(savePng(path.string(), image.get()));
    const std::string file = readFileBytes(path);
    ASSERT_GT(file.size(), 57u);

    // The explicit length is needed here and below because the literals contain zero bytes, at
    // which a plain C string would end.
    const std::string head("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
    EXPECT_EQ(file.substr(0, 16), head);
    EXPECT_EQ(loadBe32(file, 16), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(loadBe32(file, 20), static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(file.substr(24, 5), std::string("\x08\x06\0\0\0", 5)) << "depth, colour type, methods";
    // The CRC covers 17 bytes from offset 12: the 4 of the type and the 13 of the header data.
    EXPECT_EQ(loadBe32(file, 29), crcOf(file, 12, 17)) << "IHDR CRC";

    const std::uint32_t length = loadBe32(file, 33);
    // This must hold before the offsets that depend on the length are used, because loadBe32 does
    // not check its range. The data runs from 41 to 41 + L, its CRC follows, and IEND starts at 45
    // + L.
    ASSERT_EQ(file.size(), 57u + length);
    EXPECT_EQ(file.substr(37, 4), "IDAT");
    EXPECT_EQ(loadBe32(file, 41 + length), crcOf(file, 37, 4 + length)) << "IDAT CRC";
    EXPECT_EQ(file.substr(45 + length), std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));

    // One compress call of the whole raw data at the default level, nothing else.
    const std::string raw = expectedRows(c.width, c.height);
    EXPECT_EQ(raw.size(), static_cast<std::size_t>(4 * c.width + 1) * static_cast<std::size_t>(c.height));
    const std::string data = file.substr(41, length);
    EXPECT_EQ(inflate(data, raw.size()), raw);
    // Stricter than the inflate check above: equal compressed bytes also require the same level
    // and the same zlib as in this test, since different settings can pack the same rows
    // differently.
    EXPECT_EQ(data, compressWhole(raw));
  }
}

TEST(PngWrite, ChannelOrderOfStoredBytes) {
  // Memory bytes B, G, R, A become R, G, B, A in the file.
  struct Case {
    const char* name;
    // The bytes as they lie in the image, lowest address first, set directly and not through
    // storeLe32, so the test does not depend on that helper.
    std::uint8_t memory[4];
    std::uint8_t file[4];
  };
  // clang-format off
  const Case cases[] = {
      {"opaque blue",      {0xFF, 0x00, 0x00, 0xFF}, {0x00, 0x00, 0xFF, 0xFF}},
      {"opaque red",       {0x00, 0x00, 0xFF, 0xFF}, {0xFF, 0x00, 0x00, 0xFF}},
      {"clear, colour kept", {0x11, 0x22, 0x33, 0x00}, {0x33, 0x22, 0x11, 0x00}},
      {"half alpha",       {0x01, 0x02, 0x03, 0x80}, {0x03, 0x02, 0x01, 0x80}},
  };
  // clang-format on
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedImage image = makeImage(Header::Compact, 1, 1, 0);
    std::memcpy(pixelAt(image, 0, 0), c.memory, 4);
    const fs::path path = dir.path() / "pixel.png";
    ASSERT_FALSE(savePng(path.string(), image.get()));
    const std::string file = readFileBytes(path);
    ASSERT_GT(file.size(), 57u);
    // A single pixel gives 5 raw bytes: the filter byte and four channels.
    const std::string raw = inflate(file.substr(41, loadBe32(file, 33)), 5);
    EXPECT_EQ(raw, std::string("\0", 1) + std::string(reinterpret_cast<const char*>(c.file), 4));
  }
}

// Says where the output path of a failure case leads. Only File has content beforehand that must
// survive; the others are paths that are empty or cannot be written as a file.
enum class Target { File, EmptyName, MissingFolder, Directory, DevFull };
// Says which image a failure case passes in. The digit is the number of bytes per pixel; both
// header forms are represented, since each stores that number in its own way.
enum class Input { Image, NoImage, Compact2, Compact1, Full3 };

TEST(PngWrite, FailuresLeaveTheFileAsTheyFoundIt) {
  struct Case {
    const char* name;
    Input input;
    Target target;
    FailureCode code;
    const char* reason;
  };
  // clang-format off
  const Case cases[] = {
      {"no image",              Input::NoImage,  Target::File,          FailureCode::NoImage,       "there is no image to write"},
      {"empty name",            Input::Image,    Target::EmptyName,     FailureCode::EmptyPath,     "the file name is empty"},
      {"2 bytes per pixel",     Input::Compact2, Target::File,          FailureCode::BytesPerPixel, "the image has 2 bytes per pixel; only 4 can be written"},
      {"1 byte per pixel",      Input::Compact1, Target::File,          FailureCode::BytesPerPixel, "the image has 1 bytes per pixel; only 4 can be written"},
      {"3 bytes, full header",  Input::Full3,    Target::File,          FailureCode::BytesPerPixel, "the image has 3 bytes per pixel; only 4 can be written"},
      {"missing folder",        Input::Image,    Target::MissingFolder, FailureCode::System,          "No such file or directory"},
      {"name of a folder",      Input::Image,    Target::Directory,     FailureCode::System,          "Is a directory"},
      {"device that is full",   Input::Image,    Target::DevFull,       FailureCode::System,         "No space left on device"},
  };
  // clang-format on
  const std::string oldContent = "old content";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Stays empty for NoImage, so savePng gets the pointer of a handle that was never filled.
    OwnedImage image;
    switch (c.input) {
      case Input::Image:
        image = makeImage(Header::Full, 128, 8, 512);
        break;
      case Input::NoImage:
        break;
      case Input::Compact2:
        image = makeImage(Header::Compact, 8, 8, 0, 2);
        break;
      case Input::Compact1:
        image = makeImage(Header::Compact, 8, 8, 0, 1);
        break;
      case Input::Full3:
        // Eight pixels of 3 bytes take 24 bytes, so the pitch of 32 is large enough and the pixel
        // size is the only thing to object to.
        image = makeImage(Header::Full, 8, 8, 32, 3);
        break;
    }
    // Stays empty for EmptyName. The folder is new for each case, which is what lets the checks at
    // the end look for stray files.
    std::string path;
    switch (c.target) {
      case Target::File:
        path = (dir.path() / "kept.png").string();
        writeFileBytes(path, oldContent);
        break;
      case Target::EmptyName:
        break;
      case Target::MissingFolder:
        path = (dir.path() / "missing" / "out.png").string();
        break;
      case Target::Directory:
        path = (dir.path() / "folder.png").string();
        fs::create_directory(path);
        break;
      case Target::DevFull:
        // Skipping returns from the whole test, not just from this case, so the case that needs
        // the device stands last in the table.
        if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full not found";
        path = "/dev/full";
        break;
    }

    const Failure failure = savePng(path, image.get());
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(describeFailure(failure), c.reason);

    if (c.target == Target::File) {
      EXPECT_EQ(readFileBytes(path), oldContent);
    }
    if (c.target == Target::Directory) {
      EXPECT_TRUE(fs::is_directory(path));
    }
    if (c.target == Target::MissingFolder) {
      EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    }
    // With an empty name there is no target to look at, so the check is that nothing at all was
    // created in the folder.
    if (c.target == Target::EmptyName) {
      EXPECT_TRUE(fs::is_empty(dir.path()));
    }
  }
}

// A file size limit makes the kernel take only part of a write, or none of
// it once the file is full; the writer goes on with the rest, so every case
// ends in the limit's own error, EFBIG. The child process carries the limit
// so that nothing else in the test run feels it. A longer file is there
// before each case: what the failed writer leaves is its own part, with
// nothing of the older file after it.
TEST(PngWrite, ShortWritesFailAndLeaveTheOldFile) {
  struct Case {
    const char* name;
    // The largest file size in bytes that the child may produce. The signature ends at 8, IHDR at
    // 33 and the IDAT length and type at 41, so the five limits stop the output in different
    // pieces of the file.
    rlim_t limit;
  };
  // clang-format off
  const Case cases[] = {
      {"inside the signature",  5},
      {"inside IHDR",          20},
      {"at the end of IHDR",   33},
      {"inside the IDAT head", 37},
      {"inside the IDAT data", 45},
  };
  // clang-format on
  OwnedImage image = makeImage(Header::Full, 128, 8, 512);
  fillPattern(image, 128, 8);
  TempDir dir;
  const std::string path = (dir.path() / "short.png").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFileBytes(path, std::string(1000, 'x'));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // By default this signal kills the process when it goes over the limit. Once it is ignored,
      // the write returns EFBIG and the writer's own error handling runs.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.limit, c.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
      const Failure failure = savePng(path, image.get());
      const bool tooLarge = failure.code == FailureCode::System && failure.osError == EFBIG;
      // _exit runs no destructors or exit handlers, so the child does not go on with the parent's
      // test run. The status tells the parent what happened: 0 for the expected error, 90 if the
      // limit could not be set, otherwise 10 plus the failure code.
      _exit(tooLarge ? 0 : 10 + static_cast<int>(failure.code));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case there would be no exit status to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + the failure kind the child saw";
    EXPECT_EQ(readFileBytes(path), std::string(1000, 'x')) << "the old file stays as it was";
    // Counts the folder's entries, so a partly written file left under another name would fail the
    // test as well.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "nothing but the old file is left in the folder";
  }
}

// --- The 4-bit palette writer --------------------------------------------------

// Sixteen colours no two alike, with an alpha byte that must not reach the file.
Palette indexedColours() {
  Palette colours{};
  // The shift by 8 empties the top byte of the hashed value, so it fills only red, green and blue,
  // and the alpha of 0x40 + i is put in separately. Since no alpha is 0xFF, one that reached the
  // file would show in the decoded pixels.
  for (std::uint32_t i = 0; i < 16; ++i)
    colours[i] = (0x40u + i) << 24 | (i * 0x1F7u + 0x123456u) * 0x9E3779B1u >> 8;
  return colours;
}

// Gives the palette index from 0 to 15 for a pixel. Row 1 starts with 0 + 3 + 1 = 4 and then 7 + 3
// + 0 = 10, which pack into the byte 0x4A.
std::uint32_t indexAt(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint32_t>(x) * 7u + static_cast<std::uint32_t>(y) * 3u +
          static_cast<std::uint32_t>(x ^ y)) %
         16u;
}

// Rows `pitch` bytes apart, packed two to a byte; what lies past the pixels,
// the low half of an odd row's last byte included, is a marker.
std::vector<std::uint8_t> indexedRows(std::int32_t width, std::int32_t height, std::int64_t pitch) {
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(pitch * height), 0xEE);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint8_t& byte = rows[static_cast<std::size_t>(y * pitch + x / 2)];
      // The left pixel of each pair goes into the high half of the byte, as PNG orders 4-bit
      // samples.
      const int shift = x % 2 == 0 ? 4 : 0;
      // Replaces only this pixel's half. At width 37 the last byte of row 1 holds index 4 and the
      // untouched marker, 0x4E; in the file it must be 0x40.
      byte = static_cast<std::uint8_t>((byte & ~(0xF << shift)) | indexAt(x, y) << shift);
    }
  }
  return rows;
}

// What the zlib stream of such a picture must inflate to: each row a filter
// byte of 0 and the packed indices, the unused half of an odd row's last byte 0.
std::string indexedRaw(std::int32_t width, std::int32_t height) {
  std::string raw;
  for (std::int32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (std::int32_t x = 0; x < width; x += 2) {
      // An odd row has no right neighbour for its last pixel, so that half is 0. Each row takes 1
      // + (width + 1) / 2 bytes, which is 20 for a width of 37.
      const std::uint32_t right = x + 1 < width ? indexAt(x + 1, y) : 0;
      raw += static_cast<char>(indexAt(x, y) << 4 | right);
    }
  }
  return raw;
}

// A chunk taken out of a file, without its length and CRC fields.
struct Chunk {
  std::string type;
  std::string data;
};

// The chunks after the signature, each CRC checked.
std::vector<Chunk> chunksOf(const std::string& file) {
  std::vector<Chunk> chunks;
  EXPECT_EQ(file.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  // Length, type and CRC make 12 bytes even for an empty chunk, so each round moves forward by at
  // least that much and the loop ends.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = loadBe32(file, at);
    // Has to come before the CRC is read, since a length that is too large would send loadBe32
    // past the end of the string.
    if (at + 12 + length > file.size()) {
      ADD_FAILURE() << "a chunk runs past the end of the file";
      break;
    }
    chunks.push_back({file.substr(at + 4, 4), file.substr(at + 8, length)});
    EXPECT_EQ(loadBe32(file, at + 8 + length), crcOf(file, at + 4, 4 + length)) << chunks.back().type;
    at += 12 + length;
  }
  return chunks;
}

// Joins the data in file order. The borders between IDAT chunks carry no meaning in PNG; only the
// joined bytes form a zlib stream.
std::string imageData(const std::vector<Chunk>& chunks) {
  std::string data;
  for (const Chunk& chunk : chunks)
    if (chunk.type == "IDAT") data += chunk.data;
  return data;
}

// Indices no compressor can squeeze, so that the compressed data runs to
// several IDAT chunks.
std::vector<std::uint8_t> noiseRows(std::size_t bytes) {
  std::vector<std::uint8_t> rows(bytes);
  // A fixed start value gives the same rows in every run, so a failure can be repeated.
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : rows) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of this kind of generator repeat after short periods
    // and could be compressed.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return rows;
}

// One size and layout for the palette writer. The pitch must be at least (width + 1) / 2: 19 for a
// width of 37, where 24 leaves 5 bytes of padding.
struct IndexedCase {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  std::int64_t pitch;
};

// clang-format off
constexpr IndexedCase indexedCases[] = {
    {"one pixel",                  1,   1,  1},
    {"odd width, padded rows",    37,   5, 24},
    {"preview of 16 cells",      128,   8, 64},
    {"tall and narrow",            8, 300,  4},
    // Over 2 MiB of rows: compressed in bands where there are cores for them.
    {"several bands",           4099, 1100, 2052},
};
// clang-format on

TEST(IndexedPngWrite, LibpngReadsBackEveryPixelInItsEntrysColour) {
  const Palette colours = indexedColours();
  for (const IndexedCase& c : indexedCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "preview.png";
    const std::vector<std::uint8_t> rows = indexedRows(c.width, c.height, c.pitch);
    const Failure failure =
        test::saveIndexedPng(path.string(), {rows.data(), c.width, c.height, c.pitch}, colours);
    ASSERT_FALSE(failure) << describeFailure(failure);
    const test::OraclePng png = test::decodeExpandedWithLibpng(readFileBytes(path));
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.bitDepth, 4);
    EXPECT_EQ(png.colourType, 3);
    ASSERT_EQ(png.width, static_cast<std::uint32_t>(c.width));
    ASSERT_EQ(png.height, static_cast<std::uint32_t>(c.height));
    int wrong = 0;
    for (std::int32_t y = 0; y < c.height; ++y) {
      for (std::int32_t x = 0; x < c.width; ++x) {
        const std::uint32_t want = 0xFF000000u | (colours[indexAt(x, y)] & 0xFFFFFFu);
        const std::uint32_t got =
            test::oraclePixel(png, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        if (got != want && ++wrong <= 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << " instead of " << want;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Signature, IHDR, a PLTE of exactly the 16 colours, one IDAT whose rows are
// filter 0 and the packed indices with nothing of the padding, IEND; no tRNS.
TEST(IndexedPngWrite, ChunksAndRowsByteForByte) {
  const Palette colours = indexedColours();
  const IndexedCase c = indexedCases[1];
  TempDir dir;
  const fs::path path = dir.path() / "preview.png";
  const std::vector<std::uint8_t> rows = indexedRows(c.width, c.height, c.pitch);
  ASSERT_FALSE(test::saveIndexedPng(path.string(), {rows.data(), c.width, c.height, c.pitch}, colours));
  const std::string file = readFileBytes(path);

  std::vector<std::string> types;
  std::string plte;
  std::string idat;
  ASSERT_EQ(file.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = loadBe32(file, at);
    ASSERT_LE(at + 12 + length, file.size());
    const std::string type = file.substr(at + 4, 4);
    types.push_back(type);
    EXPECT_EQ(loadBe32(file, at + 8 + length), crcOf(file, at + 4, 4 + length)) << type;
    if (type == "IHDR") {
      EXPECT_EQ(file.substr(at + 8, 13), std::string("\0\0\0\x25\0\0\0\x05\x04\x03\0\0\0", 13));
    }
    if (type == "PLTE") plte = file.substr(at + 8, length);
    if (type == "IDAT") idat += file.substr(at + 8, length);
    at += 12 + length;
  }
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
  std::string wantPlte;
  for (const Colour colour : colours)
    for (int shift : {16, 8, 0}) wantPlte += static_cast<char>((colour >> shift) & 0xFF);
  EXPECT_EQ(plte, wantPlte);

  const std::string wantRaw = indexedRaw(c.width, c.height);
  EXPECT_EQ(inflate(idat, wantRaw.size()), wantRaw);
}

TEST(IndexedPngWrite, FailuresNameTheirReasonAndLeaveNothing) {
  const Palette colours = indexedColours();
  const std::vector<std::uint8_t> rows = indexedRows(8, 8, 4);
  struct Case {
    const char* name;
    IndexedImage image;
    std::string file;  // under the test folder; empty for the empty path
    FailureCode code;
  };
  const Case cases[] = {
      {"no rows", {nullptr, 8, 8, 4}, "out.png", FailureCode::NoImage},
      {"empty path", {rows.data(), 8, 8, 4}, "", FailureCode::EmptyPath},
      {"no width", {rows.data(), 0, 8, 4}, "out.png", FailureCode::EmptyImage},
      {"no height", {rows.data(), 8, 0, 4}, "out.png", FailureCode::EmptyImage},
      {"missing folder", {rows.data(), 8, 8, 4}, "missing/out.png", FailureCode::System},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = c.file.empty() ? std::string() : (dir.path() / c.file).string();
    const Failure failure = test::saveIndexedPng(path, c.image, colours);
    EXPECT_EQ(failure.code, c.code);
    if (c.code == FailureCode::System) {
      EXPECT_EQ(failure.osError, ENOENT);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// A picture of less than 1 MiB of rows is one deflate stream at zlib's
// fastest level, the same bytes as one zlib call gives, whatever the cores.
TEST(IndexedPngWrite, ASmallPictureIsOneStreamOfOneCall) {
  const Palette colours = indexedColours();
  for (const IndexedCase& c : indexedCases) {
    const std::string raw = indexedRaw(c.width, c.height);
    if (raw.size() >= std::size_t{1} << 20) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "preview.png";
    const std::vector<std::uint8_t> rows = indexedRows(c.width, c.height, c.pitch);
    ASSERT_FALSE(test::saveIndexedPng(path.string(), {rows.data(), c.width, c.height, c.pitch}, colours));
    std::string once(compressBound(raw.size()), '\0');
    uLongf size = once.size();
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(once.data()), &size,
                        reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1),
              Z_OK);
    once.resize(size);
    EXPECT_EQ(imageData(chunksOf(readFileBytes(path))), once);
  }
}

// Compressed data of more than 1 MiB goes out in IDAT chunks of exactly
// 1 MiB and one shorter last chunk; together they are one zlib stream of
// every row, blocks primed with the data before them and checked by zlib's
// own check value, and libpng reads every pixel back.
TEST(IndexedPngWrite, ALargePictureGoesOutInChunksThatMakeOneStream) {
  const Palette colours = indexedColours();
  const std::int32_t width = 3001;
  const std::int32_t height = 1500;
  const std::int64_t pitch = (width + 1) / 2;
  const std::vector<std::uint8_t> rows = noiseRows(static_cast<std::size_t>(pitch * height));
  TempDir dir;
  const fs::path path = dir.path() / "noise.png";
  const Failure failure = test::saveIndexedPng(path.string(), {rows.data(), width, height, pitch}, colours);
  ASSERT_FALSE(failure) << describeFailure(failure);
  const std::string file = readFileBytes(path);
  const std::vector<Chunk> chunks = chunksOf(file);
  ASSERT_GE(chunks.size(), 6u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[1].type, "PLTE");
  EXPECT_EQ(chunks.back().type, "IEND");
  for (std::size_t i = 2; i + 1 < chunks.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    EXPECT_EQ(chunks[i].type, "IDAT");
    if (i + 2 < chunks.size()) {
      EXPECT_EQ(chunks[i].data.size(), std::size_t{1} << 20);
    }
    EXPECT_FALSE(chunks[i].data.empty());
  }
  std::string raw;
  for (std::int32_t y = 0; y < height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rows.data()) + y * pitch, static_cast<std::size_t>(pitch));
    raw.back() = static_cast<char>(raw.back() & 0xF0);
  }
  EXPECT_EQ(inflate(imageData(chunks), raw.size()), raw);

  const test::OraclePng png = test::decodeExpandedWithLibpng(file);
  ASSERT_EQ(png.error, "");
  int wrong = 0;
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t byte = rows[static_cast<std::size_t>(y * pitch + x / 2)];
      const std::uint32_t index = x % 2 == 0 ? byte >> 4 : byte & 15u;
      const std::uint32_t want = 0xFF000000u | (colours[index] & 0xFFFFFFu);
      if (test::oraclePixel(png, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) != want &&
          ++wrong <= 3)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
    }
  }
  EXPECT_EQ(wrong, 0);
}

// The rows may come in pieces of any size: the file is the same.
TEST(IndexedPngWrite, RowsAddedInPiecesMakeTheSameFile) {
  const Palette colours = indexedColours();
  const IndexedCase c = indexedCases[std::size(indexedCases) - 1];
  const std::vector<std::uint8_t> rows = indexedRows(c.width, c.height, c.pitch);
  TempDir dir;
  const fs::path whole = dir.path() / "whole.png";
  ASSERT_FALSE(test::saveIndexedPng(whole.string(), {rows.data(), c.width, c.height, c.pitch}, colours));
  const fs::path pieces = dir.path() / "pieces.png";
  IndexedPngWriter writer;
  ASSERT_FALSE(startIndexedPng(writer, pieces.string(), c.width, c.height, colours));
  std::int32_t y = 0;
  for (const std::int32_t count : {1, 7, 300, 0, 8, c.height - 316}) {
    ASSERT_FALSE(addIndexedRows(writer, rows.data() + y * c.pitch, c.pitch, count));
    y += count;
  }
  ASSERT_EQ(y, c.height);
  ASSERT_FALSE(finishIndexedPng(writer));
  EXPECT_TRUE(readFileBytes(whole) == readFileBytes(pieces)) << "the two files differ";
}

// A writer given up before its finish, with data already written, leaves
// the old file as it was and nothing else.
TEST(IndexedPngWrite, AWriterGivenUpLeavesTheOldFile) {
  const Palette colours = indexedColours();
  const std::int32_t width = 3001;
  const std::int32_t height = 1500;
  const std::int64_t pitch = (width + 1) / 2;
  const std::vector<std::uint8_t> rows = noiseRows(static_cast<std::size_t>(pitch * height));
  TempDir dir;
  const fs::path path = dir.path() / "preview.png";
  writeFileBytes(path, "an older preview\n");
  {
    // The inner block ends the writer's life without a finish, so its destructor has run before
    // the folder is checked.
    IndexedPngWriter writer;
    ASSERT_FALSE(startIndexedPng(writer, path.string(), width, height, colours));
    // One row is held back, so the picture is incomplete when the writer is dropped.
    ASSERT_FALSE(addIndexedRows(writer, rows.data(), pitch, height - 1));
  }
  EXPECT_EQ(readFileBytes(path), "an older preview\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// An output that is not a regular file (a FIFO here) is written straight
// into; it gets the very bytes a file gets, though the output file holds
// them until the finish.
TEST(IndexedPngWrite, AFifoGetsTheBytesAFileGets) {
  const Palette colours = indexedColours();
  const std::int32_t width = 3001;
  const std::int32_t height = 1500;
  const std::int64_t pitch = (width + 1) / 2;
  const std::vector<std::uint8_t> rows = noiseRows(static_cast<std::size_t>(pitch * height));
  TempDir dir;
  const fs::path file = dir.path() / "file.png";
  ASSERT_FALSE(test::saveIndexedPng(file.string(), {rows.data(), width, height, pitch}, colours));
  const fs::path fifo = dir.path() / "fifo.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&fifo, &received] { received = readFileBytes(fifo); });
  const Failure failure = test::saveIndexedPng(fifo.string(), {rows.data(), width, height, pitch}, colours);
  reader.join();
  ASSERT_FALSE(failure) << describeFailure(failure);
  EXPECT_TRUE(received == readFileBytes(file)) << "the FIFO got " << received.size() << " bytes";
}

// A program with no file system to write takes the writers' bytes from
// memory: the very bytes a file gets, for an image that fits one write and
// for a picture that goes out in many chunks and pieces.
TEST(PngWrite, MemoryGetsTheBytesAFileGets) {
  const auto held = [](const MemoryBytes& memory) {
    return std::string(reinterpret_cast<const char*>(memory.bytes.get()), memory.size);
  };
  TempDir dir;
  for (const ImageCase& c : imageCases) {
    SCOPED_TRACE(c.name);
    OwnedImage image = makeImage(c.header, c.width, c.height, c.pitch);
    fillPattern(image, c.width, c.height);
    const fs::path path = dir.path() / "rgba.png";
    ASSERT_FALSE(savePng(path.string(), image.get()));
    MemoryBytes memory;
    ASSERT_FALSE(writePng(memorySink(memory), image.get()));
    EXPECT_TRUE(held(memory) == readFileBytes(path)) << memory.size << " bytes in memory";
  }

  const Palette colours = indexedColours();
  const std::int32_t width = 3001;
  const std::int32_t height = 1500;
  const std::int64_t pitch = (width + 1) / 2;
  const std::vector<std::uint8_t> rows = noiseRows(static_cast<std::size_t>(pitch * height));
  const fs::path path = dir.path() / "indexed.png";
  ASSERT_FALSE(test::saveIndexedPng(path.string(), {rows.data(), width, height, pitch}, colours));
  MemoryBytes memory;
  IndexedPngEncoder encoder;
  ASSERT_FALSE(startIndexedPng(encoder, memorySink(memory), width, height, colours));
  std::int32_t y = 0;
  for (const std::int32_t count : {1, 7, 300, 0, 8, height - 316}) {
    ASSERT_FALSE(addIndexedRows(encoder, rows.data() + y * pitch, pitch, count));
    y += count;
  }
  ASSERT_FALSE(finishIndexedPng(encoder));
  EXPECT_TRUE(held(memory) == readFileBytes(path)) << memory.size << " bytes in memory";
}

// --- Other forms of the streamed writer -----------------------------------------

struct StreamedCase {
  const char* name;
  StreamedPixels pixels;
  std::int32_t width;
  std::int32_t height;
  std::size_t entries;  // palette entries; 0 for RGB
  std::size_t alphas;   // of them, those with an alpha in tRNS
  int colourType;       // the file's, as libpng reports it
  int bitDepth;
  StreamedDeflate deflate = StreamedDeflate::Zlib;
  // Rows given in a group: 1 to this many (1 fewer repeated).
  std::int32_t groupRows = 5;
};

// clang-format off
constexpr StreamedCase streamedCases[] = {
    {"8-bit, 17 entries, one see-through",  StreamedPixels::Index8,   37,   9,  17,  1, 3, 8},
    {"8-bit, all 256 entries and alphas",   StreamedPixels::Index8,  300,  40, 256, 256, 3, 8},
    {"4-bit, odd width, four alphas",       StreamedPixels::Index4,   37,  11,  16,  4, 3, 4},
    {"4-bit, fewer entries than indices",   StreamedPixels::Index4,    8,   8,   5,  0, 3, 4},
    {"RGB, one pixel",                      StreamedPixels::Rgb8,      1,   1,   0,  0, 2, 8},
    // Over 2 MiB of rows: compressed in bands where there are cores for them.
    {"RGB, several bands",                  StreamedPixels::Rgb8,   1501, 700,   0,  0, 2, 8},
    // Repeated rows coded apart from deflate: rows of one byte, of a match
    // and one or two bytes more, repeats longer than one piece of their
    // code, bands that start and end among them, and a band (of 512 rows of
    // 1024 bytes) that starts with them.
    {"runs, 8-bit, one pixel a row",        StreamedPixels::Index8,    1,   40, 17, 1, 3, 8, StreamedDeflate::Runs, 23},
    {"runs, 4-bit, rows of 261 bytes",      StreamedPixels::Index4,  521,   60, 16, 0, 3, 4, StreamedDeflate::Runs},
    {"runs, 8-bit, rows of 260 bytes",      StreamedPixels::Index8,  260,   50, 17, 0, 3, 8, StreamedDeflate::Runs, 40},
    {"runs, 8-bit, a band after a row",     StreamedPixels::Index8, 1023, 2000, 17, 0, 3, 8, StreamedDeflate::Runs, 4},
    {"runs, 8-bit, several bands",          StreamedPixels::Index8, 4225,  600, 17, 0, 3, 8, StreamedDeflate::Runs},
    {"runs, RGB, several bands",            StreamedPixels::Rgb8,   1001,  900,  0, 0, 2, 8, StreamedDeflate::Runs, 3},
    // The writer's own coder: one band, several bands whose matches reach
    // into the band before, and the least picture.
    {"quick, 4-bit, one band",              StreamedPixels::Index4,  300,   90, 16, 2, 3, 4, StreamedDeflate::Quick},
    {"quick, 4-bit, several bands",         StreamedPixels::Index4, 4096,  700, 16, 0, 3, 4, StreamedDeflate::Quick, 9},
    {"quick, RGB, several bands",           StreamedPixels::Rgb8,   1501,  700,  0, 0, 2, 8, StreamedDeflate::Quick},
    {"quick, 8-bit, one pixel",             StreamedPixels::Index8,    1,    1, 17, 1, 3, 8, StreamedDeflate::Quick},
};
// clang-format on

// Each group of rows is one row given and the rest repeated; the pixel
// (x, y) of the file is that of the row its group was given with.
TEST(StreamedPngWrite, LibpngReadsBackEveryFormAndEveryRepeatedRow) {
  for (const StreamedCase& c : streamedCases) {
    SCOPED_TRACE(c.name);
    std::vector<Colour> palette(c.entries);
    std::vector<std::uint8_t> alpha(c.alphas);
    for (std::size_t i = 0; i < palette.size(); ++i)
      palette[i] = 0x55000000u | static_cast<Colour>(i * 0x9E3779B1u >> 8);
    for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<std::uint8_t>(i * 37 % 256);
    const std::size_t bits = c.pixels == StreamedPixels::Rgb8     ? 24
                             : c.pixels == StreamedPixels::Index8 ? 8
                                                                  : 4;
    const std::size_t rowBytes = (static_cast<std::size_t>(c.width) * bits + 7) / 8;
    // One more byte than the row, all marker, so nothing past the pixels may reach the file.
    const std::int64_t pitch = static_cast<std::int64_t>(rowBytes) + 1;
    // The colour of pixel x of a row whose seed is `seed`.
    const auto pixelOf = [&](std::int32_t x, std::int32_t seed) -> std::uint32_t {
      const auto v = static_cast<std::uint32_t>(x * 13 + seed * 7 + (x ^ seed));
      if (c.pixels == StreamedPixels::Rgb8) return 0xFF000000u | (v * 0x2545F491u >> 8);
      const std::size_t entry = v % c.entries;
      const std::uint32_t a = entry < c.alphas ? alpha[entry] : 255u;
      return a << 24 | (palette[entry] & 0xFFFFFFu);
    };
    const auto packRow = [&](std::int32_t seed) {
      std::vector<std::uint8_t> row(static_cast<std::size_t>(pitch), 0xEE);
      if (c.pixels == StreamedPixels::Index4) row[rowBytes - 1] = 0x0E;
      for (std::int32_t x = 0; x < c.width; ++x) {
        const auto v = static_cast<std::uint32_t>(x * 13 + seed * 7 + (x ^ seed));
        const auto i = static_cast<std::size_t>(x);
        if (c.pixels == StreamedPixels::Rgb8) {
          const std::uint32_t rgb = v * 0x2545F491u >> 8;
          row[3 * i] = static_cast<std::uint8_t>(rgb >> 16);
          row[3 * i + 1] = static_cast<std::uint8_t>(rgb >> 8);
          row[3 * i + 2] = static_cast<std::uint8_t>(rgb);
        } else if (c.pixels == StreamedPixels::Index8) {
          row[i] = static_cast<std::uint8_t>(v % c.entries);
        } else {
          const int shift = x % 2 == 0 ? 4 : 0;
          row[i / 2] = static_cast<std::uint8_t>((row[i / 2] & ~(0xF << shift)) | (v % c.entries) << shift);
        }
      }
      return row;
    };

    TempDir dir;
    const fs::path path = dir.path() / "streamed.png";
    IndexedPngWriter writer;
    ASSERT_FALSE(startStreamedPng(writer, path.string(),
                                  {.width = c.width,
                                   .height = c.height,
                                   .pixels = c.pixels,
                                   .palette = palette,
                                   .alpha = alpha,
                                   .deflate = c.deflate}));
    std::vector<std::int32_t> seedOfRow;
    for (std::int32_t y = 0, group = 0; y < c.height; ++group) {
      const std::int32_t repeats = std::min(group % c.groupRows, c.height - y - 1);
      const std::vector<std::uint8_t> row = packRow(group);
      ASSERT_FALSE(addIndexedRows(writer, row.data(), pitch, 1));
      ASSERT_FALSE(repeatLastRow(writer, repeats));
      seedOfRow.insert(seedOfRow.end(), static_cast<std::size_t>(repeats) + 1, group);
      y += repeats + 1;
    }
    ASSERT_FALSE(finishIndexedPng(writer));

    const test::OraclePng png = test::decodeExpandedWithLibpng(readFileBytes(path));
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.colourType, c.colourType);
    EXPECT_EQ(png.bitDepth, c.bitDepth);
    ASSERT_EQ(png.width, static_cast<std::uint32_t>(c.width));
    ASSERT_EQ(png.height, static_cast<std::uint32_t>(c.height));
    int wrong = 0;
    for (std::int32_t y = 0; y < c.height; ++y) {
      for (std::int32_t x = 0; x < c.width; ++x) {
        const std::uint32_t want = pixelOf(x, seedOfRow[static_cast<std::size_t>(y)]);
        const std::uint32_t got =
            test::oraclePixel(png, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        if (got != want && ++wrong <= 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << " instead of " << want;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace kivex
