// kivexview / kivexviewad: shows what kivex makes of a sprite sheet, as a
// preview picture and a report of every colour decision.

#include <cstdio>
#include <string>
#include <string_view>

#include "build_variant.h"
#include "console.h"
#include "palette.h"
#include "png_write.h"
#include "sheet_review.h"
#include "sheet_tool.h"

namespace {

constexpr std::string_view usageLines[] = {
    "kivexview in.png preview.png palette",
    "",
    "where",
    "in.png is the file with the 8x8 pixel sprites.",
    "preview.png is the picture of the sprites as kivex converts them.",
    "palette is a 32 chars string with the 16 palette definitions, in hex.",
};
constexpr kivex::SheetTool tool{kivex::programName, kivex::buildVariant, usageLines};

int reportFailure(const std::string& step, const std::string& reason) {
  return kivex::reportFailure(kivex::programName, step, reason);
}

int review(int argc, char** argv) {
  using namespace kivex;
  SheetStart start;
  if (!startSheetTool(tool, argc, argv, start)) return usageStatus;
  const std::string& sheetPath = start.sheetPath;
  const std::string& previewPath = start.outputPath;
  const Palette& palette = start.palette;
  const std::string& readStep = start.readStep;
  const std::string& writeStep = start.writeStep;
  const std::string outOfMemory = describeFailure({.code = FailureCode::OutOfMemory});
  const std::string checkStep = "cannot check sprite sheet '" + quotePath(sheetPath) + "'";

  // The sheet is reviewed row of cells by row of cells as it is read, and
  // read whole before the preview is written, so the same path may be both.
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
  setFailureStep(writeStep, outOfMemory);
  const IndexedImage picture{preview.indices.get(), preview.width, preview.height, preview.width / 2};
  Failure failure;
  // The target may be standard output itself: the report comes before the preview.
  std::fflush(stdout);
  if (saveIndexedPng(previewPath, picture, palette, &failure) != 0)
    return reportFailure(writeStep, describeFailure(failure));

  printLine("DONE!");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, review, argc, argv); }
