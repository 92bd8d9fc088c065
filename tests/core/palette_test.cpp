/*
 * Checks the path from palette text to colours and back. Two hex digits make one 8-bit code and 32
 * characters make sixteen codes. A code holds red in its top three bits, green in the next three
 * and blue in the low two, and expands to an opaque colour with alpha in the top byte. The Plain
 * variant shifts a field to the top of its channel, while Adjusted spreads it over the full 0 to
 * 255. Formatting is tested against the parser, so the two must agree on every code.
 */
#include "palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kivex {
namespace {

// Reading stops at the first character that is not a hex digit, and what was read so far is the
// value. So "7z" gives 0x07 and not 0x70, and "z7" gives 0 because the digit after the bad
// character is not looked at. Signs and spaces count as bad characters.
TEST(PaletteEntry, ReadsLeadingHexDigitsOnly) {
  struct Case {
    const char* name;
    char first, second;
    PaletteCode code;
  };
  // clang-format off
  const Case cases[] = {
      {"two digits",            '1', 'F', 0x1F},
      {"lower case",            'e', '0', 0xE0},
      {"upper case",            'E', '0', 0xE0},
      {"second not a digit",    '7', 'z', 0x07},
      {"first not a digit",     'z', '7', 0x00},
      {"leading space",         ' ', '7', 0x00},
      {"sign is not a digit",   '-', '1', 0x00},
      {"plus sign",             '+', '1', 0x00},
      {"9G",                    '9', 'G', 0x09},
      {"G9",                    'G', '9', 0x00},
      {"byte above 127",        '\xC3', '9', 0x00},
      {"digit then high byte",  'a', '\xA9', 0x0A},
      {"ff",                    'f', 'f', 0xFF},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(parsePaletteEntry(c.first, c.second), c.code) << c.name;
}

// Pairs without a leading digit give code 0 rather than an error, so a string of nothing but "z"
// equals the zeroed array.
TEST(PaletteString, ReadsSixteenPairsInOrder) {
  const PaletteCodes expected = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
  EXPECT_EQ(parsePaletteString("0123456789abcdefABCDEF0123456789"), expected);
  EXPECT_EQ(parsePaletteString("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"), PaletteCodes{});
  EXPECT_EQ(parsePaletteString("00ff1a2b3c4d5e6f7a8b9cadbecfd0e1"),
            parsePaletteString("00FF1A2B3C4D5E6F7A8B9CADBECFD0E1"));
}

// Plain multiplies a three-bit field by 32 and a two-bit one by 64, so their highest values are
// 224 and 192. Adjusted reaches 255 in both widths, by steps of 85 for two bits.
TEST(ExpandPaletteCode, FieldTablesForBothVariants) {
  // field value -> Plain 3-bit, Adjusted 3-bit, Plain 2-bit, Adjusted 2-bit (-1: no such value)
  // clang-format off
  const int table[8][4] = {
      {  0,   0,   0,   0},
      { 32,  36,  64,  85},
      { 64,  73, 128, 170},
      { 96, 109, 192, 255},
      {128, 146,  -1,  -1},
      {160, 182,  -1,  -1},
      {192, 219,  -1,  -1},
      {224, 255,  -1,  -1},
  };
  // clang-format on
  for (int field = 0; field < 8; ++field) {
    // One field is set at a time and the other two stay 0, so a bit leaking into a neighbouring
    // channel breaks the equality. Field 5 gives red code 0xA0 and green code 0x14.
    const auto red = static_cast<PaletteCode>(field << 5);
    const auto green = static_cast<PaletteCode>(field << 2);
    EXPECT_EQ(expandPaletteCode(red, ExpansionVariant::Plain),
              0xFF000000u | static_cast<unsigned>(table[field][0]) << 16)
        << field;
    EXPECT_EQ(expandPaletteCode(red, ExpansionVariant::Adjusted),
              0xFF000000u | static_cast<unsigned>(table[field][1]) << 16)
        << field;
    EXPECT_EQ(expandPaletteCode(green, ExpansionVariant::Plain),
              0xFF000000u | static_cast<unsigned>(table[field][0]) << 8)
        << field;
    EXPECT_EQ(expandPaletteCode(green, ExpansionVariant::Adjusted),
              0xFF000000u | static_cast<unsigned>(table[field][1]) << 8)
        << field;
    // The Adjusted column is field × 255/7 rounded in double precision.
    EXPECT_EQ(table[field][1], static_cast<int>(std::lround(field * (255.0 / 7.0)))) << field;
    // Blue has two bits; a value of 4 would set the lowest green bit instead.
    if (field < 4) {
      const auto blue = static_cast<PaletteCode>(field);
      EXPECT_EQ(expandPaletteCode(blue, ExpansionVariant::Plain),
                0xFF000000u | static_cast<unsigned>(table[field][2]))
          << field;
      EXPECT_EQ(expandPaletteCode(blue, ExpansionVariant::Adjusted),
                0xFF000000u | static_cast<unsigned>(table[field][3]))
          << field;
    }
  }
}

// Codes with several fields set at once. 0x92 is 100 100 10 in binary, so its fields are 4, 4 and
// 2: Plain gives 128 in all three channels, a neutral grey, while Adjusted gives 146, 146 and 170,
// which is slightly blue.
TEST(ExpandPaletteCode, WholeCodes) {
  struct Case {
    PaletteCode code;
    Colour plain, adjusted;
  };
  // clang-format off
  const Case cases[] = {
      {0x00, 0xFF000000, 0xFF000000},
      {0xFF, 0xFFE0E0C0, 0xFFFFFFFF},
      {0xE0, 0xFFE00000, 0xFFFF0000},
      {0x1C, 0xFF00E000, 0xFF00FF00},
      {0x03, 0xFF0000C0, 0xFF0000FF},
      {0x92, 0xFF808080, 0xFF9292AA},
      {0x49, 0xFF404040, 0xFF494955},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(expandPaletteCode(c.code, ExpansionVariant::Plain), c.plain) << int(c.code);
    EXPECT_EQ(expandPaletteCode(c.code, ExpansionVariant::Adjusted), c.adjusted) << int(c.code);
  }
}

// Each entry lands at its own index, in either case of letters, and a pair
// without a leading digit is black; the values are worked out by hand.
TEST(BuildPalette, ExpandsEachEntryInPlaceWithTheVariant) {
  // The ninth pair, "7z", reads as 0x07: red 0, green 1, blue 3. That is 0x0020C0 in Plain and
  // 0x0024FF in Adjusted.
  const std::string text = "00FF1C039249e0zz7z00000000000000";
  // clang-format off
  const Palette plain = {
      0xFF000000, 0xFFE0E0C0, 0xFF00E000, 0xFF0000C0, 0xFF808080, 0xFF404040, 0xFFE00000, 0xFF000000,
      0xFF0020C0, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
  const Palette adjusted = {
      0xFF000000, 0xFFFFFFFF, 0xFF00FF00, 0xFF0000FF, 0xFF9292AA, 0xFF494955, 0xFFFF0000, 0xFF000000,
      0xFF0024FF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
  // clang-format on
  EXPECT_EQ(buildPalette(text, ExpansionVariant::Plain), plain);
  EXPECT_EQ(buildPalette(text, ExpansionVariant::Adjusted), adjusted);
}

TEST(FormatPalette, UpperCaseTwoDigitsAndRoundTrip) {
  EXPECT_EQ(formatPaletteCode(0x0A), (std::array<char, 2>{'0', 'A'}));
  EXPECT_EQ(formatPaletteCode(0xFF), (std::array<char, 2>{'F', 'F'}));
  PaletteCodes all{};
  // Sixteen palettes of consecutive codes cover all 256 values, the last one running from 240 to
  // 255.
  for (int start = 0; start < 256; start += 16) {
    for (std::size_t i = 0; i < 16; ++i) all[i] = static_cast<PaletteCode>(start + static_cast<int>(i));
    const std::string text = formatPaletteString(all);
    ASSERT_EQ(text.size(), paletteStringLength);
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
    EXPECT_EQ(parsePaletteString(text), all) << text;
  }
}

}  // namespace
}  // namespace kivex
