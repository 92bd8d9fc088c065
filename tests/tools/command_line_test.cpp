/*
 * Calls the parsing functions directly with tables of words and compares the exact text that comes
 * back, without starting a program. mistakeOf() and takenFrom() flatten a result into one string,
 * so that a row needs only its input and the expected line. In the tables for usage mistakes and
 * palette warnings an empty line means that there is nothing to report. The two helpers pass views
 * of the row's strings, which stay alive for the whole call.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivex {
namespace {

// Sixteen entries of two digits. The rows cut and pad it to reach a wanted length, so their counts
// rely on its being 32 characters long.
constexpr std::string_view palette = "0002080A1012181A8082888A9092989A";

// The expected lines repeat these names and count places in this list: with the palette as the
// last of three, they say "the palette comes third". The second strings are help texts, which play
// no part here.
constexpr ArgumentHelp sheetArguments[] = {{"in.png", ""}, {"out.h", ""}, {"palette", ""}};

// The line for kivex's arguments, or "" when they may run.
std::string mistakeOf(const std::vector<std::string>& given) {
  // Views into the caller's strings, valid because `given` outlives the call below.
  const std::vector<std::string_view> arguments(given.begin(), given.end());
  return usageMistake(arguments, sheetArguments).value_or("");
}

// A palette in an earlier place is reported ahead of other mistakes: alone on the line it gives
// that message and not "missing arguments", and with three arguments "a.h" is not faulted for its
// length. The last row also shows that a CR at its end neither hides it nor appears in the quoted
// text.
TEST(UsageMistake, NamesWhatIsWrongWithTheArguments) {
  // An owned string, because std::string_view has no operator+ to build the longer palettes with.
  const std::string p(palette);
  struct Case {
    // Shown when a row fails, as all rows share one EXPECT_EQ.
    const char* name;
    // Only the length decides whether a palette passes here: 32 times 'G' is accepted, and the bad
    // digits are left to paletteWarning(). Line ends are taken off before counting, so 31 digits
    // and a CR count as 31, while a CR in the middle counts as a character and is named. A palette
    // split by spaces is recognised when the following arguments bring it to 32: 8 digits, then
    // three more arguments of 8.
    std::vector<std::string> arguments;
    // Positions count from 1 and in characters, lengths in bytes. With commas between 16 entries
    // the length is 32 + 15 = 47 and the first comma is character 3. A three-byte character, four
    // digits and a '.' put the '.' at character 6, though it is the eighth byte, and the total is
    // 3 + 32 + 1 = 36 bytes. Letters that are no hex digits get no position: "short" is reported
    // by its length alone.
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
    {"commas between the entries",  {"a.png", "a.h", "00,02,08,0A,10,12,18,1A,80,82,88,8A,90,92,98,9A"},
                                                                                "the palette has 47 characters, with ',' at character 3; it needs 32 hex digits and nothing else"},
    {"a dash, no 0x",               {"a.png", "a.h", p.substr(0, 16) + "-" + p.substr(16)},
                                                                                "the palette has 33 characters, with '-' at character 17; it needs 32 hex digits and nothing else"},
    {"a colon first",               {"a.png", "a.h", ":" + p},                  "the palette has 33 characters, with ':' at character 1; it needs 32 hex digits and nothing else"},
    {"a tab inside",                {"a.png", "a.h", p.substr(0, 2) + "\t" + p.substr(2)},
                                                                                "the palette has 33 characters, with a tab at character 3; it needs 32 hex digits and nothing else"},
    {"a control character",         {"a.png", "a.h", p + "\x01"},               "the palette has 33 characters, with '\\x01' at character 33; it needs 32 hex digits and nothing else"},
    {"counted in characters",       {"a.png", "a.h", "\xe2\x82\xac" + p.substr(0, 4) + "." + p.substr(4)},
                                                                                "the palette has 36 bytes (a character outside ASCII counts as several), with '.' at character 6; it needs 32 hex digits and nothing else"},
    {"letters are no separators",   {"a.png", "a.h", "short"},                  "the palette has 5 characters; it needs 32 hex digits"},
    {"palette first",               {p, "a.png", "a.h"},                        "'" + p + "' looks like the palette, but it is the first argument, where in.png belongs: the palette comes third"},
    {"palette second",              {"a.png", p, "a.h"},                        "'" + p + "' looks like the palette, but it is the second argument, where out.h belongs: the palette comes third"},
    {"palette alone, with CR",      {p + "\r"},                                 "'" + p + "' looks like the palette, but it is the first argument, where in.png belongs: the palette comes third"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(mistakeOf(c.arguments), c.line) << c.name;
}

// The palettes are 32 bytes long, so the length is right and only the digits are in question. The
// first bad character is described and the others are just counted, with the wording changing
// between 1 and more: 32 dots give the first one and "31 more characters are".
TEST(PaletteWarning, NamesTheFirstCharacterThatIsNoHexDigitOnce) {
  struct Case {
    const char* name;
    // Some literals are written in two pieces because a \x escape takes in every hex digit that
    // follows: "\x01" joined to "012" would be read as one long escape. The three-byte character
    // is followed by 29 digits to keep 32 bytes, and it is reported once, as a single character.
    std::string palette;
    // The entry is (position - 1) / 2, counted from 0: characters 7 and 8 both belong to entry 3.
    // Its value comes from the digits before the bad character, so "7G" is read as 07, but "G7" as
    // 00, the 7 being lost.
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
  // Line ends are dropped in whatever order and number they come, not just one CR LF pair.
  EXPECT_EQ(withoutLineEnd("ab\n\r\n"), "ab");
  // A CR with text after it stays, which is what lets usageMistake() report one in the middle of a
  // palette.
  EXPECT_EQ(withoutLineEnd("a\rb"), "a\rb");
  // The space stays and also stops the trimming, so spaces at the end of a word are not lost.
  EXPECT_EQ(withoutLineEnd("ab \r\n"), "ab ");
  EXPECT_EQ(withoutLineEnd("\r\n"), "");
}

// One option of each kind: one that takes a value, a switch, marked by an empty .value, and one
// that may be repeated. Only --keep has an example, so the lines for a missing value can be
// checked with and without the "for example" part.
constexpr OptionHelp testOptions[] = {
    {.name = "--transparent", .value = "INDEX", .meaning = ""},
    {.name = "--grid", .value = "", .meaning = ""},
    {.name = "--keep", .value = "INDEX=CODE", .meaning = "", .example = "--keep 0=00", .repeatable = true},
};

// The options and positional arguments `words` make, written out as
// "--name=value ... | positional ...", or "mistake: LINE".
std::string takenFrom(const std::vector<std::string>& given, bool anywhere) {
  // Value-initialised, so that the fields not set here are empty or zero and not leftover memory.
  ProgramInfo info{};
  info.options = testOptions;
  info.optionsAmongArguments = anywhere;
  const std::vector<std::string_view> words(given.begin(), given.end());
  CommandLine line;
  std::vector<std::string_view> positional;
  // takeOptions() fills line and positional as it goes. After a mistake they are left out of the
  // text, so the rows say nothing about what they hold then.
  if (const auto mistake = takeOptions(info, words, line, positional)) return "mistake: " + mistake->line;
  std::string text;
  // A switch has an empty value and is written "--grid=", the same form that "--transparent="
  // gives for a value left empty.
  for (const GivenOption& option : line.options) text += std::string(option.name) + "=" + option.value + " ";
  text += "|";
  for (const std::string_view word : positional) text += " " + std::string(word);
  // Written last and in brackets, so that a flag such as --help cannot be mistaken for an option
  // or a positional word.
  if (!line.informationFlag.empty()) text += " (" + std::string(line.informationFlag) + ")";
  return text;
}

// A value is split off at the first '=', so "--keep=0=00" gives "0=00". A value in the next word
// is taken even if it begins with '-', as "-1" is. The two spellings count as the same option, so
// "--transparent 0 --transparent=1" is given twice. Names must match in full, and an unknown one
// is quoted with its value.
TEST(TakeOptions, ReadsOptionsBeforeTheArgumentsAsTheCommandLineHabitIs) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    // When false, the first positional word ends the options, and "--grid" after "a.png" is an
    // ordinary argument. When true, options may stand between the arguments, and "--" is then the
    // way to pass a word that looks like one. The "--" itself is dropped in both modes.
    bool anywhere;
    // Words after an information flag are still handed over: "--grid --help a.png" keeps a.png
    // among the positional ones.
    std::string taken;
  };
  // clang-format off
  const Case cases[] = {
    {"none",                     {"a.png", "a.h", "P"},                              false, "| a.png a.h P"},
    {"value as the next word",   {"--transparent", "0", "a.png"},                    false, "--transparent=0 | a.png"},
    {"value after '='",          {"--transparent=15", "a.png"},                      false, "--transparent=15 | a.png"},
    {"an empty value after '='", {"--transparent=", "a.png"},                        false, "--transparent= | a.png"},
    {"'=' inside the value",     {"--keep=0=00", "a.png"},                           false, "--keep=0=00 | a.png"},
    {"a switch",                 {"--grid", "a.png"},                                false, "--grid= | a.png"},
    {"a repeatable option",      {"--keep", "0=00", "--keep=1=FF", "a.png"},         false, "--keep=0=00 --keep=1=FF | a.png"},
    {"'--' ends the options",    {"--grid", "--", "--transparent", "a.png"},         false, "--grid= | --transparent a.png"},
    {"a lone '-' is an argument",{"-", "out.h", "P"},                                false, "| - out.h P"},
    {"a value that begins '-'",  {"--transparent", "-1", "a.png"},                   false, "--transparent=-1 | a.png"},
    {"after the arguments",      {"a.png", "--grid"},                                false, "| a.png --grid"},
    {"anywhere, when allowed",   {"a.png", "--grid", "b.png"},                       true,  "--grid= | a.png b.png"},
    {"'--' when anywhere",       {"a.png", "--", "--grid"},                          true,  "| a.png --grid"},
    {"help among the options",   {"--grid", "--help", "a.png"},                      false, "--grid= | a.png (--help)"},
    {"unknown",                  {"--colour", "a.png"},                              false, "mistake: unknown option '--colour'"},
    {"unknown, with a value",    {"--colour=red", "a.png"},                          false, "mistake: unknown option '--colour=red'"},
    {"unknown, short",           {"-v", "a.png"},                                    false, "mistake: unknown option '-v'"},
    {"a prefix is not enough",   {"--trans", "0", "a.png"},                          false, "mistake: unknown option '--trans'"},
    {"no value at the end",      {"--transparent"},                                  false, "mistake: --transparent needs INDEX"},
    {"no value, with example",   {"--keep"},                                         false, "mistake: --keep needs INDEX=CODE, for example --keep 0=00"},
    {"a switch given a value",   {"--grid=1", "a.png"},                              false, "mistake: --grid takes no value"},
    {"given twice",              {"--transparent", "0", "--transparent=1", "a.png"}, false, "mistake: --transparent is given twice"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(takenFrom(c.words, c.anywhere), c.taken) << c.name;
}

TEST(WholeNumber, TakesDigitsInTheRangeAndNothingElse) {
  // The result is an optional compared with a number, so a returned 0 counts as a value and is not
  // confused with a refusal. Both limits belong to the range.
  EXPECT_EQ(wholeNumber("0", 0, 15), 0);
  EXPECT_EQ(wholeNumber("15", 0, 15), 15);
  // Leading zeros are allowed and do not make the number octal.
  EXPECT_EQ(wholeNumber("007", 0, 15), 7);
  // The last one does not fit in 32 bits, so it must be refused and not wrapped round to some
  // number in the range. Signs, spaces and a "0x" are refused even where the number itself would
  // be in range.
  for (const std::string_view bad : {"", "16", "-1", "+1", " 1", "1 ", "1.0", "0x1", "a", "99999999999"})
    EXPECT_FALSE(wholeNumber(bad, 0, 15)) << bad;
}

}  // namespace
}  // namespace kivex
