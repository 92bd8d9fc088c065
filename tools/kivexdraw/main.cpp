// kivexdraw / kivexdrawad: draws a sprite listing back into a PNG sheet of
// 8x8 cells, each pixel the palette entry the listing gives it: the inverse
// of kivex.

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "build_variant.h"
#include "command_line.h"
#include "console.h"
#include "failure.h"
#include "sheet_draw.h"
#include "sheet_tool.h"

namespace {

constexpr std::string_view usageLines[] = {
    "kivexdraw [--columns N] [--cells WxH] [--transparent INDEX] in.h out.png palette",
    "",
    "where",
    "in.h is the sprite listing, as kivex writes it.",
    "out.png is the PNG sheet to write.",
    "palette is a 32 chars string with the 16 palette definitions, in hex.",
};
constexpr kivex::ArgumentHelp arguments[] = {
    {"in.h", "the sprite listing to draw, as kivex writes it; - reads standard input"},
    {"out.png",
     "the 4-bit palette PNG to write, replaced whole once it is complete; - writes standard output"},
    {"palette",
     "the 16 palette codes as 32 hex digits, entry 0 first, or a palette file (.gpl .pal .hex .act .png)"},
};
constexpr kivex::OptionHelp options[] = {
    {"--columns", "N",
     "N blocks to a row (8x8 cells without --cells); 16 by default, fewer when there are fewer",
     "--columns 16"},
    kivex::cellsOption,
    {"--transparent", "INDEX", "entry INDEX (0-15) marked transparent, and drawn past the last sprite",
     "--transparent 0"},
};
constexpr kivex::ProgramInfo tool{kivex::programName,
                                  kivex::programVersion,
                                  kivex::buildVariant,
                                  usageLines,
                                  arguments,
                                  "kivexdraw",
                                  options};

constexpr int largestColumns = std::numeric_limits<std::int32_t>::max();

// The options' values, or the status of a usage mistake in one.
std::optional<int> readOptions(const kivex::CommandLine& line, kivex::DrawOptions& draw) {
  using namespace kivex;
  if (const std::string* columns = optionValue(line, "--columns")) {
    const auto value = wholeNumber(*columns, 1, largestColumns);
    if (!value)
      return optionMistake(tool, "--columns '" + quotePath(*columns) +
                                     "': the count must be a number from 1 to " +
                                     std::to_string(largestColumns));
    draw.columns = *value;
  }
  return std::nullopt;
}

int draw(int argc, char** argv) {
  using namespace kivex;
  SheetStart start;
  if (const auto status = startSheetTool(tool, argc, argv, start, "listing")) return *status;
  DrawOptions request;
  if (const auto status = readOptions(start.line, request)) return *status;

  request.block = start.block;
  request.transparent = start.transparent;
  // A wrong listing, or a target that cannot be written, leaves the target
  // as it was. Written to standard output, the sheet is all that goes there:
  // the console lines go to standard error.
  ListingDrawing drawing;
  if (const Failure drawn = drawListing(start.sheetPath, start.outputPath, start.palette, request, drawing))
    return reportFailure(tool, start, drawn);
  printLine("Drawing " + std::to_string(drawing.plan.sprites) + " sprites.");
  setFailureStep(start.writeStep);
  std::fflush(stdout);
  if (const Failure finished = finishDrawing(drawing)) return reportFailure(tool, start, finished);

  printLine("DONE!");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, draw, argc, argv); }
