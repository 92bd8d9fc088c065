// kivexview / kivexviewad: shows what kivex makes of a sprite sheet, as a
// preview picture and a report of every colour decision.

#include <cerrno>
#include <cstring>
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

int review(int argc, char** argv) {
  using namespace kivex;
  SheetStart start;
  if (!startSheetTool(tool, argc, argv, start)) return usageStatus;

  // The sheet is reviewed row of cells by row of cells as it is read, and
  // the preview written as the review makes it: each pixel the palette index
  // the converter writes, shown in its entry's expanded colour. The preview
  // replaces its file only once the sheet is read whole, so the same path
  // may be both.
  SheetReview review;
  PreviewFile preview;
  preview.path = start.outputPath;
  preview.colours = &start.palette;
  const Failure reviewFailure =
      reviewSheetFile(start.sheetPath, start.palette, review, previewFileSink(preview));
  if (reviewFailure) return reportFailure(tool, start, reviewFailure);
  setFailureStep(start.checkStep, describeFailure({.code = FailureCode::OutOfMemory}));
  for (const std::string& line : reportLines(review, start.palette)) printLine(line);
  if (!preview.started)
    return reportFailure(tool, start, {.code = FailureCode::NoWholeCell, .stage = FailureStage::Write});

  setFailureStep(start.writeStep, std::strerror(ENOMEM));
  if (const Failure failure = finishIndexedPng(preview.writer))
    return reportFailure(tool, start, atStage(failure, FailureStage::Write));

  printLine("DONE!");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, review, argc, argv); }
