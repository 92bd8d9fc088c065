/*
 * Turns a tool's argument words into options and positional arguments, and words the help, usage
 * mistakes and warnings a user sees. readCommandLine drives the whole path: it answers information
 * flags, lets takeOptions sort the words, has readPaletteArgument run, checks the count and the
 * palette's length with usageMistake, and last warns of characters that are not hex digits. The
 * ProgramInfo passed in describes the tool, and the CommandLine collects the result. In the
 * functions that return an optional int status, an empty result means carry on and a value is the
 * exit status to end with. The palette is the last of the named arguments throughout.
 */
#include "command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "bytes.h"
#include "console.h"
#include "palette_files.h"

namespace kivex {
namespace {

constexpr std::array<std::string_view, 4> ordinals = {"first", "second", "third", "fourth"};

// The index counts from zero: 0 gives "first", 3 gives "fourth", and 4 runs past the table and
// gives "number 5".
std::string ordinal(std::size_t index) {
  return index < ordinals.size() ? std::string(ordinals[index]) : "number " + std::to_string(index + 1);
}

bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

// substr cuts the count to what is there, so a text shorter than the start compares unequal
// instead of reading past its end.
bool startsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// True for what a user means as a palette: 32 hex digits once the line end
// is gone.
bool looksLikePalette(std::string_view argument) {
  const std::string_view text = withoutLineEnd(argument);
  if (text.size() != paletteStringLength) return false;
  for (char c : text) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

// The bytes of the character at `at`: one, or a UTF-8 lead byte and its
// continuation bytes; quotePath escapes what is not a valid sequence.
std::size_t characterLength(std::string_view text, std::size_t at) {
  // The result is at least 1, even for a stray continuation byte, so a loop that steps by it comes
  // to an end. `at` must lie inside the text. The bytes E2 82 AC give 3; a lead byte at the very
  // end of the text gives 1.
  std::size_t end = at + 1;
  if (static_cast<std::uint8_t>(text[at]) >= 0xC0) {
    while (end < text.size() && end < at + 4 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return end - at;
}

std::string characterText(std::string_view text, std::size_t at) {
  return quotePath(text.substr(at, characterLength(text, at)));
}

// How long the palette is, in the words a user counts in.
std::string paletteLength(std::string_view given, std::string_view palette) {
  bool ascii = true;
  for (char c : palette) ascii = ascii && static_cast<std::uint8_t>(c) < 0x80;
  std::string text = "the palette has " + std::to_string(palette.size());
  text += ascii ? " characters" : " bytes (a character outside ASCII counts as several)";
  // The two sizes differ only when withoutLineEnd cut something off, and then the count printed is
  // smaller than what the user passed.
  if (given.size() != palette.size()) text += " before its line end";
  return text;
}

std::string quoted(std::string_view argument) { return "'" + quotePath(argument) + "'"; }

}  // namespace

void printUsage(const ProgramInfo& info) {
  if (info.variant == ExpansionVariant::Adjusted) printLine("** Adjusted version **");
  for (const std::string_view line : info.usage) printLine(line);
}

namespace {

bool isInformationFlag(std::string_view word) {
  return word == "--help" || word == "-h" || word == "--version";
}

}  // namespace

// Any flag but --version gets the help text, so callers check the word with isInformationFlag
// first.
int answerInformation(const ProgramInfo& info, std::string_view flag) {
  if (flag == "--version") {
    // A line feed alone, so that "$(kivex --version)" holds no carriage return.
    std::string line(info.program);
    line += ' ';
    line += info.version;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
  }
  printHelp(info);
  return 0;
}

namespace {

// "--name VALUE" as the help text lists it.
std::string optionHead(const OptionHelp& option) {
  std::string head(option.name);
  if (!option.value.empty()) {
    head += ' ';
    head += option.value;
  }
  return head;
}

// The first pass finds the widest head and the second pads to it, so the meanings line up two
// spaces after that head. With heads of 4 and 10 characters the padding is 8 and 2. With no rows
// the title is left out as well.
void printTable(std::string_view title, const std::vector<std::pair<std::string, std::string_view>>& rows) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  printLine(title);
  for (const auto& [head, meaning] : rows) {
    std::string line = "  " + head;
    line.append(width - head.size() + 2, ' ');
    line += meaning;
    printLine(line);
  }
}

// The match is exact, with no abbreviations. The pointer leads into info.options, so it holds only
// as long as that list does.
const OptionHelp* findOption(const ProgramInfo& info, std::string_view name) {
  for (const OptionHelp& option : info.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

void printHelp(const ProgramInfo& info) {
  printUsage(info);
  printLine("");
  std::vector<std::pair<std::string, std::string_view>> rows;
  for (const ArgumentHelp& argument : info.arguments) rows.emplace_back(argument.name, argument.meaning);
  printTable("Arguments:", rows);
  rows.clear();
  for (const OptionHelp& option : info.options) rows.emplace_back(optionHead(option), option.meaning);
  printTable("Options:", rows);
  printLine("Alone as the first argument, --help or -h prints this text and --version the version.");
  printLine("The manual page tells the rest: man " + std::string(info.manPage));
}

// Looks at the first argument alone; flags further along are collected by takeOptions. The count
// is tested first because argv[1] is a null pointer when there are no arguments.
std::optional<int> answerInformationFlag(const ProgramInfo& info, int argc, char** argv) {
  if (argc < 2 || !isInformationFlag(argv[1])) return std::nullopt;
  return answerInformation(info, argv[1]);
}

// The loop runs to the end on purpose: for a repeated option the last value given wins. A null
// result means the option was not given, while an option without a value yields a pointer to an
// empty string. The pointer leads into line.options, so don't add to that list while holding it.
const std::string* optionValue(const CommandLine& line, std::string_view name) {
  const std::string* value = nullptr;
  for (const GivenOption& option : line.options) {
    if (option.name == name) value = &option.value;
  }
  return value;
}

bool hasOption(const CommandLine& line, std::string_view name) { return optionValue(line, name) != nullptr; }

// Copies the values in the order they were given, for options that may be repeated.
std::vector<std::string> optionValues(const CommandLine& line, std::string_view name) {
  std::vector<std::string> values;
  for (const GivenOption& option : line.options) {
    if (option.name == name) values.push_back(option.value);
  }
  return values;
}

int optionMistake(const ProgramInfo& info, const std::string& message) {
  printError(info.program, message);
  printUsage(info);
  return usageStatus;
}

// Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot overflow.
// Leading zeros count towards the nine, so "0000000012" is refused. A sign or a space is refused
// too, and both limits are inclusive.
std::optional<int> wholeNumber(std::string_view text, int low, int high) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Walks the words once and stops at the first mistake, leaving in `line` and `positional` what was
// taken before it. The positional entries are views of the caller's words, not copies.
std::optional<OptionMistake> takeOptions(const ProgramInfo& info, std::span<const std::string_view> words,
                                         CommandLine& line, std::vector<std::string_view>& positional) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    // A lone "-" is standard input or output, and a word after the
    // positional arguments began is one of them, unless the tool takes
    // options anywhere.
    const bool looksLikeOption = word.size() > 1 && word[0] == '-';
    if (optionsEnded || !looksLikeOption || (!positional.empty() && !info.optionsAmongArguments)) {
      positional.push_back(word);
      continue;
    }
    // Only the first "--" is dropped. Once it has been seen, every later word is positional, a
    // second "--" included.
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // The first flag is kept and the walk goes on; the caller answers it once the walk is over.
    if (isInformationFlag(word)) {
      if (line.informationFlag.empty()) line.informationFlag = word;
      continue;
    }
    // Only words with two dashes are split, at the first equals sign: "--name=a=b" gives the name
    // "--name" and the value "a=b". Without one, npos makes the substr below take the whole word.
    const std::size_t equals = word.starts_with("--") ? word.find('=') : std::string_view::npos;
    const std::string_view name = word.substr(0, equals);
    const OptionHelp* option = findOption(info, name);
    if (option == nullptr)
      return OptionMistake{"unknown option '" + quotePath(word) + "'", info.quietUnknownOptions};
    std::string value;
    // An option described without a value is a plain switch, so even "--name=" with nothing after
    // the sign is a mistake.
    if (option->value.empty()) {
      if (equals != std::string_view::npos)
        return OptionMistake{std::string(name) + " takes no value", option->quiet};
    } else if (equals != std::string_view::npos) {
      value = std::string(word.substr(equals + 1));
    } else if (i + 1 < words.size()) {
      // The next word is taken as it stands, even if it begins with a dash, and the increment
      // keeps it from being read again as an option.
      value = std::string(words[++i]);
    } else {
      std::string text = std::string(name) + " needs " + std::string(option->value);
      if (!option->example.empty()) text += ", for example " + std::string(option->example);
      return OptionMistake{text, option->quiet};
    }
    // This must come before the push below, or each option would find itself and count as given
    // twice.
    if (!option->repeatable && hasOption(line, option->name))
      return OptionMistake{std::string(option->name) + " is given twice", option->quiet};
    line.options.push_back({option->name, std::move(value)});
  }
  return std::nullopt;
}

std::string_view withoutLineEnd(std::string_view argument) {
  while (!argument.empty() && (argument.back() == '\r' || argument.back() == '\n')) argument.remove_suffix(1);
  return argument;
}

// Returns nothing when the palette has the right length; its digits are left to paletteWarning.
// The tests below run from the likeliest cause to the plainest, and the first that fits words the
// message. `names` must not be empty, since the palette's place is its size less one.
std::optional<std::string> usageMistake(std::span<const std::string_view> arguments,
                                        std::span<const ArgumentHelp> names) {
  const std::size_t paletteAt = names.size() - 1;
  const bool paletteGiven = arguments.size() > paletteAt;
  const std::string_view given = paletteGiven ? arguments[paletteAt] : std::string_view();
  const std::string_view palette = withoutLineEnd(given);
  if (palette.size() == paletteStringLength) return std::nullopt;

  // A palette where a file name belongs is the likeliest reason of all.
  for (std::size_t i = 0; i < paletteAt && i < arguments.size(); ++i) {
    if (looksLikePalette(arguments[i])) {
      return quoted(withoutLineEnd(arguments[i])) + " looks like the palette, but it is the " + ordinal(i) +
             " argument, where " + std::string(names[i].name) + " belongs: the palette comes " +
             ordinal(paletteAt);
    }
  }
  if (!paletteGiven) {
    if (arguments.empty()) return std::string("no arguments given");
    std::string missing;
    for (std::size_t i = arguments.size(); i < names.size(); ++i) {
      // The last name is joined with "and", the others with commas: three missing names read "A, B
      // and C".
      if (!missing.empty()) missing += i + 1 == names.size() ? " and " : ", ";
      missing += names[i].name;
    }
    const bool several = names.size() - arguments.size() > 1;
    return "missing argument" + std::string(several ? "s: " : ": ") + missing + " after " +
           quoted(arguments.back());
  }
  if (palette.empty()) return std::string("the palette is empty; it needs 32 hex digits");
  const std::string length = paletteLength(given, palette);
  // Typed with spaces and without quotes, the palette reaches the program as
  // several arguments.
  std::string joined(palette);
  // Adds the following arguments until 32 characters are reached. Four arguments of 8 digits give
  // 16, 24 and then 32, so the message speaks of the 3 arguments after the first. A palette
  // already longer than 32 skips the loop.
  for (std::size_t i = paletteAt + 1; i < arguments.size() && joined.size() < paletteStringLength; ++i) {
    joined += arguments[i];
    if (looksLikePalette(joined)) {
      const std::size_t count = i - paletteAt;
      return length +
             (count > 1 ? ", and the " + std::to_string(count) + " arguments after it complete"
                        : std::string(", and the argument after it completes")) +
             " it: write the palette without spaces, or in quotes";
    }
  }
  constexpr std::string_view onlyDigits = "; it needs 32 hex digits and nothing else";
  // Tested before the separator search, which would report "#" as a mere separator and pass over
  // the "x" of "0x" as a letter.
  for (const std::string_view prefix : {"#", "0x", "0X"}) {
    if (startsWith(palette, prefix))
      return length + " and starts with '" + std::string(prefix) + "'" + std::string(onlyDigits);
  }
  // The first separator between the digits, such as a space or a comma: any
  // character of ASCII but a letter or a digit. Counted in characters, as
  // a user counts along the line.
  std::size_t character = 0;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(palette[i]);
    // Continuation bytes are not counted, so a space after one two-byte character is at character
    // 2, though its byte offset is also 2 counted from zero.
    if ((c & 0xC0) != 0x80) ++character;
    if (c >= 0x80 || std::isalnum(c) != 0) continue;
    const std::string what = c == ' '    ? "a space"
                             : c == '\t' ? "a tab"
                             : c == '\r' ? "a carriage return"
                             : c == '\n' ? "a line feed"
                                         : "'" + characterText(palette, i) + "'";
    return length + ", with " + what + " at character " + std::to_string(character) + std::string(onlyDigits);
  }
  return length + "; it needs 32 hex digits";
}

// Expects a palette of full length, as the caller has checked, because the entry of the first bad
// character is read as a pair. `first` equal to the size means none was found.
std::optional<std::string> paletteWarning(std::string_view palette) {
  std::size_t first = palette.size();
  std::size_t more = 0;
  for (std::size_t i = 0; i < palette.size();) {
    if (isHexDigit(palette[i])) {
      ++i;
      continue;
    }
    if (first == palette.size()) {
      first = i;
    } else {
      ++more;
    }
    // Steps over a whole multi-byte character, so that it counts once and not once per byte.
    i += characterLength(palette, i);
  }
  if (first == palette.size()) return std::nullopt;
  // Two characters make an entry: a bad one at offset 5 belongs to entry 2, read from offsets 4
  // and 5, and is reported as character 6.
  const std::size_t entry = first / 2;
  const auto code = formatPaletteCode(parsePaletteEntry(palette[2 * entry], palette[2 * entry + 1]));
  std::string text = "warning: palette character " + std::to_string(first + 1) + " is '" +
                     characterText(palette, first) + "', not a hex digit; entry " + std::to_string(entry) +
                     " is read as " + std::string(code.data(), code.size());
  if (more > 0) {
    text += " (" + std::to_string(more) +
            (more > 1 ? " more characters are not hex digits)" : " more character is not a hex digit)");
  }
  return text;
}

std::optional<int> readCommandLine(const ProgramInfo& info, int argc, char** argv, CommandLine& line) {
  if (const auto status = answerInformationFlag(info, argc, argv)) return status;
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  std::vector<std::string_view> arguments;
  const auto optionError = takeOptions(info, words, line, arguments);
  // Comes before the option mistake, so a help or version flag met ahead of a mistake is answered
  // and the mistake is not reported.
  if (!line.informationFlag.empty()) return answerInformation(info, line.informationFlag);
  if (optionError) {
    printError(info.program, optionError->line);
    if (!optionError->quiet) printUsage(info);
    return usageStatus;
  }
  std::string fromFile;
  if (const auto status = readPaletteArgument(info, arguments, fromFile)) return status;
  auto mistake = usageMistake(arguments, info.arguments);
  // Without this, a user who gave options alone would be told that no arguments were given at all.
  if (mistake && arguments.empty() && !line.options.empty()) mistake = "no arguments given after the options";
  if (mistake) {
    printError(info.program, *mistake);
    printUsage(info);
    return usageStatus;
  }
  // No mistake means the palette was present, so there are at least this many arguments and the
  // copy below stays in range.
  const std::size_t taken = info.arguments.size();
  line.arguments.assign(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(taken));
  // The line end is cut here so that the warning below and the tool get exactly the 32 characters
  // that usageMistake measured.
  line.arguments.back() = std::string(withoutLineEnd(line.arguments.back()));
  // A character that is not a hex digit does not stop the run; the user is told how its entry is
  // read and the tool goes on.
  if (const auto warning = paletteWarning(line.arguments.back())) printError(info.program, *warning);
  if (arguments.size() > taken) {
    const std::size_t extra = arguments.size() - taken;
    printError(info.program,
               extra == 1 ? "warning: the argument after the palette is ignored: " + quoted(arguments[taken])
                          : "warning: the " + std::to_string(extra) +
                                " arguments after the palette are ignored, from " + quoted(arguments[taken]) +
                                " on");
  }
  return std::nullopt;
}

}  // namespace kivex
