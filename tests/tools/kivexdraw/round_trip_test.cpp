// kivexdraw as the inverse of kivex, on every file of the made suite and of
// the shared test data where it is found: the listing kivex makes of a sheet,
// drawn back with the sheet's whole columns, gives kivex the same listing
// byte for byte, the drawn sheet is on the palette, and libpng reads from it
// the palette colours the listing states, pixel by pixel.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "byte_sink.h"
#include "libpng_decode.h"
#include "listing_model.h"
#include "palette.h"
#include "png_made_suite.h"
#include "run_program.h"
#include "sprite_listing.h"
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
  const char* drawer;
  const char* viewer;
  ExpansionVariant expansion;
  const char* palette;  // with two entries alike, so that the sheet's ties come back too
};

// clang-format off
constexpr Variant variants[] = {
    {"plain",    "kivex",   "kivexdraw",   "kivexview",   ExpansionVariant::Plain,    "0002080A1012181A8082888A9092989A"},
    {"adjusted", "kivexad", "kivexdrawad", "kivexviewad", ExpansionVariant::Adjusted, "E01C03FF4992DB246D00B6FC1F8C00E3"},
};
// clang-format on

// The drawn sheet as libpng reads it: its size, a 4-bit palette PNG, and
// each pixel the colour of the entry the listing gives it, cell by cell in
// the plain order.
void checkDrawnPixels(const fs::path& drawn, const std::string& listing, const Variant& variant,
                      std::int64_t columns) {
  const std::vector<ModelSprite> sprites = modelSprites(listing);
  ASSERT_FALSE(sprites.empty());
  const LibpngDecoded png = libpngDecodeRgba(readFileBytes(drawn));
  ASSERT_EQ(png.error, "");
  EXPECT_EQ(png.colourType, 3);
  EXPECT_EQ(png.bitDepth, 4);
  const auto rows = static_cast<std::int64_t>(sprites.size()) / columns;
  ASSERT_EQ(std::int64_t{png.width}, 8 * columns);
  ASSERT_EQ(std::int64_t{png.height}, 8 * rows);
  const Palette palette = buildPalette(variant.palette, variant.expansion);
  std::int64_t wrong = 0;
  for (std::size_t n = 0; n < sprites.size(); ++n) {
    const std::int64_t left = static_cast<std::int64_t>(n) % columns * 8;
    const std::int64_t top = static_cast<std::int64_t>(n) / columns * 8;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const std::uint8_t* pixel = png.rgba.data() + 4 * ((top + y) * png.width + left + x);
        const Colour entry = palette[static_cast<std::size_t>(modelPixel(sprites[n], x, y))];
        wrong += pixel[0] != (entry >> 16 & 0xFF) || pixel[1] != (entry >> 8 & 0xFF) ||
                 pixel[2] != (entry & 0xFF) || pixel[3] != 255;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels not the colour the listing gives them";
}

void checkFile(const fs::path& sheet, const Variant& variant, TempDir& work) {
  const fs::path listing = work.path() / "sheet.h";
  const fs::path drawn = work.path() / "drawn.png";
  const fs::path again = work.path() / "again.h";
  for (const fs::path& path : {listing, drawn, again, work.path() / "preview.png"}) fs::remove(path);

  const ProgramRun converted =
      runProgram(variant.converter, {sheet.string(), listing.string(), variant.palette}, work.path(), sweep);
  if (converted.status != 0) return;  // the reader's failures are kivex's own tests'
  const std::string text = readFileBytes(listing);
  const std::int64_t count = static_cast<std::int64_t>(modelSprites(text).size());
  const LibpngDecoded original = libpngDecodeRgba(readFileBytes(sheet));
  const std::int64_t columns = original.width / 8;
  if (count == 0) {
    // Nothing to draw: refused, and nothing written.
    const ProgramRun none =
        runProgram(variant.drawer, {listing.string(), drawn.string(), variant.palette}, work.path(), sweep);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, std::string(variant.drawer) + ": cannot read listing '" + listing.string() +
                            "': it holds no sprite to draw\n");
    EXPECT_FALSE(fs::exists(drawn));
    return;
  }
  ASSERT_EQ(count % columns, 0) << "the listing's count is not whole rows of the sheet's columns";

  const ProgramRun draw =
      runProgram(variant.drawer,
                 {"--columns", std::to_string(columns), listing.string(), drawn.string(), variant.palette},
                 work.path(), sweep);
  ASSERT_EQ(draw.status, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  EXPECT_EQ(draw.out, "Drawing " + std::to_string(count) + " sprites.\r\nDONE!\r\n");

  const ProgramRun reconverted =
      runProgram(variant.converter, {drawn.string(), again.string(), variant.palette}, work.path(), sweep);
  ASSERT_EQ(reconverted.status, 0) << reconverted.err;
  EXPECT_EQ(reconverted.out, converted.out);
  // Compared whole rather than with EXPECT_EQ, which would print megabytes.
  EXPECT_TRUE(readFileBytes(again) == text) << "the listing of the drawn sheet differs";

  const ProgramRun viewed =
      runProgram(variant.viewer, {drawn.string(), (work.path() / "preview.png").string(), variant.palette},
                 work.path(), sweep);
  const std::string pixels = std::to_string(count * 64);
  EXPECT_NE(viewed.out.find("\r\n" + pixels + " pixels: " + pixels + " exactly on the palette, 0 matched"),
            std::string::npos)
      << viewed.out;

  checkDrawnPixels(drawn, text, variant, columns);
}

struct FolderRun {
  Variant variant;
  SheetFolder folder;
};

void PrintTo(const FolderRun& run, std::ostream* out) {
  *out << run.variant.drawer << " on " << sheetFolderName(run.folder);
}

std::vector<FolderRun> runs() {
  std::vector<FolderRun> all;
  for (const SheetFolder folder : sheetFolders())
    for (const Variant& variant : variants) all.push_back({variant, folder});
  return all;
}

class DrawRoundTrip : public testing::TestWithParam<FolderRun> {};

TEST_P(DrawRoundTrip, EveryFile) {
  const FolderRun& run = GetParam();
  if (run.folder == SheetFolder::Made && !missingSharedFolders().empty())
    std::printf("%s\n", missingSharedFolders().c_str());
  const std::vector<fs::path> files = pngFilesIn(sheetFolderDir(run.folder));
  EXPECT_GE(files.size(), run.folder == SheetFolder::ConformanceSuite ? 150u : 5u)
      << "the folder looks incomplete";
  forEachConcurrently(files.size(), [&](std::size_t i) {
    SCOPED_TRACE(files[i].filename().string());
    TempDir work;
    checkFile(files[i], run.variant, work);
  });
}

INSTANTIATE_TEST_SUITE_P(Folders, DrawRoundTrip, testing::ValuesIn(runs()),
                         [](const testing::TestParamInfo<FolderRun>& param) {
                           return std::string(sheetFolderName(param.param.folder)) + "_" +
                                  param.param.variant.name;
                         });

// The listing of `sheet` as kivex makes it with `form`, through the sheet library.
std::string formListing(const fs::path& sheet, const Palette& palette, const ListingForm& form,
                        SheetSize& cells) {
  MemoryBytes memory;
  const Failure failure =
      convertSheet(sheet.string(), palette, memorySink(memory), cells, listingThreadMinimum, form);
  if (failure) return {};
  return std::string(reinterpret_cast<const char*>(memory.bytes.get()), memory.size);
}

struct FormCase {
  const char* name;
  CellBlock block;
  const char* label;
  const char* cells;  // kivexdraw's --cells
  int transparent;    // --transparent for both, or noTransparentEntry
};

// clang-format off
constexpr FormCase formCases[] = {
    {"16x16 blocks",          {2, 2}, "sprite", "16x16", noTransparentEntry},
    {"8x16 blocks, named",    {1, 2}, "hero_2", "8x16",  noTransparentEntry},
    {"24x8 blocks",           {3, 1}, "sprite", "24x8",  noTransparentEntry},
    {"8x8 named",             {1, 1}, "_t",     "8x8",   noTransparentEntry},
    {"transparent 0",         {1, 1}, "sprite", "8x8",   0},
    {"16x8, transparent 15",  {2, 1}, "s",      "16x8",  15},
};
// clang-format on

// The same with cell blocks, labels of another name and a transparent
// entry: the listing's order, labels and see-through pixels come back as
// they went.
TEST(DrawRoundTripForms, MadeSuite) {
  struct Job {
    const Variant* variant;
    fs::path sheet;
    const FormCase* form;
  };
  std::vector<Job> jobs;
  for (const Variant& variant : variants) {
    for (const fs::path& sheet : pngFilesIn(madeSuiteDir())) {
      for (const FormCase& c : formCases) {
        // Each form under one build, the builds in turn: both are held to every kind of form.
        if ((&c - formCases) % 2 == (&variant - variants)) jobs.push_back({&variant, sheet, &c});
      }
    }
  }
  std::atomic<std::int64_t> drawnSheets{0};
  forEachConcurrently(jobs.size(), [&](std::size_t i) {
    const Variant& variant = *jobs[i].variant;
    const FormCase& c = *jobs[i].form;
    SCOPED_TRACE(jobs[i].sheet.filename().string() + ", " + c.name + ", " + variant.name);
    TempDir work;
    const fs::path listing = work.path() / "sheet.h";
    const fs::path drawn = work.path() / "drawn.png";
    const Palette palette = buildPalette(variant.palette, variant.expansion);
    const ListingForm form{.labelName = c.label, .block = c.block, .transparent = c.transparent};
    SheetSize cells;
    const std::string text = formListing(jobs[i].sheet, palette, form, cells);
    if (text.empty() || cells.columns == 0 || cells.rows == 0) return;
    writeFileBytes(listing, text);
    std::vector<std::string> args = {"--cells", c.cells, "--columns",
                                     std::to_string(cells.columns / c.block.across)};
    if (c.transparent != noTransparentEntry) {
      args.push_back("--transparent");
      args.push_back(std::to_string(c.transparent));
    }
    for (const std::string& arg : {listing.string(), drawn.string(), std::string(variant.palette)})
      args.push_back(arg);
    const ProgramRun draw = runProgram(variant.drawer, args, work.path(), sweep);
    ASSERT_EQ(draw.status, 0) << draw.err;
    SheetSize again;
    EXPECT_TRUE(formListing(drawn, palette, form, again) == text) << "the listing of the drawn sheet differs";
    EXPECT_EQ(again.columns, cells.columns);
    EXPECT_EQ(again.rows, cells.rows);
    ++drawnSheets;
  });
  EXPECT_GT(drawnSheets.load(), 50) << "too few sheets had a whole block";
}

}  // namespace
}  // namespace kivex::test
