#include "sheet_tool.h"

#include "console.h"
#include "image.h"

namespace kivex {

void printUsage(const SheetTool& tool) {
  if (tool.variant == ExpansionVariant::Adjusted) printLine("** Adjusted version **");
  for (const std::string_view line : tool.usage) printLine(line);
}

bool startSheetTool(const SheetTool& tool, int argc, char** argv, SheetStart& start) {
  start.sheetPath = argc > 1 ? argv[1] : "";
  start.outputPath = argc > 2 ? argv[2] : "";
  // Counted in bytes: the palette is read pair by pair whatever the bytes are.
  const std::string paletteText = argc > 3 ? argv[3] : "";
  if (paletteText.size() != paletteStringLength) {
    printUsage(tool);
    return false;
  }
  start.palette = buildPalette(paletteText, tool.variant);
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  start.readStep = "cannot read sprite sheet '" + quotePath(start.sheetPath) + "'";
  start.checkStep = "cannot check sprite sheet '" + quotePath(start.sheetPath) + "'";
  start.writeStep = "cannot write '" + quotePath(start.outputPath) + "'";
  setFailureStep(start.readStep, describeFailure({.code = FailureCode::OutOfMemory}));
  return true;
}

int reportFailure(const SheetTool& tool, const SheetStart& start, const Failure& failure) {
  const std::string* step = &start.readStep;
  switch (failure.stage) {
    case FailureStage::Read:
      break;
    case FailureStage::Check:
      step = &start.checkStep;
      break;
    case FailureStage::Write:
      step = &start.writeStep;
      break;
  }
  printError(tool.program, *step + ": " + describeFailure(failure));
  return failureStatus;
}

}  // namespace kivex
