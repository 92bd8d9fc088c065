// The review of a sheet read as blocks: which cells count, where each colour
// is first seen in the listing's order of the blocks, and so which colours
// the report names, held against that order worked out plainly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cell_blocks.h"
#include "palette.h"
#include "png_fixtures.h"
#include "png_read.h"
#include "run_program.h"
#include "sheet_review.h"
#include "sheet_review_image.h"

namespace kivex {
namespace {

const Palette plainPalette = buildPalette("0002080A1012181A8082888A9092989A", ExpansionVariant::Plain);

using SheetColour = std::uint32_t (*)(std::int32_t x, std::int32_t y);

struct Geometry {
  std::int32_t width;
  std::int32_t height;
  std::int32_t blockWidth;
  std::int32_t blockHeight;
  SheetColour colour;
};

// A few dozen colours, none on the palette, in small tiles, so that many
// share a pixel count and which of them the report names depends on where
// each is first seen.
std::uint32_t tiles(std::int32_t x, std::int32_t y) {
  const auto k = static_cast<std::uint32_t>((x / 3 * 7 + y / 2 * 3 + x * y / 11) % 37);
  return 0x213141u + k * 0x030507u;
}

// The tiles of a 48-pixel-wide sheet with the most used colour, a band low
// down, also the last pixel line of the row of cells walked first and the
// whole first cell of the next: its first place in 16x16 blocks is (0, 8),
// although the walk along the rows of cells reaches (40, 7) first.
// Four colours of 16 pixels to each cell, in stripes, none in two cells: a
// tie of 48 colours broken by the first places alone. Each is an entry's
// colour and a little red, near that entry alone, so that it is named only
// among the colours off the palette. A 48x16 sheet in 16x16 blocks lists
// the first cell of its lower row of cells third, but the walk along the
// rows of cells comes to it after the 24 colours above.
std::uint32_t stripes(std::int32_t x, std::int32_t y) {
  const auto k = static_cast<std::uint32_t>((y / 8 * 6 + x / 8) * 4 + y % 8 / 2);
  return (plainPalette[k % 16] & 0xFFFFFFu) + (1 + k / 16) * 0x010000u;
}

std::uint32_t acrossTheRows(std::int32_t x, std::int32_t y) {
  const bool band = y >= 24;
  const bool lastLine = y == 7 && x >= 40;
  const bool firstCell = x < 8 && y >= 8 && y < 16;
  return band || lastLine || firstCell ? 0x0F0E0Du : tiles(x, y);
}

struct Expected {
  std::int64_t columns = 0;
  std::int64_t rows = 0;
  std::int64_t margin = 0;
  std::vector<ColourUse> offPalette;  // in report order, all of them
};

// Every pixel of the whole blocks visited in listing order: the blocks row
// by row, a block's cells row by row, a cell's pixels row by row.
Expected plainReview(const Geometry& g) {
  Expected expected;
  std::map<std::uint32_t, ColourUse> uses;
  std::uint32_t place = 0;
  std::int64_t cells = 0;
  for (std::int32_t top = 0; top + g.blockHeight <= g.height; top += g.blockHeight) {
    for (std::int32_t left = 0; left + g.blockWidth <= g.width; left += g.blockWidth) {
      for (std::int32_t cy = top; cy < top + g.blockHeight; cy += 8) {
        for (std::int32_t cx = left; cx < left + g.blockWidth; cx += 8, ++cells) {
          for (std::int32_t y = cy; y < cy + 8; ++y) {
            for (std::int32_t x = cx; x < cx + 8; ++x, ++place) {
              const std::uint32_t rgb = g.colour(x, y);
              auto [at, added] = uses.try_emplace(rgb);
              if (added) {
                at->second.rgb = rgb;
                at->second.firstX = x;
                at->second.firstY = y;
                at->second.firstOrder = place;
              }
              ++at->second.pixels;
            }
          }
        }
      }
    }
  }
  expected.columns = g.width / g.blockWidth * (g.blockWidth / 8);
  expected.rows = g.height / g.blockHeight * (g.blockHeight / 8);
  expected.margin = std::int64_t{g.width} * g.height - cells * 64;
  for (const auto& [rgb, use] : uses) expected.offPalette.push_back(use);
  std::sort(expected.offPalette.begin(), expected.offPalette.end(),
            [](const ColourUse& a, const ColourUse& b) {
              return a.pixels != b.pixels ? a.pixels > b.pixels : a.firstOrder < b.firstOrder;
            });
  return expected;
}

test::Bytes sheetFile(const Geometry& g, bool indexed, int interlace) {
  test::EncodeRequest request;
  request.width = g.width;
  request.height = g.height;
  request.colourType = indexed ? 3 : 2;
  request.interlace = interlace;
  std::vector<std::uint32_t> colours;
  for (std::int32_t y = 0; y < g.height; ++y) {
    std::vector<std::uint8_t> row;
    for (std::int32_t x = 0; x < g.width; ++x) {
      const std::uint32_t rgb = g.colour(x, y);
      if (indexed) {
        auto at = std::find(colours.begin(), colours.end(), rgb);
        if (at == colours.end()) at = colours.insert(colours.end(), rgb);
        row.push_back(static_cast<std::uint8_t>(at - colours.begin()));
      } else {
        for (const int shift : {16, 8, 0}) row.push_back(static_cast<std::uint8_t>(rgb >> shift));
      }
    }
    request.rows.push_back(row);
  }
  for (const std::uint32_t rgb : colours)
    for (const int shift : {16, 8, 0}) request.palette.push_back(static_cast<std::uint8_t>(rgb >> shift));
  return test::libpngEncode(request);
}

TEST(BlockReview, FirstPlacesAndNamedColoursFollowTheBlockOrder) {
  const Geometry geometries[] = {
      {48, 40, 8, 8, tiles},         {48, 40, 16, 16, tiles},   {48, 40, 16, 8, tiles},
      {48, 40, 8, 24, tiles},        {70, 50, 24, 16, tiles},   {64, 64, 64, 64, tiles},
      {40, 40, 8, 32, tiles},        {96, 24, 32, 8, tiles},    {48, 32, 16, 16, acrossTheRows},
      {48, 32, 8, 8, acrossTheRows}, {48, 16, 16, 16, stripes}, {48, 16, 8, 8, stripes},
  };
  test::TempDir dir;
  const std::string path = (dir.path() / "sheet.png").string();
  for (const Geometry& g : geometries) {
    const Expected expected = plainReview(g);
    ASSERT_GT(expected.offPalette.size(), reportedColours) << "the report must have to choose";
    for (const bool indexed : {false, true}) {
      for (const int interlace : {0, 1}) {
        test::writeFileBytes(path, sheetFile(g, indexed, interlace));
        // The review's table hashing every colour, or so few that the
        // places of the named ones are found in a second read.
        for (const std::uint32_t hashed : {everyColour, 1u, 12u, 20u, 24u, 30u}) {
          SCOPED_TRACE(std::to_string(g.width) + "x" + std::to_string(g.height) + " in " +
                       std::to_string(g.blockWidth) + "x" + std::to_string(g.blockHeight) + " blocks" +
                       (indexed ? ", indexed" : "") + (interlace ? ", interlaced" : "") + ", hashing " +
                       std::to_string(hashed));
          SheetReview review;
          const Failure failure =
              reviewSheetRows({.context = const_cast<std::string*>(&path), .read = test::readSheetAtPath},
                              plainPalette, review, {}, hashed, {g.blockWidth / 8, g.blockHeight / 8});
          ASSERT_FALSE(failure) << describeFailure(failure);
          EXPECT_EQ(review.columns, expected.columns);
          EXPECT_EQ(review.rows, expected.rows);
          EXPECT_EQ(review.marginPixels, expected.margin);
          ASSERT_EQ(review.offPalette.size(), reportedColours);
          EXPECT_EQ(review.moreOffColours,
                    static_cast<std::int64_t>(expected.offPalette.size() - reportedColours));
          for (std::size_t i = 0; i < reportedColours; ++i) {
            const ColourUse& got = review.offPalette[i];
            const ColourUse& want = expected.offPalette[i];
            SCOPED_TRACE("named colour " + std::to_string(i));
            EXPECT_EQ(got.rgb, want.rgb);
            EXPECT_EQ(got.pixels, want.pixels);
            EXPECT_EQ(got.firstX, want.firstX);
            EXPECT_EQ(got.firstY, want.firstY);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kivex
