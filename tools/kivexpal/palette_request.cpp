#include "palette_request.h"

#include <sys/stat.h>

#include <string_view>

#include "bytes.h"
#include "console.h"
#include "palette.h"
#include "palette_search.h"
#include "sheet_tool.h"

namespace kivex {
namespace {

// One line, no usage text after it: how kivexpal has always answered a
// kept entry it cannot take.
int keepMistake(const ProgramInfo& tool, const std::string& message) {
  printError(tool.program, message);
  return usageStatus;
}

// The status to end with when `value` cannot be kept, 0 when it is taken.
int parseKeep(const ProgramInfo& tool, std::string_view value, std::array<int, 16>& kept) {
  const std::string shown = "--keep '" + quotePath(value) + "'";
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos)
    return keepMistake(tool, shown + ": expected INDEX=CODE, for example --keep 0=00");
  const std::string_view index = value.substr(0, equals);
  const std::string_view code = value.substr(equals + 1);
  const std::optional<int> entry = index.size() <= 2 ? wholeNumber(index, 0, 15) : std::nullopt;
  if (!entry) return keepMistake(tool, shown + ": the index must be a number from 0 to 15");
  if (code.size() != 2 || hexDigitValue(code[0]) < 0 || hexDigitValue(code[1]) < 0)
    return keepMistake(tool, shown + ": the code must be two hexadecimal digits, for example 00 or E3");
  int& slot = kept[static_cast<std::size_t>(*entry)];
  if (slot != freeEntry)
    return keepMistake(tool, shown + ": entry " + std::to_string(*entry) + " is kept twice");
  slot = hexDigitValue(code[0]) * 16 + hexDigitValue(code[1]);
  return 0;
}

// A palette string where a sheet belongs, as a user who knows kivex's
// command line types it: 32 hex digits, once the line end is gone, naming no
// file.
bool isPaletteNotSheet(std::string_view argument) {
  const std::string_view text = withoutLineEnd(argument);
  if (text.size() != paletteStringLength) return false;
  for (const char c : text) {
    if (hexDigitValue(c) < 0) return false;
  }
  struct stat info {};
  return stat(std::string(argument).c_str(), &info) != 0;
}

// The usage mistake among the sheets, if any.
std::optional<std::string> sheetMistake(const std::vector<std::string>& sheets) {
  int fromInput = 0;
  for (const std::string& sheet : sheets) {
    if (isPaletteNotSheet(sheet))
      return "'" + quotePath(withoutLineEnd(sheet)) +
             "' looks like a palette, but kivexpal takes sprite sheets, not a palette: it prints the "
             "palette it chooses for them";
    fromInput += sheet == standardStreamName;
  }
  if (fromInput > 1) return std::string("standard input ('-') can be read as one sprite sheet only");
  return std::nullopt;
}

}  // namespace

std::optional<int> readPaletteRequest(const ProgramInfo& tool, int argc, char** argv,
                                      PaletteRequest& request) {
  if (const auto status = answerInformationFlag(tool, argc, argv)) return status;
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  std::vector<std::string_view> sheets;
  const auto mistake = takeOptions(tool, words, request.line, sheets);
  if (!request.line.informationFlag.empty()) return answerInformation(tool, request.line.informationFlag);
  if (mistake) {
    printError(tool.program, mistake->line);
    if (!mistake->quiet) printUsage(tool);
    return usageStatus;
  }
  request.kept.fill(freeEntry);
  for (const std::string& value : optionValues(request.line, "--keep")) {
    if (const int status = parseKeep(tool, value, request.kept); status != 0) return status;
  }
  if (const auto status = readCellBlock(tool, request.line, request.block)) return status;
  request.sheets.assign(sheets.begin(), sheets.end());
  if (request.sheets.empty()) {
    printError(tool.program, argc > 1 ? "no sprite sheet given after the options" : "no arguments given");
    printUsage(tool);
    return usageStatus;
  }
  if (const auto sheetLine = sheetMistake(request.sheets)) {
    printError(tool.program, *sheetLine);
    printUsage(tool);
    return usageStatus;
  }
  return std::nullopt;
}

}  // namespace kivex
