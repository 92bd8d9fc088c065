// kivexpal / kivexpalad: chooses the 16 palette codes under which kivex maps
// the given sprite sheets with the least total error, and proves how close
// to the best possible that palette is.

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "build_variant.h"
#include "bytes.h"
#include "choice_report.h"
#include "colour_histogram.h"
#include "console.h"
#include "failure.h"
#include "palette.h"
#include "palette_search.h"
#include "sheet_tool.h"

namespace {

constexpr std::string_view usageLines[] = {
    "kivexpal [--keep INDEX=CODE]... SHEET.png [SHEET.png]...",
    "",
    "where",
    "SHEET.png is a file with 8x8 pixel sprites; all sheets share the one palette.",
    "--keep INDEX=CODE fixes entry INDEX (0 to 15) to CODE (two hex digits).",
    "The palette is printed as a 32 chars string, ready for kivex.",
};
constexpr kivex::ArgumentHelp arguments[] = {
    {"--keep INDEX=CODE", "entry INDEX (0 to 15) is CODE (two hex digits); may be given for several entries"},
    {"SHEET.png", "a PNG sheet of 8x8 sprites; several sheets share the one palette"},
};
constexpr kivex::ProgramInfo tool{
    kivex::programName, kivex::programVersion, kivex::buildVariant, usageLines, arguments, "kivexpal"};

int badOption(const std::string& message) {
  kivex::printError(kivex::programName, message);
  return kivex::usageStatus;
}

struct PaletteRequest {
  std::array<int, 16> kept{};
  std::vector<std::string> sheets;
};

// The status to end with when the command line is bad, 0 when it is not.
int parseKeep(std::string_view value, std::array<int, 16>& kept) {
  const std::string shown = "--keep '" + kivex::quotePath(value) + "'";
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos)
    return badOption(shown + ": expected INDEX=CODE, for example --keep 0=00");
  const std::string_view index = value.substr(0, equals);
  const std::string_view code = value.substr(equals + 1);
  int entry = 0;
  bool indexOk = !index.empty() && index.size() <= 2;
  for (char c : index) {
    indexOk = indexOk && c >= '0' && c <= '9';
    entry = entry * 10 + (c - '0');
  }
  if (!indexOk || entry > 15) return badOption(shown + ": the index must be a number from 0 to 15");
  if (code.size() != 2 || kivex::hexDigitValue(code[0]) < 0 || kivex::hexDigitValue(code[1]) < 0)
    return badOption(shown + ": the code must be two hexadecimal digits, for example 00 or E3");
  auto& slot = kept[static_cast<std::size_t>(entry)];
  if (slot != kivex::freeEntry)
    return badOption(shown + ": entry " + std::to_string(entry) + " is kept twice");
  slot = kivex::hexDigitValue(code[0]) * 16 + kivex::hexDigitValue(code[1]);
  return 0;
}

int parseCommandLine(int argc, char** argv, PaletteRequest& line) {
  line.kept.fill(kivex::freeEntry);
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--keep") {
      if (i + 1 == argc) return badOption("--keep needs INDEX=CODE, for example --keep 0=00");
      if (const int status = parseKeep(argv[++i], line.kept); status != 0) return status;
    } else if (word.size() > 1 && word[0] == '-') {
      return badOption("unknown option '" + kivex::quotePath(word) + "'");
    } else {
      line.sheets.emplace_back(word);
    }
  }
  return 0;
}

int choose(int argc, char** argv) {
  using namespace kivex;
  if (const auto status = answerInformationFlag(tool, argc, argv)) return *status;
  PaletteRequest line;
  if (const int status = parseCommandLine(argc, argv, line); status != 0) return status;
  if (line.sheets.empty()) {
    printError(programName, argc > 1 ? "no sprite sheet given after the options" : "no arguments given");
    printUsage(tool);
    return usageStatus;
  }

  const std::string outOfMemory = describeFailure({.code = FailureCode::OutOfMemory});
  ColourTally tally;
  for (const std::string& path : line.sheets) {
    const std::string readStep = sheetReadStep(path);
    setFailureStep(readStep, outOfMemory);
    if (const Failure failure = tallySheet(path, tally)) {
      printError(programName, readStep + ": " + describeFailure(failure));
      return failureStatus;
    }
  }
  if (tally.pixels == 0) {
    printError(programName, noWholeCellLine(line.sheets));
    return failureStatus;
  }

  setFailureStep("cannot choose a palette", outOfMemory);
  PaletteProblem problem;
  problem.colours = talliedColours(tally);
  problem.variant = buildVariant;
  problem.kept = line.kept;
  const PaletteChoice choice = choosePalette(problem);

  const std::string text = formatPaletteString(choice.codes) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  bool anyKept = false;
  for (int code : line.kept) anyKept = anyKept || code != freeEntry;
  for (const std::string& reportLine :
       choiceReportLines(tally.pixels, line.sheets.size(), problem.colours.size(), choice, anyKept))
    printError(programName, reportLine);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return kivex::runTool(kivex::programName, choose, argc, argv); }
