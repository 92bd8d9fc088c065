#include "cell_blocks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image.h"
#include "listing_text.h"
#include "output_file.h"
#include "palette.h"
#include "png_fixtures.h"
#include "quantise.h"
#include "run_program.h"
#include "sprite_listing.h"

namespace kivex {
namespace {

TEST(CellBlock, ReadsWidthTimesHeightInMultiplesOfTheCell) {
  struct Case {
    const char* text;
    std::optional<std::pair<int, int>> cells;  // across and down
  };
  const Case cases[] = {
      {"8x8", {{1, 1}}},        {"16x16", {{2, 2}}},      {"24x16", {{3, 2}}},     {"8x256", {{1, 32}}},
      {"256x8", {{32, 1}}},     {"256x256", {{32, 32}}},  {"", std::nullopt},      {"8", std::nullopt},
      {"x8", std::nullopt},     {"8x", std::nullopt},     {"0x8", std::nullopt},   {"4x8", std::nullopt},
      {"12x8", std::nullopt},   {"8x20", std::nullopt},   {"264x8", std::nullopt}, {"8x512", std::nullopt},
      {"1024x8", std::nullopt}, {"016x16", std::nullopt}, {"+8x8", std::nullopt},  {"-8x8", std::nullopt},
      {"16X16", std::nullopt},  {"16*16", std::nullopt},  {"8x8x8", std::nullopt}, {" 8x8", std::nullopt},
      {"8x8 ", std::nullopt},   {"8 x8", std::nullopt},   {"8x8\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    const auto block = parseCellBlock(c.text);
    ASSERT_EQ(block.has_value(), c.cells.has_value());
    if (!block) continue;
    EXPECT_EQ(block->across, c.cells->first);
    EXPECT_EQ(block->down, c.cells->second);
  }
}

struct Geometry {
  std::int32_t width;
  std::int32_t height;
  std::int32_t blockWidth;  // pixels
  std::int32_t blockHeight;
};

// Sheets with and without margins, blocks of one cell, of one row or column
// of cells, square and oblong, as large as the sheet, larger than it, and
// sheets too small for a single cell.
constexpr Geometry geometries[] = {
    {8, 8, 8, 8},     {24, 16, 8, 8},    {70, 35, 8, 8},  {64, 32, 16, 16},     {70, 35, 16, 16},
    {48, 48, 24, 16}, {40, 24, 8, 16},   {40, 24, 16, 8}, {256, 256, 256, 256}, {264, 300, 256, 8},
    {64, 320, 8, 16}, {200, 72, 40, 24}, {16, 16, 32, 8}, {48, 8, 16, 16},      {7, 7, 8, 8},
    {100, 4, 8, 8},   {4, 100, 8, 8},    {0, 0, 8, 8},    {-1, -1, 16, 16},     {520, 24, 256, 16},
};

std::string geometryName(const Geometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + " in " + std::to_string(g.blockWidth) +
         "x" + std::to_string(g.blockHeight) + " blocks";
}

// The places of the listed cells, the order written out the plain way: each
// row of blocks top to bottom, each block in it left to right, each block's
// cells row by row.
std::vector<CellPlace> plainOrder(const Geometry& g) {
  std::vector<CellPlace> places;
  if (g.width < 0 || g.height < 0) return places;
  for (std::int32_t top = 0; top + g.blockHeight <= g.height; top += g.blockHeight)
    for (std::int32_t left = 0; left + g.blockWidth <= g.width; left += g.blockWidth)
      for (std::int32_t y = top; y < top + g.blockHeight; y += 8)
        for (std::int32_t x = left; x < left + g.blockWidth; x += 8) places.push_back({x / 8, y / 8});
  return places;
}

TEST(CellBlock, PlacesAndNumbersTheCellsInBlockOrder) {
  for (const Geometry& g : geometries) {
    SCOPED_TRACE(geometryName(g));
    const BlockGrid grid = blockGrid(g.width, g.height, {g.blockWidth / 8, g.blockHeight / 8});
    const std::vector<CellPlace> expected = plainOrder(g);
    ASSERT_EQ(gridCells(grid), static_cast<std::int64_t>(expected.size()));
    std::set<std::pair<int, int>> seen;
    for (std::size_t n = 0; n < expected.size(); ++n) {
      const CellPlace place = cellPlace(grid, static_cast<std::int64_t>(n));
      ASSERT_EQ(place.column, expected[n].column) << "cell " << n;
      ASSERT_EQ(place.row, expected[n].row) << "cell " << n;
      ASSERT_LT(place.column, gridColumns(grid));
      ASSERT_LT(place.row, gridRows(grid));
      EXPECT_EQ(cellNumber(grid, place), static_cast<std::int64_t>(n));
      seen.insert({place.column, place.row});
    }
    EXPECT_EQ(seen.size(), expected.size()) << "a cell is listed twice";
  }
}

TEST(LabelName, TakesOneIdentifierOfAtMost64Characters) {
  const std::string longest(64, 'q');
  const std::string tooLong(65, 'q');
  for (const std::string& name : {std::string("a"), std::string("_"), std::string("hero"),
                                  std::string("Tile_9"), std::string("_9"), std::string("Z_z_0"), longest})
    EXPECT_TRUE(isLabelName(name)) << name;
  for (const std::string& name : {std::string(""), std::string("9a"), std::string("a-b"), std::string("a b"),
                                  std::string("a.b"), std::string("h\xC3\xA9ros"), std::string("a$"),
                                  std::string("a\n"), std::string(" a"), tooLong, std::string("a\0b", 3)})
    EXPECT_FALSE(isLabelName(name)) << name;
}

// The palette index of pixel (x, y) on every test sheet: the first line of
// each cell spells out the cell's column and row in hex, so that a cell
// listed out of place shows, and the other lines vary with the pixel.
std::uint8_t sheetIndex(std::int32_t x, std::int32_t y) {
  if (y % 8 == 0) {
    const std::int32_t digit = x % 8;
    const std::int32_t value = digit < 4 ? x / 8 : y / 8;
    return static_cast<std::uint8_t>(value >> (4 * (3 - digit % 4)) & 15);
  }
  return static_cast<std::uint8_t>((x * 3 + y * 5 + x * y / 7) & 15);
}

// The listing the plain rule gives for that sheet: the cells in
// plainOrder, each a label, eight data lines and the separator.
std::string plainListing(const Geometry& g, const std::string& name) {
  std::string text = "#asm\r\n \r\n";
  int number = 0;
  for (const CellPlace& cell : plainOrder(g)) {
    text += "._" + name + "_" + std::to_string(number++) + "\r\n";
    for (std::int32_t y = 8 * cell.row; y < 8 * cell.row + 8; ++y) {
      text += "    defb ";
      for (std::int32_t pair = 0; pair < 4; ++pair) {
        const std::int32_t x = 8 * cell.column + 2 * pair;
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%X%X", sheetIndex(x, y), sheetIndex(x + 1, y));
        text += byte;
        text += pair < 3 ? ", " : " \r\n";
      }
    }
    text += " \r\n";
  }
  return text + "#endasm\r\n";
}

constexpr char paletteText[] = "0002080A1012181A8082888A9092989A";

enum class SheetKind { Indexed, Rgb, InterlacedIndexed, InterlacedRgb };

// The test sheet as a PNG of `kind`, every pixel exactly its entry's colour.
test::Bytes sheetFile(const Geometry& g, SheetKind kind, const Palette& palette) {
  test::EncodeRequest request;
  request.width = g.width;
  request.height = g.height;
  request.bitDepth = 8;
  const bool indexed = kind == SheetKind::Indexed || kind == SheetKind::InterlacedIndexed;
  request.colourType = indexed ? 3 : 2;
  request.interlace = kind == SheetKind::InterlacedIndexed || kind == SheetKind::InterlacedRgb ? 1 : 0;
  for (const Colour entry : palette)
    for (const int shift : {16, 8, 0}) request.palette.push_back(static_cast<std::uint8_t>(entry >> shift));
  if (!indexed) request.palette.clear();
  for (std::int32_t y = 0; y < g.height; ++y) {
    std::vector<std::uint8_t> row;
    for (std::int32_t x = 0; x < g.width; ++x) {
      const std::uint8_t index = sheetIndex(x, y);
      if (indexed) {
        row.push_back(index);
      } else {
        for (const int shift : {16, 8, 0}) row.push_back(static_cast<std::uint8_t>(palette[index] >> shift));
      }
    }
    request.rows.push_back(row);
  }
  return test::libpngEncode(request);
}

class BlockListingTest : public testing::Test {
 protected:
  void SetUp() override { openScreen(640, 480, 32, 1, ScreenMode::Hidden); }
  void TearDown() override { closeScreen(); }
};

// Every label and every cell's place in the streamed listing, through each
// path a sheet's rows take (by colour, by index, pass by pass) and with the
// text made in line or on a second thread, against the plain rule.
TEST_F(BlockListingTest, ListsEveryBlockInOrderUnderItsLabel) {
  const Palette palette = buildPalette(paletteText, ExpansionVariant::Plain);
  for (std::size_t i = 0; i < palette.size(); ++i)
    ASSERT_EQ(nearestColourIndex(palette[i], palette), i) << "the entries must stand for themselves";
  const std::string longest(64, 'L');
  struct Case {
    Geometry geometry;
    std::string label;
  };
  std::vector<Case> cases;
  for (const Geometry& g : geometries) {
    if (g.width > 0 && g.height > 0) cases.push_back({g, "sprite"});
  }
  cases.push_back({{64, 32, 16, 16}, "hero"});
  cases.push_back({{70, 35, 16, 8}, "_"});
  // Labels of 64 characters and four digits, over several of the output's buffers.
  cases.push_back({{320, 256, 16, 32}, longest});
  cases.push_back({{40, 24, 8, 8}, "Tile_9"});

  test::TempDir dir;
  const std::string sheetPath = (dir.path() / "sheet.png").string();
  const std::string listingPath = (dir.path() / "listing.h").string();
  for (const Case& c : cases) {
    const Geometry& g = c.geometry;
    const std::string expected = plainListing(g, c.label);
    for (const SheetKind kind :
         {SheetKind::Indexed, SheetKind::Rgb, SheetKind::InterlacedIndexed, SheetKind::InterlacedRgb}) {
      const test::Bytes file = sheetFile(g, kind, palette);
      test::writeFileBytes(sheetPath, file);
      for (const std::int64_t threadMinimum : {std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(geometryName(g) + ", label " + c.label + ", sheet kind " +
                     std::to_string(static_cast<int>(kind)) + (threadMinimum == 0 ? ", threaded" : ""));
        OutputFile output;
        ASSERT_FALSE(openOutput(output, listingPath));
        SheetSize size;
        const ListingForm form{.labelName = c.label, .block = {g.blockWidth / 8, g.blockHeight / 8}};
        const Failure failure =
            convertSheet(sheetPath, palette, outputSink(output), size, threadMinimum, form);
        ASSERT_FALSE(failure) << describeFailure(failure);
        ASSERT_FALSE(commitOutput(output));
        const std::string got = test::readFileBytes(listingPath);
        const std::size_t at = static_cast<std::size_t>(
            std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin());
        ASSERT_TRUE(got == expected) << "differs from byte " << at << ": '" << got.substr(at, 80)
                                     << "' instead of '" << expected.substr(at, 80) << "'";
        EXPECT_EQ(std::int64_t{size.columns} * size.rows, static_cast<std::int64_t>(plainOrder(g).size()));
      }
    }
  }
}

}  // namespace
}  // namespace kivex
