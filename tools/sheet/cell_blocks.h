#pragma once

// The order a sheet's 8x8 cells are listed in: the sheet is cut into blocks
// of whole cells, left to right and top to bottom, and the cells of each
// block follow one another, left to right and top to bottom within it. A
// sprite larger than a cell is thereby a run of consecutive cells. Blocks of
// one cell are the plain row-by-row order. Every tool that lists, reviews or
// draws cells walks them through these functions, so their orders agree.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivex {

// A block's size in cells.
struct CellBlock {
  std::int32_t across = 1;
  std::int32_t down = 1;
};

// The largest side of a block, in pixels.
inline constexpr std::int32_t largestBlockSide = 256;

// "WxH", W and H pixels, each a multiple of the cell's side from one cell to
// largestBlockSide, in plain decimal; nothing for any other text.
std::optional<CellBlock> parseCellBlock(std::string_view text);

// The whole blocks of a sheet: what lies right of the last whole column of
// blocks or below the last whole row of them is a margin, never listed.
struct BlockGrid {
  CellBlock block;
  std::int32_t blocksAcross = 0;
  std::int32_t blocksDown = 0;
};

// The whole blocks of a sheet of `width` by `height` pixels; a negative size,
// as a missing image reports, has none.
BlockGrid blockGrid(std::int32_t width, std::int32_t height, CellBlock block);

// The cells across and down the whole blocks, and their number.
inline std::int32_t gridColumns(const BlockGrid& grid) { return grid.blocksAcross * grid.block.across; }
inline std::int32_t gridRows(const BlockGrid& grid) { return grid.blocksDown * grid.block.down; }
inline std::int64_t gridCells(const BlockGrid& grid) {
  return std::int64_t{gridColumns(grid)} * gridRows(grid);
}

// A cell's place on the sheet, in cells from the top left one.
struct CellPlace {
  std::int32_t column = 0;
  std::int32_t row = 0;
};

// Where the cell listed as number `n` (below gridCells) lies.
CellPlace cellPlace(const BlockGrid& grid, std::int64_t n);

// The number the cell at `place`, inside the whole blocks, is listed as.
std::int64_t cellNumber(const BlockGrid& grid, CellPlace place);

}  // namespace kivex
