// kivexpal and kivexpalad as processes, on sheets written here with libpng:
// the one line on standard output, the report's figures against the error
// kivex itself makes with the printed palette, the kept entries, several
// sheets, the margins, and every failure with its status.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "image.h"
#include "palette.h"
#include "png_fixtures.h"
#include "png_read.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace kivex::test {
namespace {

// Pairs a chooser with the converter of the same build. The expansion must be the one both
// programs use, since the tests rebuild the palette's colours from it to recompute the converter's
// error.
struct Variant {
  const char* chooser;
  const char* converter;
  ExpansionVariant expansion;
};
// The order is used: the transparent-entry test picks its build with the entry number modulo 2, so
// entry 0 runs the plain build and entry 11 the adjusted one.
constexpr Variant variants[] = {{"kivexpal", "kivex", ExpansionVariant::Plain},
                                {"kivexpalad", "kivexad", ExpansionVariant::Adjusted}};

// Splits the text at each line end and drops the ends, so "a\nb\n" gives "a" and "b". Empty text
// gives no lines.
std::vector<std::string> lines(const std::string& text, const std::string& end) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at = text.find(end); at != std::string::npos; at = text.find(end, start)) {
    out.push_back(text.substr(start, at - start));
    start = at + end.size();
  }
  // After the last line end found, start must stand at the end of the text. A tail without its
  // line end is not returned, but it fails the test here.
  EXPECT_EQ(start, text.size()) << "text ends inside a line";
  return out;
}

// An RGBA sheet from a function of the pixel position.
template <typename Pixel>
void writeRgbaSheet(const fs::path& path, int width, int height, Pixel pixel) {
  EncodeRequest request;
  request.width = width;
  request.height = height;
  request.colourType = 6;
  for (int y = 0; y < height; ++y) {
    std::vector<std::uint8_t> row;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t rgba = pixel(x, y);
      // The pixel function returns red in the top byte and alpha in the lowest, so shifting by 24
      // first writes the bytes in the R, G, B, A order of PNG colour type 6.
      for (int shift : {24, 16, 8, 0}) row.push_back(static_cast<std::uint8_t>(rgba >> shift));
    }
    request.rows.push_back(row);
  }
  writeFileBytes(path, libpngEncode(request));
}

// A noisy photograph-like sheet: smooth gradients, noise, and transparent
// pixels whose colour kivex still maps.
std::uint32_t noisyPixel(int x, int y) {
  // The multiplications are unsigned and wrap, so the noise is the same on every run. It depends
  // on the position alone, which lets a sheet cut into parts repeat the whole sheet's pixels.
  const std::uint32_t hash =
      (static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u) * 2654435761u;
  // The top four bits give 0 to 15, so the noise runs from -8 to 7.
  const int noise = static_cast<int>(hash >> 28) - 8;
  const auto clamp = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  // Every seventh diagonal is fully transparent, starting with the pixel at (0, 0).
  const std::uint32_t alpha = (x + y) % 7 == 0 ? 0 : 255;
  // Clamping keeps each channel inside its own byte. At x = 0 with noise -8 the red would be
  // negative and its bits would be wrong, and from x = 53 on it is 255 whatever the noise.
  return clamp(x * 5 + noise) << 24 | clamp(y * 6 - noise) << 16 | clamp(128 + x - y + noise) << 8 | alpha;
}

// Checks that standard output is 32 upper-case hexadecimal digits and one line feed, 33 bytes in
// all, and returns the digits. A wrong length gives an empty string, which callers can assert on,
// because a function that returns a value cannot use the ASSERT macros itself.
std::string chosenPalette(const ProgramRun& run) {
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.size(), 33u) << run.out;
  // Leaves before back() and substr() are reached, as back() on an empty output would be
  // undefined.
  if (run.out.size() != 33) return "";
  EXPECT_EQ(run.out.back(), '\n');
  const std::string text = run.out.substr(0, 32);
  for (char c : text) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << text;
  return text;
}

// A listing's palette indices in order, two to each data byte, high nibble first.
std::vector<int> listingIndices(const std::string& text) {
  std::vector<int> indices;
  // Each "0x" is taken as the start of a data byte, so 0x1F gives 1 and then 15. This holds only
  // while nothing else in the listing, such as a label, contains "0x".
  for (std::size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2)) {
    indices.push_back(hexDigitValue(text[at + 2]));
    indices.push_back(hexDigitValue(text[at + 3]));
  }
  return indices;
}

// The error kivex makes with `palette` on `sheet`: its listing read back,
// each pixel's rounded distance to the entry kivex wrote for it.
std::uint64_t converterError(const Variant& variant, const fs::path& sheet, const std::string& palette,
                             const fs::path& work, std::uint64_t& pixels) {
  const fs::path listing = work / "listing.h";
  const ProgramRun run = runProgram(variant.converter, {sheet.string(), listing.string(), palette}, work);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string text = readFileBytes(listing);
  const std::vector<int> indices = listingIndices(text);
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  const PngResult decoded = loadPng(sheet.string(), ImageLayout::Full);
  EXPECT_TRUE(decoded.image);
  // On a failed decode the caller's pixel count is left as it was, so callers set it to zero
  // before the call.
  if (!decoded.image) return 0;
  const ImageInfo info = imageInfo(decoded.image.get());
  const Palette colours = buildPalette(palette, variant.expansion);
  // Integer division leaves out the part cells at the right and bottom. The 37x21 sheet has 4
  // columns and 2 rows, so 512 of its pixels count.
  const int columns = info.width / 8, rows = info.height / 8;
  EXPECT_EQ(indices.size(), static_cast<std::size_t>(columns * rows * 64));
  std::uint64_t total = 0;
  std::size_t next = 0;
  // Pixels are visited in the order of the listing: cell by cell along a row of cells, and row by
  // row inside each cell. With two or more columns, index 64 belongs to pixel (8, 0), not to (64,
  // 0), so changing the nesting would pair pixels with the wrong entries.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      for (int y = 8 * r; y < 8 * r + 8; ++y)
        for (int x = 8 * c; x < 8 * c + 8; ++x) {
          Colour pixel = 0;
          // The pitch is the distance between rows in bytes and need not be four times the width.
          // Copying the four bytes avoids reading them through a pointer of another type.
          std::memcpy(&pixel, info.pixels + y * info.pitch + 4 * x, 4);
          const Colour entry = colours[static_cast<std::size_t>(indices[next++])];
          // Only red, green and blue are summed. Alpha is left out, so a transparent pixel costs
          // as much as an opaque one of the same colour.
          int sum = 0;
          for (int shift : {16, 8, 0})
            sum +=
                std::abs(static_cast<int>(pixel >> shift & 0xFF) - static_cast<int>(entry >> shift & 0xFF));
          // A third of the sum, rounded to the nearest whole number for each pixel before adding:
          // sums of 1, 2, 4 and 5 give 0, 1, 1 and 2. Rounding the total instead would give
          // another figure than the report's.
          total += static_cast<std::uint64_t>((sum + 1) / 3);
        }
  pixels = static_cast<std::uint64_t>(columns * rows * 64);
  return total;
}

// Holds the request rather than a file, so that each test can encode the sheet into its own
// temporary folder.
struct SheetCase {
  const char* name;
  EncodeRequest request;
};

std::vector<SheetCase> sheetCases() {
  std::vector<SheetCase> cases;
  // The fixed seed gives the same sheets on every run. The cases share the one generator, so a
  // change in how many numbers the first one draws also changes the palette of the second.
  std::mt19937 random(5);
  {
    // 16-bit grey with margins on both sides.
    EncodeRequest r;
    // Both sides are 5 pixels more than whole cells: 37 is 4 * 8 + 5 and 21 is 2 * 8 + 5.
    r.width = 37;
    r.height = 21;
    r.bitDepth = 16;
    r.colourType = 0;
    for (int y = 0; y < r.height; ++y) {
      std::vector<std::uint8_t> row;
      for (int x = 0; x < r.width; ++x) {
        // The value grows far past 16 bits and the cast keeps it modulo 65536, so the ramp starts
        // again several times across the sheet. The random part adds up to 299.
        const auto grey =
            static_cast<std::uint16_t>(static_cast<unsigned>((x * 1777 + y * 913) * 7) + random() % 300);
        // PNG stores 16-bit samples with the high byte first.
        row.push_back(static_cast<std::uint8_t>(grey >> 8));
        row.push_back(static_cast<std::uint8_t>(grey));
      }
      r.rows.push_back(row);
    }
    cases.push_back({"16-bit grey", r});
  }
  {
    // A palette image with transparency, interlaced.
    EncodeRequest r;
    r.width = 48;
    r.height = 40;
    r.bitDepth = 8;
    r.colourType = 3;
    r.interlace = 1;
    for (int i = 0; i < 40; ++i) {
      // A braced list is evaluated from left to right, so the three draws always land in the same
      // channels.
      r.palette.insert(r.palette.end(),
                       {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                        static_cast<std::uint8_t>(random())});
      // Entries 0, 5, 10 and so on, 8 of the 40, are fully transparent.
      r.paletteAlpha.push_back(i % 5 == 0 ? 0 : 255);
    }
    for (int y = 0; y < r.height; ++y) {
      std::vector<std::uint8_t> row;
      // Patches of one index, 3 pixels wide and 5 high. The modulo keeps every index within the 40
      // palette entries.
      for (int x = 0; x < r.width; ++x) row.push_back(static_cast<std::uint8_t>((x / 3 + y / 5 * 7) % 40));
      r.rows.push_back(row);
    }
    cases.push_back({"indexed, interlaced", r});
  }
  {
    EncodeRequest r;
    r.width = 64;
    r.height = 48;
    r.colourType = 6;
    for (int y = 0; y < r.height; ++y) {
      std::vector<std::uint8_t> row;
      for (int x = 0; x < r.width; ++x) {
        const std::uint32_t p = noisyPixel(x, y);
        for (int shift : {24, 16, 8, 0}) row.push_back(static_cast<std::uint8_t>(p >> shift));
      }
      r.rows.push_back(row);
    }
    cases.push_back({"noisy RGBA with transparency", r});
  }
  return cases;
}

// The palette is the one line on standard output; the report's total and
// mean are the error kivex makes with it, and its bound is no higher.
TEST(KivexpalTool, ReportsTheErrorKivexMakes) {
  TempDir work;
  for (const SheetCase& c : sheetCases()) {
    const fs::path sheet = work.path() / "sheet.png";
    // The same path is written again for each case, so the sheets must be used one after another.
    writeFileBytes(sheet, libpngEncode(c.request));
    for (const Variant& variant : variants) {
      SCOPED_TRACE(std::string(c.name) + ", " + variant.chooser);
      const ProgramRun run = runProgram(variant.chooser, {sheet.string()}, work.path());
      const std::string palette = chosenPalette(run);
      // The converter needs a whole palette, so there is no point in going on without one.
      ASSERT_FALSE(palette.empty());
      std::uint64_t pixels = 0;
      const std::uint64_t error = converterError(variant, sheet, palette, work.path(), pixels);
      const std::vector<std::string> report = lines(run.err, "\n");
      ASSERT_GE(report.size(), 2u);
      // A third line may be there or not. Only its prefix is checked, in the loop below.
      ASSERT_LE(report.size(), 3u);
      // Searching backwards from position 0 can match only at the very start, so this tests for a
      // prefix.
      for (const std::string& line : report)
        EXPECT_EQ(line.rfind(std::string(variant.chooser) + ": ", 0), 0u);
      const std::string& first = report[0];
      EXPECT_NE(first.find(std::to_string(pixels) + " pixels in 1 sheet"), std::string::npos) << first;
      EXPECT_NE(first.find("(total " + std::to_string(error) + ")"), std::string::npos) << first;
      char mean[32];
      // The text is formatted from the error measured here, so the report must agree with it to
      // two decimals.
      std::snprintf(mean, sizeof mean, "mean distance %.2f",
                    static_cast<double>(error) / static_cast<double>(pixels));
      EXPECT_NE(first.find(mean), std::string::npos) << first;
      const std::string& second = report[1];
      // The second line either gives a lower bound or says that the palette is the best possible.
      // A bound equal to the error is not accepted as a bound, since it would prove the palette
      // the best.
      const std::size_t total = second.find("(total ");
      if (total != std::string::npos) {
        // Skips the 7 characters of "(total ". The conversion stops at the first character that is
        // not a digit.
        const std::uint64_t bound = std::stoull(second.substr(total + 7));
        EXPECT_LT(bound, error) << second;
      } else {
        EXPECT_NE(second.find("the least there is"), std::string::npos) << second;
      }
    }
  }
}

// With --transparent the report's figures are kivex's own over the visible
// pixels of a listing made with --transparent and the printed palette, the
// pixels below half alpha counted apart, and the transparent entry holds
// the lowest code no other entry holds.
TEST(KivexpalTool, ATransparentEntryServesNoVisiblePixel) {
  TempDir work;
  // Summed over all sheets and checked at the end, because the grey sheet has no hidden pixels and
  // the checks on hidden pixels would pass unnoticed if no sheet had them.
  std::uint64_t allHidden = 0;
  for (const SheetCase& c : sheetCases()) {
    const fs::path sheet = work.path() / "sheet.png";
    writeFileBytes(sheet, libpngEncode(c.request));
    for (const int transparent : {0, 11}) {
      const Variant& variant = variants[static_cast<std::size_t>(transparent % 2)];
      SCOPED_TRACE(std::string(c.name) + ", " + variant.chooser + ", entry " + std::to_string(transparent));
      const std::string entry = std::to_string(transparent);
      const ProgramRun run =
          runProgram(variant.chooser, {"--transparent", entry, sheet.string()}, work.path());
      const std::string palette = chosenPalette(run);
      ASSERT_FALSE(palette.empty());
      const fs::path listing = work.path() / "listing.h";
      const ProgramRun kivex =
          runProgram(variant.converter, {"--transparent", entry, sheet.string(), listing.string(), palette},
                     work.path());
      ASSERT_EQ(kivex.status, 0) << kivex.err;
      const std::string text = readFileBytes(listing);
      const std::vector<int> indices = listingIndices(text);
      openScreen(640, 480, 32, 1, ScreenMode::Hidden);
      const PngResult decoded = loadPng(sheet.string(), ImageLayout::Full);
      ASSERT_TRUE(decoded.image);
      const ImageInfo info = imageInfo(decoded.image.get());
      const Palette colours = buildPalette(palette, variant.expansion);
      std::uint64_t total = 0, visible = 0, hidden = 0;
      std::size_t next = 0;
      // The same cell order as in converterError, which keeps the running index in step with the
      // listing.
      for (int r = 0; r < info.height / 8; ++r)
        for (int col = 0; col < info.width / 8; ++col)
          for (int y = 8 * r; y < 8 * r + 8; ++y)
            for (int x = 8 * col; x < 8 * col + 8; ++x) {
              Colour pixel = 0;
              std::memcpy(&pixel, info.pixels + y * info.pitch + 4 * x, 4);
              const int index = indices[next++];
              // The top byte is alpha, and half is drawn at 128: alpha 127 is hidden and 128 is
              // visible. A hidden pixel must be listed as the transparent entry whatever its
              // colour, and it adds nothing to the error.
              if (pixel >> 24 < 128) {
                ++hidden;
                EXPECT_EQ(index, transparent);
                continue;
              }
              ++visible;
              // Holds even where the transparent entry's colour would be the nearest one.
              EXPECT_NE(index, transparent);
              const Colour chosen = colours[static_cast<std::size_t>(index)];
              int sum = 0;
              for (int shift : {16, 8, 0})
                sum += std::abs(static_cast<int>(pixel >> shift & 0xFF) -
                                static_cast<int>(chosen >> shift & 0xFF));
              total += static_cast<std::uint64_t>((sum + 1) / 3);
            }
      allHidden += hidden;
      const std::vector<std::string> report = lines(run.err, "\n");
      // The line about hidden pixels is expected even when their count is 0, as for the grey
      // sheet.
      ASSERT_EQ(report.size(), 3u) << run.err;
      EXPECT_NE(report[0].find(std::to_string(visible) + " pixels in 1 sheet"), std::string::npos)
          << report[0];
      EXPECT_NE(report[0].find("(total " + std::to_string(total) + ")"), std::string::npos) << report[0];
      EXPECT_NE(report[2].find(std::to_string(hidden) + " pixels below half alpha left out"),
                std::string::npos)
          << report[2];
      // Counts up from 0 until no other entry holds the code: if the others hold 00, 01 and 03, it
      // stops at 2. The break leaves before the loop's increment, which would move past the free
      // code. Fifteen other entries can fill at most 0 to 14, so the search ends by 15.
      int lowest = 0;
      for (bool used = true; used; ++lowest) {
        used = false;
        for (int i = 0; i < 16; ++i)
          used = used || (i != transparent && std::stoi(palette.substr(2 * static_cast<std::size_t>(i), 2),
                                                        nullptr, 16) == lowest);
        if (!used) break;
      }
      EXPECT_EQ(std::stoi(palette.substr(2 * static_cast<std::size_t>(transparent), 2), nullptr, 16), lowest);
    }
  }
  EXPECT_GT(allHidden, 100u) << "the sheets should hold transparent pixels";
}

// A sheet whose colours are at most 16 codes' own colours costs nothing.
TEST(KivexpalTool, CodeColoursCostNothing) {
  TempDir work;
  // Twelve codes, fewer than the 16 entries, so a palette holding them all exists and a total of 0
  // can be reached.
  const std::uint8_t codes[] = {0x00, 0xFF, 0xE0, 0x1C, 0x03, 0x92, 0x49, 0x6D, 0xB6, 0x24, 0xFC, 0x1F};
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.chooser);
    const fs::path sheet = work.path() / "codes.png";
    writeRgbaSheet(sheet, 32, 24, [&](int x, int y) {
      // The shift by 8 makes room for alpha below the colour. Every other column is fully
      // transparent yet still has a code's own colour, so it costs nothing either.
      return (expandPaletteCode(codes[static_cast<std::size_t>(x / 3 + y) % std::size(codes)],
                                variant.expansion)
              << 8) |
             (x % 2 == 0 ? 0xFFu : 0x00u);
    });
    const ProgramRun run = runProgram(variant.chooser, {sheet.string()}, work.path());
    const std::string palette = chosenPalette(run);
    EXPECT_NE(run.err.find("mean distance 0.00 (total 0)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the least there is"), std::string::npos) << run.err;
    const PaletteCodes chosen = parsePaletteString(palette);
    // Only the sheet's codes are looked for. What the remaining entries hold is left open.
    for (std::uint8_t code : codes) EXPECT_NE(std::find(chosen.begin(), chosen.end(), code), chosen.end());
  }
}

// Kept entries at their indices, the rest ascending; several sheets count
// as one sheet holding them all; margins count for nothing; and the answer
// does not depend on how many cores the program may use.
TEST(KivexpalTool, KeptEntriesSheetsMarginsAndCores) {
  TempDir work;
  const fs::path top = work.path() / "top.png", bottom = work.path() / "bottom.png";
  const fs::path both = work.path() / "both.png", margins = work.path() / "margins.png";
  writeRgbaSheet(top, 64, 24, noisyPixel);
  // Adding 24 to y continues the pattern where the top sheet ends, so the two sheets together hold
  // exactly the 40 rows of the whole one.
  writeRgbaSheet(bottom, 64, 16, [](int x, int y) { return noisyPixel(x, y + 24); });
  writeRgbaSheet(both, 64, 40, noisyPixel);
  // Seven more columns and rows of a colour far from everything else.
  writeRgbaSheet(margins, 71, 47,
                 [](int x, int y) { return x >= 64 || y >= 40 ? 0x00FF00FFu : noisyPixel(x, y); });
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.chooser);
    const ProgramRun whole = runProgram(variant.chooser, {both.string()}, work.path());
    const ProgramRun parts = runProgram(variant.chooser, {top.string(), bottom.string()}, work.path());
    const ProgramRun margined = runProgram(variant.chooser, {margins.string()}, work.path());
    EXPECT_EQ(chosenPalette(parts), chosenPalette(whole));
    EXPECT_EQ(margined.out, whole.out);
    // The whole report is compared, so the margins may not show in the pixel count either: 71x47
    // has the same 8x5 whole cells as 64x40.
    EXPECT_EQ(margined.err, whole.err);
    std::string wholeReport = whole.err;
    // "in 1 sheet," is 11 characters long. The number of sheets is the only wording in which the
    // two reports may differ.
    wholeReport.replace(wholeReport.find("in 1 sheet,"), 11, "in 2 sheets,");
    EXPECT_EQ(parts.err, wholeReport);
    // A sheet with no whole cell among others leaves the palette as it was,
    // and says so before the report.
    const fs::path narrow = work.path() / "narrow.png";
    writeRgbaSheet(narrow, 7, 40, noisyPixel);
    const ProgramRun withNarrow = runProgram(variant.chooser, {both.string(), narrow.string()}, work.path());
    EXPECT_EQ(withNarrow.status, 0);
    EXPECT_EQ(withNarrow.out, whole.out);
    // The sheet without a whole cell still counts as a sheet, so the report after the warning is
    // the one for 2 sheets.
    EXPECT_EQ(withNarrow.err, std::string(variant.chooser) + ": warning: sprite sheet '" + narrow.string() +
                                  "' has no whole 8x8 cell; none of its pixels count\n" + wholeReport);

    const ProgramRun kept =
        runProgram(variant.chooser, {"--keep", "0=00", both.string(), "--keep", "9=e3"}, work.path());
    const PaletteCodes codes = parsePaletteString(chosenPalette(kept));
    EXPECT_EQ(codes[0], 0x00);
    EXPECT_EQ(codes[9], 0xE3);
    // The kept entries stay at their own indices, so they are taken out before the order of the
    // other fourteen is checked.
    std::vector<PaletteCode> others;
    for (std::size_t i = 0; i < 16; ++i)
      if (i != 0 && i != 9) others.push_back(codes[i]);
    EXPECT_TRUE(std::is_sorted(others.begin(), others.end()));
    EXPECT_NE(kept.err.find("no palette with the kept entries"), std::string::npos) << kept.err;

    // A child process inherits the CPU mask, so narrowing this thread's mask limits the program
    // started next. The old mask is kept in order to put it back.
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    // Takes the first CPU this process may use. CPU 0 may not be among them, and then setting the
    // mask would fail.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const ProgramRun single = runProgram(variant.chooser, {both.string()}, work.path());
    // Put back before the results are compared, or the next variant and later tests would stay on
    // one core.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(single.out, whole.out);
    EXPECT_EQ(single.err, whole.err);
  }
}

// --cells counts the pixels kivex --cells lists: those of whole blocks.
TEST(KivexpalTool, BlocksCountTheirPixelsOnly) {
  TempDir work;
  const fs::path cropped = work.path() / "cropped.png", margins = work.path() / "margins.png";
  // A few dozen colours, off the codes, so that the search has work but little.
  const auto tiles = [](int x, int y) {
    // k runs from 0 to 36, giving 37 colours.
    const auto k = static_cast<std::uint32_t>((x / 3 + y / 2 * 5) % 37);
    // Red, green and blue step by 3, 5 and 7. From k = 28 on blue passes 255 and carries one into
    // green (65 + 7 * 28 is 261), but red differs for each k, so the colours stay distinct.
    return (0x21314100u + k * 0x03050700u) | 0xFFu;
  };
  writeRgbaSheet(cropped, 32, 16, tiles);
  // Beyond the 16x16 blocks, but inside whole 8x8 cells: a colour far from the rest.
  writeRgbaSheet(margins, 47, 31,
                 [&](int x, int y) { return x >= 32 || y >= 16 ? 0x00FF00FFu : tiles(x, y); });
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.chooser);
    const ProgramRun whole = runProgram(variant.chooser, {cropped.string()}, work.path());
    const ProgramRun blocks =
        runProgram(variant.chooser, {"--cells", "16x16", margins.string()}, work.path());
    const ProgramRun cells = runProgram(variant.chooser, {margins.string()}, work.path());
    // Naming 8x8 must give the same as naming no size, and the form with an equals sign is covered
    // too.
    const ProgramRun single = runProgram(variant.chooser, {"--cells=8x8", margins.string()}, work.path());
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(blocks.out, whole.out);
    EXPECT_EQ(blocks.err, whole.err);
    EXPECT_NE(cells.err, whole.err) << "the cells below the blocks count without --cells";
    EXPECT_EQ(single.out, cells.out);
    EXPECT_EQ(single.err, cells.err);
  }
}

// Mistakes about the sheets themselves: one line, then the usage text.
TEST(KivexpalTool, APaletteOrTwoStandardInputsAreNoSheets) {
  TempDir work;
  const fs::path good = work.path() / "good.png";
  writeRgbaSheet(good, 16, 8, noisyPixel);
  const std::string palette = "0002080A1012181A8082888A9092989A";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"a palette string",
       {good.string(), palette},
       "'" + palette +
           "' looks like a palette, but kivexpal takes sprite sheets, not a palette: it prints the "
           "palette it chooses for them"},
      {"a palette string with its line end",
       {palette + "\r\n"},
       "'" + palette +
           "' looks like a palette, but kivexpal takes sprite sheets, not a palette: it prints the "
           "palette it chooses for them"},
      {"standard input twice",
       {"-", good.string(), "-"},
       "standard input ('-') can be read as one sprite sheet only"},
      {"blocks not of whole cells",
       {"--cells", "12x8", good.string()},
       "--cells '12x8': W and H must be multiples of 8 from 8 to 256, for example --cells 16x16"},
  };
  // The usage text is taken from a run without arguments. The Usage test holds that text to its
  // exact wording.
  const ProgramRun usage = runProgram("kivexpal", {}, work.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = runProgram("kivexpal", c.args, work.path());
    // Status 2 marks a mistake in the arguments. The message goes to standard error and the usage
    // text to standard output.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kivexpal: " + c.message + "\n");
    EXPECT_EQ(run.out, usage.out);
  }
  // A file of that name is a sheet like any other.
  fs::copy_file(good, work.path() / palette);
  // The name is relative and the program runs in the work folder, so the file is found there and
  // is taken as a sheet before the name is judged to be a palette.
  const ProgramRun named = runProgram("kivexpal", {palette}, work.path());
  EXPECT_EQ(named.status, 0) << named.err;
}

TEST(KivexpalTool, Usage) {
  TempDir work;
  // The usage lines end in CR LF, while the messages on standard error end in a plain line feed.
  const std::string usage =
      "kivexpal [--keep INDEX=CODE]... SHEET.png [SHEET.png]...\r\n"
      "\r\n"
      "where\r\n"
      "SHEET.png is a file with 8x8 pixel sprites; all sheets share the one palette.\r\n"
      "--keep INDEX=CODE fixes entry INDEX (0 to 15) to CODE (two hex digits).\r\n"
      "The palette is printed as a 32 chars string, ready for kivex.\r\n";
  const ProgramRun plain = runProgram("kivexpal", {}, work.path());
  EXPECT_EQ(plain.out, usage);
  EXPECT_EQ(plain.err, "kivexpal: no arguments given\n");
  EXPECT_EQ(plain.status, 2);
  const ProgramRun adjusted = runProgram("kivexpalad", {"--keep", "0=00"}, work.path());
  // The adjusted build puts its banner before the same usage text, which still names kivexpal.
  // Only its error line carries its own name.
  EXPECT_EQ(adjusted.out, "** Adjusted version **\r\n" + usage);
  EXPECT_EQ(adjusted.err, "kivexpalad: no sprite sheet given after the options\n");
  EXPECT_EQ(adjusted.status, 2);
}

TEST(KivexpalTool, Failures) {
  TempDir work;
  // The 7-pixel width leaves the tiny sheet without a whole cell although it is 30 pixels high. It
  // can be read as a picture, unlike the text file with a .png name.
  const fs::path good = work.path() / "good.png", tiny = work.path() / "tiny.png",
                 text = work.path() / "text.png";
  writeRgbaSheet(good, 16, 8, noisyPixel);
  writeRgbaSheet(tiny, 7, 30, noisyPixel);
  writeFileBytes(text, "not a picture\n");
  const std::string sheet = good.string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;  // the one line on standard error, after "kivexpal: "
  };
  // Status 2 stands for arguments that make no sense and status 1 for sheets that cannot serve. In
  // "-1=00" the leading dash must not turn the value of --keep into an option of its own.
  const std::vector<Case> cases = {
      {"keep without a value", {sheet, "--keep"}, 2, "--keep needs INDEX=CODE, for example --keep 0=00"},
      {"keep without =",
       {"--keep", "3", sheet},
       2,
       "--keep '3': expected INDEX=CODE, for example --keep 0=00"},
      {"index 16", {"--keep", "16=00", sheet}, 2, "--keep '16=00': the index must be a number from 0 to 15"},
      {"signed index",
       {"--keep", "-1=00", sheet},
       2,
       "--keep '-1=00': the index must be a number from 0 to 15"},
      {"one digit",
       {"--keep", "3=0", sheet},
       2,
       "--keep '3=0': the code must be two hexadecimal digits, for example 00 or E3"},
      {"not hex",
       {"--keep", "3=G0", sheet},
       2,
       "--keep '3=G0': the code must be two hexadecimal digits, for example 00 or E3"},
      {"three digits",
       {"--keep", "3=100", sheet},
       2,
       "--keep '3=100': the code must be two hexadecimal digits, for example 00 or E3"},
      {"same index twice",
       {"--keep", "4=00", "--keep", "4=FF", sheet},
       2,
       "--keep '4=FF': entry 4 is kept twice"},
      {"unknown option", {"-v", sheet}, 2, "unknown option '-v'"},
      {"no whole cell", {tiny.string()}, 1, "sprite sheet '" + tiny.string() + "' has no whole 8x8 cell"},
      {"no whole cell in two",
       {tiny.string(), tiny.string()},
       1,
       "none of the 2 sprite sheets has a whole 8x8 cell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun run = runProgram("kivexpal", c.args, work.path());
    EXPECT_EQ(run.status, c.status);
    // Unlike the mistakes about sheets above, these print no usage text, and a caller reading
    // standard output gets no partial palette.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kivexpal: " + c.message + "\n");
  }

  // A sheet that cannot be read gives kivex's reason, whichever of the sheets it is.
  for (const fs::path& bad : {work.path() / "missing.png", text}) {
    SCOPED_TRACE(bad.string());
    // The converter is run on the same file to learn its message, so the expected reason is not
    // written out twice.
    const ProgramRun kivex = runProgram(
        "kivex", {bad.string(), (work.path() / "out.h").string(), "00000000000000000000000000000000"},
        work.path());
    ASSERT_EQ(kivex.err.rfind("kivex: cannot read sprite sheet '", 0), 0u) << kivex.err;
    // The good sheet comes first, so the failure is met only at the second one, and still no
    // palette may be printed.
    const ProgramRun run = runProgram("kivexpal", {sheet, bad.string()}, work.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Dropping the 7 characters of "kivex: " leaves the reason, which must follow the chooser's
    // own name word for word.
    EXPECT_EQ(run.err, "kivexpal: " + kivex.err.substr(7));
  }
}

}  // namespace
}  // namespace kivex::test
