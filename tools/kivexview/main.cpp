// kivexview / kivexviewad: shows what kivex makes of a sprite sheet, as a
// preview picture and a report of every colour decision.

#include <cerrno>
#include <cstring>
#include <string>

#include "build_variant.h"
#include "console.h"
#include "image.h"
#include "palette.h"
#include "png_write.h"
#include "sheet_review.h"

namespace {

constexpr int usageStatus = 2;
constexpr int failureStatus = 1;

void printUsage() {
  using namespace kivex;
  if (buildVariant == ExpansionVariant::Adjusted) printLine("** Adjusted version **");
  printLine("kivexview in.png preview.png palette");
  printLine("");
  printLine("where");
  printLine("in.png is the file with the 8x8 pixel sprites.");
  printLine("preview.png is the picture of the sprites as kivex converts them.");
  printLine("palette is a 32 chars string with the 16 palette definitions, in hex.");
}

int reportFailure(const std::string& step, const std::string& reason) {
  kivex::printError(kivex::programName, step + ": " + reason);
  return failureStatus;
}

int review(int argc, char** argv) {
  using namespace kivex;
  const std::string sheetPath = argc > 1 ? argv[1] : "";
  const std::string previewPath = argc > 2 ? argv[2] : "";
  // Counted in bytes, as kivex counts it.
  const std::string paletteText = argc > 3 ? argv[3] : "";

  if (paletteText.size() != paletteStringLength) {
    printUsage();
    return usageStatus;
  }

  const Palette palette = buildPalette(paletteText, buildVariant);
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);

  const std::string outOfMemory = describeFailure({.code = FailureCode::OutOfMemory});
  const std::string readStep = "cannot read sprite sheet '" + quotePath(sheetPath) + "'";
  const std::string checkStep = "cannot check sprite sheet '" + quotePath(sheetPath) + "'";
  const std::string writeStep = "cannot write '" + quotePath(previewPath) + "'";

  // The sheet is reviewed row of cells by row of cells as it is read, and
  // read whole before the preview is written, so the same path may be both.
  setFailureStep(readStep, outOfMemory);
  SheetReview review;
  SheetPreview preview;
  bool reviewOutOfMemory = false;
  const Failure readFailure = reviewSheetFile(sheetPath, palette, review, preview, reviewOutOfMemory);
  if (reviewOutOfMemory) return reportFailure(checkStep, outOfMemory);
  if (readFailure) return reportFailure(readStep, describeFailure(readFailure));
  setFailureStep(checkStep, outOfMemory);
  for (const std::string& line : reportLines(review, palette)) printLine(line);
  if (!preview.indices) return reportFailure(writeStep, "the sheet has no whole 8x8 cell");

  // Each pixel is the palette index the converter writes, shown in its
  // entry's expanded colour.
  setFailureStep(writeStep, std::strerror(ENOMEM));
  const IndexedImage picture{preview.indices.get(), preview.width, preview.height, preview.width / 2};
  Failure failure;
  if (saveIndexedPng(previewPath, picture, palette, &failure) != 0)
    return reportFailure(writeStep, describeFailure(failure));

  printLine("DONE!");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, review, argc, argv); }
