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

// One option as its table and the help text give it. Options come before the
// positional arguments, as `--name value` or `--name=value`, and `--` ends
// them.
struct OptionHelp {
  std::string_view name;          // "--transparent"
  std::string_view value;         // "INDEX"; empty for a switch such as "--grid"
  std::string_view meaning;       // one line
  std::string_view example = {};  // "--keep 0=00", shown when the value is missing
  bool repeatable = false;        // otherwise a second one is a usage mistake
  // A mistake about it is one line with no usage text after it: kivexpal's
  // --keep has always been reported so.
  bool quiet = false;
};

// What a tool tells the shared checks about itself.
struct ProgramInfo {
  std::string_view program;                  // the name its lines begin with
  std::string_view version;                  // the project's version
  ExpansionVariant variant;                  // the build's colour expansion
  std::span<const std::string_view> usage;   // the usage text's lines, without line ends
  std::span<const ArgumentHelp> arguments;   // in order; readCommandLine takes the last for the palette
  std::string_view manPage;                  // the page's name, without the section
  std::span<const OptionHelp> options = {};  // the options it takes, in the help text's order
  // Options may also come between and after the positional arguments (a list
  // of sheets has no last place), as kivexpal has always taken them.
  bool optionsAmongArguments = false;
  // An unknown option is one line with no usage text after it (kivexpal).
  bool quietUnknownOptions = false;
};

// The usage text on standard output, after the Adjusted build's banner.
void printUsage(const ProgramInfo& info);

// For --help or -h as the first argument, prints the help text (printHelp);
// for --version, "PROGRAM VERSION".
// Gives 0 then, the status to exit with at once, and nothing for any other
// first argument (a file of such a name is reached as ./--help).
[[nodiscard]] std::optional<int> answerInformationFlag(const ProgramInfo& info, int argc, char** argv);

// Answers --help, -h or --version as answerInformationFlag does; gives 0.
int answerInformation(const ProgramInfo& info, std::string_view flag);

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

// One option as given: its name as the table has it, and its value (empty
// for a switch).
struct GivenOption {
  std::string_view name;
  std::string value;
};

// The arguments a tool takes, each as given, the palette (when it takes one)
// without its line end, and the options given, in their order.
struct CommandLine {
  std::vector<GivenOption> options;
  std::vector<std::string> arguments;
  // --help, -h or --version met among the options, which readCommandLine
  // then answers as it does the first argument.
  std::string_view informationFlag;
};

// The value of the last `name` given, or nullptr when it is not.
const std::string* optionValue(const CommandLine& line, std::string_view name);
bool hasOption(const CommandLine& line, std::string_view name);
// Every value of `name`, in the order given.
std::vector<std::string> optionValues(const CommandLine& line, std::string_view name);

// A usage mistake the tool finds in an option's value: "PROGRAM: MESSAGE" on
// standard error, then the usage text. Gives usageStatus.
[[nodiscard]] int optionMistake(const ProgramInfo& info, const std::string& message);

// `text` as a whole decimal number from `low` to `high`: digits only, no
// sign, no spaces. Nothing otherwise.
std::optional<int> wholeNumber(std::string_view text, int low, int high);

// The options at the front of `words` (all of them, wherever they are, when
// `info.optionsAmongArguments`) taken into `line.options`, and the rest, the
// positional arguments, into `positional`. Gives the mistake's line when an
// option is unknown, lacks its value, takes none but is given one, or is
// given twice; `quiet` then says whether the usage text stays unprinted.
struct OptionMistake {
  std::string line;
  bool quiet = false;
};
std::optional<OptionMistake> takeOptions(const ProgramInfo& info, std::span<const std::string_view> words,
                                         CommandLine& line, std::vector<std::string_view>& positional);

// The --help text of a tool: the usage text, its arguments, its options and
// where the manual page is.
void printHelp(const ProgramInfo& info);

// The whole look at a tool's command line: answers the information flags,
// takes the options, prints the usage mistake and the usage text (status
// usageStatus), and
// otherwise warns about a palette that is not all hex digits and about
// arguments past the last one taken, and fills `line`. Gives the status to
// exit with at once, or nothing to go on.
[[nodiscard]] std::optional<int> readCommandLine(const ProgramInfo& info, int argc, char** argv,
                                                 CommandLine& line);

}  // namespace kivex
