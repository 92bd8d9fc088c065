#pragma once

// Counts the distinct colours of the pixels the converter maps: every pixel
// of every whole 8x8 cell. The sheets are streamed row by row, so memory
// grows with the number of distinct colours, not with the image.

#include <cstdint>
#include <string>
#include <vector>

#include "cell_blocks.h"
#include "colour_table.h"
#include "failure.h"
#include "palette_search.h"

namespace kivex {

struct ColourTally {
  ColourTable table;
  std::uint64_t pixels = 0;  // counted so far, over every sheet
};

// Adds the counted pixels of the sheet at `path`, those of its whole blocks
// of `block`'s size, to `tally`. Gives the
// reader's failure for a sheet that cannot be read, OutOfMemory when the
// tally cannot grow; the tally then holds an unknown part of that sheet.
[[nodiscard]] Failure tallySheet(const std::string& path, ColourTally& tally, CellBlock block = {});

// The distinct colours counted, ascending.
[[nodiscard]] std::vector<ColourCount> talliedColours(const ColourTally& tally);

}  // namespace kivex
