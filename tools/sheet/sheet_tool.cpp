/*
 * Takes a sheet tool from its command line to the point where conversion can begin, and words the
 * failures that come later. startSheetTool runs the option readers in turn and fills one
 * SheetStart with the block, the transparent entry, the paths, the palette and a message text for
 * each stage. It and the readers give an exit status when the run must end, or nothing to go on.
 * reportFailure later picks among the stored texts by the failure's stage, so it needs a
 * SheetStart that startSheetTool has filled.
 */
#include "sheet_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cells.h"
#include "console.h"
#include "image.h"
#include "listing_text.h"
#include "png_format.h"

namespace kivex {
namespace {

// True when `output` names the regular file `sheet` names, through a link
// or another hard link as much as by the same path: writing it would put
// the listing in place of the artwork. The same for a FIFO, which the run
// would wait on for ever, reading it and writing it both; stat opens
// neither, so the refusal comes before any open.
bool isTheSheet(const std::string& output, const std::string& sheet) {
  struct stat sheetInfo {};
  struct stat outputInfo {};
  if (stat(sheet.c_str(), &sheetInfo) != 0) return false;
  // Other kinds, such as a terminal or /dev/null, may stand on both sides: writing to them
  // replaces no artwork.
  if (!S_ISREG(sheetInfo.st_mode) && !S_ISFIFO(sheetInfo.st_mode)) return false;
  // An output that does not exist yet ends here, as it cannot be the sheet.
  if (stat(output.c_str(), &outputInfo) != 0) return false;
  // Inode numbers repeat between file systems, so the device must match too.
  return sheetInfo.st_dev == outputInfo.st_dev && sheetInfo.st_ino == outputInfo.st_ino;
}

}  // namespace

std::optional<int> readTransparentEntry(const ProgramInfo& tool, const CommandLine& line, int& entry) {
  // Set before anything can return, so without the option, or after a mistake, the entry is -1,
  // which the quantiser tests for as below 0.
  entry = noTransparentEntry;
  const std::string* value = optionValue(line, transparentOption.name);
  if (value == nullptr) return std::nullopt;
  const std::optional<int> index = wholeNumber(*value, 0, 15);
  if (!index) {
    return optionMistake(tool, std::string(transparentOption.name) + " '" + quotePath(*value) +
                                   "': the index must be a number from 0 to 15");
  }
  entry = *index;
  return std::nullopt;
}

std::optional<std::string> cellBlockMistake(std::string_view value) {
  if (parseCellBlock(value)) return std::nullopt;
  return "--cells '" + quotePath(value) + "': W and H must be multiples of 8 from 8 to 256, for example " +
         std::string(cellsOption.example);
}

std::optional<std::string> labelNameMistake(std::string_view name) {
  if (isLabelName(name)) return std::nullopt;
  // The 64 is written out by hand and must follow maxLabelNameSize, which isLabelName checks
  // against.
  return "--label '" + quotePath(name) +
         "': the name must be a letter or underscore, then letters, digits and underscores, at most 64 in "
         "all";
}

std::optional<int> readCellBlock(const ProgramInfo& tool, const CommandLine& line, CellBlock& block) {
  block = {};
  const std::string* value = optionValue(line, cellsOption.name);
  if (value == nullptr) return std::nullopt;
  if (const auto mistake = cellBlockMistake(*value)) return optionMistake(tool, *mistake);
  // cellBlockMistake has just parsed this same text with success, so the result holds a value.
  block = *parseCellBlock(*value);
  return std::nullopt;
}

std::string inputName(std::string_view input, std::string_view argument) {
  if (argument == standardStreamName) return std::string(input) + " from standard input";
  return std::string(input) + " '" + quotePath(argument) + "'";
}

std::string sheetName(std::string_view argument) { return inputName("sprite sheet", argument); }

// A block counts cells, so its sides are multiplied into pixels: 2 across and 3 down give "16x24
// block", 1 and 1 give "8x8 cell".
std::string wholeUnitName(CellBlock block) {
  const bool single = block.across == 1 && block.down == 1;
  return std::to_string(block.across * cellSide) + "x" + std::to_string(block.down * cellSide) +
         (single ? " cell" : " block");
}

bool holdsPngImage(const std::string& path) {
  // Opened without blocking, so that a FIFO in its place is not waited on;
  // only a regular file is looked into.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info {};
  std::uint8_t start[sizeof pngSignature] = {};
  bool png = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (png) {
    std::size_t got = 0;
    // One read may give fewer bytes than asked for, so it goes on until the signature's length is
    // reached; an interrupted call is tried again, while an error or the end of the file stops it.
    while (got < sizeof start) {
      const ssize_t n = ::read(fd, start + got, sizeof start - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // The count is tested first: a file of 5 bytes leaves the rest of the array zero and is no
    // PNG.
    png = got == sizeof start && std::memcmp(start, pngSignature, sizeof start) == 0;
  }
  ::close(fd);
  return png;
}

std::optional<int> startSheetTool(const ProgramInfo& tool, int argc, char** argv, SheetStart& start,
                                  std::string_view input) {
  CommandLine& line = start.line;
  if (const auto status = readCommandLine(tool, argc, argv, line)) return status;
  if (const auto status = readCellBlock(tool, line, start.block)) return status;
  if (const auto status = readTransparentEntry(tool, line, start.transparent)) return status;
  // The arguments are indexed unchecked here and below, so readCommandLine must have given a
  // status for a line with fewer than three.
  start.sheetPath = pathToRead(line.arguments[0]);
  start.outputPath = pathToWrite(line.arguments[1]);
  const std::string named = inputName(input, line.arguments[0]);
  start.readStep = "cannot read " + named;
  start.checkStep = "cannot check " + named;
  start.writeStep = writeStep(line.arguments[1]);
  // Standard output then carries the output file, byte for byte.
  if (line.arguments[1] == standardStreamName) moveConsoleLinesToStandardError();
  if (isTheSheet(start.outputPath, start.sheetPath)) {
    printError(tool.program, start.writeStep + ": it is the " + named);
    return failureStatus;
  }
  start.palette = buildPalette(line.arguments[2], tool.variant);
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  setFailureStep(start.readStep);
  return std::nullopt;
}

int reportFailure(const ProgramInfo& tool, const SheetStart& start, const Failure& failure) {
  const std::string* step = &start.readStep;
  switch (failure.stage) {
    case FailureStage::Read:
      break;
    case FailureStage::Check:
      step = &start.checkStep;
      break;
    case FailureStage::Write:
      step = &start.writeStep;
      outputFailureReported(start.outputPath, failure);
      break;
  }
  // The overload that takes the program's name and a step, not a call back into this one.
  return reportFailure(tool.program, *step, failure);
}

}  // namespace kivex
