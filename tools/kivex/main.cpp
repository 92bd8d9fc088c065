// kivex / kivexad: converts a PNG sheet of 8x8 cells into a sprite listing,
// each pixel mapped to the nearest of the 16 palette colours.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "build_variant.h"
#include "console.h"
#include "failure.h"
#include "listing_text.h"
#include "output_file.h"
#include "sheet_tool.h"
#include "sprite_listing.h"

namespace {

constexpr std::string_view usageLines[] = {
    "kivex in.png out.h palette",
    "",
    "where",
    "in.png is the file with the 8x8 pixel sprites.",
    "out.h is the output file.",
    "palette is a 32 chars string with the 16 palette definitions, in hex.",
};
constexpr kivex::ArgumentHelp arguments[] = {
    {"in.png", "the PNG sheet of 8x8 sprites to read; any colour type, bit depth or interlace"},
    {"out.h", "the sprite listing to write, replaced whole once it is complete"},
    {"palette",
     "the 16 palette codes as 32 hex digits, entry 0 first, or a palette file (.gpl .pal .hex .act .png)"},
};
constexpr kivex::OptionHelp options[] = {
    {.name = "--label",
     .value = "NAME",
     .meaning = "label the sprites ._NAME_0, ._NAME_1, ... instead of ._sprite_0, ...",
     .example = "--label hero"},
    kivex::cellsOption,
    kivex::transparentOption,
};
constexpr kivex::ProgramInfo tool{.program = kivex::programName,
                                  .version = kivex::programVersion,
                                  .variant = kivex::buildVariant,
                                  .usage = usageLines,
                                  .arguments = arguments,
                                  .manPage = "kivex",
                                  .options = options};

// The name --label gives the labels, or nothing after the usage mistake.
std::optional<std::string_view> labelName(const kivex::CommandLine& line) {
  const std::string* name = kivex::optionValue(line, "--label");
  if (name == nullptr) return kivex::defaultLabelName;
  const std::optional<std::string> mistake = kivex::labelNameMistake(*name);
  if (!mistake) return *name;
  (void)kivex::optionMistake(tool, *mistake);
  return std::nullopt;
}

int convert(int argc, char** argv) {
  using namespace kivex;
  SheetStart start;
  if (const auto status = startSheetTool(tool, argc, argv, start)) return *status;
  const std::optional<std::string_view> label = labelName(start.line);
  if (!label) return usageStatus;
  // A listing is never a PNG: a PNG where the listing would go is artwork
  // named by a slip of the hand, such as a second sheet tab-completed.
  if (start.line.arguments[1] != standardStreamName && holdsPngImage(start.outputPath)) {
    printError(tool.program, start.writeStep + ": it holds a PNG image, which the listing would replace");
    return failureStatus;
  }

  // A bad sheet leaves the target as it was.
  // The listing is written as the sheet is decoded: to a file nobody sees
  // yet, which replaces a regular file only once all is well, or, for a
  // target that cannot be replaced (a pipe, a device, /dev/stdout), held
  // aside and written into it only then.
  //
  // The sheet is read even when the listing cannot be opened: a sheet that
  // cannot be read is the worse news, so its failure is the one reported,
  // and an open failure only when the sheet is sound.
  OutputFile listing;
  Failure failure = openOutput(listing, start.outputPath);
  const bool opened = !failure;
  SheetSize cells;
  const ListingForm form{.labelName = *label, .block = start.block, .transparent = start.transparent};
  const Failure sheet =
      convertSheet(start.sheetPath, start.palette, opened ? outputSink(listing) : ByteSink{}, cells,
                   listingThreadMinimum, form);
  if (sheet.stage == FailureStage::Read && sheet) return reportFailure(tool, start, sheet);
  const std::int64_t sprites = static_cast<std::int64_t>(cells.columns) * cells.rows;
  printLine("Converting " + std::to_string(sprites) + " sprites.");
  // The empty listing is still written, so builds that make one keep
  // working, but a sheet too small to hold a sprite is more likely a slip.
  if (sprites == 0)
    printError(tool.program, "warning: " + sheetName(start.line.arguments[0]) + " has no whole " +
                                 wholeUnitName(start.block) + "; the listing is empty");
  setFailureStep(start.writeStep);
  if (opened) failure = sheet;
  // The target may be standard output itself: the line comes before the listing.
  flushStandardOutput();
  if (!failure) failure = commitOutput(listing);
  if (failure) return reportFailure(tool, start, atStage(failure, FailureStage::Write));

  printLine("DONE!");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, convert, argc, argv); }
