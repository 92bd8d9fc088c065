/*
 * Checks the one-line texts that tell a user what is wrong with the arguments or the palette
 * string. Argument lists go through mistakeOf to usageMistake, which judges count, position and
 * length; a string of the right length with bad digits passes there and is left to paletteWarning,
 * which also tells how the entry is read. No complaint is an empty optional, written as "" in the
 * tables. Whole lines are compared, so a change of wording has to be made in the tables too.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivex {
namespace {

// Sixteen pairs of hex digits, 32 characters. The cases below cut it at fixed offsets, up to
// substr(24), and expect counts based on that length, so a replacement must be as long.
constexpr std::string_view palette = "0002080A1012181A8082888A9092989A";

// The order gives the positions, with the palette third, and the names turn up word for word in
// the expected lines.
constexpr ArgumentHelp sheetArguments[] = {{"in.png", ""}, {"out.h", ""}, {"palette", ""}};

// The line for kivex's arguments, or "" when they may run.
std::string mistakeOf(const std::vector<std::string>& given) {
  // The views point into the strings of `given`, which outlive the call.
  const std::vector<std::string_view> arguments(given.begin(), given.end());
  return usageMistake(arguments, sheetArguments).value_or("");
}

// The numbers in the lines follow from the pieces: 16 + 1 + 16 + 1 characters make 34 with the
// carriage return at 17, and 8 + 1 + 24 + 1 make 34 with the space at 9. A short palette is called
// split when the arguments after it bring it to 32, as 16 + 16 or 8 + 3 * 8 do. A three-byte
// character before the 32 digits gives 35, counted in bytes.
TEST(UsageMistake, NamesWhatIsWrongWithTheArguments) {
  const std::string p(palette);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string line;
  };
  // clang-format off
  const Case cases[] = {
    {"right",                       {"a.png", "a.h", p},                        ""},
    {"right, with CR LF",           {"a.png", "a.h", p + "\r\n"},               ""},
    {"right, with a bare LF",       {"a.png", "a.h", p + "\n"},                 ""},
    {"right, extra arguments",      {"a.png", "a.h", p, "x"},                   ""},
    {"32 bytes that are no digits", {"a.png", "a.h", std::string(32, 'G')},     ""},
    {"nothing",                     {},                                         "no arguments given"},
    {"sheet only",                  {"a.png"},                                  "missing arguments: out.h and palette after 'a.png'"},
    {"no palette",                  {"a.png", "a.h"},                           "missing argument: palette after 'a.h'"},
    {"empty palette",               {"a.png", "a.h", ""},                       "the palette is empty; it needs 32 hex digits"},
    {"31 characters",               {"a.png", "a.h", p.substr(0, 31)},          "the palette has 31 characters; it needs 32 hex digits"},
    {"33 characters",               {"a.png", "a.h", p + "0"},                  "the palette has 33 characters; it needs 32 hex digits"},
    {"31 and a carriage return",    {"a.png", "a.h", p.substr(0, 31) + "\r"},   "the palette has 31 characters before its line end; it needs 32 hex digits"},
    {"a carriage return inside",    {"a.png", "a.h", p.substr(0, 16) + "\r" + p.substr(16) + "x"},
                                                                                "the palette has 34 characters, with a carriage return at character 17; it needs 32 hex digits and nothing else"},
    {"'#' before it",               {"a.png", "a.h", "#" + p},                  "the palette has 33 characters and starts with '#'; it needs 32 hex digits and nothing else"},
    {"'0x' before it",              {"a.png", "a.h", "0x" + p},                 "the palette has 34 characters and starts with '0x'; it needs 32 hex digits and nothing else"},
    {"'0X' before it",              {"a.png", "a.h", "0X" + p},                 "the palette has 34 characters and starts with '0X'; it needs 32 hex digits and nothing else"},
    {"a space inside",              {"a.png", "a.h", p.substr(0, 8) + " " + p.substr(8) + "0"},
                                                                                "the palette has 34 characters, with a space at character 9; it needs 32 hex digits and nothing else"},
    {"split by the shell",          {"a.png", "a.h", p.substr(0, 16), p.substr(16)},
                                                                                "the palette has 16 characters, and the argument after it completes it: write the palette without spaces, or in quotes"},
    {"split in four",               {"a.png", "a.h", p.substr(0, 8), p.substr(8, 8), p.substr(16, 8), p.substr(24)},
                                                                                "the palette has 8 characters, and the 3 arguments after it complete it: write the palette without spaces, or in quotes"},
    {"outside ASCII",               {"a.png", "a.h", "\xe2\x82\xac" + p},       "the palette has 35 bytes (a character outside ASCII counts as several); it needs 32 hex digits"},
    {"palette first",               {p, "a.png", "a.h"},                        "'" + p + "' looks like the palette, but it is the first argument, where in.png belongs: the palette comes third"},
    {"palette second",              {"a.png", p, "a.h"},                        "'" + p + "' looks like the palette, but it is the second argument, where out.h belongs: the palette comes third"},
    {"palette alone, with CR",      {p + "\r"},                                 "'" + p + "' looks like the palette, but it is the first argument, where in.png belongs: the palette comes third"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(mistakeOf(c.arguments), c.line) << c.name;
}

// Character c, counted from 1, belongs to entry (c - 1) / 2, so 7 and 8 both name entry 3. A digit
// before the bad one is kept as the value: '7G' is read as 07, but 'G7' as 00. Later bad
// characters are merely counted, so 32 dots give one named and 31 more, and the three bytes of one
// UTF-8 character count once.
TEST(PaletteWarning, NamesTheFirstCharacterThatIsNoHexDigitOnce) {
  struct Case {
    const char* name;
    // Where a \x escape comes before a hex digit the literal is split in two, since the escape
    // would otherwise swallow that digit.
    std::string palette;
    std::string line;
  };
  // clang-format off
  const Case cases[] = {
    {"upper case",              "0002080A1012181A8082888A9092989A", ""},
    {"lower case",              "0002080a1012181a8082888a9092989a", ""},
    {"G as the low digit",      "0002087G1012181A8082888A9092989A", "warning: palette character 8 is 'G', not a hex digit; entry 3 is read as 07"},
    {"G as the high digit",     "000208G71012181A8082888A9092989A", "warning: palette character 7 is 'G', not a hex digit; entry 3 is read as 00"},
    {"two bad characters",      "z002080A1012181A8082888A9092989-", "warning: palette character 1 is 'z', not a hex digit; entry 0 is read as 00 (1 more character is not a hex digit)"},
    {"a space",                 "0002080A 012181A8082888A9092989A", "warning: palette character 9 is ' ', not a hex digit; entry 4 is read as 00"},
    {"a control character",     "0002080A\x01" "012181A8082888A9092989A", "warning: palette character 9 is '\\x01', not a hex digit; entry 4 is read as 00"},
    {"a character of 3 bytes",  "\xe2\x82\xac" "0080A1012181A8082888A9092989A", "warning: palette character 1 is '\xe2\x82\xac', not a hex digit; entry 0 is read as 00"},
    {"a byte that is no UTF-8", "\xff" "002080A1012181A8082888A9092989A", "warning: palette character 1 is '\\xff', not a hex digit; entry 0 is read as 00"},
    {"no digit at all",         std::string(32, '.'),               "warning: palette character 1 is '.', not a hex digit; entry 0 is read as 00 (31 more characters are not hex digits)"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(paletteWarning(c.palette).value_or(""), c.line) << c.name;
}

TEST(WithoutLineEnd, DropsOnlyTrailingCarriageReturnsAndLineFeeds) {
  EXPECT_EQ(withoutLineEnd("ab\r\n"), "ab");
  EXPECT_EQ(withoutLineEnd("ab\n\r\n"), "ab");
  // A carriage return with text after it stays, and usageMistake can then report its position.
  EXPECT_EQ(withoutLineEnd("a\rb"), "a\rb");
  // The space ends the stripping, so it still counts as a character.
  EXPECT_EQ(withoutLineEnd("ab \r\n"), "ab ");
  EXPECT_EQ(withoutLineEnd("\r\n"), "");
}

}  // namespace
}  // namespace kivex
