#pragma once

// The start every sheet tool shares: its command line read and checked, the
// palette built, the hidden screen opened, and a failure reported as one line.

#include <span>
#include <string>
#include <string_view>

#include "failure.h"
#include "palette.h"

namespace kivex {

inline constexpr int usageStatus = 2;
inline constexpr int failureStatus = 1;

// What a tool tells the shared start about itself.
struct SheetTool {
  std::string_view program;                 // the name its lines begin with
  ExpansionVariant variant;                 // the build's colour expansion
  std::span<const std::string_view> usage;  // the usage text's lines, without line ends
};

// `SHEET OUTPUT PALETTE` as the tool is to use them.
struct SheetStart {
  std::string sheetPath;
  std::string outputPath;
  Palette palette{};
  std::string readStep;   // "cannot read sprite sheet 'SHEET'", quoted for one line
  std::string checkStep;  // "cannot check sprite sheet 'SHEET'"
  std::string writeStep;  // "cannot write 'OUTPUT'"
};

// The usage text on standard output, after the Adjusted build's banner.
void printUsage(const SheetTool& tool);

// Reads `SHEET OUTPUT PALETTE` from the command line, builds the palette with
// the tool's expansion, opens the hidden screen and names the read step for
// a failure that escapes as an exception. Gives false after printing the
// usage text when the palette is not 32 bytes long; the caller then exits
// with usageStatus.
[[nodiscard]] bool startSheetTool(const SheetTool& tool, int argc, char** argv, SheetStart& start);

// "PROGRAM: STEP: REASON" on standard error, the step the one of the
// failure's stage; gives failureStatus.
int reportFailure(const SheetTool& tool, const SheetStart& start, const Failure& failure);

}  // namespace kivex
