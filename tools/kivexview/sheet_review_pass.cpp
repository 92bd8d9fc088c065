// The review pass: one walk over the whole cells in listing order, from a
// decoded image or from the rows as the reader streams them.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bytes.h"
#include "cells.h"
#include "colour_table.h"
#include "png_read.h"
#include "quantise.h"
#include "sheet_review.h"

namespace kivex {
namespace {

constexpr Colour opaque = 0xFF000000u;

bool onPalette(std::uint32_t rgb, const Palette& palette) {
  return std::any_of(palette.begin(), palette.end(),
                     [rgb](Colour entry) { return (entry & rgbMask) == rgb; });
}

bool reportedFirst(const ColourUse& a, const ColourUse& b) {
  if (a.pixels != b.pixels) return a.pixels > b.pixels;
  return a.firstOrder < b.firstOrder;
}

// Keeps the first reportedColours of `list` in report order and sums up the rest.
void keepReported(std::vector<ColourUse>& list, std::int64_t& moreColours, std::int64_t& morePixels) {
  const std::size_t kept = std::min(list.size(), reportedColours);
  std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kept), list.end(),
                    reportedFirst);
  for (std::size_t i = kept; i < list.size(); ++i) morePixels += list[i].pixels;
  moreColours = static_cast<std::int64_t>(list.size() - kept);
  list.resize(kept);
}

// The review of the colours once the pass has counted them.
void summarise(const ColourTable& table, const Palette& palette, std::int32_t columns, SheetReview& review) {
  forEachColour(table, [&](const ColourSlot& slot) {
    const std::uint32_t rgb = slotColour(slot);
    ColourUse use;
    use.rgb = rgb;
    use.pixels = static_cast<std::int64_t>(slot.pixels);
    const std::uint32_t cell = slot.first / pixelsPerCell;
    const std::uint32_t within = slot.first % pixelsPerCell;
    const auto cellColumns = static_cast<std::uint32_t>(columns);
    use.firstX = static_cast<std::int32_t>(cell % cellColumns * cellSide + within % cellSide);
    use.firstY = static_cast<std::int32_t>(cell / cellColumns * cellSide + within / cellSide);
    use.firstOrder = slot.first;
    use.nearest = nearestEntries(opaque | rgb, palette);
    // Of equally near entries the converter writes the highest.
    use.entry = static_cast<std::uint8_t>(31 - __builtin_clz(use.nearest.entries));
    assert(use.entry == nearestColourIndex(opaque | rgb, palette));
    review.entryPixels[use.entry] += use.pixels;
    const bool exact = onPalette(rgb, palette);
    if (exact) review.exactPixels += use.pixels;
    review.totalDistance += use.pixels * use.nearest.distance;
    review.largestDistance = std::max(review.largestDistance, use.nearest.distance);
    if (!exact) review.offPalette.push_back(use);
    if (__builtin_popcount(use.nearest.entries) > 1) review.ties.push_back(use);
  });
  keepReported(review.offPalette, review.moreOffColours, review.moreOffPixels);
  keepReported(review.ties, review.moreTieColours, review.moreTiePixels);
}

// Between the cell rows of one pass. Cells are walked in listing order, so
// a colour's first pixel is the one that adds it to the table. Neighbouring
// pixels mostly share a colour: the table is asked only when the colour
// changes, and the run's length is added to its slot then.
//
// A sheet read as palette indices or grey samples is counted per value
// instead, in plain arrays, and the values are folded into the colour table
// at the end: values of one colour become one colour, first seen where the
// first of them was.
struct ReviewPass {
  const Palette* palette = nullptr;
  SheetReview* review = nullptr;
  PreviewSink sink;
  // One row of cells of the preview, handed to the sink once it is complete.
  OwnedBytes previewBand;
  std::int64_t previewPitch = 0;
  ColourTable table;
  Quantiser quantiser;
  ColourSlot* current = nullptr;
  std::uint32_t currentRgb = ~0u;
  std::uint32_t run = 0;
  std::uint32_t index = 0;
  std::array<std::int64_t, 16> translucent{};  // pixels not fully opaque, by the index they became
  std::uint32_t position = 0;

  bool byValue = false;
  std::array<Colour, 256> valueColour{};
  std::array<std::uint8_t, 256> valueEntry{};
  ValueTally values;
};

// False when memory runs out; a sheet with no whole cell needs none.
[[nodiscard]] bool startReview(ReviewPass& pass, std::int32_t width, std::int32_t height) {
  SheetReview& review = *pass.review;
  review = SheetReview{};
  review.columns = width / cellSide;
  review.rows = height / cellSide;
  review.marginPixels = static_cast<std::int64_t>(width) * height -
                        static_cast<std::int64_t>(review.columns) * review.rows * pixelsPerCell;
  if (review.columns == 0 || review.rows == 0) return true;
  // Half a byte a pixel; the sheet's own 4 bytes a pixel bound the size.
  pass.previewPitch = std::int64_t{review.columns} * cellSide / 2;
  pass.previewBand.reset(
      static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(pass.previewPitch * cellSide))));
  if (!pass.previewBand) return false;
  if (pass.sink.start != nullptr &&
      !pass.sink.start(pass.sink.context, review.columns * cellSide, review.rows * cellSide))
    return false;
  startQuantiser(pass.quantiser, *pass.palette);
  return startColourTable(pass.table);
}

std::uint8_t* previewLine(ReviewPass& pass, std::int64_t line, std::int64_t c) {
  return pass.previewBand.get() + line * pass.previewPitch + c * cellSide / 2;
}

void finishCellRow(ReviewPass& pass) {
  if (pass.sink.lines != nullptr)
    pass.sink.lines(pass.sink.context, pass.previewBand.get(), pass.previewPitch);
}

// The next row of cells from its eight pixel lines of 4 bytes a pixel,
// `pitch` bytes apart from `band`. False when memory runs out.
[[nodiscard]] bool reviewCellRow(ReviewPass& pass, const std::uint8_t* band, std::int64_t pitch) {
  for (std::int64_t c = 0; c < pass.review->columns; ++c) {
    for (std::int64_t line = 0; line < cellSide; ++line) {
      const std::uint8_t* in = band + line * pitch + c * cellSide * 4;
      std::uint8_t* out = previewLine(pass, line, c);
      // A cell's line is 8 indices, 4 bytes, stored once as a word.
      std::uint32_t packed = 0;
      // Most lines of sprite art continue the colour before them: such a
      // line is checked in one go, without a branch per pixel.
      std::uint32_t differs = 0;
      std::int64_t translucentLine = 0;
      for (std::int64_t x = 0; x < cellSide; ++x) {
        const std::uint32_t pixel = loadLe32(in + 4 * x);
        differs |= (pixel ^ pass.currentRgb) & rgbMask;
        translucentLine += pixel < opaque;
      }
      if (differs == 0 && pass.current != nullptr) {
        pass.run += cellSide;
        pass.position += cellSide;
        pass.translucent[pass.index] += translucentLine;
        storeLe32(out, pass.index * 0x11111111u);
        continue;
      }
      for (std::int64_t x = 0; x < cellSide; ++x, ++pass.position) {
        const std::uint32_t pixel = loadLe32(in + 4 * x);
        const std::uint32_t rgb = pixel & rgbMask;
        if (rgb != pass.currentRgb) {
          if (pass.current != nullptr) pass.current->pixels += pass.run;
          pass.current = findOrAddColour(pass.table, rgb, pass.position);
          if (pass.current == nullptr) return false;
          pass.currentRgb = rgb;
          pass.run = 0;
          pass.index = quantiseColour(pass.quantiser, rgb);
        }
        ++pass.run;
        pass.translucent[pass.index] += pixel < opaque;
        // Byte x / 2 of the line, the left pixel of a pair in its high half.
        packed |= pass.index << (x / 2 * 8 + (x % 2 == 0 ? 4 : 0));
      }
      storeLe32(out, packed);
    }
  }
  finishCellRow(pass);
  return true;
}

void startValues(ReviewPass& pass, const std::uint8_t (*pixels)[4]) {
  pass.byValue = true;
  for (std::size_t v = 0; v < 256; ++v) {
    pass.valueColour[v] = loadLe32(pixels[v]);
    pass.values.rgb[v] = pass.valueColour[v] & rgbMask;
    pass.valueEntry[v] = nearestColourIndex(opaque | pass.values.rgb[v], *pass.palette);
  }
}

// The same for eight lines of one value a pixel.
void reviewValueCellRow(ReviewPass& pass, const std::uint8_t* band, std::int64_t pitch) {
  for (std::int64_t c = 0; c < pass.review->columns; ++c) {
    for (std::int64_t line = 0; line < cellSide; ++line) {
      const std::uint8_t* in = band + line * pitch + c * cellSide;
      std::uint8_t* out = previewLine(pass, line, c);
      std::uint64_t values = 0;
      std::memcpy(&values, in, sizeof values);
      if (values == (values & 0xFF) * 0x0101010101010101u) {
        const std::size_t v = in[0];
        if (pass.values.pixels[v] == 0) pass.values.first[v] = pass.position;
        pass.values.pixels[v] += cellSide;
        pass.position += cellSide;
        storeLe32(out, pass.valueEntry[v] * 0x11111111u);
        continue;
      }
      std::uint32_t packed = 0;
      for (std::int64_t x = 0; x < cellSide; ++x, ++pass.position) {
        const std::size_t v = in[x];
        // A value's first pixel is the one that finds its count still 0.
        if (pass.values.pixels[v]++ == 0) pass.values.first[v] = pass.position;
        packed |= std::uint32_t{pass.valueEntry[v]} << (x / 2 * 8 + (x % 2 == 0 ? 4 : 0));
      }
      storeLe32(out, packed);
    }
  }
  finishCellRow(pass);
}

// False when memory runs out.
[[nodiscard]] bool finishReview(ReviewPass& pass) {
  if (!pass.previewBand) return true;
  if (pass.current != nullptr) pass.current->pixels += pass.run;
  pass.run = 0;
  if (pass.byValue) {
    if (!foldValues(pass.table, pass.values)) return false;
    for (std::size_t v = 0; v < 256; ++v) {
      if (pass.valueColour[v] < opaque)
        pass.translucent[pass.valueEntry[v]] += static_cast<std::int64_t>(pass.values.pixels[v]);
    }
  }
  pass.review->translucentEntryPixels = pass.translucent;
  for (const std::int64_t count : pass.translucent) pass.review->translucentPixels += count;
  summarise(pass.table, *pass.palette, pass.review->columns, *pass.review);
  return true;
}

// The streamed read's sink: the eight pixel lines of one row of cells
// gathered, then reviewed together in listing order.
struct SheetReading {
  ReviewPass pass;
  OwnedBytes band;
  std::int64_t bandPitch = 0;
  bool outOfMemory = false;  // in the review rather than in the reader
};

bool startReading(void* context, std::int32_t width, std::int32_t height, Failure& failure) {
  auto& reading = *static_cast<SheetReading*>(context);
  // Room for a pixel of either form.
  reading.bandPitch = std::int64_t{width} * 4;
  bool started = startReview(reading.pass, width, height);
  if (started && reading.pass.previewBand) {
    reading.band.reset(
        static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(8 * reading.bandPitch))));
    started = reading.band != nullptr;
  }
  if (started) return true;
  reading.outOfMemory = true;
  failure = {.code = FailureCode::OutOfMemory};
  return false;
}

// Where pixel line `y` goes in the band, or null when it is not in a whole row of cells.
std::uint8_t* bandLine(SheetReading& reading, std::int32_t y) {
  if (!reading.band || reading.outOfMemory || y >= 8 * reading.pass.review->rows) return nullptr;
  return reading.band.get() + (y % 8) * reading.bandPitch;
}

void readLine(void* context, std::int32_t y, const std::uint8_t* pixels) {
  auto& reading = *static_cast<SheetReading*>(context);
  std::uint8_t* line = bandLine(reading, y);
  if (line == nullptr) return;
  std::memcpy(line, pixels, static_cast<std::size_t>(4 * reading.pass.review->columns * cellSide));
  if (y % 8 == 7 && !reviewCellRow(reading.pass, reading.band.get(), reading.bandPitch)) {
    reading.outOfMemory = true;
  }
}

void readColours(void* context, const std::uint8_t (*pixels)[4]) {
  startValues(static_cast<SheetReading*>(context)->pass, pixels);
}

void readValueLine(void* context, std::int32_t y, const std::uint8_t* values) {
  auto& reading = *static_cast<SheetReading*>(context);
  std::uint8_t* line = bandLine(reading, y);
  if (line == nullptr) return;
  std::memcpy(line, values, static_cast<std::size_t>(reading.pass.review->columns * cellSide));
  if (y % 8 == 7) reviewValueCellRow(reading.pass, reading.band.get(), reading.bandPitch);
}

}  // namespace

NearestEntries nearestEntries(Colour colour, const Palette& palette) {
  std::array<int, 16> distances{};
  for (std::size_t i = 0; i < palette.size(); ++i) distances[i] = colourDistance(colour, palette[i]);
  NearestEntries nearest;
  nearest.distance = *std::min_element(distances.begin(), distances.end());
  for (std::size_t i = 0; i < distances.size(); ++i)
    if (distances[i] == nearest.distance)
      nearest.entries = static_cast<std::uint16_t>(nearest.entries | 1u << i);
  return nearest;
}

bool reviewSheet(ImageBuffer sheet, const Palette& palette, SheetReview& review, const PreviewSink& preview) {
  const ImageInfo info = imageInfo(sheet);
  assert(info.ok && info.bytesPerPixel == 4);
  auto pass = std::make_unique<ReviewPass>();
  pass->palette = &palette;
  pass->review = &review;
  pass->sink = preview;
  if (!startReview(*pass, info.width, info.height)) return false;
  for (std::int64_t r = 0; r < review.rows; ++r) {
    if (!reviewCellRow(*pass, info.pixels + r * cellSide * info.pitch, info.pitch)) return false;
  }
  return finishReview(*pass);
}

Failure reviewSheetFile(const std::string& path, const Palette& palette, SheetReview& review,
                        const PreviewSink& preview) {
  auto reading = std::make_unique<SheetReading>();
  reading->pass.palette = &palette;
  reading->pass.review = &review;
  reading->pass.sink = preview;
  const PngRowSink sink{.context = reading.get(),
                        .start = startReading,
                        .row = readLine,
                        .colours = readColours,
                        .indexRow = readValueLine};
  const Failure failure = loadPngRows(path, sink);
  if (reading->outOfMemory || (!failure && !finishReview(reading->pass)))
    return {.code = FailureCode::OutOfMemory, .stage = FailureStage::Check};
  return failure;
}

}  // namespace kivex
