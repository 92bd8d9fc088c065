// kivexview against kivex on every file of the made suite and of the shared
// test data where it is found: where kivex
// reads a file, its listing of kivexview's preview is byte for byte its
// listing of the file, and the report's first two lines hold the counts taken
// here from the decoded sheet; where kivex rejects a file, kivexview rejects
// it with the same reason and writes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "image.h"
#include "palette.h"
#include "png_made_suite.h"
#include "png_read.h"
#include "run_program.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace kivex::test {
namespace {

// A run for each file of the suites: the sanitizers' leak check is left to
// the programs' own tests.
const RunOptions sweep{.leakCheck = false};

struct Variant {
  const char* name;
  const char* converter;
  const char* viewer;
  ExpansionVariant expansion;
  const char* palette;  // with two entries alike, so ties at distance 0 occur too
};

// clang-format off
constexpr Variant variants[] = {
    {"plain",    "kivex",   "kivexview",   ExpansionVariant::Plain,    "0002080A1012181A8082888A9092989A"},
    {"adjusted", "kivexad", "kivexviewad", ExpansionVariant::Adjusted, "E01C03FF4992DB246D00B6FC1F8C00E3"},
};
// clang-format on

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "standard output ends inside a line";
  return lines;
}

// The two fixed lines, counted with nothing but the decoded pixels and the palette.
std::vector<std::string> expectedFirstLines(const fs::path& sheetPath, const Variant& variant) {
  const PngResult sheet = loadPng(sheetPath.string(), ImageLayout::Full);
  EXPECT_TRUE(sheet.image) << describeFailure(sheet.failure);
  if (!sheet.image) return {};
  const ImageInfo info = imageInfo(sheet.image.get());
  const Palette palette = buildPalette(variant.palette, variant.expansion);
  const std::int64_t columns = info.width / 8;
  const std::int64_t rows = info.height / 8;
  std::int64_t exact = 0;
  for (std::int64_t y = 0; y < rows * 8; ++y) {
    for (std::int64_t x = 0; x < columns * 8; ++x) {
      Colour pixel = 0;
      std::memcpy(&pixel, info.pixels + y * info.pitch + 4 * x, 4);
      const Colour rgb = pixel & 0xFFFFFFu;
      exact += std::any_of(palette.begin(), palette.end(),
                           [rgb](Colour entry) { return (entry & 0xFFFFFFu) == rgb; });
    }
  }
  const std::int64_t pixels = columns * rows * 64;
  return {"Checking " + std::to_string(columns * rows) + " sprites.",
          std::to_string(pixels) + " pixels: " + std::to_string(exact) + " exactly on the palette, " +
              std::to_string(pixels - exact) + " matched to the nearest colour."};
}

void checkFile(const fs::path& sheet, const Variant& variant, TempDir& work) {
  const fs::path listing = work.path() / "direct.h";
  const fs::path preview = work.path() / "preview.png";
  const fs::path again = work.path() / "again.h";
  fs::remove(listing);
  fs::remove(preview);
  fs::remove(again);

  const ProgramRun converted =
      runProgram(variant.converter, {sheet.string(), listing.string(), variant.palette}, work.path(), sweep);
  const ProgramRun viewed =
      runProgram(variant.viewer, {sheet.string(), preview.string(), variant.palette}, work.path(), sweep);
  if (converted.status != 0) {
    // Rejected by the reader: the same reason under the other name.
    const std::string prefix = std::string(variant.converter) + ": ";
    ASSERT_EQ(converted.err.rfind(prefix, 0), 0u) << converted.err;
    EXPECT_EQ(viewed.err, std::string(variant.viewer) + ": " + converted.err.substr(prefix.size()));
    EXPECT_EQ(viewed.status, 1);
    EXPECT_EQ(viewed.out, "");
    EXPECT_FALSE(fs::exists(preview));
    return;
  }

  const std::vector<std::string> lines = splitLines(viewed.out);
  const std::vector<std::string> first = expectedFirstLines(sheet, variant);
  ASSERT_GE(lines.size(), 2u) << viewed.out;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(lines[0], first[0]);
  EXPECT_EQ(lines[1], first[1]);
  if (converted.out == "Converting 0 sprites.\r\nDONE!\r\n") {
    EXPECT_EQ(viewed.status, 1);
    EXPECT_EQ(viewed.err, std::string(variant.viewer) + ": cannot write '" + preview.string() +
                              "': the sheet has no whole 8x8 cell\n");
    EXPECT_FALSE(fs::exists(preview));
    return;
  }
  ASSERT_EQ(viewed.status, 0) << viewed.err;
  EXPECT_EQ(viewed.err, "");
  EXPECT_EQ(lines.back(), "DONE!");

  const ProgramRun reconverted =
      runProgram(variant.converter, {preview.string(), again.string(), variant.palette}, work.path(), sweep);
  ASSERT_EQ(reconverted.status, 0) << reconverted.err;
  EXPECT_EQ(reconverted.out, converted.out);
  // Compared whole rather than with EXPECT_EQ, which would print megabytes.
  EXPECT_TRUE(readFileBytes(again) == readFileBytes(listing)) << "the listing of the preview differs";
}

struct FolderRun {
  Variant variant;
  SheetFolder folder;
};

void PrintTo(const FolderRun& run, std::ostream* out) {
  *out << run.variant.viewer << " on " << sheetFolderName(run.folder);
}

std::vector<FolderRun> runs() {
  std::vector<FolderRun> all;
  for (const SheetFolder folder : sheetFolders())
    for (const Variant& variant : variants) all.push_back({variant, folder});
  return all;
}

class RoundTrip : public testing::TestWithParam<FolderRun> {};

TEST_P(RoundTrip, EveryFile) {
  const FolderRun& run = GetParam();
  if (run.folder == SheetFolder::Made && !missingSharedFolders().empty())
    std::printf("%s\n", missingSharedFolders().c_str());
  const std::vector<fs::path> files = pngFilesIn(sheetFolderDir(run.folder));
  const std::size_t atLeast = run.folder == SheetFolder::ConformanceSuite ? 150 : 5;
  EXPECT_GE(files.size(), atLeast) << "the folder looks incomplete";
  // Once, before the threads: the decoder's screen is the process's own.
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  forEachConcurrently(files.size(), [&](std::size_t i) {
    SCOPED_TRACE(files[i].filename().string());
    TempDir work;
    checkFile(files[i], run.variant, work);
  });
}

INSTANTIATE_TEST_SUITE_P(Folders, RoundTrip, testing::ValuesIn(runs()),
                         [](const testing::TestParamInfo<FolderRun>& param) {
                           return std::string(sheetFolderName(param.param.folder)) + "_" +
                                  param.param.variant.name;
                         });

}  // namespace
}  // namespace kivex::test
