// kivex / kivexad: converts a PNG sheet of 8x8 cells into a sprite listing,
// each pixel mapped to the nearest of the 16 palette colours.

#include <cstdint>
#include <string>

#include "build_variant.h"
#include "console.h"
#include "failure.h"
#include "image.h"
#include "output_file.h"
#include "palette.h"
#include "sprite_listing.h"

namespace {

constexpr int usageStatus = 2;
constexpr int failureStatus = 1;

void printUsage() {
  using namespace kivex;
  if (buildVariant == ExpansionVariant::Adjusted) printLine("** Adjusted version **");
  printLine("kivex in.png out.h palette");
  printLine("");
  printLine("where");
  printLine("in.png is the file with the 8x8 pixel sprites.");
  printLine("out.h is the output file.");
  printLine("palette is a 32 chars string with the 16 palette definitions, in hex.");
}

int reportWriteFailure(const std::string& path, const kivex::Failure& failure) {
  kivex::printError(kivex::programName, "cannot write '" + path + "': " + kivex::describeFailure(failure));
  return failureStatus;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kivex;
  const std::string sheetPath = argc > 1 ? argv[1] : "";
  const std::string listingPath = argc > 2 ? argv[2] : "";
  // Counted in bytes: the palette is read pair by pair whatever the bytes are.
  const std::string paletteText = argc > 3 ? argv[3] : "";

  if (paletteText.size() != paletteStringLength) {
    printUsage();
    return usageStatus;
  }

  const Palette palette = buildPalette(paletteText, buildVariant);
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);

  // The sheet is read whole before the listing is opened, so a bad sheet
  // leaves an existing listing untouched and the same path may be both.
  SheetCells cells;
  const Failure readFailure = readSheetCells(sheetPath, palette, cells);
  if (readFailure) {
    printError(programName, "cannot read sprite sheet '" + sheetPath + "': " + describeFailure(readFailure));
    return failureStatus;
  }
  printLine("Converting " + std::to_string(static_cast<std::int64_t>(cells.columns) * cells.rows) +
            " sprites.");

  OutputFile listing;
  Failure failure;
  if (!openOutput(listing, listingPath, failure) || !writeCellListing(listing, cells, failure) ||
      !commitOutput(listing, failure)) {
    return reportWriteFailure(listingPath, failure);
  }

  printLine("DONE!");
  return 0;
}
