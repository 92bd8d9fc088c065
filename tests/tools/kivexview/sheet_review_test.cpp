// The tie analysis of the sheet checker, held to the converter's own choice.

#include "sheet_review.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "image.h"
#include "indexed_png_file.h"
#include "palette.h"
#include "png_fixtures.h"
#include "png_made_suite.h"
#include "png_read.h"
#include "png_write_file.h"
#include "run_program.h"
#include "sheet_review_image.h"
#include "sprite_listing.h"
#include "test_data.h"

namespace kivex {
namespace {

const std::string defaultPalette = "0002080A1012181A8082888A9092989A";
// Entries 0 and 15 black, 5 red 32, 6 red 64, the rest 224, 224, 192.
const std::string tiesPalette = "00FFFFFFFF2040FFFFFFFFFFFFFFFF00";

constexpr Colour rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return 0xFF000000u | red << 16 | green << 8 | blue;
}

constexpr std::uint16_t bits(std::initializer_list<int> entries) {
  std::uint16_t mask = 0;
  for (int entry : entries) mask = static_cast<std::uint16_t>(mask | 1u << entry);
  return mask;
}

TEST(NearestEntries, WorkedExamples) {
  struct Case {
    const char* name;
    const std::string& palette;
    ExpansionVariant variant;
    Colour colour;
    int distance;
    std::uint16_t entries;
  };
  // clang-format off
  const Case cases[] = {
      {"on an entry",                      defaultPalette, ExpansionVariant::Plain,    rgb(0, 64, 128),   0,  bits({3})},
      {"halfway between black and red",    defaultPalette, ExpansionVariant::Plain,    rgb(64, 0, 0),     21, bits({0, 8})},
      {"adjusted red is farther",          defaultPalette, ExpansionVariant::Adjusted, rgb(64, 0, 0),     21, bits({0})},
      {"sums 3 and 4 round alike",         tiesPalette,    ExpansionVariant::Plain,    rgb(35, 0, 0),     1,  bits({5})},
      {"sums 47 and 49 round alike",       tiesPalette,    ExpansionVariant::Plain,    rgb(16, 0, 31),    16, bits({0, 5, 15})},
      {"sums 16 and 16, duplicates",       tiesPalette,    ExpansionVariant::Plain,    rgb(48, 0, 0),     5,  bits({5, 6})},
      {"black on two entries",             tiesPalette,    ExpansionVariant::Plain,    rgb(0, 0, 0),      0,  bits({0, 15})},
      {"alpha plays no part",              tiesPalette,    ExpansionVariant::Plain,    0x00000000u,       0,  bits({0, 15})},
      {"twelve alike bright entries",      tiesPalette,    ExpansionVariant::Plain,    rgb(255, 255, 255), 42, bits({1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14})},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Palette palette = buildPalette(c.palette, c.variant);
    const NearestEntries nearest = nearestEntries(c.colour, palette);
    EXPECT_EQ(nearest.distance, c.distance);
    EXPECT_EQ(nearest.entries, c.entries);
  }
}

// What the report names as taken is the highest of the tied entries; the
// converter must write exactly that, for every colour.
TEST(NearestEntries, HighestIsWhatTheConverterWrites) {
  const std::string palettes[] = {defaultPalette, tiesPalette, "E01C03FF4992DB246D00B6FC1F8C00E3",
                                  "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"};
  for (const std::string& text : palettes) {
    for (ExpansionVariant variant : {ExpansionVariant::Plain, ExpansionVariant::Adjusted}) {
      SCOPED_TRACE(text + (variant == ExpansionVariant::Plain ? " plain" : " adjusted"));
      const Palette palette = buildPalette(text, variant);
      int wrong = 0;
      for (std::uint32_t red = 0; red < 256; red += 3) {
        for (std::uint32_t green = 0; green < 256; green += 5) {
          for (std::uint32_t blue = 0; blue < 256; blue += 7) {
            const Colour colour = rgb(red, green, blue);
            const NearestEntries nearest = nearestEntries(colour, palette);
            const int highest = nearest.entries == 0 ? -1 : 31 - __builtin_clz(nearest.entries);
            if (highest != nearestColourIndex(colour, palette) && ++wrong <= 5)
              ADD_FAILURE() << std::hex << colour << ": highest tied entry " << std::dec << highest
                            << ", converter " << int{nearestColourIndex(colour, palette)};
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// The search over a palette's prepared lanes, which the review runs for
// every colour, against the plain one, with and without an entry left out;
// and the search that keeps the red and green sums while the colours come
// in order, as those counted directly do, jumping now and then.
TEST(NearestEntries, LanesGiveTheSameEntries) {
  const std::string palettes[] = {defaultPalette, tiesPalette, "E01C03FF4992DB246D00B6FC1F8C00E3",
                                  "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "00000000000000000000000000000003"};
  for (const std::string& text : palettes) {
    for (ExpansionVariant variant : {ExpansionVariant::Plain, ExpansionVariant::Adjusted}) {
      const Palette palette = buildPalette(text, variant);
      for (int excluded : {noTransparentEntry, 0, 6, 15}) {
        SCOPED_TRACE(text + (variant == ExpansionVariant::Plain ? " plain" : " adjusted") + ", without " +
                     std::to_string(excluded));
        const PaletteLanes lanes = paletteLanes(palette, excluded);
        BlueSearch inOrder{.lanes = &lanes};
        int wrong = 0;
        const auto check = [&](const char* search, Colour colour, NearestEntries got,
                               NearestEntries expected) {
          if ((got.distance != expected.distance || got.entries != expected.entries) && ++wrong <= 5)
            ADD_FAILURE() << search << " " << std::hex << colour << ": entries " << got.entries << " at "
                          << std::dec << got.distance << ", expected " << std::hex << expected.entries
                          << " at " << std::dec << expected.distance;
        };
        for (std::uint32_t red = 0; red < 256; red += 3) {
          for (std::uint32_t green = 0; green < 256; green += 5) {
            for (std::uint32_t blue = 0; blue < 256; blue += 7) {
              const Colour colour = rgb(red, green, blue);
              const NearestEntries expected = nearestEntries(colour, palette, excluded);
              check("lanes", colour, nearestEntries(colour, lanes), expected);
              check("in order", colour, inOrder.nearest(colour & rgbMask), expected);
            }
          }
        }
        EXPECT_EQ(wrong, 0);
      }
    }
  }
}

// The whole preview in memory, as the review hands it over row of cells by
// row of cells.
struct WholePreview {
  std::vector<std::uint8_t> indices;  // rows of width / 2 bytes
  std::int32_t width = 0;
  std::int32_t height = 0;
};

PreviewSink collectPreview(WholePreview& preview) {
  const auto start = [](void* context, std::int32_t width, std::int32_t height) {
    auto& whole = *static_cast<WholePreview*>(context);
    whole.width = width;
    whole.height = height;
    return Failure{};
  };
  const auto lines = [](void* context, const std::uint8_t* band, std::int64_t pitch) {
    auto& whole = *static_cast<WholePreview*>(context);
    for (std::int64_t line = 0; line < 8; ++line)
      whole.indices.insert(whole.indices.end(), band + line * pitch, band + line * pitch + whole.width / 2);
  };
  return {.context = &preview, .start = start, .lines = lines};
}

// kivexview reviews the sheet as it is read, palette and grey sheets value
// by value; report and preview must be those of the whole decoded image, and
// a failure the image's, for every sheet.
TEST(SheetReview, AStreamedReadReviewsAsTheWholeImageDoes) {
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);  // createImage draws only on an open screen
  test::TempDir dir;
  std::vector<std::filesystem::path> sheets;
  // A palette sheet whose entries repeat colours, so that several values
  // make one colour, first seen where the first of them was; with a margin.
  const Palette repeated = buildPalette(tiesPalette, ExpansionVariant::Plain);
  sheets.push_back(dir.path() / "repeated-entries.png");
  ASSERT_FALSE(test::saveIndexRunsSheet(sheets.back().string(), 203, 61, 7, 13, repeated));
  // A colour sheet of runs and single pixels, some of them off the palette.
  OwnedImage colourful = createImage(85, 43, repeated[3], 0);
  const ImageInfo info = imageInfo(colourful.get());
  for (std::int32_t y = 0; y < info.height; ++y) {
    for (std::int32_t x = 0; x < info.width; ++x) {
      const std::uint32_t pixel = (x / 3 + y) % 5 == 0
                                      ? 0xFF000000u | static_cast<std::uint32_t>(x * 3 + y * 5)
                                      : repeated[static_cast<std::size_t>((x + y / 2) % 16)];
      std::memcpy(info.pixels + y * info.pitch + 4 * x, &pixel, 4);
    }
  }
  sheets.push_back(dir.path() / "colourful.png");
  ASSERT_FALSE(savePng(sheets.back().string(), colourful.get()));
  sheets.push_back(dir.path() / "missing.png");
  for (const auto& file : test::sheetFiles()) sheets.push_back(file);
  std::sort(sheets.begin(), sheets.end());

  for (const std::string& text : {defaultPalette, std::string(tiesPalette)}) {
    const Palette palette = buildPalette(text, ExpansionVariant::Plain);
    for (const auto& sheet : sheets) {
      SCOPED_TRACE(sheet.filename().string() + " with " + text);
      const PngResult image = loadPng(sheet.string(), ImageLayout::Full);
      SheetReview streamed;
      WholePreview streamedPreview;
      const Failure failure =
          reviewSheetFile(sheet.string(), palette, streamed, collectPreview(streamedPreview));
      EXPECT_EQ(failure.stage, FailureStage::Read);
      ASSERT_EQ(describeFailure(failure), describeFailure(image.failure));
      if (!image.image) continue;
      SheetReview whole;
      WholePreview wholePreview;
      ASSERT_FALSE(test::reviewSheet(image.image.get(), palette, whole, collectPreview(wholePreview)));
      EXPECT_EQ(reportLines(streamed, palette), reportLines(whole, palette));
      EXPECT_EQ(streamed.entryPixels, whole.entryPixels);
      ASSERT_EQ(streamedPreview.width, wholePreview.width);
      ASSERT_EQ(streamedPreview.height, wholePreview.height);
      EXPECT_EQ(streamedPreview.indices, wholePreview.indices);
      // Every row of cells was handed over, and only a sheet with whole cells has a preview.
      EXPECT_EQ(wholePreview.indices.size(),
                static_cast<std::size_t>(whole.columns * 4) * static_cast<std::size_t>(whole.rows * 8));
    }
  }
}

// The first `count` of the cores this process may run on, or all of them
// when it has fewer; the cores it had before come back at the end of the
// scope.
struct FirstCores {
  cpu_set_t all{};
  explicit FirstCores(int count) {
    sched_getaffinity(0, sizeof all, &all);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &some);
        ++taken;
      }
    sched_setaffinity(0, sizeof some, &some);
  }
  FirstCores(const FirstCores&) = delete;
  FirstCores& operator=(const FirstCores&) = delete;
  ~FirstCores() { sched_setaffinity(0, sizeof all, &all); }
};

// A sheet of more colours than the review hashes counts the rest directly
// without their places, and finds the places of the colours its report
// names in a second read: report and preview must be those of a review that
// hashes every colour, plain or interlaced, whatever the arrival order, and
// on any number of cores (the colours counted directly are summed in a range
// for each core, up to 8).
TEST(SheetReview, MoreColoursThanHashedReportAsIfAllWere) {
  test::TempDir dir;
  std::vector<std::filesystem::path> sheets = test::pngFilesIn(test::madeSuiteDir());
  // Noise above, the colours of most pixels in blocks below it, first seen
  // after thousands of others; plain and interlaced.
  for (const int interlace : {0, 1}) {
    test::EncodeRequest request;
    request.width = 72;
    request.height = 64;
    request.colourType = 2;
    request.interlace = interlace;
    std::uint32_t state = 5;
    for (int y = 0; y < request.height; ++y) {
      std::vector<std::uint8_t> row;
      for (int x = 0; x < request.width; ++x) {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t block = static_cast<std::uint32_t>(x / 9 + y / 5) % 30;
        const std::uint32_t colour = y < 32 ? state >> 8 : block * 0x050709u + 0x102030u;
        for (int shift : {16, 8, 0}) row.push_back(static_cast<std::uint8_t>(colour >> shift));
      }
      request.rows.push_back(std::move(row));
    }
    sheets.push_back(dir.path() / (interlace ? "late-heavy-adam7.png" : "late-heavy.png"));
    const test::Bytes file = test::libpngEncode(request);
    test::writeFileBytes(sheets.back(), file);
  }

  const Palette palette = buildPalette(defaultPalette, ExpansionVariant::Plain);
  for (const auto& sheet : sheets) {
    const PngResult image = loadPng(sheet.string(), ImageLayout::Full);
    if (!image.image) continue;
    SheetReview whole;
    WholePreview wholePreview;
    ASSERT_FALSE(
        test::reviewSheet(image.image.get(), palette, whole, collectPreview(wholePreview), everyColour));
    const std::vector<std::string> expected = reportLines(whole, palette);
    for (const std::uint32_t hashed : {1u, 300u}) {
      for (const int cores : {0, 3}) {
        SCOPED_TRACE(sheet.filename().string() + " hashing " + std::to_string(hashed) + " colours, on " +
                     (cores == 0 ? std::string("every core") : std::to_string(cores) + " cores"));
        const std::unique_ptr<FirstCores> pinned = cores == 0 ? nullptr : std::make_unique<FirstCores>(cores);
        const std::string path = sheet.string();
        SheetReview streamed;
        WholePreview streamedPreview;
        ASSERT_FALSE(
            reviewSheetRows({.context = const_cast<std::string*>(&path), .read = test::readSheetAtPath},
                            palette, streamed, collectPreview(streamedPreview), hashed));
        EXPECT_EQ(reportLines(streamed, palette), expected);
        EXPECT_EQ(streamed.entryPixels, whole.entryPixels);
        EXPECT_EQ(streamedPreview.indices, wholePreview.indices);
      }
    }
  }
}

}  // namespace
}  // namespace kivex
