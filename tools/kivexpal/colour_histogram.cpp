#include "colour_histogram.h"

#include <algorithm>
#include <array>

#include "cells.h"
#include "png_read.h"
#include "quantise.h"

namespace kivex {
namespace {

const Failure outOfMemory{.code = FailureCode::OutOfMemory};

// OutOfMemory when the table cannot grow.
Failure addPixels(ColourTally& tally, std::uint32_t rgb, std::uint64_t pixels) {
  if (!addColourPixels(tally.table, rgb, pixels, 0)) return outOfMemory;
  tally.pixels += pixels;
  return {};
}

// The streamed read's sink. Only the first `countedWidth` pixels of the
// first `countedHeight` rows lie in whole blocks.
struct SheetTally {
  ColourTally* tally = nullptr;
  CellBlock block;
  std::int32_t countedWidth = 0;
  std::int32_t countedHeight = 0;
  bool byValue = false;
  ValueTally values;
  std::array<bool, 256> valueHidden{};  // the values below half alpha, when those are left out
};

Failure startSheet(void* context, std::int32_t width, std::int32_t height) {
  auto& sheet = *static_cast<SheetTally*>(context);
  const BlockGrid grid = blockGrid(width, height, sheet.block);
  sheet.countedWidth = gridColumns(grid) * cellSide;
  sheet.countedHeight = gridRows(grid) * cellSide;
  if (sheet.countedHeight == 0) sheet.countedWidth = 0;
  return {};
}

// tallyRow for a tally that leaves the transparent pixels out. A run goes on
// over them: a colour's count does not ask where its pixels lie.
Failure tallyVisibleRow(SheetTally& sheet, const std::uint8_t* pixels) {
  std::uint32_t run = 0;
  std::uint64_t length = 0;
  for (std::int32_t x = 0; x < sheet.countedWidth; ++x) {
    const std::uint32_t pixel = loadLe32(pixels + 4 * x);
    if (isTransparent(pixel)) {
      ++sheet.tally->transparentPixels;
      continue;
    }
    const std::uint32_t rgb = pixel & rgbMask;
    if (rgb != run && length > 0) {
      if (Failure failure = addPixels(*sheet.tally, run, length)) return failure;
      length = 0;
    }
    run = rgb;
    ++length;
  }
  return length > 0 ? addPixels(*sheet.tally, run, length) : Failure{};
}

Failure tallyRow(void* context, std::int32_t y, const std::uint8_t* pixels) {
  auto& sheet = *static_cast<SheetTally*>(context);
  if (y >= sheet.countedHeight || sheet.countedWidth == 0) return {};
  if (sheet.tally->leaveOutTransparent) return tallyVisibleRow(sheet, pixels);
  // Neighbouring pixels mostly share a colour: the table is asked once a run.
  std::uint32_t run = loadLe32(pixels) & rgbMask;
  std::uint64_t length = 0;
  for (std::int32_t x = 0; x < sheet.countedWidth; ++x) {
    const std::uint32_t rgb = loadLe32(pixels + 4 * x) & rgbMask;
    if (rgb != run) {
      if (Failure failure = addPixels(*sheet.tally, run, length)) return failure;
      run = rgb;
      length = 0;
    }
    ++length;
  }
  return addPixels(*sheet.tally, run, length);
}

void takeColours(void* context, const std::uint8_t (*pixels)[4]) {
  auto& sheet = *static_cast<SheetTally*>(context);
  sheet.byValue = true;
  for (std::size_t v = 0; v < 256; ++v) {
    sheet.values.rgb[v] = loadLe32(pixels[v]) & rgbMask;
    sheet.valueHidden[v] = sheet.tally->leaveOutTransparent && isTransparent(loadLe32(pixels[v]));
  }
}

Failure tallyIndexRow(void* context, std::int32_t y, const std::uint8_t* values) {
  auto& sheet = *static_cast<SheetTally*>(context);
  if (y >= sheet.countedHeight) return {};
  for (std::int32_t x = 0; x < sheet.countedWidth; ++x) ++sheet.values.pixels[values[x]];
  return {};
}

}  // namespace

Failure tallySheet(const std::string& path, ColourTally& tally, CellBlock block) {
  if (!tally.table.hashed.slots && !startColourTable(tally.table)) return outOfMemory;
  SheetTally sheet;
  sheet.tally = &tally;
  sheet.block = block;
  const PngRowSink sink{&sheet, startSheet, tallyRow, takeColours, tallyIndexRow};
  // A tally that cannot grow stops the read, which gives that behind any of the sheet's own faults.
  if (Failure failure = loadPngRows(path, sink)) return failure;
  if (sheet.byValue) {
    for (std::size_t v = 0; v < 256; ++v) {
      if (!sheet.valueHidden[v]) continue;
      tally.transparentPixels += sheet.values.pixels[v];
      sheet.values.pixels[v] = 0;
    }
    if (!foldValues(tally.table, sheet.values)) return outOfMemory;
    for (const std::uint64_t pixels : sheet.values.pixels) tally.pixels += pixels;
  }
  if (!finishCounting(tally.table)) return outOfMemory;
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

namespace kivex {

std::uint64_t talliedColourCount(const ColourTally& tally) {
  std::uint64_t colours = 0;
  forEachColour(tally.table, [&colours](std::uint32_t, std::uint64_t, const ColourSlot*) { ++colours; });
  return colours;
}

namespace {

// One box of colours: their pixels, the pixel-weighted sums of each
// channel, and the least and greatest value of each channel among them.
struct ColourBin {
  std::uint64_t pixels = 0;
  std::array<std::uint64_t, 3> sums{};
  ColourSpan span{{255, 255, 255}, {0, 0, 0}};
};

std::array<std::uint8_t, 3> channelsOf(std::uint32_t rgb) {
  return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
          static_cast<std::uint8_t>(rgb)};
}

std::uint32_t binOf(std::uint32_t rgb, int shift) {
  const auto c = channelsOf(rgb);
  const int bits = 8 - shift;
  return static_cast<std::uint32_t>(c[0] >> shift) << (2 * bits) |
         static_cast<std::uint32_t>(c[1] >> shift) << bits | static_cast<std::uint32_t>(c[2] >> shift);
}

}  // namespace

void setSearchColours(const ColourTally& tally, PaletteProblem& problem, std::uint64_t limit) {
  problem.spans.clear();
  problem.everyColour.clear();
  const std::uint64_t colours = talliedColourCount(tally);
  if (colours <= limit) {
    problem.colours = talliedColours(tally);
    return;
  }
  if (colours <= provedColourLimit) problem.everyColour = talliedColours(tally);
  // The narrowest boxes that leave few enough: a bit per box of 2 values a
  // channel, folded to boxes of 4 while there are too many.
  int shift = 1;
  std::vector<bool> used(std::size_t{1} << 21, false);
  forEachColour(tally.table,
                [&used](std::uint32_t rgb, std::uint64_t, const ColourSlot*) { used[binOf(rgb, 1)] = true; });
  for (;;) {
    std::uint64_t count = 0;
    for (const bool bit : used) count += bit ? 1 : 0;
    if (count <= limit || shift == 3) break;
    std::vector<bool> folded(used.size() / 8, false);
    for (std::size_t b = 0; b < used.size(); ++b) {
      if (!used[b]) continue;
      const int bits = 8 - shift;
      const std::size_t mask = (std::size_t{1} << bits) - 1;
      const std::size_t r = b >> (2 * bits), g = b >> bits & mask, bl = b & mask;
      folded[(r >> 1) << (2 * (bits - 1)) | (g >> 1) << (bits - 1) | bl >> 1] = true;
    }
    used = std::move(folded);
    ++shift;
  }
  std::vector<std::int32_t> index(used.size(), -1);
  std::vector<ColourBin> bins;
  for (std::size_t b = 0; b < used.size(); ++b) {
    if (!used[b]) continue;
    index[b] = static_cast<std::int32_t>(bins.size());
    bins.emplace_back();
  }
  forEachColour(tally.table, [&](std::uint32_t rgb, std::uint64_t pixels, const ColourSlot*) {
    ColourBin& bin = bins[static_cast<std::size_t>(index[binOf(rgb, shift)])];
    const auto c = channelsOf(rgb);
    bin.pixels += pixels;
    for (std::size_t k = 0; k < 3; ++k) {
      bin.sums[k] += pixels * c[k];
      bin.span.least[k] = std::min(bin.span.least[k], c[k]);
      bin.span.most[k] = std::max(bin.span.most[k], c[k]);
    }
  });
  // In bin order the means ascend as colours, since the boxes do.
  problem.colours.clear();
  for (const ColourBin& bin : bins) {
    std::uint32_t rgb = 0;
    for (std::size_t k = 0; k < 3; ++k)
      rgb = rgb << 8 | static_cast<std::uint32_t>((2 * bin.sums[k] + bin.pixels) / (2 * bin.pixels));
    problem.colours.push_back({rgb, bin.pixels});
    problem.spans.push_back(bin.span);
  }
}

std::uint64_t talliedError(const ColourTally& tally, const Palette& palette, int transparent) {
  std::uint64_t total = 0;
  forEachColour(tally.table, [&](std::uint32_t rgb, std::uint64_t pixels, const ColourSlot*) {
    const Colour entry = palette[nearestVisibleIndex(rgb, palette, transparent)];
    total += pixels * static_cast<std::uint64_t>(colourDistance(rgb, entry));
  });
  return total;
}

}  // namespace kivex
