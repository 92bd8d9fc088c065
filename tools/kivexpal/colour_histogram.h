#pragma once

// Counts the distinct colours of the pixels the converter maps: every pixel
// of every whole 8x8 cell. The sheets are streamed row by row into a colour
// table, so memory is bounded whatever the image and its colours.

#include <cstdint>
#include <string>
#include <vector>

#include "cell_blocks.h"
#include "colour_table.h"
#include "failure.h"
#include "palette_search.h"

namespace kivex {

// With `leaveOutTransparent` the pixels below half alpha, which kivex's
// --transparent sends to one entry whatever their colour, are not counted
// but only summed in `transparentPixels`.
struct ColourTally {
  ColourTable table;
  std::uint64_t pixels = 0;  // counted so far, over every sheet
  bool leaveOutTransparent = false;
  std::uint64_t transparentPixels = 0;
};

// Adds the counted pixels of the sheet at `path`, those of its whole blocks
// of `block`'s size, to `tally`. Gives the
// reader's failure for a sheet that cannot be read, OutOfMemory when the
// tally cannot grow; the tally then holds an unknown part of that sheet.
[[nodiscard]] Failure tallySheet(const std::string& path, ColourTally& tally, CellBlock block = {});

// The distinct colours counted, ascending.
[[nodiscard]] std::vector<ColourCount> talliedColours(const ColourTally& tally);

// How many distinct colours were counted.
[[nodiscard]] std::uint64_t talliedColourCount(const ColourTally& tally);

// Up to this many distinct colours the search works on every one of them;
// past it, on the colours of boxes of 2, 4 or 8 values a channel, the
// narrowest boxes that leave at most this many (boxes of 8 always do). On a
// photograph of 106,000 colours and on noise of a million the palette was
// the full search's, in a third and a thirtieth of its time; on one of
// 37,552 it was one swap from it, which the swaps over every colour that
// follow up to provedColourLimit make.
inline constexpr std::uint64_t searchedColourLimit = 1u << 15;

// Up to this many the palette is finished by the full search's swaps over
// every colour one by one, and the bound proved over them as the full
// search proves it (a table of 32 MiB at most); past it, over the boxes,
// each at its nearest point to each code, which lies further below the total.
inline constexpr std::uint64_t provedColourLimit = 1u << 17;

// The colours the search is to work on, in `problem.colours`: the counted
// ones, or past `limit` of them one for each box that holds
// any, at their weighted mean, with the box's span of values in
// `problem.spans` so that the bound stays a proof for every colour, and up
// to provedColourLimit every colour in `problem.everyColour`.
void setSearchColours(const ColourTally& tally, PaletteProblem& problem,
                      std::uint64_t limit = searchedColourLimit);

// The converter's total distance over every counted colour under `palette`,
// the entry `transparent` taking none of them where it is one.
[[nodiscard]] std::uint64_t talliedError(const ColourTally& tally, const Palette& palette,
                                         int transparent = freeEntry);

}  // namespace kivex
