// Palette files through the programs: dormel writes each format, the
// converters read each one in the palette's place, from either build, and
// refuse what is no palette before they write anything.

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "palette.h"
#include "palette_file.h"
#include "palette_file_readers.h"
#include "run_program.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace kivex::test {
namespace {

// Sixteen codes of two hex digits, entry 0 first. Its 32 characters also serve as a file name
// below, to show that a string of that length is not looked up as a file.
const std::string defaultPalette = "0002080A1012181A8082888A9092989A";
// Codes spread over the whole range, so that both builds' expansions differ
// in every channel.
const std::string widePalette = "FF00E01C03FCE3E01F1C0380604020B6";

// The sheet the runs below convert, preview or choose a palette for. The kivexpal tests search its
// report for "2048 pixels", so replacing the picture with one of another size means changing that
// text too.
fs::path exampleSheet() { return sourceDir() / "examples" / "sprites.png"; }

// Pairs the suffix of a program's name with the expansion that program is expected to use, so a
// test can start "kivex" + suffix and work out the expected colours in its own process with
// `variant`.
struct Build {
  std::string suffix;  // "" or "ad"
  ExpansionVariant variant;
};
// Tests that need a single build take builds[0] and expect Plain results from it, so the Plain
// entry must stay first. The extra pair of braces is for the C array inside std::array.
const std::array<Build, 2> builds = {{{"", ExpansionVariant::Plain}, {"ad", ExpansionVariant::Adjusted}}};

// --- PNG files made here, so each chunk is as the case needs ---------------

void appendBe32(std::string& bytes, std::uint32_t value) {
  // Shifts of 24, 16, 8 and 0 put the highest byte first, as PNG wants its numbers; the cast keeps
  // the low eight bits of each shift. 768, which is 0x300, becomes 00 00 03 00.
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
}

// The length counts the data alone, while the checksum covers the type and the data but not the
// length. That is why `body` is joined first and the size is taken from `data`.
void appendChunk(std::string& png, const std::string& type, const std::string& data) {
  appendBe32(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  png += body;
  appendBe32(png, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit PNG of `colourType` 2 (RGB, 3 bytes a pixel) or 3 (indexed, 1
// byte a pixel) whose unfiltered rows are `rows`.
std::string makePng(int width, int height, int colourType, const std::vector<Rgb>& palette,
                    const std::string& rows) {
  // None of the eight signature bytes is zero, so building the string from a plain literal loses
  // nothing.
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  appendBe32(header, static_cast<std::uint32_t>(width));
  appendBe32(header, static_cast<std::uint32_t>(height));
  // Braces make this a list of five characters: bit depth 8, the colour type, then zeros for
  // compression, filter method and no interlacing.
  header += std::string{8, static_cast<char>(colourType), 0, 0, 0};
  appendChunk(png, "IHDR", header);
  // An indexed picture needs this chunk, and it must stand before the pixel data. The RGB cases
  // pass an empty palette and get no chunk at all.
  if (!palette.empty()) {
    std::string entries;
    for (const Rgb& c : palette) entries += std::string{char(c.red), char(c.green), char(c.blue)};
    appendChunk(png, "PLTE", entries);
  }
  // The row length is derived from the data, not from width and colour type: an RGB strip of 3072
  // bytes over 8 rows gives 384. `height` must not be 0, and `rows` must divide evenly by it or
  // the remainder is dropped.
  const std::size_t rowBytes = rows.size() / static_cast<std::size_t>(height);
  std::string raw;
  // Each row is preceded by a filter byte of 0, meaning its bytes are stored as they are.
  for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
    raw += '\0' + rows.substr(y * rowBytes, rowBytes);
  // compressBound gives the largest size the packed data can need. compress takes that room in
  // `size` and leaves the length used there, and the resize below cuts off the unused end, which
  // would otherwise go into the chunk.
  std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
  uLongf size = static_cast<uLongf>(packed.size());
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
  // function that returns a string.
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                     reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size())),
            Z_OK);
  packed.resize(size);
  appendChunk(png, "IDAT", packed);
  appendChunk(png, "IEND", "");
  return png;
}

// The colours a build should give for a palette string, in entry order. The tests compare them
// with what the programs wrote, and makePng and stripRows turn them into pictures.
std::vector<Rgb> expansionOf(const std::string& palette, ExpansionVariant variant) {
  std::vector<Rgb> colours;
  for (const PaletteCode code : parsePaletteString(palette)) colours.push_back(expectedRgb(code, variant));
  return colours;
}

// A 128x8 RGB strip of the 16 colours, swatch i at columns 8i to 8i + 7.
std::string stripRows(const std::vector<Rgb>& colours) {
  // Eight equal rows of 128 pixels at three bytes make 3072 bytes. Column 47 takes colour 47 / 8 =
  // 5. `colours` must hold at least 16 entries, since the index goes up to 15 unchecked.
  std::string rows;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 128; ++x) {
      const Rgb& c = colours[static_cast<std::size_t>(x / 8)];
      rows += std::string{char(c.red), char(c.green), char(c.blue)};
    }
  }
  return rows;
}

// --- runs --------------------------------------------------------------------

// The listing kivex (of `build`) writes for the example sheet with `palette`,
// which must convert without a word on standard error.
std::string listingWith(const Build& build, const std::string& palette, const fs::path& work,
                        std::string* errors = nullptr) {
  // The run starts in `work`, so the relative "out.h" and a palette file named without a folder
  // are both found there. A later call with the same folder replaces out.h, so callers keep the
  // returned text and not the path.
  const ProgramRun run =
      runProgram("kivex" + build.suffix, {exampleSheet().string(), "out.h", palette}, work);
  EXPECT_EQ(run.status, 0) << run.err;
  // A caller that passes `errors` expects warnings and checks them itself; without it, a single
  // warning fails the test.
  if (errors) {
    *errors = run.err;
  } else {
    EXPECT_EQ(run.err, "");
  }
  return readFileBytes(work / "out.h");
}

// The palette string `reader` should arrive at from a file `writer` made: each code is expanded to
// a colour by the writing build, then the reading build's nearest code to that colour is taken.
// This is the expected value wherever the two builds differ.
std::string snappedString(const std::string& palette, ExpansionVariant writer, ExpansionVariant reader) {
  PaletteCodes codes{};
  const PaletteCodes given = parsePaletteString(palette);
  for (std::size_t i = 0; i < 16; ++i)
    codes[i] = nearestPaletteCode(expandPaletteCode(given[i], writer), reader);
  return formatPaletteString(codes);
}

TEST(DormelPaletteFiles, EachFormatIsTheBuildsExpansionInItsPublishedLayout) {
  for (const Build& build : builds) {
    for (const std::string& palette : {defaultPalette, widePalette}) {
      TempDir work;
      SCOPED_TRACE("dormel" + build.suffix + " " + palette);
      // The endings mix upper and lower case, so the format must be chosen without regard to case.
      // A .gpl also carries a name, expected to be the file name without its ending, and "my
      // tiles" checks that a space survives.
      const std::vector<std::string> names = {"my tiles.gpl", "b.GPL", "c.pal", "d.hex", "e.Act"};
      for (const std::string& name : names) {
        const ProgramRun run = runProgram("dormel" + build.suffix, {name, palette}, work.path());
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        // Output and errors are joined so one comparison shows that a successful run prints
        // nothing on either stream.
        EXPECT_EQ(run.out + run.err, "") << name;
      }
      const std::vector<Rgb> want = expansionOf(palette, build.variant);
      EXPECT_EQ(readGpl(readFileBytes(work.path() / "my tiles.gpl"), "my tiles", palette), want);
      EXPECT_EQ(readGpl(readFileBytes(work.path() / "b.GPL"), "b", palette), want);
      EXPECT_EQ(readPal(readFileBytes(work.path() / "c.pal")), want);
      EXPECT_EQ(readHex(readFileBytes(work.path() / "d.hex")), want);
      EXPECT_EQ(readAct(readFileBytes(work.path() / "e.Act")), want);
    }
  }
}

// Two writers, two readers and five formats give twenty runs. Each compares the listing made from
// the file with the one the same reader makes from the equivalent palette string.
TEST(PaletteFileArgument, EachFormatGivesTheListingOfItsCodesInEitherBuild) {
  for (const Build& writer : builds) {
    for (const Build& reader : builds) {
      for (const std::string name : {"p.gpl", "p.pal", "p.hex", "p.act", "p.png"}) {
        SCOPED_TRACE("dormel" + writer.suffix + " writes " + name + ", kivex" + reader.suffix + " reads it");
        TempDir work;
        const ProgramRun write = runProgram("dormel" + writer.suffix, {name, widePalette}, work.path());
        ASSERT_EQ(write.status, 0) << write.err;
        // This run must come first and its text be kept, because the run on the file writes the
        // same out.h.
        const std::string expected =
            listingWith(reader, snappedString(widePalette, writer.variant, reader.variant), work.path());
        std::string errors;
        EXPECT_EQ(listingWith(reader, name, work.path(), &errors), expected);
        // With one build on both sides the colours are exact codes and nothing is said. Across
        // builds the warnings must name the program, the file and the first entry, and recover the
        // palette string the writer was given.
        if (writer.variant == reader.variant) {
          EXPECT_EQ(errors, "");
        } else {
          // Every entry but the black (entry 1), which both builds share, then the line for the file.
          EXPECT_NE(errors.find("kivex" + reader.suffix + ": warning: " + name + " entry 0 is #"),
                    std::string::npos)
              << errors;
          EXPECT_NE(errors.find(" of the other build, "), std::string::npos) << errors;
          EXPECT_NE(errors.find("which reads it as " + widePalette), std::string::npos) << errors;
        }
      }
    }
  }
}

TEST(PaletteFileArgument, KivexviewAndDormelTakeOneToo) {
  TempDir work;
  ASSERT_EQ(runProgram("dormel", {"p.hex", widePalette}, work.path()).status, 0);
  const fs::path sheet = exampleSheet();
  // The palette argument is part of each output's name, so the run with the string and the run
  // with the file leave separate pictures to compare, such as p.hex.strip.png.
  for (const std::string& palette : {widePalette, std::string("p.hex")}) {
    const ProgramRun view =
        runProgram("kivexview", {sheet.string(), palette + ".preview.png", palette}, work.path());
    EXPECT_EQ(view.status, 0) << view.err;
    const ProgramRun strip = runProgram("dormel", {palette + ".strip.png", palette}, work.path());
    EXPECT_EQ(strip.status, 0) << strip.err;
  }
  // Whole files are compared. p.hex was written by the Plain build and is read by Plain programs,
  // so its colours lead back to the same codes and the pictures must match to the byte.
  EXPECT_EQ(readFileBytes(work.path() / "p.hex.preview.png"),
            readFileBytes(work.path() / (widePalette + ".preview.png")));
  EXPECT_EQ(readFileBytes(work.path() / "p.hex.strip.png"),
            readFileBytes(work.path() / (widePalette + ".strip.png")));
}

TEST(PaletteFileArgument, APngGivesItsSwatchesOrItsPaletteEntries) {
  const std::vector<Rgb> colours = expansionOf(widePalette, ExpansionVariant::Plain);
  // Eighteen entries, two more than a palette holds. The listing must be that of the first
  // sixteen, so the extra two have to be ignored.
  std::vector<Rgb> longer = colours;
  longer.push_back({1, 2, 3});
  longer.push_back({4, 5, 6});
  std::vector<Rgb> reversed(colours.rbegin(), colours.rend());
  // An indexed strip whose palette lists the colours backwards: the swatches
  // give the order.
  std::string backwardsIndices;
  // The first swatch has index 15, which in the reversed palette is colour 0, and the last has
  // index 0, which is colour 15. A reader that took the palette entries in their stored order
  // would get the colours backwards and a different listing.
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 128; ++x) backwardsIndices += static_cast<char>(15 - x / 8);
  }
  // In the 3x2 picture every pixel has index 0x11, which is 17, the last of the 18 entries. Its
  // size is not that of a strip, so the palette entries decide and the pixels have no say.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"rgb strip", makePng(128, 8, 2, {}, stripRows(colours))},
      {"indexed 3x2 with 18 entries", makePng(3, 2, 3, longer, std::string(6, '\x11'))},
      {"indexed strip, palette backwards", makePng(128, 8, 3, reversed, backwardsIndices)},
  };
  TempDir work;
  const std::string expected = listingWith(builds[0], widePalette, work.path());
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    writeFileBytes(work.path() / "palette.png", bytes);
    EXPECT_EQ(listingWith(builds[0], "palette.png", work.path()), expected);
    // The name need not say PNG: the signature does.
    writeFileBytes(work.path() / "colours", bytes);
    EXPECT_EQ(listingWith(builds[0], "colours", work.path()), expected);
  }
}

TEST(PaletteFileArgument, AColourThatIsNoCodeIsSnappedWithAWarning) {
  TempDir work;
  std::string hex;
  // Black is code 00 exactly, so only entry 3 can cause a warning and the whole of standard error
  // can be compared below.
  for (std::size_t i = 0; i < 16; ++i) hex += i == 3 ? "3cdce6\n" : "000000\n";
  writeFileBytes(work.path() / "palette.hex", hex);
  std::string errors;
  const std::string listing = listingWith(builds[0], "palette.hex", work.path(), &errors);
  // Worked by hand: #3CDCE6 is 60, 220, 230 and #40E0C0 is 64, 224, 192. The differences 4, 4 and
  // 38 add up to 46, and a third of that rounds to the distance 15.
  EXPECT_EQ(
      errors,
      "kivex: warning: palette.hex entry 3 is #3CDCE6, not a code of this build; using 5F (#40E0C0, distance "
      "15)\n");
  // Entry 3 is the fourth pair of digits, hence 5F after six zeros.
  EXPECT_EQ(listing, listingWith(builds[0], "0000005F000000000000000000000000", work.path()));
}

TEST(PaletteFileArgument, AThirtyTwoCharacterArgumentIsAPaletteStringWhateverFilesExist) {
  TempDir work;
  TempDir clean;
  ASSERT_EQ(runProgram("dormel", {"wide.gpl", widePalette}, work.path()).status, 0);
  // Palette files by both names, holding another palette.
  const std::string dotted = std::string(28, 'A') + ".gpl";
  // The decoys hold widePalette, which neither string spells, so opening one of them by mistake
  // would change the listing.
  for (const std::string& name : {defaultPalette, dotted})
    writeFileBytes(work.path() / name, readFileBytes(work.path() / "wide.gpl"));
  EXPECT_EQ(listingWith(builds[0], defaultPalette, work.path()),
            listingWith(builds[0], defaultPalette, clean.path()));
  // One run after the other: the order of a comparison's two sides is not
  // fixed, and the string's run, which warns of nothing, must not be the
  // one whose warnings are looked at.
  std::string errors;
  const std::string named = listingWith(builds[0], dotted, work.path(), &errors);
  // The four characters of ".gpl" are not hex digits and count as 0, so the string reads as 28
  // letters A and four zeros. The full stop is character 29, counted from 1, as the warning says.
  EXPECT_EQ(named, listingWith(builds[0], std::string(28, 'A') + "0000", clean.path()));
  EXPECT_EQ(errors.find("cannot read palette"), std::string::npos) << errors;
  EXPECT_NE(errors.find("warning: palette character 29 is '.', not a hex digit"), std::string::npos)
      << errors;
}

// One unusable palette argument with the reason expected after "cannot read palette". In the cases
// below the status is 1 when the file cannot be opened or read at all and 2 when its content is
// wrong.
struct FailureCase {
  const char* what;
  std::string name;
  std::string bytes;  // the file's content; a folder of that name when "/"
  std::string reason;
  int status;
};

TEST(PaletteFileArgument, WhatIsNoPaletteStopsTheRunBeforeAnyOutput) {
  const std::string gplHead = "GIMP Palette\nName: p\n";
  // A full set of valid colours to follow the bad line, so that the bad line is the file's only
  // fault and must be reported instead of a short count.
  std::string sixteenGrey;
  for (int i = 0; i < 16; ++i) sixteenGrey += "128 128 128\tgrey\n";
  const std::vector<FailureCase> cases = {
      {"missing", "gone.gpl", "", "No such file or directory", 1},
      {"a folder", "folder.pal", "/", "Is a directory", 1},
      {"few colours", "few.gpl", gplHead + "1 2 3\n",
       "it holds 1 colour and a palette needs 16 (the file ends at line 3)", 2},
      {"a bad line", "bad.gpl", gplHead + "1 2\n" + sixteenGrey,
       "line 3: '1 2' is not a colour: three numbers from 0 to 255, then a name", 2},
      {"empty hex", "empty.hex", "", "the file is empty", 2},
      {"short act", "short.act", std::string(100, '\0'),
       "an Adobe colour table has 768 or 772 bytes, and this file has 100", 2},
      {"not a PNG", "text.png", std::string(60, 'x'),
       "not a PNG file: the signature in the first 8 bytes is wrong", 2},
      {"a sheet, not a palette", "big.png", makePng(16, 8, 2, {}, std::string(16 * 8 * 3, '\x40')),
       "a 16x8 image that is not indexed; a palette is read from an indexed PNG's PLTE chunk or from a 128x8 "
       "swatch strip",
       2},
      {"a short PLTE", "eight.png", makePng(2, 2, 3, std::vector<Rgb>(8), std::string(4, '\0')),
       "its PLTE chunk holds 8 colours and a palette needs 16", 2},
      {"a strip with a mixed swatch", "mixed.png",
       [] {
         std::string rows = stripRows(std::vector<Rgb>(16));
         // Column 5 * 8 + 7 is 47, and three bytes a pixel put its red value at byte 141. One
         // value of 1 in one row is enough to make the swatch mixed.
         rows[3 * (5 * 8 + 7)] = 1;  // the last pixel of swatch 5 on the top row
         return makePng(128, 8, 2, {}, rows);
       }(),
       "swatch 5 of the 128x8 strip (columns 40 to 47) is not of one colour", 2},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir work;
    // The missing case is recognised by its label, since the empty hex file has no bytes either
    // and must still be created. The label is compared as a std::string because == on two char
    // pointers would compare addresses.
    if (c.bytes == "/") {
      fs::create_directory(work.path() / c.name);
    } else if (c.what != std::string("missing")) {
      writeFileBytes(work.path() / c.name, c.bytes);
    }
    // Both outputs exist beforehand with known content. Finding "before" in them afterwards shows
    // that the failed runs neither replaced nor emptied them, which checking for absent files
    // could not show.
    writeFileBytes(work.path() / "out.h", "before");
    writeFileBytes(work.path() / "out.png", "before");
    const std::string line = "cannot read palette '" + c.name + "': " + c.reason + "\n";
    const ProgramRun kivex = runProgram("kivex", {exampleSheet().string(), "out.h", c.name}, work.path());
    EXPECT_EQ(kivex.status, c.status);
    EXPECT_EQ(kivex.err, "kivex: " + line);
    EXPECT_EQ(kivex.out, "");
    // The second program comes from the other build, so each case covers both a converter and
    // dormel, and both expansions, with the same line after the program's name.
    const ProgramRun dormel = runProgram("dormelad", {"out.png", c.name}, work.path());
    EXPECT_EQ(dormel.status, c.status);
    EXPECT_EQ(dormel.err, "dormelad: " + line);
    EXPECT_EQ(readFileBytes(work.path() / "out.h"), "before");
    EXPECT_EQ(readFileBytes(work.path() / "out.png"), "before");
  }
}

// --- kivexpal -------------------------------------------------------------

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(KivexpalPaletteFiles, AKeptColourTakesItsNearestCodeAndSaysWhich) {
  TempDir work;
  const std::string sheet = exampleSheet().string();
  for (const Build& build : builds) {
    SCOPED_TRACE("kivexpal" + build.suffix);
    const std::string program = "kivexpal" + build.suffix;
    // The expected code is computed here with the library's own search, as it may differ between
    // the builds. The alpha byte FF is there only to make a full Colour.
    const PaletteCode near = nearestPaletteCode(0xFF3CDCE6, build.variant);
    // The formatter takes a whole palette, so the code is placed in entry 0 and the first two
    // digits are cut out.
    const std::string nearText = formatPaletteString({near}).substr(0, 2);
    // Three spellings in one run: a colour with #, six digits without it, and the --keep= form
    // with mixed case. The messages must repeat each argument as typed but print the colours in
    // capitals.
    const ProgramRun byColour = runProgram(
        program, {"--keep", "0=#3CDCE6", "--keep", "5=000000", "--keep=9=#40e0C0", sheet}, work.path());
    ASSERT_EQ(byColour.status, 0) << byColour.err;
    const PaletteCode exact = nearestPaletteCode(0xFF40E0C0, build.variant);
    const std::string exactText = formatPaletteString({exact}).substr(0, 2);
    // The same three entries kept by code. This run is the reference: naming a colour may add
    // messages but must not alter the palette or the report.
    const ProgramRun byCode =
        runProgram(program, {"--keep", "0=" + nearText, "--keep", "5=00", "--keep", "9=" + exactText, sheet},
                   work.path());
    ASSERT_EQ(byCode.status, 0) << byCode.err;
    EXPECT_EQ(byColour.out, byCode.out);
    EXPECT_EQ(byColour.out.substr(0, 2), nearText);
    const Colour used = expandPaletteCode(near, build.variant);
    // Seven characters and the closing zero fill the eight bytes exactly, and the mask removes
    // alpha so that no more than six digits are printed.
    const std::string usedText = [&] {
      char text[8];
      std::snprintf(text, sizeof text, "#%06X", used & 0xFFFFFFu);
      return std::string(text);
    }();
    std::string want = program + ": --keep '0=#3CDCE6': entry 0 keeps " + nearText +
                       ", the nearest code to #3CDCE6 (" + usedText + ", distance " +
                       std::to_string(colourDistance(0xFF3CDCE6, used)) + ")\n" + program +
                       ": --keep '5=000000': entry 5 keeps 00, which is #000000 exactly\n";
    if (build.variant == ExpansionVariant::Plain) {
      // #40E0C0 is a Plain code, 5F.
      want += program + ": --keep '9=#40e0C0': entry 9 keeps 5F, which is #40E0C0 exactly\n";
    } else {
      // Here the text stops after the code. The comparison below covers only as many characters as
      // `want` has, so the rest of this line is left open.
      want += program + ": --keep '9=#40e0C0': entry 9 keeps " + exactText;
    }
    EXPECT_EQ(byColour.err.substr(0, want.size()), want);
    // The report after those lines is the one the codes give.
    EXPECT_EQ(byColour.err.substr(byColour.err.find(program + ": 2048 pixels")),
              byCode.err.substr(byCode.err.find(program + ": 2048 pixels")));
  }
}

TEST(KivexpalPaletteFiles, AKeptFileKeepsEveryEntryFromEitherBuild) {
  TempDir work;
  const std::string sheet = exampleSheet().string();
  for (const Build& writer : builds) {
    // Leaves wide.pal and widead.pal in one folder, for each reader to take in turn.
    ASSERT_EQ(
        runProgram("dormel" + writer.suffix, {"wide" + writer.suffix + ".pal", widePalette}, work.path())
            .status,
        0);
  }
  for (const Build& reader : builds) {
    for (const Build& writer : builds) {
      SCOPED_TRACE("kivexpal" + reader.suffix + " keeps what dormel" + writer.suffix + " wrote");
      const ProgramRun run = runProgram("kivexpal" + reader.suffix,
                                        {"--keep-file", "wide" + writer.suffix + ".pal", sheet}, work.path());
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string codes = snappedString(widePalette, writer.variant, reader.variant);
      EXPECT_EQ(run.out, codes + "\n");
      std::vector<std::string> keeps;
      // Spells out the same palette as sixteen separate --keep options, such as "0=" followed by
      // the first two digits of `codes`, to get a reference report without any file.
      for (std::size_t i = 0; i < 16; ++i) {
        keeps.push_back("--keep");
        keeps.push_back(std::to_string(i) + "=" + codes.substr(2 * i, 2));
      }
      keeps.push_back(sheet);
      const ProgramRun byCodes = runProgram("kivexpal" + reader.suffix, keeps, work.path());
      // The snapping warnings, then the same report as for the codes given one by one.
      EXPECT_EQ(run.err.substr(run.err.size() - byCodes.err.size()), byCodes.err);
      // Extra text before the report is allowed exactly when the builds differ. Equal lengths,
      // together with the matching end checked above, mean that there were no warnings.
      EXPECT_EQ(run.err.size() == byCodes.err.size(), writer.variant == reader.variant) << run.err;
    }
  }
}

TEST(KivexpalPaletteFiles, OutputWritesTheChosenPaletteAsDormelWould) {
  TempDir work;
  // A separate folder lets dormel write a file of the same name without replacing the one kivexpal
  // made.
  fs::create_directory(work.path() / "dormel");
  const std::string sheet = exampleSheet().string();
  for (const Build& build : builds) {
    for (const std::string name : {"chosen.gpl", "chosen.PAL", "chosen.hex", "chosen.act", "chosen.png"}) {
      SCOPED_TRACE("kivexpal" + build.suffix + " --output " + name);
      const ProgramRun run = runProgram("kivexpal" + build.suffix, {"--output", name, sheet}, work.path());
      ASSERT_EQ(run.status, 0) << run.err;
      // A run without --output, to show that the option adds a file and leaves both the printed
      // palette and the report as they were.
      const ProgramRun plain = runProgram("kivexpal" + build.suffix, {sheet}, work.path());
      EXPECT_EQ(run.out, plain.out);
      EXPECT_EQ(run.err, plain.err);
      // The printed palette string is handed to dormel, so the file kivexpal wrote must be what
      // dormel makes of the palette kivexpal announced.
      const std::string chosen = firstLine(run.out);
      // Of the same name, which the .gpl carries.
      ASSERT_EQ(runProgram("dormel" + build.suffix, {"dormel/" + name, chosen}, work.path()).status, 0);
      EXPECT_EQ(readFileBytes(work.path() / name), readFileBytes(work.path() / "dormel" / name));
    }
  }
}

TEST(KivexpalPaletteFiles, MistakesStopTheRunBeforeAnyOutput) {
  TempDir work;
  // A copy, because one case names the sheet as its own output and the example itself must not be
  // at risk. `artwork` holds its bytes for the comparison at the end.
  const std::string sheet = (work.path() / "sheet.png").string();
  fs::copy_file(exampleSheet(), sheet);
  const std::string artwork = readFileBytes(sheet);
  ASSERT_EQ(runProgram("dormel", {"p.gpl", widePalette}, work.path()).status, 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string line;
  };
  // Contradictory or malformed options give status 2, file trouble gives 1. The two colour cases
  // show how the text is sorted: with # it must be a six-digit colour, while seven digits without
  // # are reported as a bad code.
  const std::vector<Case> cases = {
      {"a kept file and a kept entry",
       {"--keep", "3=00", "--keep-file", "p.gpl", sheet},
       2,
       "--keep-file 'p.gpl' keeps every entry, and --keep keeps entry 3 too"},
      {"a kept file that is missing",
       {"--keep-file", "gone.hex", sheet},
       1,
       "cannot read palette 'gone.hex': No such file or directory"},
      {"a colour of five digits",
       {"--keep", "3=#12345", sheet},
       2,
       "--keep '3=#12345': the colour must be # and six hexadecimal digits, for example #40E0C0"},
      {"a colour of seven digits",
       {"--keep", "3=1234567", sheet},
       2,
       "--keep '3=1234567': the code must be two hexadecimal digits, for example 00 or E3"},
      {"the output is the sheet",
       {"--output", sheet, sheet},
       1,
       "cannot write '" + sheet + "': it is the sprite sheet '" + sheet + "'"},
      {"the output's folder is missing",
       {"--output", "no/such/folder/p.gpl", sheet},
       1,
       "cannot write 'no/such/folder/p.gpl': No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = runProgram("kivexpal", c.args, work.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kivexpal: " + c.line + "\n");
  }
  // Checked once after all the cases, since every one of them was given this sheet and none may
  // have changed it.
  EXPECT_EQ(readFileBytes(sheet), artwork);
}

}  // namespace
}  // namespace kivex::test
