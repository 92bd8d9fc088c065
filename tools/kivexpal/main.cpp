// kivexpal / kivexpalad: chooses the 16 palette codes under which kivex maps
// the given sprite sheets with the least total error, and proves how close
// to the best possible that palette is.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "build_variant.h"
#include "colour_histogram.h"
#include "console.h"
#include "failure.h"
#include "image.h"
#include "palette.h"
#include "palette_files.h"
#include "palette_report.h"
#include "palette_request.h"
#include "palette_search.h"
#include "sheet_tool.h"

namespace {

// Only --keep is spelled out here; the other options are described in `options` below.
constexpr std::string_view usageLines[] = {
    "kivexpal [--keep INDEX=CODE]... SHEET.png [SHEET.png]...",
    "",
    "where",
    "SHEET.png is a file with 8x8 pixel sprites; all sheets share the one palette.",
    "--keep INDEX=CODE fixes entry INDEX (0 to 15) to CODE (two hex digits).",
    "The palette is printed as a 32 chars string, ready for kivex.",
};
constexpr kivex::ArgumentHelp arguments[] = {
    {"SHEET.png", "a PNG sheet of 8x8 sprites; several sheets share the one palette"},
};
constexpr kivex::OptionHelp options[] = {
    {.name = "--keep",
     .value = "INDEX=CODE",
     .meaning = "entry INDEX (0 to 15) is CODE (two hex digits), or the code nearest to the colour #RRGGBB; "
                "may be given for several entries",
     .example = "--keep 0=00",
     .repeatable = true,
     .quiet = true},
    {.name = "--keep-file",
     .value = "FILE",
     .meaning =
         "every entry is kept from the palette file (.gpl .pal .hex .act, or a PNG's palette or swatches)"},
    {.name = "--output",
     .value = "FILE",
     .meaning = "writes the palette as well, as the file its name asks for (.gpl .pal .hex .act), else the "
                "swatch strip PNG"},
    kivex::cellsOption,
    kivex::transparentOption,
};
// Joins the three tables above; readPaletteRequest takes it to read the command line, and failures
// are reported under its program name.
constexpr kivex::ProgramInfo tool{.program = kivex::programName,
                                  .version = kivex::programVersion,
                                  .variant = kivex::buildVariant,
                                  .usage = usageLines,
                                  .arguments = arguments,
                                  .manPage = "kivexpal",
                                  .options = options,
                                  .optionsAmongArguments = true,
                                  .quietUnknownOptions = true};

// Runs the whole job in order: read the request, count every sheet into one tally, choose the
// codes, write the optional file, then print the palette and the report. Each stage needs the one
// before it, and a failure returns at once with its status, before any palette is printed.
int choose(int argc, char** argv) {
  using namespace kivex;
  PaletteRequest request;
  // A status here ends the run with that value; without one, `request` is filled and the work goes
  // on.
  if (const auto status = readPaletteRequest(tool, argc, argv, request)) return *status;

  ColourTally tally;
  // Set before the first sheet, since tallySheet consults it while counting; a negative
  // `transparent` means no entry is set aside.
  tally.leaveOutTransparent = request.transparent >= 0;
  std::vector<std::string> withoutCells;  // the sheets that added no pixel
  for (const std::string& path : request.sheets) {
    const std::string step = readSheetStep(path);
    // The step is set before the work it names, and the same text goes to reportFailure, so both
    // name the failure alike.
    setFailureStep(step);
    // Both counters are compared, so a sheet whose counted pixels are all transparent is not taken
    // for one without cells.
    const std::uint64_t before = tally.pixels + tally.transparentPixels;
    if (const Failure failure = tallySheet(pathToRead(path), tally, request.block))
      return reportFailure(tool.program, step, failure);
    if (tally.pixels + tally.transparentPixels == before) withoutCells.push_back(path);
  }
  // Sheets with nothing but transparent pixels pass this test, and a palette is still chosen for
  // them.
  if (tally.pixels == 0 && tally.transparentPixels == 0) {
    printError(programName, noWholeCellLine(request.sheets, request.block));
    return failureStatus;
  }
  // The palette is chosen for the other sheets; a sheet that gave it
  // nothing is more likely a slip than meant.
  for (const std::string& path : withoutCells)
    printError(programName, "warning: " + sheetName(path) + " has no whole " + wholeUnitName(request.block) +
                                "; none of its pixels count");

  setFailureStep("cannot choose a palette");
  PaletteProblem problem;
  setSearchColours(tally, problem);
  problem.variant = buildVariant;
  problem.kept = request.kept;
  problem.transparent = request.transparent;
  PaletteChoice choice = choosePalette(problem);
  // Spans are filled only when the distinct colours exceed searchedColourLimit, so they tell
  // whether the search ran on boxes; otherwise its own total stands.
  if (!problem.spans.empty()) {
    // The search's colours stood for boxes of colours: the total is the
    // converter's over every colour counted.
    Palette palette{};
    // talliedError measures against colours, not codes, so the chosen codes are expanded first,
    // under the same variant the search used.
    for (std::size_t i = 0; i < palette.size(); ++i)
      palette[i] = expandPaletteCode(choice.codes[i], buildVariant);
    choice.total = talliedError(tally, palette, request.transparent);
  }

  // Written before anything is printed, so a file that cannot be written leaves no palette string
  // on stdout.
  if (!request.outputPath.empty()) {
    const std::string step = writeStep(request.outputPath);
    setFailureStep(step);
    openScreen(640, 480, 32, 1, ScreenMode::Hidden);
    if (const Failure failure = writePaletteFile(request.outputPath, choice.codes, buildVariant))
      return reportFailure(tool.program, step, failure);
  }
  const std::string text = formatPaletteString(choice.codes) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  bool anyKept = false;
  // An entry that --keep or a palette file did not fix holds freeEntry; one fixed entry is enough
  // to change what the report is told.
  for (int code : request.kept) anyKept = anyKept || code != freeEntry;
  for (const std::string& line :
       paletteReport(tally.pixels, request.sheets.size(), talliedColourCount(tally), choice, anyKept))
    printError(programName, line);
  if (request.transparent >= 0) {
    const auto entry = static_cast<std::size_t>(request.transparent);
    // Each entry takes two digits of the string, so entry 3 starts at character 6.
    const std::string code = formatPaletteString(choice.codes).substr(2 * entry, 2);
    printError(programName, std::to_string(tally.transparentPixels) + " pixel" +
                                (tally.transparentPixels == 1 ? "" : "s") +
                                " below half alpha left out as transparent; entry " + std::to_string(entry) +
                                " is " + code + " and no visible pixel's.");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, choose, argc, argv); }
