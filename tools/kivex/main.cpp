// kivex / kivexad: converts a PNG sheet of 8x8 cells into a sprite listing,
// each pixel mapped to the nearest of the 16 palette colours.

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
#include "png_read.h"
#include "sprite_listing.h"

namespace {

constexpr int usageStatus = 2;
constexpr int failureStatus = 1;
// The reader's layout with the full header and one Colour per pixel.
constexpr kivex::ImageLayout sheetLayout = kivex::ImageLayout::Full;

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

  // The sheet is read whole before the listing is opened, so a bad sheet
  // leaves an existing listing untouched and the same path may be both.
  setFailureStep(readStep, describeFailure({.code = FailureCode::OutOfMemory}));
  const PngResult sheet = loadPng(sheetPath, sheetLayout);
  if (!sheet.image) {
    printError(programName, readStep + ": " + describeFailure(sheet.failure));
    return failureStatus;
  }

  const ImageInfo info = imageInfo(sheet.image.get());
  const std::int32_t columns = info.width / 8;
  const std::int32_t rows = info.height / 8;
  printLine("Converting " + std::to_string(static_cast<std::int64_t>(columns) * rows) + " sprites.");

  setFailureStep(writeStep, std::strerror(ENOMEM));
  OutputFile listing;
  Failure failure;
  if (!openOutput(listing, listingPath, failure) ||
      !writeSpriteListing(listing, sheet.image.get(), palette, columns, rows, failure) ||
      !commitOutput(listing, failure)) {
    printError(programName, writeStep + ": " + describeFailure(failure));
    return failureStatus;
  }

  printLine("DONE!");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, convert, argc, argv); }
