#pragma once

// The start every sheet tool shares: its command line read and checked, the
// palette built, the hidden screen opened, and a failure reported as one line.

#include <optional>
#include <string>
#include <string_view>

#include "cell_blocks.h"
#include "command_line.h"
#include "failure.h"
#include "palette.h"
#include "quantise.h"

namespace kivex {

// `SHEET OUTPUT PALETTE` as the tool is to use them.
struct SheetStart {
  std::string sheetPath;
  std::string outputPath;
  Palette palette{};
  std::string readStep;                  // "cannot read sprite sheet 'SHEET'", quoted for one line
  std::string checkStep;                 // "cannot check sprite sheet 'SHEET'"
  std::string writeStep;                 // "cannot write 'OUTPUT'"
  CommandLine line;                      // the options given, and the arguments as given
  CellBlock block;                       // what --cells asks for, single cells without it
  int transparent = noTransparentEntry;  // the entry --transparent names
};

// The option of the tools that map a sheet's pixels: the entry every pixel
// below half alpha becomes, and no visible pixel does.
inline constexpr OptionHelp transparentOption{
    .name = "--transparent",
    .value = "INDEX",
    .meaning = "every pixel below half alpha becomes entry INDEX (0 to 15), and no other pixel does",
    .example = "--transparent 0"};

// The entry `line`'s --transparent names, in `entry` (noTransparentEntry
// without one). For a value that is not a whole number from 0 to 15, gives
// usageStatus once optionMistake has named it.
[[nodiscard]] std::optional<int> readTransparentEntry(const ProgramInfo& tool, const CommandLine& line,
                                                      int& entry);

// --cells as the sheet tools take it, the one line of their --help.
inline constexpr OptionHelp cellsOption{
    .name = "--cells",
    .value = "WxH",
    .meaning = "blocks of W by H pixels (multiples of 8, up to 256), each block's cells in a run",
    .example = "--cells 16x16"};

// What is wrong with `value` as --cells's value, the mistake as the tools
// name it ("--cells '12x8': ..."), or nothing for a block it names.
std::optional<std::string> cellBlockMistake(std::string_view value);

// The same for `name` as --label's value.
std::optional<std::string> labelNameMistake(std::string_view name);

// The block `line`'s --cells names, single cells when it is not given. For
// a value it cannot take, gives usageStatus once optionMistake has named it.
[[nodiscard]] std::optional<int> readCellBlock(const ProgramInfo& tool, const CommandLine& line,
                                               CellBlock& block);

// "INPUT 'PATH'", quoted for one line, or "INPUT from standard input" for
// "-"; sheetName's INPUT is "sprite sheet".
std::string inputName(std::string_view input, std::string_view argument);
std::string sheetName(std::string_view argument);

// What a sheet needs one of to have anything listed: "8x8 cell" for single
// cells, "16x16 block" for blocks of that size.
std::string wholeUnitName(CellBlock block);

// True when `path` reaches, through any links, a regular file that begins
// with the PNG signature: artwork, which no listing should replace.
bool holdsPngImage(const std::string& path);

// Reads `SHEET OUTPUT PALETTE` as readCommandLine does, a lone "-" standing
// for standard input and output (the console lines then go to standard
// error), and --cells and --transparent where the tool takes them;
// refuses an output that is the sheet itself (the same regular file, by any
// name), builds the
// palette with the tool's expansion, opens the hidden screen and names the
// read step for a failure that escapes as an exception. Gives the status to
// exit with at once (0 for an information flag, usageStatus after the usage
// text, failureStatus after the refusal's line), or nothing to go on.
// `input` names what the first argument is in the steps' lines: a tool
// that reads a listing says so.
[[nodiscard]] std::optional<int> startSheetTool(const ProgramInfo& tool, int argc, char** argv,
                                                SheetStart& start, std::string_view input = "sprite sheet");

// "PROGRAM: STEP: REASON" on standard error, the step the one of the
// failure's stage; gives failureStatus.
int reportFailure(const ProgramInfo& tool, const SheetStart& start, const Failure& failure);

}  // namespace kivex
