/*
 * Turns a tool's argv into checked arguments or an exit status. readCommandLine answers the
 * information flags first, lets usageMistake refuse a palette of the wrong length, then warns
 * about characters that are not hex digits and about surplus arguments, neither of which stops the
 * run. The palette is taken to be the last entry of info.arguments throughout. usageMistake and
 * paletteWarning only build text, which readCommandLine prints; answerInformationFlag can also be
 * called alone by a tool that ignores its other arguments.
 */
#include "command_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "bytes.h"
#include "console.h"

namespace kivex {
namespace {

constexpr std::array<std::string_view, 4> ordinals = {"first", "second", "third", "fourth"};

// Takes a zero-based index: 1 gives "second", and 4, past the table, gives "number 5".
std::string ordinal(std::size_t index) {
  return index < ordinals.size() ? std::string(ordinals[index]) : "number " + std::to_string(index + 1);
}

bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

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
  std::size_t end = at + 1;
  // The casts matter where char is signed, since bytes from 0x80 up would then be negative. At
  // most three continuation bytes are taken, so the bytes C3 A9 count as one character, and a lead
  // byte with no continuation after it has length 1.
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
  // size() counts bytes, which equals the number of characters only while each byte is ASCII; the
  // wording below depends on it.
  for (char c : palette) ascii = ascii && static_cast<std::uint8_t>(c) < 0x80;
  std::string text = "the palette has " + std::to_string(palette.size());
  text += ascii ? " characters" : " bytes (a character outside ASCII counts as several)";
  if (given.size() != palette.size()) text += " before its line end";
  return text;
}

std::string quoted(std::string_view argument) { return "'" + quotePath(argument) + "'"; }

}  // namespace

void printUsage(const ProgramInfo& info) {
  if (info.variant == ExpansionVariant::Adjusted) printLine("** Adjusted version **");
  for (const std::string_view line : info.usage) printLine(line);
}

std::optional<int> answerInformationFlag(const ProgramInfo& info, int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  // Only the first argument is examined, so a flag in a later place is treated as an ordinary
  // argument.
  const std::string_view flag = argv[1];
  if (flag == "--version") {
    // A line feed alone, so that "$(kivex --version)" holds no carriage return.
    std::string line(info.program);
    line += ' ';
    line += info.version;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
  }
  if (flag != "--help" && flag != "-h") return std::nullopt;
  printUsage(info);
  printLine("");
  // The longest name sets the column, which also keeps the unsigned subtraction below from
  // wrapping. With a longest name of 7, a name of 6 gets 3 spaces and the longest gets 2.
  std::size_t width = 0;
  for (const ArgumentHelp& argument : info.arguments) width = std::max(width, argument.name.size());
  if (!info.arguments.empty()) printLine("Arguments:");
  for (const ArgumentHelp& argument : info.arguments) {
    std::string line = "  " + std::string(argument.name);
    line.append(width - argument.name.size() + 2, ' ');
    line += argument.meaning;
    printLine(line);
  }
  printLine("Alone as the first argument, --help or -h prints this text and --version the version.");
  printLine("The manual page tells the rest: man " + std::string(info.manPage));
  return 0;
}

// Removes any run of trailing carriage returns and line feeds, so an argument made of nothing else
// becomes empty. The result views the same bytes as the argument and must not outlive them.
std::string_view withoutLineEnd(std::string_view argument) {
  while (!argument.empty() && (argument.back() == '\r' || argument.back() == '\n')) argument.remove_suffix(1);
  return argument;
}

std::optional<std::string> usageMistake(std::span<const std::string_view> arguments,
                                        std::span<const ArgumentHelp> names) {
  // names must not be empty, or this subtraction would wrap around.
  const std::size_t paletteAt = names.size() - 1;
  const bool paletteGiven = arguments.size() > paletteAt;
  const std::string_view given = paletteGiven ? arguments[paletteAt] : std::string_view();
  const std::string_view palette = withoutLineEnd(given);
  // Length alone decides here: 32 characters that are not hex digits pass and are left to
  // paletteWarning. Everything below only looks for the most helpful explanation, from specific
  // causes to the general one.
  if (palette.size() == paletteStringLength) return std::nullopt;

  // A palette where a file name belongs is the likeliest reason of all.
  for (std::size_t i = 0; i < paletteAt && i < arguments.size(); ++i) {
    // With the file name and the palette swapped, the file name is measured as the palette and
    // fails, and the real palette is found here at index 0.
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
      // With four names and one argument given, the list reads "b, c and d". The argument list is
      // not empty at this point, so back() below is valid.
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
  // Pieces are joined until they reach the full length. Two halves of 16 digits match with count
  // 1; eight groups of four match with count 7. A palette that is already too long skips the loop.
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
  // "0x" before 32 digits makes 34 characters and is explained here, but "#" before 31 digits has
  // the accepted length and never gets this far.
  for (const std::string_view prefix : {"#", "0x", "0X"}) {
    if (startsWith(palette, prefix))
      return length + " and starts with '" + std::string(prefix) + "'" + std::string(onlyDigits);
  }
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const char c = palette[i];
    // The line end is already stripped, so a carriage return or line feed found here has other
    // text after it.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      const char* what = c == ' '    ? "a space"
                         : c == '\t' ? "a tab"
                         : c == '\r' ? "a carriage return"
                                     : "a line feed";
      return length + ", with " + what + " at character " + std::to_string(i + 1) + std::string(onlyDigits);
    }
  }
  return length + "; it needs 32 hex digits";
}

// Expects whole two-character entries, since both characters of the first bad entry are read
// below; readCommandLine passes exactly paletteStringLength characters. In the scan, first ==
// palette.size() means that nothing has been found yet.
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
    // Steps over the whole UTF-8 sequence so that its continuation bytes are not counted as
    // further bad characters.
    i += characterLength(palette, i);
  }
  if (first == palette.size()) return std::nullopt;
  // Two characters make one entry: a bad character at index 5 is reported as character 6 of entry
  // 2, read from indexes 4 and 5. All before it are single-byte hex digits, so the byte index is
  // also the character position.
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

// An empty result means that the tool should go on with the filled line; a value is the exit
// status to return, and line is then left untouched.
std::optional<int> readCommandLine(const ProgramInfo& info, int argc, char** argv, CommandLine& line) {
  if (const auto status = answerInformationFlag(info, argc, argv)) return status;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  if (const auto mistake = usageMistake(arguments, info.arguments)) {
    printError(info.program, *mistake);
    printUsage(info);
    return usageStatus;
  }
  const std::size_t taken = info.arguments.size();
  // usageMistake found a full-length palette in the last expected place, so at least this many
  // arguments exist.
  line.arguments.assign(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(taken));
  // usageMistake measured a stripped view, while the copy still holds any line end, so it is
  // stripped again before paletteWarning and the tool use it.
  line.arguments.back() = std::string(withoutLineEnd(line.arguments.back()));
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
