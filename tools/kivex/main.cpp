// kivex / kivexad: converts a PNG sheet of 8x8 cells into a sprite listing,
// each pixel mapped to the nearest of the 16 palette colours.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "build_variant.h"
#include "console.h"
#include "failure.h"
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
constexpr kivex::SheetTool tool{kivex::programName, kivex::buildVariant, usageLines};

// True for a regular file or a name that does not exist yet.
bool writableWhileReading(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

int convert(int argc, char** argv) {
  using namespace kivex;
  SheetStart start;
  if (!startSheetTool(tool, argc, argv, start)) return usageStatus;

  // A bad sheet leaves an existing listing untouched and the same path may be
  // both. A listing that is a regular file, or none yet, is written under a
  // name nobody sees while the sheet is decoded and replaced only once all
  // is well; anything else (a pipe, a device) is opened only after the sheet
  // has been read whole, so that it sees nothing of a bad one.
  OutputFile listing;
  Failure failure;
  bool written = false;
  if (writableWhileReading(start.outputPath)) {
    const bool opened = openOutput(listing, start.outputPath, failure);
    SheetSize cells;
    const Failure sheet = convertSheet(start.sheetPath, start.palette, opened ? &listing : nullptr, cells);
    if (sheet.stage == FailureStage::Read && sheet) return reportFailure(tool, start, sheet);
    printLine("Converting " + std::to_string(static_cast<std::int64_t>(cells.columns) * cells.rows) +
              " sprites.");
    setFailureStep(start.writeStep, std::strerror(ENOMEM));
    if (opened) failure = sheet;
    written = !failure && commitOutput(listing, failure);
  } else {
    SheetCells cells;
    const Failure readFailure = readSheetCells(start.sheetPath, start.palette, cells);
    if (readFailure) return reportFailure(tool, start, readFailure);
    printLine("Converting " + std::to_string(static_cast<std::int64_t>(cells.columns) * cells.rows) +
              " sprites.");
    setFailureStep(start.writeStep, std::strerror(ENOMEM));
    written = openOutput(listing, start.outputPath, failure) && writeCellListing(listing, cells, failure) &&
              commitOutput(listing, failure);
  }
  if (!written) return reportFailure(tool, start, atStage(failure, FailureStage::Write));

  printLine("DONE!");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, convert, argc, argv); }
