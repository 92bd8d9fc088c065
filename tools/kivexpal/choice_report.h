#pragma once

// What kivexpal says about its choice and about sheets it cannot use, as
// text, so that every front end of the search words it the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "palette_search.h"

namespace kivex {

// The report's two lines, without the program's name or line ends: the
// pixels, sheets and colours counted with the mean and total distance, then
// how close to the best the choice is proven to be.
std::vector<std::string> choiceReportLines(std::uint64_t pixels, std::size_t sheets, std::size_t colours,
                                           const PaletteChoice& choice, bool anyKept);

// The step named when the sheet at `path` cannot be read.
std::string sheetReadStep(const std::string& path);

// The line for sheets that hold no whole 8x8 cell between them.
std::string noWholeCellLine(const std::vector<std::string>& sheets);

}  // namespace kivex
