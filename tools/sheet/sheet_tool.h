#pragma once

// The start every sheet tool shares: its command line read and checked, the
// palette built, the hidden screen opened, and a failure reported as one line.

#include <optional>
#include <string>

#include "command_line.h"
#include "failure.h"
#include "palette.h"

namespace kivex {

// `SHEET OUTPUT PALETTE` as the tool is to use them.
struct SheetStart {
  std::string sheetPath;
  std::string outputPath;
  Palette palette{};
  std::string readStep;   // "cannot read sprite sheet 'SHEET'", quoted for one line
  std::string checkStep;  // "cannot check sprite sheet 'SHEET'"
  std::string writeStep;  // "cannot write 'OUTPUT'"
  CommandLine line;       // the options given, and the arguments as given
};

// Reads `SHEET OUTPUT PALETTE` as readCommandLine does, refuses an output
// that is the sheet itself (the same regular file, by any name), builds the
// palette with the tool's expansion, opens the hidden screen and names the
// read step for a failure that escapes as an exception. Gives the status to
// exit with at once (0 for an information flag, usageStatus after the usage
// text, failureStatus after the refusal's line), or nothing to go on.
[[nodiscard]] std::optional<int> startSheetTool(const ProgramInfo& tool, int argc, char** argv,
                                                SheetStart& start);

// "PROGRAM: STEP: REASON" on standard error, the step the one of the
// failure's stage; gives failureStatus.
int reportFailure(const ProgramInfo& tool, const SheetStart& start, const Failure& failure);

}  // namespace kivex
