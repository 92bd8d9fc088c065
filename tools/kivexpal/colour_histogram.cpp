#include "colour_histogram.h"

#include <algorithm>
#include <array>

#include "cells.h"
#include "png_read.h"

namespace kivex {
namespace {

// False when the table cannot grow.
[[nodiscard]] bool addPixels(ColourTally& tally, std::uint32_t rgb, std::uint64_t pixels) {
  if (!addColourPixels(tally.table, rgb, pixels, 0)) return false;
  tally.pixels += pixels;
  return true;
}

// The streamed read's sink. Only the first `countedWidth` pixels of the
// first `countedHeight` rows lie in whole blocks.
struct SheetTally {
  ColourTally* tally = nullptr;
  CellBlock block;
  std::int32_t countedWidth = 0;
  std::int32_t countedHeight = 0;
  bool outOfMemory = false;
  bool byValue = false;
  ValueTally values;
};

Failure startSheet(void* context, std::int32_t width, std::int32_t height) {
  auto& sheet = *static_cast<SheetTally*>(context);
  const BlockGrid grid = blockGrid(width, height, sheet.block);
  sheet.countedWidth = gridColumns(grid) * cellSide;
  sheet.countedHeight = gridRows(grid) * cellSide;
  if (sheet.countedHeight == 0) sheet.countedWidth = 0;
  return {};
}

void tallyRow(void* context, std::int32_t y, const std::uint8_t* pixels) {
  auto& sheet = *static_cast<SheetTally*>(context);
  if (y >= sheet.countedHeight || sheet.outOfMemory || sheet.countedWidth == 0) return;
  // Neighbouring pixels mostly share a colour: the table is asked once a run.
  std::uint32_t run = loadLe32(pixels) & rgbMask;
  std::uint64_t length = 0;
  for (std::int32_t x = 0; x < sheet.countedWidth; ++x) {
    const std::uint32_t rgb = loadLe32(pixels + 4 * x) & rgbMask;
    if (rgb != run) {
      if (!addPixels(*sheet.tally, run, length)) {
        sheet.outOfMemory = true;
        return;
      }
      run = rgb;
      length = 0;
    }
    ++length;
  }
  if (!addPixels(*sheet.tally, run, length)) sheet.outOfMemory = true;
}

void takeColours(void* context, const std::uint8_t (*pixels)[4]) {
  auto& sheet = *static_cast<SheetTally*>(context);
  sheet.byValue = true;
  for (std::size_t v = 0; v < 256; ++v) sheet.values.rgb[v] = loadLe32(pixels[v]) & rgbMask;
}

void tallyIndexRow(void* context, std::int32_t y, const std::uint8_t* values) {
  auto& sheet = *static_cast<SheetTally*>(context);
  if (y >= sheet.countedHeight) return;
  for (std::int32_t x = 0; x < sheet.countedWidth; ++x) ++sheet.values.pixels[values[x]];
}

}  // namespace

Failure tallySheet(const std::string& path, ColourTally& tally, CellBlock block) {
  if (!tally.table.hashed.slots && !startColourTable(tally.table)) return {.code = FailureCode::OutOfMemory};
  SheetTally sheet;
  sheet.tally = &tally;
  sheet.block = block;
  const PngRowSink sink{&sheet, startSheet, tallyRow, takeColours, tallyIndexRow};
  Failure failure = loadPngRows(path, sink);
  if (failure) return failure;
  if (sheet.outOfMemory) return {.code = FailureCode::OutOfMemory};
  if (sheet.byValue) {
    if (!foldValues(tally.table, sheet.values)) return {.code = FailureCode::OutOfMemory};
    for (const std::uint64_t pixels : sheet.values.pixels) tally.pixels += pixels;
  }
  if (!finishCounting(tally.table)) return {.code = FailureCode::OutOfMemory};
  return {};
}

std::vector<ColourCount> talliedColours(const ColourTally& tally) {
  std::vector<ColourCount> colours;
  forEachColour(tally.table, [&colours](std::uint32_t rgb, std::uint64_t pixels, const ColourSlot*) {
    colours.push_back({rgb, pixels});
  });
  std::sort(colours.begin(), colours.end(),
            [](const ColourCount& a, const ColourCount& b) { return a.rgb < b.rgb; });
  return colours;
}

}  // namespace kivex
