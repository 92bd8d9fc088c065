#pragma once

// The command-line conventions every tool shares: --help, -h and --version
// as the first argument, the usage text, and the look at the arguments that
// says which one is wrong before the usage text, or warns about a palette
// that will not read as the user meant.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "palette.h"

namespace kivex {

inline constexpr int usageStatus = 2;

// One argument as the help text names it.
struct ArgumentHelp {
  std::string_view name;     // as the usage text writes it, for example "in.png"
  std::string_view meaning;  // one line
};

// What a tool tells the shared checks about itself.
struct ProgramInfo {
  std::string_view program;                 // the name its lines begin with
  std::string_view version;                 // the project's version
  ExpansionVariant variant;                 // the build's colour expansion
  std::span<const std::string_view> usage;  // the usage text's lines, without line ends
  std::span<const ArgumentHelp> arguments;  // in order; readCommandLine takes the last for the palette
  std::string_view manPage;                 // the page's name, without the section
};

// The usage text on standard output, after the Adjusted build's banner.
void printUsage(const ProgramInfo& info);

// For --help or -h as the first argument, prints the usage text, a line per
// argument and where the manual page is; for --version, "PROGRAM VERSION".
// Gives 0 then, the status to exit with at once, and nothing for any other
// first argument (a file of such a name is reached as ./--help).
[[nodiscard]] std::optional<int> answerInformationFlag(const ProgramInfo& info, int argc, char** argv);

// `argument` without the CR and LF characters at its end: what a shell's
// "$(brasko)" keeps of the line brasko prints.
std::string_view withoutLineEnd(std::string_view argument);

// Why `arguments` (the command line after the program's name) cannot be run
// when the palette, the last of `names`, is not 32 bytes once its line end
// is removed: a missing argument, a palette given where a file name belongs,
// a '#' or "0x" before the digits, a space in it, or its length. Nothing
// when the palette's length is right.
std::optional<std::string> usageMistake(std::span<const std::string_view> arguments,
                                        std::span<const ArgumentHelp> names);

// For a palette of the right length: the first character that is not a hex
// digit, its place, the entry it makes and how many more there are, as one
// warning; nothing when every character is a hex digit.
std::optional<std::string> paletteWarning(std::string_view palette);

// The arguments a tool takes, each as given, the palette (when it takes one)
// without its line end.
struct CommandLine {
  std::vector<std::string> arguments;
};

// The whole look at a tool's command line: answers the information flags,
// prints the usage mistake and the usage text (status usageStatus), and
// otherwise warns about a palette that is not all hex digits and about
// arguments past the last one taken, and fills `line`. Gives the status to
// exit with at once, or nothing to go on.
[[nodiscard]] std::optional<int> readCommandLine(const ProgramInfo& info, int argc, char** argv,
                                                 CommandLine& line);

}  // namespace kivex
