/*
 * Turns a cell's listing number into its place on the sheet and back by division and remainder
 * alone, with no table. A block size parsed from text goes with the image's size into a grid,
 * which both conversions then take. Within the whole blocks, each conversion undoes the other.
 */
#include "cell_blocks.h"

#include <algorithm>

#include "cells.h"

namespace kivex {
namespace {

// A side in pixels: digits only, no sign or leading zero, a multiple of the
// cell's side up to the largest block.
std::optional<std::int32_t> blockSide(std::string_view text) {
  // Three digits hold the largest side and keep the sum below from overflowing. Refusing a leading
  // 0 also refuses a side of 0, by which blockGrid would divide.
  if (text.empty() || text.size() > 3 || text[0] == '0') return std::nullopt;
  std::int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value % cellSide != 0 || value > largestBlockSide) return std::nullopt;
  return value / cellSide;
}

}  // namespace

std::optional<CellBlock> parseCellBlock(std::string_view text) {
  // A second 'x' lands in the height's text and fails there as a non-digit.
  const std::size_t times = text.find('x');
  if (times == std::string_view::npos) return std::nullopt;
  const auto across = blockSide(text.substr(0, times));
  const auto down = blockSide(text.substr(times + 1));
  if (!across || !down) return std::nullopt;
  return CellBlock{.across = *across, .down = *down};
}

BlockGrid blockGrid(std::int32_t width, std::int32_t height, CellBlock block) {
  BlockGrid grid{.block = block};
  grid.blocksAcross = std::max(width, 0) / (block.across * cellSide);
  grid.blocksDown = std::max(height, 0) / (block.down * cellSide);
  return grid;
}

CellPlace cellPlace(const BlockGrid& grid, std::int64_t n) {
  const std::int64_t perBlock = std::int64_t{grid.block.across} * grid.block.down;
  const std::int64_t blockNumber = n / perBlock;
  const std::int64_t within = n % perBlock;
  // With 2x2 blocks, three across, n = 13 is cell 1 of block 3: column 1, row 2. A grid with no
  // blocks across would divide by zero here.
  return {.column = static_cast<std::int32_t>(blockNumber % grid.blocksAcross * grid.block.across +
                                              within % grid.block.across),
          .row = static_cast<std::int32_t>(blockNumber / grid.blocksAcross * grid.block.down +
                                           within / grid.block.across)};
}

std::int64_t cellNumber(const BlockGrid& grid, CellPlace place) {
  const std::int64_t perBlock = std::int64_t{grid.block.across} * grid.block.down;
  // Column 1, row 2 of that grid gives block 3, then 3 * 4 + 0 + 1 = 13.
  const std::int64_t blockNumber =
      std::int64_t{place.row / grid.block.down} * grid.blocksAcross + place.column / grid.block.across;
  return blockNumber * perBlock + std::int64_t{place.row % grid.block.down} * grid.block.across +
         place.column % grid.block.across;
}

}  // namespace kivex
