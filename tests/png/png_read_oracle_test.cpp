// Our decode against libpng's, on generated images of every format, on the
// suite of files the tests make, and on the shared PNG conformance suite when
// it is found.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "png_fixtures.h"
#include "png_made_suite.h"
#include "png_read.h"
#include "png_sources.h"
#include "run_program.h"
#include "test_data.h"

namespace kivex::test {
namespace {

// The name spells out format, size, interlacing, filter and transparency, so that a failure deep
// in the loop tells which image it was.
struct Generated {
  std::string name;
  EncodeRequest request;
};

std::vector<Generated> generatedImages(const Format& format) {
  std::vector<std::pair<int, int>> sizes;
  // Adam7 works in tiles of 8x8, so sizes from 1 to 9 take in images with empty passes and images
  // that just enter a second tile. The second pass starts at column 4, for example, and has no
  // pixels at widths up to 4.
  for (int w = 1; w <= 9; ++w) {
    for (int h = 1; h <= 9; ++h) sizes.emplace_back(w, h);
  }
  for (auto big : {std::pair{33, 17}, std::pair{64, 64}, std::pair{127, 5}, std::pair{3, 70}})
    sizes.push_back(big);
  // Grey, truecolour and palette. Types 4 and 6 have an alpha channel of their own, and PNG allows
  // no tRNS beside it.
  const bool keyable = format.colourType == 0 || format.colourType == 2 || format.colourType == 3;
  std::vector<Generated> images;
  std::uint32_t seed = 1;
  // 81 small sizes and 4 larger ones, times 2 interlacings and 6 filter settings, make 1020 images
  // for a format, or 2040 where transparency is tried too.
  for (int interlace = 0; interlace <= 1; ++interlace) {
    for (int filter = -1; filter <= 4; ++filter) {
      for (auto [w, h] : sizes) {
        for (int transparency = 0; transparency <= (keyable ? 1 : 0); ++transparency) {
          Generated g;
          g.name = std::string(format.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                   (interlace ? " adam7" : "") + " filter " + std::to_string(filter) +
                   (transparency ? " tRNS" : "");
          // The seed moves on with each image but starts at 1 in each call, so a failing image
          // gets the same seed again on the next run.
          g.request = makeImage(format, w, h, interlace, filter, transparency != 0, seed++);
          images.push_back(std::move(g));
        }
      }
    }
  }
  return images;
}

class GeneratedFormat : public ::testing::TestWithParam<Format> {};

// Each image is encoded by libpng and then decoded by both readers. The assertions leave the test
// at the first disagreement, so the count at the end is printed only when all of them agreed.
TEST_P(GeneratedFormat, DecodesLikeLibpng) {
  int agreed = 0;
  const auto images = generatedImages(GetParam());
  for (const Generated& g : images) {
    SCOPED_TRACE(g.name);
    const Bytes file = libpngEncode(g.request);
    Rgba expected;
    ASSERT_TRUE(libpngDecode(file, expected));
    const PngResult result = test::decodeBytes(file);
    ASSERT_TRUE(result.image) << describeFailure(result.failure);
    const Rgba actual = fullLayoutPixels(result.image.get());
    // Sizes come first because pixels alone could mislead: a 2x8 and a 4x4 image hold equally many
    // bytes.
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    ASSERT_EQ(actual.pixels, expected.pixels);
    ++agreed;
  }
  std::printf("%s: %d of %zu generated images agree with libpng\n", GetParam().name, agreed, images.size());
}

// The format's name becomes part of the test's name, where googletest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllFormats, GeneratedFormat,
                         ::testing::ValuesIn(pngFormats().begin(), pngFormats().end()),
                         [](const auto& param) { return std::string(param.param.name); });

// A suite of files: the made one always, the shared conformance suite when
// it is found. What each damaged file must give and which files are twins
// comes from the made suite's own list, or from the shared suite's names.
struct Suite {
  std::filesystem::path dir;
  std::vector<std::filesystem::path> valid;
  // The value is the failure code expected and a text that the description must contain.
  std::map<std::string, std::pair<FailureCode, std::string>> damaged;  // by file name
  // Both are file names within dir, and their pixels must come out equal.
  std::vector<std::pair<std::string, std::string>> twins;
  std::size_t atLeast = 0;  // files in the folder, so that an incomplete one shows
};

Suite madeSuiteFiles() {
  Suite suite;
  suite.dir = madeSuiteDir();
  // The folder holds the files and this list says what to expect of them; the file name joins the
  // two.
  for (const MadeFile& file : madeSuite()) {
    if (file.failure != FailureCode::None) {
      suite.damaged[file.name] = {file.failure, file.reason};
      // A damaged file goes neither among the valid ones nor among the twins.
      continue;
    }
    suite.valid.push_back(suite.dir / file.name);
    if (!file.twin.empty()) suite.twins.emplace_back(file.name, file.twin);
  }
  // Each file of the list under a name of its own.
  suite.atLeast = suite.valid.size() + suite.damaged.size();
  return suite;
}

Suite conformanceSuiteFiles() {
  Suite suite;
  // Needs the folder to be there, since the result is dereferenced unchecked. suiteKinds offers
  // this suite only when it is.
  suite.dir = *pngSuiteDir();
  // clang-format off
  suite.damaged = {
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
  for (const auto& path : pngFilesIn(suite.dir)) {
    const std::string name = path.filename().string();
    // A leading x marks a damaged file in this suite.
    if (name.front() == 'x') {
      // A damaged file the table does not know fails the damaged files' test.
      if (!suite.damaged.count(name)) suite.damaged[name] = {FailureCode::None, "a reason this test knows"};
      continue;
    }
    suite.valid.push_back(path);
    // The interlaced file pairs with its plain one: basi0g01.png with basn0g01.png.
    if (name.rfind("basi", 0) == 0) suite.twins.emplace_back(name, "basn" + name.substr(4));
    // The first four characters are replaced, the digit among them: oi2n0g16.png pairs with
    // basn0g16.png.
    if (name.rfind("oi", 0) == 0) suite.twins.emplace_back(name, "basn" + name.substr(4));
    // Files that differ in compression level all pair with one of them; z00n2c08.png itself is
    // compared with itself.
    if (name.rfind("z", 0) == 0) suite.twins.emplace_back(name, "z00n2c08.png");
  }
  suite.atLeast = 150;
  return suite;
}

enum class SuiteKind { Made, Conformance };

// Evaluated when the tests are registered, so without the shared folder the conformance tests do
// not exist, rather than fail.
std::vector<SuiteKind> suiteKinds() {
  std::vector<SuiteKind> kinds = {SuiteKind::Made};
  if (pngSuiteDir()) kinds.push_back(SuiteKind::Conformance);
  return kinds;
}

std::string suiteName(SuiteKind kind) { return kind == SuiteKind::Made ? "made" : "conformance"; }

// googletest finds this through the argument's namespace and shows the suite's name instead of a
// number.
void PrintTo(SuiteKind kind, std::ostream* os) { *os << suiteName(kind); }

class PngSuite : public ::testing::TestWithParam<SuiteKind> {
 protected:
  // Builds the suite afresh for each test. The notice belongs to the made suite's run, the only
  // one left when the shared folder is not found.
  static Suite files() {
    if (GetParam() == SuiteKind::Conformance) return conformanceSuiteFiles();
    if (!pngSuiteDir())
      std::printf(
          "the PNG conformance suite not found (set KIVEX_PNGSUITE_DIR or KIVEX_SHARED_DIR): only the made "
          "suite is read\n");
    return madeSuiteFiles();
  }
};

TEST_P(PngSuite, ValidFilesDecodeLikeLibpng) {
  const Suite suite = files();
  int agreed = 0;
  for (const auto& path : suite.valid) {
    SCOPED_TRACE(path.filename().string());
    const Bytes file = readFileBytes(path);
    Rgba expected;
    ASSERT_TRUE(libpngDecode(file, expected));
    // Checks only that an image comes back; the pixels are compared below, on the files loaded by
    // path.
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
      // A file counts as agreed once, and only if both layouts match libpng.
      same = same && actual.pixels == expected.pixels;
    }
    if (same) ++agreed;
  }
  // The folder's count takes in the damaged files as well as the valid ones.
  EXPECT_GE(pngFilesIn(suite.dir).size(), suite.atLeast) << "the suite looks incomplete";
  std::printf("%d of %zu valid files agree with libpng\n", agreed, suite.valid.size());
}

TEST_P(PngSuite, DamagedFilesAreRejectedWithTheirReason) {
  const Suite suite = files();
  int rejected = 0;
  for (const auto& [name, want] : suite.damaged) {
    SCOPED_TRACE(name);
    const Bytes file = readFileBytes(suite.dir / name);
    const PngResult result = decodeFromEverySource(file);
    ASSERT_FALSE(result.image);
    EXPECT_EQ(result.failure.code, want.first);
    // Only a part of the description is looked for, so the wording around it is free to change.
    EXPECT_NE(describeFailure(result.failure).find(want.second), std::string::npos)
        << describeFailure(result.failure);
    // Counts by the code alone; a description without the expected text fails the test but still
    // adds to this number.
    if (result.failure.code == want.first) ++rejected;
  }
  std::printf("%d of %zu damaged files rejected with the expected reason\n", rejected, suite.damaged.size());
}

// Files that hold the same picture in another way must decode alike, with
// no oracle involved.
TEST_P(PngSuite, TwinsDecodeAlike) {
  const Suite suite = files();
  // Without this, a list left empty by a change in naming would pass with nothing compared.
  ASSERT_GT(suite.twins.size(), 20u);
  for (const auto& [one, other] : suite.twins) {
    SCOPED_TRACE(one + " and " + other);
    const PngResult a = loadPng((suite.dir / one).string(), ImageLayout::Full);
    const PngResult b = loadPng((suite.dir / other).string(), ImageLayout::Full);
    // Stops here if either load failed, before the next line reads through a null image.
    ASSERT_TRUE(a.image && b.image);
    EXPECT_EQ(fullLayoutPixels(a.image.get()).pixels, fullLayoutPixels(b.image.get()).pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(Suites, PngSuite, ::testing::ValuesIn(suiteKinds()),
                         [](const auto& param) { return suiteName(param.param); });

}  // namespace
}  // namespace kivex::test
