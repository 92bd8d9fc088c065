// kivex / kivexad: converts a PNG sheet of 8x8 cells into a sprite listing,
// each pixel mapped to the nearest of the 16 palette colours.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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

int reportFailure(const std::string& step, const kivex::Failure& failure) {
  kivex::printError(kivex::programName, step + ": " + kivex::describeFailure(failure));
  return failureStatus;
}

// True for a regular file or a name that does not exist yet.
bool writableWhileReading(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

int convert(int argc, char** argv) {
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

  const std::string readStep = "cannot read sprite sheet '" + quotePath(sheetPath) + "'";
  const std::string writeStep = "cannot write '" + quotePath(listingPath) + "'";

  // A bad sheet leaves an existing listing untouched and the same path may be
  // both. A listing that is a regular file, or none yet, is written under a
  // name nobody sees while the sheet is decoded and replaced only once all
  // is well; anything else (a pipe, a device) is opened only after the sheet
  // has been read whole, so that it sees nothing of a bad one.
  setFailureStep(readStep, describeFailure({.code = FailureCode::OutOfMemory}));
  OutputFile listing;
  Failure failure;
  bool written = false;
  if (writableWhileReading(listingPath)) {
    const bool opened = openOutput(listing, listingPath, failure);
    const SheetConversion sheet = convertSheet(sheetPath, palette, opened ? &listing : nullptr);
    if (sheet.readFailure) return reportFailure(readStep, sheet.readFailure);
    printLine("Converting " + std::to_string(static_cast<std::int64_t>(sheet.columns) * sheet.rows) +
              " sprites.");
    setFailureStep(writeStep, std::strerror(ENOMEM));
    if (opened) failure = sheet.writeFailure;
    written = !failure && commitOutput(listing, failure);
  } else {
    SheetCells cells;
    const Failure readFailure = readSheetCells(sheetPath, palette, cells);
    if (readFailure) return reportFailure(readStep, readFailure);
    printLine("Converting " + std::to_string(static_cast<std::int64_t>(cells.columns) * cells.rows) +
              " sprites.");
    setFailureStep(writeStep, std::strerror(ENOMEM));
    written = openOutput(listing, listingPath, failure) && writeCellListing(listing, cells, failure) &&
              commitOutput(listing, failure);
  }
  if (!written) return reportFailure(writeStep, failure);

  printLine("DONE!");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, convert, argc, argv); }
