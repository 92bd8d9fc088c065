#include "sprite_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "byte_sink.h"
#include "failure.h"
#include "image.h"
#include "indexed_png_file.h"
#include "output_file.h"
#include "palette.h"
#include "png_made_suite.h"
#include "png_read.h"
#include "png_write_file.h"
#include "quantise.h"
#include "run_program.h"
#include "sprite_listing_image.h"
#include "test_data.h"

namespace kivex {
namespace {

constexpr char defaultPaletteText[] = "0002080A1012181A8082888A9092989A";

constexpr Colour rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha = 255) {
  return alpha << 24 | red << 16 | green << 8 | blue;
}

// Every entry opaque white, so that a case only has to place the entries it is about.
Palette whitePalette() {
  Palette palette{};
  palette.fill(rgb(255, 255, 255));
  return palette;
}

struct Capture {
  bool written = false;
  Failure failure;
  std::string text;
};

Capture captureListing(ImageBuffer sheet, const Palette& palette, std::int32_t columns, std::int32_t rows) {
  Capture capture;
  MemoryBytes memory;
  capture.failure = test::writeSpriteListing(memorySink(memory), sheet, palette, columns, rows);
  capture.written = !capture.failure;
  capture.text.assign(reinterpret_cast<const char*>(memory.bytes.get()), memory.size);
  return capture;
}

// A sink with room for `room` bytes, which then fails as a full disk does
// and counts the writes still tried after that, which must be none.
struct FillingSink {
  std::size_t room = 0;
  std::size_t taken = 0;
  bool full = false;
  int writesAfterFailure = 0;
};

Failure fillSink(void* context, const void*, std::size_t size) {
  auto& sink = *static_cast<FillingSink*>(context);
  if (sink.full) ++sink.writesAfterFailure;
  if (sink.full || size > sink.room - sink.taken) {
    sink.full = true;
    return {.code = FailureCode::System, .osError = ENOSPC};
  }
  sink.taken += size;
  return {};
}

std::string dataLine(const std::string& bytes) { return "    defb " + bytes + " \r\n"; }

std::string cellText(int number, const std::string& lines) {
  return "._sprite_" + std::to_string(number) + "\r\n" + lines + " \r\n";
}

std::string repeatLine(const std::string& bytes) {
  std::string lines;
  for (int i = 0; i < 8; ++i) lines += dataLine(bytes);
  return lines;
}

std::string listingText(const std::string& cells) { return "#asm\r\n \r\n" + cells + "#endasm\r\n"; }

class SpriteListingTest : public testing::Test {
 protected:
  void SetUp() override { openScreen(640, 480, 32, 1, ScreenMode::Hidden); }
  void TearDown() override { closeScreen(); }
};

TEST(NearestColourIndex, PicksTheNearestEntryAndTheLatestOfATie) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, Colour>> entries;  // placed over an all-white palette
    Colour pixel;
    int expected;
  };
  const std::vector<Case> cases = {
      {"exact match", {{5, rgb(10, 20, 30)}}, rgb(10, 20, 30), 5},
      {"nearest of three", {{1, rgb(0, 0, 0)}, {2, rgb(100, 0, 0)}, {3, rgb(200, 0, 0)}}, rgb(140, 0, 0), 2},
      {"same colour twice: higher index", {{0, rgb(0, 0, 0)}, {15, rgb(0, 0, 0)}}, rgb(0, 0, 0), 15},
      {"same colour twice, earlier nearer entries", {{0, rgb(0, 0, 0)}, {1, rgb(0, 0, 0)}}, rgb(0, 0, 0), 1},
      {"halfway between: later entry", {{3, rgb(0, 0, 0)}, {4, rgb(32, 0, 0)}}, rgb(16, 0, 0), 4},
      {"halfway, later entry placed first", {{3, rgb(32, 0, 0)}, {4, rgb(0, 0, 0)}}, rgb(16, 0, 0), 4},
      // Sums 3 and 4 both round to distance 1.
      {"rounded distances tie", {{2, rgb(50, 50, 53)}, {9, rgb(50, 54, 50)}}, rgb(50, 50, 50), 9},
      // Sums 4 and 5 round to 1 and 2: no tie.
      {"rounded distances differ", {{2, rgb(50, 50, 54)}, {9, rgb(50, 55, 50)}}, rgb(50, 50, 50), 2},
      {"pixel alpha ignored", {{6, rgb(1, 2, 3)}}, rgb(1, 2, 3, 0), 6},
      {"entry alpha ignored", {{7, rgb(1, 2, 3, 0)}, {8, rgb(9, 9, 9)}}, rgb(1, 2, 3), 7},
      // Sum 60 beats sum 70, although entry 1 is nearer on every single channel.
      {"channels summed", {{0, rgb(0, 60, 0)}, {1, rgb(30, 30, 10)}}, rgb(0, 0, 0), 0},
      {"largest distance still picks an entry", {}, rgb(0, 0, 0, 0), 15},
      // White against an all-black palette is sum 765, distance 255: entry 0
      // qualifies against the start value, and the last equal entry wins.
      {"the farthest colour there is",
       {{0, rgb(0, 0, 0)},
        {1, rgb(0, 0, 0)},
        {2, rgb(0, 0, 0)},
        {3, rgb(0, 0, 0)},
        {4, rgb(0, 0, 0)},
        {5, rgb(0, 0, 0)},
        {6, rgb(0, 0, 0)},
        {7, rgb(0, 0, 0)},
        {8, rgb(0, 0, 0)},
        {9, rgb(0, 0, 0)},
        {10, rgb(0, 0, 0)},
        {11, rgb(0, 0, 0)},
        {12, rgb(0, 0, 0)},
        {13, rgb(0, 0, 0)},
        {14, rgb(0, 0, 0)},
        {15, rgb(0, 0, 0)}},
       rgb(255, 255, 255),
       15},
  };
  for (const Case& c : cases) {
    Palette palette = whitePalette();
    for (const auto& [index, colour] : c.entries) palette[index] = colour;
    EXPECT_EQ(static_cast<int>(nearestColourIndex(c.pixel, palette)), c.expected) << c.name;
  }
}

// The rounded distance, written out channel by channel.
int roundedDistance(Colour pixel, Colour entry) {
  int sum = 0;
  for (int shift : {16, 8, 0})
    sum += std::abs(static_cast<int>((pixel >> shift & 0xFF) - (entry >> shift & 0xFF)));
  return static_cast<int>(std::lround(sum / 3.0));
}

// The quantiser in the plain sequential form: best distance starts at 255,
// and an entry replaces the best whenever its rounded distance is not greater.
int sequentialNearest(Colour pixel, const Palette& palette) {
  int bestDistance = 255, bestIndex = 255;
  for (int i = 0; i < 16; ++i) {
    const int distance = roundedDistance(pixel, palette[static_cast<std::size_t>(i)]);
    if (distance <= bestDistance) bestDistance = distance, bestIndex = i;
  }
  return bestIndex;
}

// Random palettes, half of them with repeated entries or entries a few steps
// apart, so that ties of every kind occur, against random and near-entry pixels.
TEST(NearestColourIndex, AgreesWithTheSequentialSearch) {
  std::mt19937 random(7);
  int ties = 0;
  for (int round = 0; round < 400; ++round) {
    Palette palette{};
    for (Colour& entry : palette) entry = static_cast<Colour>(random());
    if (round % 2 == 0) {
      for (int copies = 0; copies < 6; ++copies)
        palette[random() % 16] = palette[random() % 16] ^ (random() % 4);
    }
    for (int p = 0; p < 200; ++p) {
      Colour pixel = static_cast<Colour>(random());
      if (p % 2 == 0)
        pixel = palette[random() % 16] ^ static_cast<Colour>(random() % 8 << (8 * (random() % 4)));
      const int expected = sequentialNearest(pixel, palette);
      const int best = roundedDistance(pixel, palette[static_cast<std::size_t>(expected)]);
      int equallyNear = 0;
      for (const Colour entry : palette) equallyNear += roundedDistance(pixel, entry) == best;
      ties += equallyNear > 1;
      ASSERT_EQ(static_cast<int>(nearestColourIndex(pixel, palette)), expected) << std::hex << pixel;
    }
  }
  EXPECT_GT(ties, 1000) << "the palettes should produce many ties";
}

TEST_F(SpriteListingTest, WritesTheWorkedExamples) {
  const Palette palette = buildPalette(defaultPaletteText, ExpansionVariant::Plain);
  struct Case {
    const char* name;
    std::int32_t width, height;
    std::vector<int> firstLine;  // indices of row 0, left to right; the rest of the sheet is index 12
    std::string expected;
  };
  const std::string allTwelve = repeatLine("0xCC, 0xCC, 0xCC, 0xCC");
  const std::vector<Case> cases = {
      {"uniform cell", 8, 8, {}, listingText(cellText(0, allTwelve))},
      {"pairs are high nibble first",
       8,
       8,
       {1, 2, 3, 4, 5, 6, 7, 8},
       listingText(cellText(0, dataLine("0x12, 0x34, 0x56, 0x78") + allTwelve.substr(34)))},
      {"letters upper case",
       8,
       8,
       {10, 11, 12, 13, 14, 15, 0, 9},
       listingText(cellText(0, dataLine("0xAB, 0xCD, 0xEF, 0x09") + allTwelve.substr(34)))},
  };
  for (const Case& c : cases) {
    OwnedImage sheet = createImage(c.width, c.height, palette[12], 0);
    ASSERT_TRUE(sheet);
    for (std::size_t x = 0; x < c.firstLine.size(); ++x) {
      const auto fx = static_cast<float>(x);
      fillBox(sheet.get(), fx, 0, fx, 0, palette[static_cast<std::size_t>(c.firstLine[x])]);
    }
    const Capture got = captureListing(sheet.get(), palette, c.width / 8, c.height / 8);
    EXPECT_TRUE(got.written) << c.name << ": " << describeFailure(got.failure);
    EXPECT_EQ(got.text, c.expected) << c.name;
  }
  // Counted by hand: the opening and closing lines, a label, eight data lines and a separator.
  OwnedImage uniform = createImage(8, 8, palette[12], 0);
  EXPECT_EQ(captureListing(uniform.get(), palette, 1, 1).text.size(), 9u + 12 + 8 * 34 + 3 + 9);
}

TEST_F(SpriteListingTest, WithoutCellsWritesTheEmptyListing) {
  const Palette palette = buildPalette(defaultPaletteText, ExpansionVariant::Plain);
  OwnedImage narrow = createImage(7, 40, palette[3], 0);
  struct Case {
    const char* name;
    ImageBuffer sheet;
    std::int32_t columns, rows;
  };
  const Case cases[] = {
      {"no sheet", nullptr, 0, 0},
      {"no columns", narrow.get(), 0, 5},
      {"no rows", narrow.get(), 5, 0},
  };
  for (const Case& c : cases) {
    const Capture got = captureListing(c.sheet, palette, c.columns, c.rows);
    EXPECT_TRUE(got.written) << c.name << ": " << describeFailure(got.failure);
    EXPECT_EQ(got.text, "#asm\r\n \r\n#endasm\r\n") << c.name;
    EXPECT_EQ(got.text.size(), 18u) << c.name;
  }
}

// Each cell painted in the palette colour of its expected label, so the
// listing shows which cell went where.
TEST_F(SpriteListingTest, NumbersCellsRowByRowLeftToRight) {
  const Palette palette = buildPalette(defaultPaletteText, ExpansionVariant::Plain);
  struct Case {
    const char* name;
    std::int32_t columns, rows;
  };
  const Case cases[] = {{"24x16", 3, 2}, {"16x8", 2, 1}, {"8x16", 1, 2}, {"eleven cells", 11, 1}};
  for (const Case& c : cases) {
    OwnedImage sheet = createImage(8 * c.columns, 8 * c.rows, 0, 0);
    ASSERT_TRUE(sheet);
    std::string cells;
    for (int r = 0; r < c.rows; ++r) {
      for (int col = 0; col < c.columns; ++col) {
        const int n = r * c.columns + col;
        fillBox(sheet.get(), static_cast<float>(8 * col), static_cast<float>(8 * r),
                static_cast<float>(8 * col + 7), static_cast<float>(8 * r + 7),
                palette[static_cast<std::size_t>(n)]);
        const std::string pair = std::string("0x") + "0123456789ABCDEF"[n] + "0123456789ABCDEF"[n];
        cells += cellText(n, repeatLine(pair + ", " + pair + ", " + pair + ", " + pair));
      }
    }
    const Capture got = captureListing(sheet.get(), palette, c.columns, c.rows);
    EXPECT_TRUE(got.written) << c.name << ": " << describeFailure(got.failure);
    EXPECT_EQ(got.text, listingText(cells)) << c.name;
  }
}

TEST_F(SpriteListingTest, NeverReadsTheMarginOutsideWholeCells) {
  const Palette palette = buildPalette(defaultPaletteText, ExpansionVariant::Plain);
  OwnedImage sheet = createImage(20, 12, palette[9], 0);
  OwnedImage trimmed = createImage(16, 8, palette[9], 0);
  fillBox(sheet.get(), 16, 0, 19, 11, palette[4]);
  fillBox(sheet.get(), 0, 8, 19, 11, palette[4]);
  const Capture got = captureListing(sheet.get(), palette, 2, 1);
  EXPECT_EQ(got.text, captureListing(trimmed.get(), palette, 2, 1).text);
  EXPECT_EQ(got.text.find('4'), std::string::npos);
}

// Checks every pixel's index in the listing against nearestColourIndex of
// that pixel; the indices are parsed back from the text.
int countMismatches(ImageBuffer sheet, const Palette& palette, std::int32_t columns, std::int32_t rows,
                    const std::string& text) {
  const auto cells = test::listingIndices(text);
  if (cells.size() != static_cast<std::size_t>(columns * rows)) return -1;
  int mismatches = 0;
  for (int n = 0; n < columns * rows; ++n) {
    for (int p = 0; p < 64; ++p) {
      const float x = static_cast<float>(8 * (n % columns) + p % 8);
      const float y = static_cast<float>(8 * (n / columns) + p / 8);
      const int expected = nearestColourIndex(readPixel(sheet, x, y), palette);
      if (cells[static_cast<std::size_t>(n)][static_cast<std::size_t>(p)] != expected) ++mismatches;
    }
  }
  return mismatches;
}

// Random colours, many repeated and many colliding in the colour cache:
// every pixel's index in the listing must be nearestColourIndex of that pixel,
// whether the rows are read directly or through readPixel (24-bit pixels).
TEST_F(SpriteListingTest, EveryPixelMatchesNearestColourIndex) {
  std::mt19937 random(20240501);
  Palette palette{};
  for (Colour& entry : palette) entry = static_cast<Colour>(random());
  std::vector<Colour> common(300);
  for (Colour& colour : common) colour = static_cast<Colour>(random());

  constexpr std::int32_t columns = 24, rows = 16;
  OwnedImage deep = createImage(8 * columns + 3, 8 * rows + 5, 0, 32);
  OwnedImage shallow = createImage(8 * columns + 3, 8 * rows + 5, 0, 24);
  ASSERT_TRUE(deep && shallow);
  for (int y = 0; y < 8 * rows + 5; ++y) {
    for (int x = 0; x < 8 * columns + 3; ++x) {
      const Colour colour =
          random() % 3 == 0 ? static_cast<Colour>(random()) : common[random() % common.size()];
      const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
      fillBox(deep.get(), fx, fy, fx, fy, colour);
      fillBox(shallow.get(), fx, fy, fx, fy, colour);
    }
  }
  for (ImageBuffer sheet : {deep.get(), shallow.get()}) {
    const Capture got = captureListing(sheet, palette, columns, rows);
    ASSERT_TRUE(got.written) << describeFailure(got.failure);
    EXPECT_EQ(countMismatches(sheet, palette, columns, rows, got.text), 0);
  }
  EXPECT_EQ(captureListing(deep.get(), palette, columns, rows).text,
            captureListing(shallow.get(), palette, columns, rows).text);
}

// Art is mostly runs of one colour, often whole pixel lines of a cell, and
// the alpha of a run's pixels may differ while the quantiser ignores it.
// Runs of every length, starting anywhere, in colours two steps apart in one
// channel, each of them an entry of its own, so a run that takes the wrong
// pixel's index shows.
TEST_F(SpriteListingTest, RunsOfOneColourMatchNearestColourIndex) {
  std::mt19937 random(99);
  Palette palette{};
  for (Colour& entry : palette) entry = static_cast<Colour>(random()) | 0xFF000000u;
  const Colour base = 0x00406080u;
  const std::vector<Colour> colours = {base, base + 2, base + 0x200, base + 0x20000, 0x00000000u};
  for (std::size_t i = 0; i < 4; ++i) palette[9 + i] = colours[i] | 0xFF000000u;

  constexpr std::int32_t columns = 37, rows = 9;
  const struct {
    const char* name;
    int maxRun;
  } cases[] = {{"short runs", 3}, {"runs about a cell wide", 10}, {"long runs", 60}};
  for (const auto& c : cases) {
    OwnedImage sheet = createImage(8 * columns, 8 * rows, 0, 32);
    ASSERT_TRUE(sheet);
    for (int y = 0; y < 8 * rows; ++y) {
      int x = 0;
      while (x < 8 * columns) {
        const int run = 1 + static_cast<int>(random() % static_cast<unsigned>(c.maxRun));
        const Colour rgb = colours[random() % colours.size()];
        for (int end = std::min(x + run, 8 * columns); x < end; ++x) {
          const Colour alpha = random() % 4 == 0 ? static_cast<Colour>(random()) << 24 : 0xFF000000u;
          const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
          fillBox(sheet.get(), fx, fy, fx, fy, alpha | rgb);
        }
      }
    }
    const Capture got = captureListing(sheet.get(), palette, columns, rows);
    ASSERT_TRUE(got.written) << c.name << ": " << describeFailure(got.failure);
    EXPECT_EQ(countMismatches(sheet.get(), palette, columns, rows, got.text), 0) << c.name;
  }
}

TEST_F(SpriteListingTest, ReportsAFailedWriteWithItsReason) {
  const Palette palette = buildPalette(defaultPaletteText, ExpansionVariant::Plain);
  OwnedImage small = createImage(8, 8, palette[2], 0);
  // 4000 cells make over a megabyte of text, several output buffers, so the
  // failure comes mid-listing.
  OwnedImage large = createImage(8 * 4000, 8, palette[2], 0);
  struct Case {
    const char* name;
    std::size_t room;
    ImageBuffer sheet;
    std::int32_t columns;
    std::size_t taken;  // what the sink holds at the failure: whole buffers only
  };
  const Case cases[] = {
      {"a short listing fails at its one write", 0, small.get(), 1, 0},
      {"a long listing fails at its first buffer", 0, large.get(), 4000, 0},
      {"a long listing fails mid-way", 700000, large.get(), 4000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillingSink filling{.room = c.room};
    const Failure failure =
        test::writeSpriteListing({.write = fillSink, .context = &filling}, c.sheet, palette, c.columns, 1);
    EXPECT_EQ(failure.code, FailureCode::System);
    EXPECT_EQ(failure.osError, ENOSPC);
    EXPECT_EQ(filling.writesAfterFailure, 0);
    EXPECT_LE(filling.taken, c.room);
    if (c.room > 0) {
      EXPECT_GT(filling.taken, 0u);
    }
  }
  // The same mid-listing failure while the sheet is still being read, the
  // text made in line or on a second thread.
  test::TempDir dir;
  const std::string sheetPath = (dir.path() / "rows.png").string();
  ASSERT_FALSE(savePng(sheetPath, createImage(8 * 500, 64, palette[2], 0).get()));
  for (const std::int64_t threadMinimum : {std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(threadMinimum == 0 ? "written on a second thread" : "written in line");
    FillingSink filling{.room = 300000};
    SheetSize cells;
    const Failure conversion =
        convertSheet(sheetPath, palette, {.write = fillSink, .context = &filling}, cells, threadMinimum);
    EXPECT_EQ(conversion.stage, FailureStage::Write);
    EXPECT_EQ(conversion.code, FailureCode::System);
    EXPECT_EQ(conversion.osError, ENOSPC);
    EXPECT_EQ(filling.writesAfterFailure, 0);
    EXPECT_EQ(cells.columns, 500);
    EXPECT_EQ(cells.rows, 8);
  }
}

TEST_F(SpriteListingTest, LongListingArrivesWhole) {
  // 3.5 MB of text cross the output buffer's boundary many times, and the
  // labels grow from one digit to five; the text must stay exact.
  const Palette palette = buildPalette(defaultPaletteText, ExpansionVariant::Plain);
  OwnedImage sheet = createImage(8 * 100, 8 * 120, palette[7], 0);
  const Capture got = captureListing(sheet.get(), palette, 100, 120);
  ASSERT_TRUE(got.written) << describeFailure(got.failure);
  std::string cells;
  for (int n = 0; n < 12000; ++n) cells += cellText(n, repeatLine("0x77, 0x77, 0x77, 0x77"));
  EXPECT_EQ(got.text, listingText(cells));
}

// kivex reads the sheet row by row into its cells, or writes the listing as
// the rows come, on one thread or with the text made on a second; each
// listing must be the one made from the whole decoded image, and each failure
// the image's, for every sheet: interlaced or not, palette, grey and colour,
// with margins, and large enough that the reader inflates on a second thread.
TEST_F(SpriteListingTest, ReadingRowByRowGivesTheImageListing) {
  const Palette palette = buildPalette(defaultPaletteText, ExpansionVariant::Plain);
  test::TempDir dir;
  std::vector<std::filesystem::path> sheets;
  const auto made = [&](std::int32_t width, std::int32_t height) {
    OwnedImage image = createImage(width, height, palette[3], 0);
    for (std::int32_t i = 0; i < 40; ++i) {
      const auto x = static_cast<float>(i * 37 % width);
      const auto y = static_cast<float>(i * 53 % height);
      fillBox(image.get(), x, y, x + static_cast<float>(i * 11), y + static_cast<float>(i * 7),
              rgb(static_cast<std::uint32_t>(i * 61 % 256), static_cast<std::uint32_t>(i * 17 % 256),
                  static_cast<std::uint32_t>(i * 29 % 256)));
    }
    const auto path = dir.path() / ("made-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    if (savePng(path.string(), image.get())) throw std::runtime_error("cannot write " + path.string());
    sheets.push_back(path);
  };
  made(70, 35);      // a margin right and below
  made(1600, 1400);  // 8.5 MiB inflated
  // A 4-bit palette sheet of every index in runs and single pixels, with a margin.
  const auto indexedPath = dir.path() / "made-indexed.png";
  if (test::saveIndexRunsSheet(indexedPath.string(), 811, 203, 37, 11, palette))
    throw std::runtime_error("cannot write " + indexedPath.string());
  sheets.push_back(indexedPath);
  sheets.push_back(dir.path() / "missing.png");
  for (const auto& file : test::sheetFiles()) sheets.push_back(file);
  std::sort(sheets.begin(), sheets.end());
  for (const auto& sheet : sheets) {
    SCOPED_TRACE(sheet.filename().string());
    const PngResult image = loadPng(sheet.string(), ImageLayout::Full);
    for (const std::int64_t threadMinimum : {std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
      SCOPED_TRACE(threadMinimum == 0 ? "written on a second thread" : "written in line");
      const std::string streamed = (dir.path() / "streamed.h").string();
      OutputFile output;
      ASSERT_FALSE(openOutput(output, streamed));
      SheetSize size;
      const Failure conversion =
          convertSheet(sheet.string(), palette, outputSink(output), size, threadMinimum);
      ASSERT_EQ(describeFailure(conversion), describeFailure(image.failure));
      EXPECT_EQ(conversion.stage, FailureStage::Read);
      if (!image.image) continue;
      ASSERT_FALSE(commitOutput(output));
      // Compared whole, and shown from the first difference: a failing
      // EXPECT_EQ would diff megabytes of listing.
      const std::string got = test::readFileBytes(streamed);
      const std::string want = captureListing(image.image.get(), palette, size.columns, size.rows).text;
      const auto at = static_cast<std::size_t>(
          std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
      EXPECT_TRUE(got == want) << "the listings differ from byte " << at << ": '" << got.substr(at, 60)
                               << "' instead of '" << want.substr(at, 60) << "'";
    }
  }
}

}  // namespace
}  // namespace kivex
