#pragma once

// What a kivexpal command line asks for: the sheets and the entries kept.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cell_blocks.h"
#include "command_line.h"

namespace kivex {

struct PaletteRequest {
  std::array<int, 16> kept{};       // a code per entry, or freeEntry
  std::vector<std::string> sheets;  // as given; "-" is standard input
  CellBlock block;                  // what --cells asks for
  int transparent = -1;             // the entry --transparent names, or none
  std::string outputPath;           // --output's file; empty when none is to be written
  CommandLine line;                 // every option as given
};

// Reads kivexpal's command line: answers the information flags, takes the
// options wherever they are, and checks the kept entries (a colour given to
// --keep taken as its nearest code, with a line saying which, and every
// entry of --keep-file's palette), the block, the sheets (standard input at
// most once, and no palette among them) and that --output is no sheet. Gives the status
// to exit with at once, or nothing to go on.
[[nodiscard]] std::optional<int> readPaletteRequest(const ProgramInfo& tool, int argc, char** argv,
                                                    PaletteRequest& request);

}  // namespace kivex
