// Our decode against libpng's, on generated images of every format and on
// the PNG conformance suite.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "png_fixtures.h"
#include "png_read.h"
#include "png_sources.h"
#include "run_program.h"
#include "test_data.h"

namespace kivex::test {
namespace {

PngResult decodeBytes(const Bytes& file, ImageLayout layout = ImageLayout::Full) {
  return decodePng(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), layout);
}

// Deterministic pseudo-random bytes so a failure can be replayed.
struct Lcg {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

struct Format {
  const char* name;
  int colourType;
  int bitDepth;
};

// clang-format off
constexpr Format formats[] = {
  {"grey1",   0,  1}, {"grey2",  0,  2}, {"grey4",  0, 4}, {"grey8",  0, 8}, {"grey16", 0, 16},
  {"rgb8",    2,  8}, {"rgb16",  2, 16},
  {"pal1",    3,  1}, {"pal2",   3,  2}, {"pal4",   3, 4}, {"pal8",   3, 8},
  {"ga8",     4,  8}, {"ga16",   4, 16},
  {"rgba8",   6,  8}, {"rgba16", 6, 16},
};
// clang-format on

void PrintTo(const Format& format, std::ostream* os) { *os << format.name; }

int channelsOf(int colourType) {
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Sets sample `index` of a packed row to `value` at the bit depth.
void putSample(std::vector<std::uint8_t>& row, int index, int bitDepth, unsigned value) {
  if (bitDepth == 16) {
    row[static_cast<std::size_t>(2 * index)] = static_cast<std::uint8_t>(value >> 8);
    row[static_cast<std::size_t>(2 * index + 1)] = static_cast<std::uint8_t>(value);
    return;
  }
  const int bit = index * bitDepth;
  const int shift = 8 - bitDepth - bit % 8;
  row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(value << shift);
}

struct Generated {
  std::string name;
  EncodeRequest request;
};

// One image: random samples, with a colour key that some pixels match
// exactly and others match in the high byte only.
EncodeRequest makeImage(const Format& format, int width, int height, int interlace, int filter,
                        bool transparency, std::uint32_t seed) {
  EncodeRequest r;
  r.width = width;
  r.height = height;
  r.bitDepth = format.bitDepth;
  r.colourType = format.colourType;
  r.interlace = interlace;
  r.filter = filter;
  Lcg random{seed};
  const int channels = channelsOf(format.colourType);
  const unsigned maxSample = format.bitDepth == 16 ? 0xFFFFu : (1u << format.bitDepth) - 1;
  unsigned paletteCount = 0;
  if (format.colourType == 3) {
    // Full palettes and partial ones; every index stays below the count.
    const unsigned full = 1u << format.bitDepth;
    paletteCount = (width + height) % 2 == 0 ? full : full / 2 + 1;
    for (unsigned i = 0; i < paletteCount * 3; ++i)
      r.palette.push_back(static_cast<std::uint8_t>(random.next()));
    if (transparency) {
      for (unsigned i = 0; i + 1 < paletteCount || i == 0; ++i) {
        r.paletteAlpha.push_back(static_cast<std::uint8_t>(random.next()));
      }
    }
  }
  std::uint16_t key[3] = {0, 0, 0};
  if (transparency && (format.colourType == 0 || format.colourType == 2)) {
    r.hasKey = true;
    for (auto& k : key) k = static_cast<std::uint16_t>(random.next() & maxSample);
    std::copy(key, key + 3, r.keys);
  }
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * channels * format.bitDepth + 7) / 8;
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (int x = 0; x < width; ++x) {
      const unsigned pick = random.next() % 4;
      for (int c = 0; c < channels; ++c) {
        unsigned value = random.next() & maxSample;
        if (format.colourType == 3) value = random.next() % paletteCount;
        if (r.hasKey && pick == 0) value = key[c];
        if (r.hasKey && pick == 1 && format.bitDepth == 16) value = key[c] ^ 1u;
        putSample(row, x * channels + c, format.bitDepth, value);
      }
    }
    r.rows.push_back(std::move(row));
  }
  return r;
}

std::vector<Generated> generatedImages(const Format& format) {
  std::vector<std::pair<int, int>> sizes;
  for (int w = 1; w <= 9; ++w) {
    for (int h = 1; h <= 9; ++h) sizes.emplace_back(w, h);
  }
  for (auto big : {std::pair{33, 17}, std::pair{64, 64}, std::pair{127, 5}, std::pair{3, 70}})
    sizes.push_back(big);
  const bool keyable = format.colourType == 0 || format.colourType == 2 || format.colourType == 3;
  std::vector<Generated> images;
  std::uint32_t seed = 1;
  for (int interlace = 0; interlace <= 1; ++interlace) {
    for (int filter = -1; filter <= 4; ++filter) {
      for (auto [w, h] : sizes) {
        for (int transparency = 0; transparency <= (keyable ? 1 : 0); ++transparency) {
          Generated g;
          g.name = std::string(format.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                   (interlace ? " adam7" : "") + " filter " + std::to_string(filter) +
                   (transparency ? " tRNS" : "");
          g.request = makeImage(format, w, h, interlace, filter, transparency != 0, seed++);
          images.push_back(std::move(g));
        }
      }
    }
  }
  return images;
}

class GeneratedFormat : public ::testing::TestWithParam<Format> {};

TEST_P(GeneratedFormat, DecodesLikeLibpng) {
  int agreed = 0;
  const auto images = generatedImages(GetParam());
  for (const Generated& g : images) {
    SCOPED_TRACE(g.name);
    const Bytes file = libpngEncode(g.request);
    Rgba expected;
    ASSERT_TRUE(libpngDecode(file, expected));
    const PngResult result = decodeBytes(file);
    ASSERT_TRUE(result.image) << describeFailure(result.failure);
    const Rgba actual = fullLayoutPixels(result.image.get());
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.pixels, expected.pixels);
    ++agreed;
  }
  std::printf("%s: %d of %zu generated images agree with libpng\n", GetParam().name, agreed, images.size());
}

INSTANTIATE_TEST_SUITE_P(AllFormats, GeneratedFormat, ::testing::ValuesIn(formats),
                         [](const auto& param) { return std::string(param.param.name); });

std::vector<std::filesystem::path> suiteFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ConformanceSuite, ValidFilesDecodeLikeLibpng) {
  const auto dir = pngSuiteDir();
  KIVEX_REQUIRE_DIR(dir, "the PNG conformance suite");
  int agreed = 0;
  int total = 0;
  for (const auto& path : suiteFiles(*dir)) {
    if (path.filename().string().front() == 'x') continue;
    SCOPED_TRACE(path.filename().string());
    ++total;
    const Bytes file = readFileBytes(path);
    Rgba expected;
    ASSERT_TRUE(libpngDecode(file, expected));
    EXPECT_TRUE(decodeFromEverySource(file).image);
    // The compact and full headers must describe the same pixels.
    bool same = true;
    for (ImageLayout layout : {ImageLayout::Compact, ImageLayout::Full}) {
      const PngResult result = loadPng(path.string(), layout);
      ASSERT_TRUE(result.image) << describeFailure(result.failure);
      const Rgba actual = fullLayoutPixels(result.image.get());
      ASSERT_EQ(actual.width, expected.width);
      ASSERT_EQ(actual.height, expected.height);
      EXPECT_EQ(actual.pixels, expected.pixels) << "layout " << static_cast<int>(layout);
      same = same && actual.pixels == expected.pixels;
    }
    if (same) ++agreed;
  }
  EXPECT_GT(total, 100) << "the suite looks incomplete";
  std::printf("%d of %d valid conformance files agree with libpng\n", agreed, total);
}

TEST(ConformanceSuite, DamagedFilesAreRejectedWithTheirReason) {
  const auto dir = pngSuiteDir();
  KIVEX_REQUIRE_DIR(dir, "the PNG conformance suite");
  // clang-format off
  const std::map<std::string, std::pair<FailureCode, std::string>> expected = {
    {"xc1n0g08.png", {FailureCode::BadColourType,      "colour type 1"}},
    {"xc9n2c08.png", {FailureCode::BadColourType,      "colour type 9"}},
    {"xcrn0g04.png", {FailureCode::Signature, "signature"}},
    {"xcsn0g01.png", {FailureCode::CrcMismatch,       "CRC mismatch in chunk IDAT"}},
    {"xd0n2c08.png", {FailureCode::BadBitDepth,      "bit depth 0"}},
    {"xd3n2c08.png", {FailureCode::BadBitDepth,      "bit depth 3"}},
    {"xd9n2c08.png", {FailureCode::BadBitDepth,      "bit depth 99"}},
    {"xdtn0g01.png", {FailureCode::NoImageData,      "IDAT"}},
    {"xhdn0g08.png", {FailureCode::CrcMismatch,       "CRC mismatch in chunk IHDR"}},
    {"xlfn0g04.png", {FailureCode::Signature, "signature"}},
    {"xs1n0g01.png", {FailureCode::Signature, "signature"}},
    {"xs2n0g01.png", {FailureCode::Signature, "signature"}},
    {"xs4n0g01.png", {FailureCode::Signature, "signature"}},
    {"xs7n0g01.png", {FailureCode::Signature, "signature"}},
  };
  // clang-format on
  int rejected = 0;
  int total = 0;
  for (const auto& path : suiteFiles(*dir)) {
    const std::string name = path.filename().string();
    if (name.front() != 'x') continue;
    SCOPED_TRACE(name);
    ++total;
    const auto want = expected.find(name);
    ASSERT_NE(want, expected.end()) << "a damaged file this test does not know";
    const PngResult result = decodeFromEverySource(readFileBytes(path));
    ASSERT_FALSE(result.image);
    EXPECT_EQ(result.failure.code, want->second.first);
    EXPECT_NE(describeFailure(result.failure).find(want->second.second), std::string::npos)
        << describeFailure(result.failure);
    if (result.failure.code == want->second.first) ++rejected;
  }
  EXPECT_EQ(total, static_cast<int>(expected.size()));
  std::printf("%d of %d damaged conformance files rejected with the expected reason\n", rejected, total);
}

// Files that hold the same picture in another way must decode alike, with
// no oracle involved.
TEST(ConformanceSuite, TwinsDecodeAlike) {
  const auto dir = pngSuiteDir();
  KIVEX_REQUIRE_DIR(dir, "the PNG conformance suite");
  std::vector<std::pair<std::string, std::string>> twins;
  for (const auto& path : suiteFiles(*dir)) {
    const std::string name = path.filename().string();
    if (name.rfind("basi", 0) == 0) twins.emplace_back(name, "basn" + name.substr(4));
    if (name.rfind("oi", 0) == 0) twins.emplace_back(name, "basn" + name.substr(4));
    if (name.rfind("z", 0) == 0) twins.emplace_back(name, "z00n2c08.png");
  }
  ASSERT_GT(twins.size(), 20u);
  for (const auto& [one, other] : twins) {
    SCOPED_TRACE(one + " and " + other);
    const PngResult a = loadPng((*dir / one).string(), ImageLayout::Full);
    const PngResult b = loadPng((*dir / other).string(), ImageLayout::Full);
    ASSERT_TRUE(a.image && b.image);
    EXPECT_EQ(fullLayoutPixels(a.image.get()).pixels, fullLayoutPixels(b.image.get()).pixels);
  }
}

}  // namespace
}  // namespace kivex::test
