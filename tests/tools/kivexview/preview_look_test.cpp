// The preview with a transparent entry, enlarged, gridded and set beside the
// sheet: each file decoded by libpng and held pixel by pixel against the
// plain 1:1 preview and against the sheet itself.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "palette.h"
#include "png_fixtures.h"
#include "png_made_suite.h"
#include "png_write_oracle.h"
#include "preview_output.h"
#include "quantise.h"
#include "run_program.h"
#include "sheet_review.h"

namespace kivex {
namespace {

namespace fs = std::filesystem;

// The three tests build their palette from this text with the Plain variant, so an entry number in
// a look means the same colour in each of them.
constexpr char paletteText[] = "0002080A1012181A8082888A9092989A";

// Holds the file's bytes rather than its path, so that a later preview may overwrite the same path
// while this result is still being compared.
struct Written {
  SheetReview review;
  std::string file;  // the PNG's bytes
  std::string reportLine;
};

// Runs the whole path once: the review reads the sheet and feeds the preview through its sink,
// finishPreview completes the output, and only then is the file read back. A failure is thrown,
// because gtest's ASSERT macros cannot be used in a function that returns a value.
Written writePreview(const fs::path& sheet, const fs::path& out, const Palette& palette,
                     const PreviewLook& look) {
  Written written;
  PreviewOutput output{.path = out.string(), .output = {}};
  PreviewFile preview;
  preview.writer.target = previewOutputTarget(output);
  preview.colours = &palette;
  preview.look = look;
  // The transparent entry is handed over twice, in the preview's look and as the review's own
  // argument. The two must agree, or the counts in the review would describe another picture than
  // the one written.
  const Failure failure = reviewSheetFile(sheet.string(), palette, written.review, previewFileSink(preview),
                                          {}, look.transparent);
  if (failure) throw std::runtime_error("review: " + describeFailure(failure));
  if (const Failure finished = finishPreview(preview))
    throw std::runtime_error("preview: " + describeFailure(finished));
  written.file = test::readFileBytes(out);
  written.reportLine = previewLine(preview);
  return written;
}

// The data of the first chunk of `type`, or empty.
std::string chunkData(const std::string& file, const std::string& type) {
  // The first chunk follows the 8-byte PNG signature. A chunk is 4 bytes of length, 4 of type, the
  // data and 4 of checksum, so 12 bytes surround the data, and an empty chunk at the very end
  // still passes the loop's test.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    std::uint32_t length = 0;
    // The length is stored with its high byte first. The cast to an unsigned byte matters where
    // char is signed: a byte of 0x80 or more would otherwise spread its sign over the upper bits.
    for (std::size_t i = 0; i < 4; ++i) length = length << 8 | static_cast<std::uint8_t>(file[at + i]);
    if (file.compare(at + 4, 4, type) == 0) return file.substr(at + 8, length);
    at += 12 + length;
  }
  return {};
}

// The sheet's pixel as the display shows it over the checkerboard, worked
// out here from the alpha.
std::uint32_t overChecker(std::uint32_t pixel, std::int64_t x, std::int64_t y) {
  // The squares are 4 sheet pixels wide and the one at (0, 0) is light: (3, 0) is still light, (4,
  // 0) is dark and (4, 4) is light again.
  const std::uint32_t under = (x / 4 + y / 4) % 2 == 0 ? 0xCCCCCCu : 0x999999u;
  const double alpha = (pixel >> 24) / 255.0;
  std::uint32_t out = 0;
  for (const int shift : {16, 8, 0}) {
    const double top = pixel >> shift & 0xFF;
    const double bottom = under >> shift & 0xFF;
    // Each channel is blended and rounded by itself. Black at alpha 128 over a light square gives
    // 204 * 127 / 255 = 101.6, so 102. At alpha 0 the square's colour is left alone, which the
    // compared preview's right side relies on.
    out |= static_cast<std::uint32_t>(std::lround(top * alpha + bottom * (1 - alpha))) << shift;
  }
  return 0xFF000000u | out;
}

// Sheets of every way the reader gives alpha, with a margin, plain and Adam7.
std::vector<fs::path> makeSheets(const fs::path& dir) {
  std::vector<fs::path> sheets;
  std::uint32_t seed = 90;
  for (const test::Format& format : test::pngFormats()) {
    const std::string name = format.name;
    if (name != "rgba8" && name != "pal8" && name != "grey8" && name != "rgb16" && name != "ga16" &&
        name != "pal2")
      continue;
    for (int interlace = 0; interlace <= 1; ++interlace) {
      const fs::path path = dir / (name + "-" + std::to_string(interlace) + ".png");
      // At 27x19 a sheet has 3 by 2 whole cells and a margin of 3 pixels on the right and at the
      // bottom. Each image takes the next seed.
      test::writeFileBytes(path,
                           test::libpngEncode(test::makeImage(format, 27, 19, interlace, -1, true, seed++)));
      sheets.push_back(path);
    }
  }
  return sheets;
}

TEST(PreviewLook, EnlargedGriddedAndComparedPreviewsHoldThePlainPreviewAndTheSheet) {
  test::TempDir dir;
  const Palette palette = buildPalette(paletteText, ExpansionVariant::Plain);
  // Between them the looks cover each option alone and combined, with the transparent entry at
  // both ends of the palette and within it. The last has all of them at once.
  const PreviewLook looks[] = {
      {.scale = 1, .grid = false, .compare = false, .transparent = 0},
      {.scale = 3, .grid = false, .compare = false, .transparent = noTransparentEntry},
      {.scale = 2, .grid = true, .compare = false, .transparent = 9},
      {.scale = 1, .grid = true, .compare = false, .transparent = noTransparentEntry},
      {.scale = 1, .grid = false, .compare = true, .transparent = noTransparentEntry},
      {.scale = 3, .grid = true, .compare = true, .transparent = 15},
  };
  for (const fs::path& sheet : makeSheets(dir.path())) {
    SCOPED_TRACE(sheet.filename().string());
    test::Rgba decodedSheet;
    ASSERT_TRUE(test::libpngDecode(test::readFileBytes(sheet), decodedSheet));
    const auto sheetPixel = [&](std::int64_t x, std::int64_t y) {
      const std::uint8_t* p = &decodedSheet.pixels[4 * static_cast<std::size_t>(y * decodedSheet.width + x)];
      // Packs libpng's R, G, B, A bytes with alpha on top, the layout that oraclePixel's results
      // are compared in below.
      return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    };
    for (const PreviewLook& look : looks) {
      SCOPED_TRACE("scale " + std::to_string(look.scale) + (look.grid ? ", grid" : "") +
                   (look.compare ? ", compare" : "") + ", transparent " + std::to_string(look.transparent));
      // The 1:1 preview with the same transparent entry is the reference for the picture's right side.
      PreviewLook plainLook;
      plainLook.transparent = look.transparent;
      const Written plain = writePreview(sheet, dir.path() / "plain.png", palette, plainLook);
      const Written made = writePreview(sheet, dir.path() / "made.png", palette, look);
      const test::OraclePng reference = test::decodeExpandedWithLibpng(plain.file);
      const test::OraclePng png = test::decodeExpandedWithLibpng(made.file);
      ASSERT_EQ(reference.error, "");
      ASSERT_EQ(png.error, "");

      const std::int64_t columns = decodedSheet.width / 8;
      const std::int64_t rows = decodedSheet.height / 8;
      const std::int64_t frame = look.grid ? 1 : 0;
      // With the grid, a cell's span includes the line before it, and one more line closes the
      // picture. For 3 by 2 cells at scale 3 the span is 25 and a side is 76 wide, so a compared
      // preview is 152 by 51.
      const std::int64_t span = 8 * look.scale + frame;
      const std::int64_t half = columns * span + frame;
      ASSERT_EQ(png.width, static_cast<std::uint32_t>(look.compare ? 2 * half : half));
      ASSERT_EQ(png.height, static_cast<std::uint32_t>(rows * span + frame));
      ASSERT_EQ(reference.width, static_cast<std::uint32_t>(8 * columns));

      // Without compare: an indexed file whose first 16 entries are the
      // palette in order, the grid's colour the 17th, and the transparent
      // entry see-through by tRNS.
      const std::string plte = chunkData(made.file, "PLTE");
      // PNG colour type 3 is indexed and 2 is plain RGB. A compared preview also shows the sheet's
      // own colours blended with the checkerboard, which 16 entries could not hold.
      EXPECT_EQ(png.colourType, look.compare ? 2 : 3);
      if (!look.compare) {
        // Three bytes an entry: 48 for the palette alone, 51 with the grid's colour after it.
        ASSERT_EQ(plte.size(), look.grid ? 51u : 48u);
        for (std::size_t i = 0; i < 16; ++i) {
          for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(static_cast<std::uint8_t>(plte[3 * i + k]), palette[i] >> (16 - 8 * k) & 0xFF) << i;
        }
        const std::string trns = chunkData(made.file, "tRNS");
        // tRNS gives one alpha byte an entry from entry 0 on, and PNG takes the entries after its
        // end as opaque. For entry 9 it therefore ends after 10 bytes.
        EXPECT_EQ(trns.size(), static_cast<std::size_t>(look.transparent + 1));
      }
      const Colour grid = gridColour(palette, look.compare);
      if (look.grid && !look.compare) {
        EXPECT_EQ(static_cast<std::uint8_t>(plte[48]), grid >> 16 & 0xFF);
        EXPECT_NE(made.reportLine.find("entry 16"), std::string::npos) << made.reportLine;
      }
      if (look.grid) {
        // The digit is the upper half of the grid colour's red byte: a red of 0x90 would be looked
        // for as "colour 9".
        const std::string named = "colour " + std::string(1, "0123456789ABCDEF"[grid >> 20 & 15]);
        EXPECT_NE(made.reportLine.find(named), std::string::npos) << made.reportLine;
      }

      int wrong = 0;
      for (std::int64_t y = 0; y < png.height; ++y) {
        for (std::int64_t x = 0; x < png.width; ++x) {
          const bool left = look.compare && x < half;
          const std::int64_t within = look.compare && !left ? x - half : x;
          std::uint32_t want = 0;
          // A remainder of 0 marks the line before each cell and also the closing one. At scale 3
          // compared, x = 75 closes the left side and x = 76, counted from 0 again, opens the
          // right, so two lines meet there. Testing this first also keeps the remainder less the
          // frame from going negative below.
          if (look.grid && (within % span == 0 || y % span == 0)) {
            want = 0xFF000000u | grid;
          } else {
            // Back from the preview to the sheet: the cell's first pixel, then the place inside
            // the cell with the line taken off and the scale divided out. At scale 3 with the
            // grid, 30 lies in cell 1, and (5 - 1) / 3 = 1 gives sheet pixel 9.
            const std::int64_t sheetX = within / span * 8 + (within % span - frame) / look.scale;
            const std::int64_t sheetY = y / span * 8 + (y % span - frame) / look.scale;
            if (left) {
              // The checkerboard is placed by the sheet's coordinates, not the preview's, so its
              // squares grow with the scale: 12 preview pixels wide at scale 3.
              want = overChecker(sheetPixel(sheetX, sheetY), sheetX, sheetY);
            } else {
              want = test::oraclePixel(reference, static_cast<std::uint32_t>(sheetX),
                                       static_cast<std::uint32_t>(sheetY));
              // To compare, the see-through entry shows the checkerboard as the left side does.
              if (look.compare && want >> 24 == 0) want = overChecker(0, sheetX, sheetY);
            }
          }
          const std::uint32_t got =
              test::oraclePixel(png, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
          // The count goes up for each wrong pixel, but only the first three are printed, so a
          // picture that is wrong throughout does not flood the log.
          if (got != want && ++wrong <= 3)
            ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << " instead of "
                          << want;
        }
      }
      EXPECT_EQ(wrong, 0);
    }

    // The 1:1 preview with a transparent entry against the sheet: see-through
    // exactly where the sheet is below half alpha, and every other pixel in
    // the colour of the nearest of the other entries.
    for (const int transparent : {0, 6, 15}) {
      SCOPED_TRACE("1:1 against the sheet, entry " + std::to_string(transparent));
      PreviewLook look;
      look.transparent = transparent;
      const Written made = writePreview(sheet, dir.path() / "plain.png", palette, look);
      const test::OraclePng png = test::decodeExpandedWithLibpng(made.file);
      ASSERT_EQ(png.error, "");
      std::int64_t below = 0;
      std::int64_t partly = 0;
      int wrong = 0;
      for (std::uint32_t y = 0; y < png.height; ++y) {
        for (std::uint32_t x = 0; x < png.width; ++x) {
          const std::uint32_t pixel = sheetPixel(x, y);
          below += pixel >> 24 < 128;
          // Alpha 128 to 254 is translucent in the sheet and yet drawn in full, so these pixels
          // are counted apart from the see-through ones.
          partly += pixel >> 24 >= 128 && pixel >> 24 < 255;
          std::uint32_t want = 0;
          if (pixel >> 24 >= 128) {
            int best = -1;
            // Above any real distance, which is at most (765 + 1) / 3 = 255, so the first entry
            // tried is always taken and best does not stay at -1.
            long bestDistance = 1000;
            for (int i = 0; i < 16; ++i) {
              if (i == transparent) continue;
              const Colour entry = palette[static_cast<std::size_t>(i)];
              long sum = 0;
              for (const int shift : {16, 8, 0})
                sum += std::labs(static_cast<long>(pixel >> shift & 0xFF) -
                                 static_cast<long>(entry >> shift & 0xFF));
              // The mean difference of the three channels, rounded to the nearest whole number: a
              // sum of 4 gives 1 and a sum of 5 gives 2. Rounding comes before the comparison, so
              // sums of 2, 3 and 4 all tie.
              const long distance = (sum + 1) / 3;  // a third is never a half
              // The less-or-equal gives a tie to the later entry. With a plain less-than the
              // earlier one would win and the expected pixels would change.
              if (distance <= bestDistance) bestDistance = distance, best = i;
            }
            want = 0xFF000000u | (palette[static_cast<std::size_t>(best)] & 0xFFFFFFu);
          } else {
            // Alpha is 0 but the entry's colour stays in the low bits, so the comparison also
            // holds which entry the pixel was given, not only that it is see-through.
            want = palette[static_cast<std::size_t>(transparent)] & 0xFFFFFFu;
          }
          const std::uint32_t got = test::oraclePixel(png, x, y);
          if (got != want && ++wrong <= 3)
            ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << " instead of "
                          << want;
        }
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(made.review.transparentPixels, below);
      // translucentPixels is held to include the see-through pixels, so they are taken off before
      // comparing with those of alpha 128 to 254.
      EXPECT_EQ(made.review.translucentPixels - made.review.transparentPixels, partly);
      std::int64_t entries = 0;
      for (const std::int64_t count : made.review.entryPixels) entries += count;
      // See-through pixels count under the transparent entry, and the margin under none: a 27x19
      // sheet must add up to 24 * 16 = 384.
      EXPECT_EQ(entries, std::int64_t{png.width} * png.height);
    }
  }
}

// A preview beyond the PNG limit is refused at the review's start, with its
// size, before any file is opened.
// A sink that takes `room` bytes and then fails as memory that cannot grow does.
struct ShortSink {
  std::string bytes;
  std::size_t room = 0;
};

// A write is taken whole or not at all. The failure's value is the total the sink would have had
// to hold, not the size of the refused piece.
Failure shortWrite(void* context, const void* bytes, std::size_t size) {
  auto& sink = *static_cast<ShortSink*>(context);
  if (sink.bytes.size() + size > sink.room)
    return {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(sink.bytes.size() + size)};
  sink.bytes.append(static_cast<const char*>(bytes), size);
  return {};
}

// The preview reviewed into `sink` rather than a file; gives finishPreview's failure.
Failure previewInto(const fs::path& sheet, const Palette& palette, const PreviewLook& look, ShortSink& sink,
                    std::string& reportLine) {
  // No file is involved: the writer's target is the caller's sink, which must outlive this call. A
  // failure of the review itself is returned first and leaves reportLine as it was.
  PreviewFile preview;
  preview.writer.target.sink = {.write = shortWrite, .context = &sink};
  preview.colours = &palette;
  preview.look = look;
  SheetReview review;
  if (const Failure failure =
          reviewSheetFile(sheet.string(), palette, review, previewFileSink(preview), {}, look.transparent))
    return failure;
  // Taken before finishPreview, while writePreview takes it afterwards. The test expects the same
  // line from both, so the line must not depend on finishing.
  reportLine = previewLine(preview);
  return finishPreview(preview);
}

TEST(PreviewLook, APreviewIntoMemoryIsTheFilesBytesAndASinkThatFailsIsNamed) {
  test::TempDir dir;
  const Palette palette = buildPalette(paletteText, ExpansionVariant::Plain);
  const PreviewLook looks[] = {
      {},
      {.scale = 1, .grid = false, .compare = false, .transparent = 4},
      {.scale = 5, .grid = true, .compare = false, .transparent = noTransparentEntry},
      {.scale = 2, .grid = true, .compare = true, .transparent = 0},
  };
  for (const fs::path& sheet : makeSheets(dir.path())) {
    SCOPED_TRACE(sheet.filename().string());
    for (const PreviewLook& look : looks) {
      SCOPED_TRACE("scale " + std::to_string(look.scale) + (look.grid ? ", grid" : "") +
                   (look.compare ? ", compare" : "") + ", transparent " + std::to_string(look.transparent));
      const Written file = writePreview(sheet, dir.path() / "file.png", palette, look);
      // Room for exactly the file's size, so success also shows that not a byte more was written.
      ShortSink memory{.bytes = {}, .room = file.file.size()};
      std::string line;
      ASSERT_FALSE(previewInto(sheet, palette, look, memory, line));
      EXPECT_EQ(memory.bytes, file.file);
      EXPECT_EQ(line, file.reportLine);
      // One byte short: the sink's failure comes out at the end, as a file's would.
      ShortSink tight{.bytes = {}, .room = file.file.size() - 1};
      const Failure failure = previewInto(sheet, palette, look, tight, line);
      EXPECT_EQ(failure.code, FailureCode::OutOfMemory);
      // With one byte too little, only the write that reaches the full size can be refused, so the
      // total it reports is the file's size however the writes were divided.
      EXPECT_EQ(failure.value, static_cast<std::int64_t>(file.file.size()));
    }
  }
}

TEST(PreviewLook, APictureBeyondThePngLimitIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::int32_t width, height;
    PreviewLook look;
    std::int64_t wantWidth, wantHeight;
    bool refused;
  };
  // PNG allows 2,147,483,647 pixels a side. At scale 16 with the grid a cell spans 129, so
  // 16,647,160 cells and the closing line make 2,147,483,641, and one cell more passes the limit.
  // Compared, each side has its own closing line: 2 * (8,323,580 * 129 + 1) = 2,147,483,642. The
  // tall case is 2^31, one too many.
  const Case cases[] = {
      {"widest that fits", 8 * 16'647'160, 8, {.scale = 16, .grid = true}, 2'147'483'641, 130, false},
      {"one cell more", 8 * 16'647'161, 8, {.scale = 16, .grid = true}, 2'147'483'770, 130, true},
      {"widest compared",
       8 * 8'323'580,
       16,
       {.scale = 16, .grid = true, .compare = true},
       2'147'483'642,
       259,
       false},
      {"one more compared",
       8 * 8'323'581,
       16,
       {.scale = 16, .grid = true, .compare = true},
       2'147'483'900,
       259,
       true},
      {"too tall", 8, 8 * 16'777'216, {.scale = 16}, 128, 2'147'483'648, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // previewSize counts in cells, while the sink's start below is given the sheet's size in
    // pixels.
    const PreviewSize size = previewSize(c.width / 8, c.height / 8, c.look);
    EXPECT_EQ(size.width, c.wantWidth);
    EXPECT_EQ(size.height, c.wantHeight);
    // For the sizes that fit, only the arithmetic is checked, and no preview of that size is
    // started.
    if (!c.refused) continue;
    test::TempDir dir;
    const Palette palette = buildPalette(paletteText, ExpansionVariant::Plain);
    PreviewOutput output{.path = (dir.path() / "preview.png").string(), .output = {}};
    PreviewFile file;
    file.writer.target = previewOutputTarget(output);
    file.colours = &palette;
    file.look = c.look;
    const PreviewSink sink = previewFileSink(file);
    // Calling start directly, as a review would, needs no sheet of this enormous size.
    const Failure failure = sink.start(sink.context, c.width, c.height);
    EXPECT_EQ(failure.code, FailureCode::PictureTooLarge);
    // The refused size travels in the failure's two numbers: the width as its value and the height
    // as what was expected.
    EXPECT_EQ(failure.value, c.wantWidth);
    EXPECT_EQ(failure.expected, c.wantHeight);
    EXPECT_EQ(failure.stage, FailureStage::Write);
    // The output's path lies in this directory, which is new for each case, so even an empty or
    // temporary file left there would show.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

}  // namespace
}  // namespace kivex
