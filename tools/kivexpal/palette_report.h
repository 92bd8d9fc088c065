#pragma once

// The lines kivexpal writes on standard error about the palette it chose.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cell_blocks.h"
#include "palette_search.h"

namespace kivex {

// The pixels, sheets and colours tallied, the chosen palette's mean
// distance and total, and the bound no palette beats, as lines without the
// program's name.
std::vector<std::string> paletteReport(std::uint64_t pixels, std::size_t sheets, std::size_t colours,
                                       const PaletteChoice& choice, bool anyKept);

// Why no palette can be chosen when no sheet has a whole cell, or a whole
// block of `block`'s size.
std::string noWholeCellLine(const std::vector<std::string>& sheets, CellBlock block);

}  // namespace kivex
