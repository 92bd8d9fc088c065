/*
 * Takes sixteen palette codes to file bytes and back, and checks what is reported when bytes do
 * not fit. A code is first expanded to a colour under one of two expansion variants, the "builds"
 * of the messages. Written bytes go once through the separate readers in the test helpers and once
 * through parsePaletteFile, whose colours snapPalette turns back into codes plus warnings.
 * Hand-made bytes then cover foreign layouts and mistakes. The expected messages are compared as
 * whole strings nearly throughout, so rewording one in the library means changing it here.
 */
#include "palette_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "palette.h"
#include "palette_file_readers.h"

namespace kivex {
namespace {

using test::expectedRgb;
using test::readAct;
using test::readGpl;
using test::readHex;
using test::readPal;
using test::Rgb;

// Takes the channels from the 0xAARRGGBB layout and drops the alpha, so 0xFF3CDCE6 gives {60, 220,
// 230}. A comparison through this says nothing about opacity, which has to be checked apart.
Rgb rgbOf(Colour colour) {
  return {static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
          static_cast<int>(colour & 0xFF)};
}

constexpr std::array<ExpansionVariant, 2> variants = {ExpansionVariant::Plain, ExpansionVariant::Adjusted};
// These are the formats with a byte writer. Png and None must stay out: formatPaletteFile gives no
// value for them, and the round trip below dereferences its result without a check.
constexpr std::array<PaletteFileFormat, 4> formats = {PaletteFileFormat::Gpl, PaletteFileFormat::Pal,
                                                      PaletteFileFormat::Hex, PaletteFileFormat::Act};

// The default palette, one with every field at its top and bottom, and one
// with codes whose channels need three digits and one.
const std::array<std::string, 3> palettes = {"0002080A1012181A8082888A9092989A",
                                             "FF00E01C03FCE3E01F1C0380604020FF",
                                             "2549926DB6DB24FE01498A5F3CC3A5EE"};

TEST(PaletteFileWrite, EachFormatReadsBackInTheBuildsColoursByAnIndependentReader) {
  for (const std::string& text : palettes) {
    const PaletteCodes codes = parsePaletteString(text);
    for (const ExpansionVariant variant : variants) {
      // The wanted colours depend on the code and the variant but not on the format, so one list
      // serves all the formats. They come from the test helper, not from the library's own
      // expansion, so an error there cannot cancel itself out.
      std::vector<Rgb> want;
      for (const PaletteCode code : codes) want.push_back(expectedRgb(code, variant));
      for (const PaletteFileFormat format : formats) {
        SCOPED_TRACE(text + " format " + std::to_string(static_cast<int>(format)) + " variant " +
                     std::to_string(static_cast<int>(variant)));
        const auto bytes = formatPaletteFile(format, codes, variant, "my sprites");
        // An assertion that ends the test, because the readers below dereference the value.
        ASSERT_TRUE(bytes.has_value());
        std::vector<Rgb> got;
        switch (format) {
          case PaletteFileFormat::Gpl:
            // The GIMP reader is also handed the title and the palette string, since that format
            // carries a name and a label with the code for each entry. The other readers get bytes
            // alone.
            got = readGpl(*bytes, "my sprites", text);
            break;
          case PaletteFileFormat::Pal:
            got = readPal(*bytes);
            break;
          case PaletteFileFormat::Hex:
            got = readHex(*bytes);
            break;
          default:
            got = readAct(*bytes);
            break;
        }
        EXPECT_EQ(got, want);
      }
    }
  }
}

// Code 25 has channel levels 1, 1, 1, which the Adjusted variant expands to 36, 36, 85. Code 49
// has 2, 2, 1 and gives 73, 73, 85. The newline that opens the expected text pins the padding of
// the first column to the start of a line.
TEST(PaletteFileWrite, GimpChannelsAreRightAlignedToThreeColumns) {
  const auto bytes = formatPaletteFile(PaletteFileFormat::Gpl, parsePaletteString(palettes[2]),
                                       ExpansionVariant::Adjusted, "tiles");
  ASSERT_TRUE(bytes.has_value());
  // 25: red 1, green 1, blue 1; 49: red 2, green 2, blue 1.
  EXPECT_NE(bytes->find("\n 36  36  85\tentry 0 (25)\n 73  73  85\tentry 1 (49)\n"), std::string::npos)
      << *bytes;
  // A format without a byte writer yields no value rather than an empty string, whatever the codes
  // are.
  EXPECT_EQ(formatPaletteFile(PaletteFileFormat::None, {}, ExpansionVariant::Plain, "x"), std::nullopt);
  EXPECT_EQ(formatPaletteFile(PaletteFileFormat::Png, {}, ExpansionVariant::Plain, "x"), std::nullopt);
}

TEST(PaletteFileRead, WhatEachBuildWritesBothBuildsRead) {
  for (const std::string& text : palettes) {
    const PaletteCodes codes = parsePaletteString(text);
    for (const ExpansionVariant writer : variants) {
      for (const ExpansionVariant reader : variants) {
        for (const PaletteFileFormat format : formats) {
          SCOPED_TRACE(text + " format " + std::to_string(static_cast<int>(format)) + " written by " +
                       std::to_string(static_cast<int>(writer)) + " read by " +
                       std::to_string(static_cast<int>(reader)));
          const PaletteFileColours read =
              parsePaletteFile(format, *formatPaletteFile(format, codes, writer, "round trip"));
          ASSERT_EQ(read.mistake, "");
          // The file name only feeds the warning texts, so the same one does for all four formats.
          const SnappedPalette snapped = snapPalette(read.colours, reader, "p.gpl");
          // Counts the entries that the two variants expand to different colours. Code 25, for
          // one, is #202040 in Plain and 36, 36, 85 in Adjusted, so it counts; an entry with the
          // same colour in both needs no warning of its own.
          std::size_t moved = 0;
          for (std::size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(rgbOf(read.colours[i]), expectedRgb(codes[i], writer)) << "entry " << i;
            EXPECT_EQ(read.colours[i] >> 24, 0xFFu) << "entry " << i << " is opaque";
            EXPECT_EQ(snapped.codes[i], nearestPaletteCode(read.colours[i], reader)) << "entry " << i;
            if (expectedRgb(codes[i], writer) != expectedRgb(codes[i], reader)) ++moved;
          }
          // With the same variant on both sides the trip must be lossless and silent. The rest of
          // the loop body expects the warnings about the other build, so it is skipped.
          if (writer == reader) {
            EXPECT_EQ(snapped.codes, codes);
            EXPECT_TRUE(snapped.warnings.empty());
            continue;
          }
          // One line per entry the builds expand apart, each saying whose
          // code it is, then the line for the whole file.
          ASSERT_EQ(snapped.warnings.size(), moved + 1);
          for (std::size_t i = 0; i < moved; ++i) {
            EXPECT_NE(snapped.warnings[i].find(" of the other build, "), std::string::npos)
                << snapped.warnings[i];
          }
          // The line for the whole file comes last and gives two readings: the writer's codes,
          // which are the original string, and the codes snapped for this reader. The strings in
          // palettes must therefore be spelled just as the library prints codes.
          EXPECT_EQ(snapped.warnings.back(),
                    "warning: every colour of p.gpl is a code of the other build (" +
                        std::string(writer == ExpansionVariant::Plain ? "Plain" : "Adjusted") +
                        "), which reads it as " + text + "; this build uses " +
                        formatPaletteString(snapped.codes));
        }
      }
    }
  }
}

// Starts from sixteen exact codes, 00 to 0F, and spoils three of them, so that a warning for any
// other entry would show up as an extra line.
TEST(PaletteFileRead, SnappingWarnsOncePerEntryThatIsNoCode) {
  Palette colours{};
  for (std::size_t i = 0; i < 16; ++i)
    colours[i] = expandPaletteCode(static_cast<PaletteCode>(i), ExpansionVariant::Plain);
  colours[3] = 0xFF3CDCE6;   // 5F is #40E0C0: 4 + 4 + 38 away, rounded mean 15
  colours[9] = 0xFF202041;   // one step off 25 (#202040): distance 0 once rounded, yet no code
  // The distance is (0 + 0 + 32 + 1) / 3 = 11 for both 01 and 02. The alpha is zero here, yet the
  // entry is matched and reported by its red, green and blue.
  colours[12] = 0x00000060;  // blue 96 lies as near 64 as 128: the higher code, 02, wins
  const SnappedPalette snapped = snapPalette(colours, ExpansionVariant::Plain, "art/palette.gpl");
  const std::vector<std::string> want = {
      "warning: art/palette.gpl entry 3 is #3CDCE6, not a code of this build; using 5F (#40E0C0, distance "
      "15)",
      "warning: art/palette.gpl entry 9 is #202041, not a code of this build; using 25 (#202040, distance 0)",
      "warning: art/palette.gpl entry 12 is #000060, not a code of this build; using 02 (#000080, distance "
      "11)",
  };
  // Comparing the whole list also fixes the order, by entry number, and the absence of a line for
  // the whole file.
  EXPECT_EQ(snapped.warnings, want);
  EXPECT_EQ(snapped.codes[3], 0x5F);
  EXPECT_EQ(snapped.codes[9], 0x25);
  EXPECT_EQ(snapped.codes[12], 0x02);
  // An entry that was left alone keeps its code.
  EXPECT_EQ(snapped.codes[15], 0x0F);
}

TEST(PaletteFileRead, AColourOfTheOtherBuildIsNamedAsSuch) {
  Palette colours{};
  for (std::size_t i = 0; i < 16; ++i) colours[i] = expandPaletteCode(0x92, ExpansionVariant::Plain);
  colours[5] = expandPaletteCode(0x5F, ExpansionVariant::Adjusted);  // #49FFFF
  const SnappedPalette snapped = snapPalette(colours, ExpansionVariant::Plain, "p.hex");
  // One colour of the other build among this build's codes is no file of
  // the other build: no line for the whole file.
  ASSERT_EQ(snapped.warnings.size(), 1u);
  // #49FFFF differs from #40E0C0 by 9, 31 and 63, which sum to 103, and (103 + 1) / 3 gives 34.
  // The same code is named twice because its two expansions differ, not because the entry matched.
  EXPECT_EQ(snapped.warnings[0],
            "warning: p.hex entry 5 is #49FFFF, not a code of this build (it is 5F of the other build, "
            "Adjusted); using 5F (#40E0C0, distance 34)");
}

// One file given as bytes, with the outcome wanted from parsePaletteFile.
struct ReadCase {
  const char* what;
  PaletteFileFormat format;
  std::string bytes;
  std::string mistake;  // empty for a file that reads
  // The leading colours to compare, as many as are listed and not the whole palette. Cases with a
  // mistake leave it empty, and then no colour is looked at.
  std::vector<Rgb> first = {};
};

// Adds no line end of its own, so the line passed in must carry the one the case is about.
std::string repeated(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line;
  return text;
}

// Builds a table whose bytes count up from 0 and wrap after 250, so entry 0 is {0, 1, 2} and entry
// 1 is {3, 4, 5}. The size must be at least 768, or the fill runs past the string. The count is
// used only at 772 bytes.
std::string actTable(int count, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < 768; ++i) bytes[i] = static_cast<char>(i % 251);
  if (size == 772) {
    // The count is stored high byte first: 300 becomes 01 2C. Offsets 768 and 769 are the bytes
    // that the messages, counting from one, call 769 and 770.
    bytes[768] = static_cast<char>(count >> 8);
    bytes[769] = static_cast<char>(count & 0xFF);
    bytes[770] = bytes[771] = '\xFF';
  }
  return bytes;
}

TEST(PaletteFileRead, WhatOtherProgramsWriteAndWhereAFileGoesWrong) {
  const std::string gplHead = "GIMP Palette\nName: x\n";
  const std::string gray = "128 128 128\tgray\n";
  const std::string jascHead = "JASC-PAL\r\n0100\r\n";
  const std::vector<ReadCase> cases = {
      // What editors write besides the bare layout.
      {"gpl: columns, comments, CR LF, a byte order mark, more than 16 colours",
       PaletteFileFormat::Gpl,
       "\xEF\xBB\xBFGIMP Palette\r\nName: x\r\nColumns: 8\r\n#\r\n# made by hand\r\n\r\n 1  2  3 first\r\n" +
           repeated("4 5 6\r\n", 19),
       "",
       {{1, 2, 3}, {4, 5, 6}}},
      {"gpl: a colour without a name, tabs between the channels",
       PaletteFileFormat::Gpl,
       gplHead + "7\t8\t9\n" + repeated(gray, 15),
       "",
       {{7, 8, 9}, {128, 128, 128}}},
      {"pal: LF line ends, 256 colours",
       PaletteFileFormat::Pal,
       "JASC-PAL\n0100\n256\n" + repeated("10 20 30\n", 256),
       "",
       {{10, 20, 30}}},
      {"hex: a #, upper case, blank lines, no last line end",
       PaletteFileFormat::Hex,
       "#A0B0C0\n\n" + repeated("010203\r\n", 14) + "ffffff",
       "",
       {{160, 176, 192}, {1, 2, 3}}},
      {"act: the table alone, 768 bytes",
       PaletteFileFormat::Act,
       actTable(0, 768),
       "",
       {{0, 1, 2}, {3, 4, 5}}},
      {"act: a count of 16 and a transparent index",
       PaletteFileFormat::Act,
       actTable(16, 772),
       "",
       {{0, 1, 2}}},
      // Mistakes, each naming where reading stopped.
      {"gpl: no header", PaletteFileFormat::Gpl, "Name: x\n" + repeated(gray, 16),
       "line 1: 'Name: x' is not the header 'GIMP Palette'"},
      {"gpl: empty", PaletteFileFormat::Gpl, "", "the file is empty"},
      {"act: empty", PaletteFileFormat::Act, "", "the file is empty"},
      {"gpl: a blank first line", PaletteFileFormat::Gpl, "\nGIMP Palette\n",
       "line 1: '' is not the header 'GIMP Palette'"},
      {"gpl: a channel above 255", PaletteFileFormat::Gpl,
       gplHead + gray + "256 0 0 red\n" + repeated(gray, 14),
       "line 4: '256 0 0 red' is not a colour: three numbers from 0 to 255, then a name"},
      {"gpl: two channels", PaletteFileFormat::Gpl, gplHead + "12 34\n",
       "line 3: '12 34' is not a colour: three numbers from 0 to 255, then a name"},
      {"gpl: a name run into the blue", PaletteFileFormat::Gpl, gplHead + "1 2 3x\n",
       "line 3: '1 2 3x' is not a colour: three numbers from 0 to 255, then a name"},
      {"gpl: 15 colours", PaletteFileFormat::Gpl, gplHead + repeated(gray, 15),
       "it holds 15 colours and a palette needs 16 (the file ends at line 17)"},
      {"gpl: a long line is cut", PaletteFileFormat::Gpl, gplHead + std::string(60, 'z') + "\n",
       "line 3: 'zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz...' is not a colour: three numbers from 0 to 255, "
       "then a "
       "name"},
      {"pal: wrong version", PaletteFileFormat::Pal, "JASC-PAL\r\n0200\r\n16\r\n",
       "line 2: '0200' is not the version '0100'"},
      {"pal: 8 colours", PaletteFileFormat::Pal, jascHead + "8\r\n" + repeated("1 2 3\r\n", 8),
       "line 3: the file holds 8 colours and a palette needs 16"},
      {"pal: no count", PaletteFileFormat::Pal, jascHead + "sixteen\r\n",
       "line 3: 'sixteen' is not a colour count from 16 to 256"},
      {"pal: the colours stop early", PaletteFileFormat::Pal, jascHead + "16\r\n" + repeated("1 2 3\r\n", 10),
       "line 13: the file ends after 10 of its 16 colours"},
      {"pal: a fourth number", PaletteFileFormat::Pal, jascHead + "16\r\n1 2 3\r\n1 2 3 4\r\n",
       "line 5: '1 2 3 4' is not a colour: three numbers from 0 to 255"},
      {"hex: five digits", PaletteFileFormat::Hex, "00ff00\n0ff00\n",
       "line 2: '0ff00' is not a colour: six hex digits, rrggbb"},
      {"hex: one colour", PaletteFileFormat::Hex, "00ff00\n",
       "it holds 1 colour and a palette needs 16 (the file ends at line 1)"},
      {"act: wrong size", PaletteFileFormat::Act, std::string(770, '\0'),
       "an Adobe colour table has 768 or 772 bytes, and this file has 770"},
      {"act: 4 colours", PaletteFileFormat::Act, actTable(4, 772),
       "bytes 769 and 770: the table holds 4 colours and a palette needs 16"},
      {"act: a count past the table", PaletteFileFormat::Act, actTable(300, 772),
       "bytes 769 and 770: a count of 300 colours, more than the 256 the table holds"},
  };
  // The checks in this loop do not stop the test, so one run reports all the failing cases, each
  // under its description.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const PaletteFileColours read = parsePaletteFile(c.format, c.bytes);
    EXPECT_EQ(read.mistake, c.mistake);
    for (std::size_t i = 0; i < c.first.size(); ++i)
      EXPECT_EQ(rgbOf(read.colours[i]), c.first[i]) << "entry " << i;
  }
}

TEST(PaletteFileNames, FormatAndTitleComeFromTheName) {
  // The last extension decides, in either case of letters, and a dot in a folder name does not
  // count. A bare "gpl" has no extension. Png is recognised by name here although
  // formatPaletteFile does not write it.
  const std::vector<std::pair<std::string, PaletteFileFormat>> formatCases = {
      {"a.gpl", PaletteFileFormat::Gpl},    {"dir.x/A.GPL", PaletteFileFormat::Gpl},
      {"a.Pal", PaletteFileFormat::Pal},    {"a.hex", PaletteFileFormat::Hex},
      {"a.ACT", PaletteFileFormat::Act},    {"strip.png", PaletteFileFormat::Png},
      {"a.gpl.h", PaletteFileFormat::None}, {"gpl", PaletteFileFormat::None},
      {"a.gp", PaletteFileFormat::None},    {"", PaletteFileFormat::None},
  };
  for (const auto& [name, format] : formatCases) EXPECT_EQ(paletteFileFormat(name), format) << name;
  // The title is the name without its folders and its last extension: "a.b.gpl" keeps "a.b". When
  // nothing would be left, as with ".gpl", the name stays whole. A line break becomes a space,
  // which keeps the title on one line.
  const std::vector<std::pair<std::string, std::string>> titleCases = {
      {"palette.gpl", "palette"}, {"art/v2.1/My Tiles.gpl", "My Tiles"}, {".gpl", ".gpl"}, {"a.b.gpl", "a.b"},
      {"noext", "noext"},         {"two\nlines.gpl", "two lines"},
  };
  for (const auto& [path, title] : titleCases) EXPECT_EQ(paletteTitle(path), title) << path;
}

}  // namespace
}  // namespace kivex
