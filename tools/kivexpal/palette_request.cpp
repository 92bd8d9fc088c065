/*
 * Turns kivexpal's command line into a filled request, or into the exit status to end with at
 * once. Options and sheet names are separated first, then the kept entries, the transparent entry
 * and the cell block are read, then the sheets are checked, and the files that --keep-file and
 * --output name are looked at last. The steps share the array of kept entries: it has to be marked
 * free before --keep fills it, and --keep-file relies on finding there what --keep took. The first
 * mistake met ends the reading, so a request is complete only when no status comes back.
 */
#include "palette_request.h"

#include <sys/stat.h>

#include <string_view>

#include "bytes.h"
#include "console.h"
#include "palette.h"
#include "palette_file.h"
#include "palette_files.h"
#include "palette_search.h"
#include "sheet_tool.h"

namespace kivex {
namespace {

// The colour of a kept entry given as #RRGGBB or RRGGBB, or nothing for any
// other text.
std::optional<Colour> keptColour(std::string_view text) {
  if (text.size() == 7 && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  // The top byte is set whatever the text says; the comparison and the printing further down use
  // the low 24 bits only.
  Colour colour = 0xFF000000u;
  for (std::size_t i = 0; i < 6; ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0) return std::nullopt;
    // The first digit lands in bits 20 to 23 and the sixth in bits 0 to 3, so 40E0C0 becomes
    // 0xFF40E0C0.
    colour |= static_cast<Colour>(digit) << (20 - 4 * i);
  }
  return colour;
}

std::string colourHex(Colour colour) {
  std::string text = "#";
  for (int shift = 20; shift >= 0; shift -= 4) text += upperHexDigits[(colour >> shift) & 15];
  return text;
}

// Which code a colour given to --keep took.
std::string keptColourLine(std::string_view value, int entry, Colour colour, PaletteCode code,
                           ExpansionVariant variant) {
  const auto digits = formatPaletteCode(code);
  const std::string codeText(digits.data(), digits.size());
  const Colour expansion = expandPaletteCode(code, variant);
  std::string line =
      "--keep '" + quotePath(value) + "': entry " + std::to_string(entry) + " keeps " + codeText;
  // The top byte is masked off, so that only the six digits decide whether the match is exact.
  if ((expansion & 0xFFFFFFu) == (colour & 0xFFFFFFu))
    return line + ", which is " + colourHex(colour) + " exactly";
  return line + ", the nearest code to " + colourHex(colour) + " (" + colourHex(expansion) + ", distance " +
         std::to_string(colourDistance(colour, expansion)) + ")";
}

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
  // The split is at the first '=', so in 3=E3=1 the code is "E3=1", which is refused below for its
  // length.
  const std::string_view index = value.substr(0, equals);
  const std::string_view code = value.substr(equals + 1);
  // The length is tested first, so an index padded to three characters, such as 007, is refused
  // whatever its value.
  const std::optional<int> entry = index.size() <= 2 ? wholeNumber(index, 0, 15) : std::nullopt;
  if (!entry) return keepMistake(tool, shown + ": the index must be a number from 0 to 15");
  const std::optional<Colour> colour = keptColour(code);
  // Text that starts with '#' was meant as a colour, so it gets the colour message; anything else
  // that fails is told about codes.
  if (!colour && !code.empty() && code.front() == '#')
    return keepMistake(tool,
                       shown + ": the colour must be # and six hexadecimal digits, for example #40E0C0");
  if (!colour && (code.size() != 2 || hexDigitValue(code[0]) < 0 || hexDigitValue(code[1]) < 0))
    return keepMistake(tool, shown + ": the code must be two hexadecimal digits, for example 00 or E3");
  // The index is known to be 0 to 15 here, so the access stays inside the array.
  int& slot = kept[static_cast<std::size_t>(*entry)];
  if (slot != freeEntry)
    return keepMistake(tool, shown + ": entry " + std::to_string(*entry) + " is kept twice");
  if (!colour) {
    // E3 gives 14 * 16 + 3 = 227.
    slot = hexDigitValue(code[0]) * 16 + hexDigitValue(code[1]);
    return 0;
  }
  const PaletteCode taken = nearestPaletteCode(*colour, tool.variant);
  slot = taken;
  // This line is information, not a mistake: the entry is already set and the result is still 0.
  printError(tool.program, keptColourLine(value, *entry, *colour, taken, tool.variant));
  return 0;
}

// Reads --keep-file into every entry; none may be kept by --keep as well.
std::optional<int> keepFile(const ProgramInfo& tool, const std::string& path, std::array<int, 16>& kept) {
  // One entry taken by --keep is enough to refuse the file, since the file would overwrite it.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] != freeEntry)
      return keepMistake(tool, "--keep-file '" + quotePath(path) +
                                   "' keeps every entry, and --keep keeps entry " + std::to_string(i) +
                                   " too");
  }
  PaletteCodes codes{};
  // The codes are read into a local palette, so a file that can't be read leaves the kept entries
  // as they were.
  if (const auto status = readPaletteFile(tool.program, tool.variant, path, codes)) return status;
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = codes[i];
  return std::nullopt;
}

// True when `output` names the regular file `sheet` names, by any path:
// writing the palette there would put it in place of the artwork.
bool isSameFile(const std::string& output, const std::string& sheet) {
  struct stat sheetInfo {};
  struct stat outputInfo {};
  // A sheet that is missing, or is a pipe or device, has no artwork to replace, so it never counts
  // as the same file.
  if (stat(sheet.c_str(), &sheetInfo) != 0 || !S_ISREG(sheetInfo.st_mode)) return false;
  if (stat(output.c_str(), &outputInfo) != 0) return false;
  // Device and inode together identify a file, and stat follows symbolic links, so links of either
  // kind are caught too.
  return sheetInfo.st_dev == outputInfo.st_dev && sheetInfo.st_ino == outputInfo.st_ino;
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
  // The name is looked up as given, line end included; a real file named with 32 hex digits is
  // still accepted as a sheet.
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
  // Tested before the mistake, so an information flag is answered even when another word on the
  // line is wrong.
  if (!request.line.informationFlag.empty()) return answerInformation(tool, request.line.informationFlag);
  if (mistake) {
    printError(tool.program, mistake->line);
    if (!mistake->quiet) printUsage(tool);
    return usageStatus;
  }
  // The array starts zeroed, and 0 is what the code 00 stores, so the entries must be marked free
  // before parseKeep tests them.
  request.kept.fill(freeEntry);
  for (const std::string& value : optionValues(request.line, "--keep")) {
    if (const int status = parseKeep(tool, value, request.kept); status != 0) return status;
  }
  if (const auto status = readTransparentEntry(tool, request.line, request.transparent)) return status;
  if (const auto status = readCellBlock(tool, request.line, request.block)) return status;
  // Copied into strings the request owns; until here the names are only views of argv.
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
  // Done after the sheet checks, so the palette file isn't opened for a command line that is
  // refused anyway.
  if (const std::string* path = optionValue(request.line, "--keep-file")) {
    if (const auto status = keepFile(tool, *path, request.kept)) return status;
  }
  if (const std::string* path = optionValue(request.line, "--output")) {
    request.outputPath = *path;
    for (const std::string& sheet : request.sheets) {
      if (isSameFile(*path, sheet)) {
        printError(tool.program, writeStep(*path) + ": it is the sprite sheet '" + quotePath(sheet) + "'");
        return failureStatus;
      }
    }
  }
  return std::nullopt;
}

}  // namespace kivex
