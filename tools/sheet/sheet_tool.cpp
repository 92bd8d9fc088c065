#include "sheet_tool.h"

#include <sys/stat.h>

#include "console.h"
#include "image.h"

namespace kivex {
namespace {

// True when `output` names the regular file `sheet` names, through a link
// or another hard link as much as by the same path: writing it would put
// the listing in place of the artwork. The same for a FIFO, which the run
// would wait on for ever, reading it and writing it both; stat opens
// neither, so the refusal comes before any open.
bool isTheSheet(const std::string& output, const std::string& sheet) {
  struct stat sheetInfo {};
  struct stat outputInfo {};
  if (stat(sheet.c_str(), &sheetInfo) != 0) return false;
  if (!S_ISREG(sheetInfo.st_mode) && !S_ISFIFO(sheetInfo.st_mode)) return false;
  if (stat(output.c_str(), &outputInfo) != 0) return false;
  return sheetInfo.st_dev == outputInfo.st_dev && sheetInfo.st_ino == outputInfo.st_ino;
}

}  // namespace

std::optional<int> startSheetTool(const ProgramInfo& tool, int argc, char** argv, SheetStart& start) {
  CommandLine& line = start.line;
  if (const auto status = readCommandLine(tool, argc, argv, line)) return status;
  start.sheetPath = line.arguments[0];
  start.outputPath = line.arguments[1];
  start.readStep = readSheetStep(start.sheetPath);
  start.checkStep = checkSheetStep(start.sheetPath);
  start.writeStep = writeStep(start.outputPath);
  if (isTheSheet(start.outputPath, start.sheetPath)) {
    printError(tool.program,
               start.writeStep + ": it is the sprite sheet '" + quotePath(start.sheetPath) + "'");
    return failureStatus;
  }
  start.palette = buildPalette(line.arguments[2], tool.variant);
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  setFailureStep(start.readStep);
  return std::nullopt;
}

int reportFailure(const ProgramInfo& tool, const SheetStart& start, const Failure& failure) {
  const std::string* step = &start.readStep;
  switch (failure.stage) {
    case FailureStage::Read:
      break;
    case FailureStage::Check:
      step = &start.checkStep;
      break;
    case FailureStage::Write:
      step = &start.writeStep;
      outputFailureReported(start.outputPath, failure);
      break;
  }
  return reportFailure(tool.program, *step, failure);
}

}  // namespace kivex
