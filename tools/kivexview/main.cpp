// kivexview / kivexviewad: shows what kivex makes of a sprite sheet, as a
// preview picture and a report of every colour decision.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "build_variant.h"
#include "console.h"
#include "palette.h"
#include "preview_output.h"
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
constexpr kivex::ArgumentHelp arguments[] = {
    {"in.png", "the PNG sheet of 8x8 sprites to check, as kivex reads it"},
    {"preview.png", "the picture to write: each pixel in the colour of the index kivex writes"},
    {"palette",
     "the 16 palette codes as 32 hex digits, entry 0 first, or a palette file (.gpl .pal .hex .act .png)"},
};
constexpr kivex::OptionHelp options[] = {
    kivex::cellsOption,
    kivex::transparentOption,
    {.name = "--scale",
     .value = "N",
     .meaning = "draw every pixel of the preview as N by N pixels (1 to 16)",
     .example = "--scale 4"},
    {.name = "--grid", .value = "", .meaning = "draw a one-pixel line around every 8x8 cell of the preview"},
    {.name = "--compare",
     .value = "",
     .meaning = "put the sheet as read on the left of the preview, twice as wide"},
};
constexpr kivex::ProgramInfo tool{.program = kivex::programName,
                                  .version = kivex::programVersion,
                                  .variant = kivex::buildVariant,
                                  .usage = usageLines,
                                  .arguments = arguments,
                                  .manPage = "kivexview",
                                  .options = options};

// The look --scale, --grid, --compare and --transparent ask of the preview,
// or the status to exit with after a usage mistake.
std::optional<int> readLook(const kivex::SheetStart& start, kivex::PreviewLook& look) {
  using namespace kivex;
  look.transparent = start.transparent;
  look.grid = hasOption(start.line, "--grid");
  look.compare = hasOption(start.line, "--compare");
  if (const std::string* value = optionValue(start.line, "--scale")) {
    const std::optional<int> scale = wholeNumber(*value, 1, maxPreviewScale);
    if (!scale)
      return optionMistake(tool,
                           "--scale '" + quotePath(*value) + "': the scale must be a number from 1 to 16");
    look.scale = *scale;
  }
  return std::nullopt;
}

int review(int argc, char** argv) {
  using namespace kivex;
  SheetStart start;
  if (const auto status = startSheetTool(tool, argc, argv, start)) return *status;
  PreviewLook look;
  if (const auto status = readLook(start, look)) return *status;

  // The sheet is reviewed row of cells by row of cells as it is read, and
  // the preview written as the review makes it: each pixel the palette index
  // the converter writes, shown in its entry's expanded colour. The preview
  // replaces its file only once the sheet is read whole.
  SheetReview review;
  PreviewOutput output{.path = start.outputPath, .output = {}};
  PreviewFile preview;
  preview.writer.target = previewOutputTarget(output);
  preview.colours = &start.palette;
  preview.look = look;
  const Failure reviewFailure = reviewSheetFile(start.sheetPath, start.palette, review,
                                                previewFileSink(preview), start.block, start.transparent);
  if (reviewFailure) return reportFailure(tool, start, reviewFailure);
  setFailureStep(start.checkStep);
  for (const std::string& line : reportLines(review, start.palette)) printLine(line);
  if (const std::string line = previewLine(preview); !line.empty()) printLine(line);
  if (!preview.started && (start.block.across > 1 || start.block.down > 1)) {
    printError(tool.program, start.writeStep + ": the sheet has no whole " + wholeUnitName(start.block));
    return failureStatus;
  }
  if (!preview.started)
    return reportFailure(tool, start, {.code = FailureCode::NoWholeCell, .stage = FailureStage::Write});

  setFailureStep(start.writeStep);
  // The target may be standard output itself: the report comes before the preview.
  flushStandardOutput();
  if (const Failure failure = finishPreview(preview))
    return reportFailure(tool, start, atStage(failure, FailureStage::Write));

  printLine("DONE!");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, review, argc, argv); }
