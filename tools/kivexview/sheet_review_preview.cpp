// The review's preview written into its PNG, a file or memory, row of cells
// by row of cells: as the converter's indices, or enlarged, framed by a grid
// and set beside the sheet, one sheet line at a time.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>

#include "bytes.h"
#include "cells.h"
#include "quantise.h"
#include "sheet_review.h"

namespace kivex {
namespace {

constexpr std::uint8_t gridIndex = 16;

bool isPlain(const PreviewLook& look) {
  return look.scale == 1 && !look.grid && !look.compare && look.transparent < 0;
}

std::size_t rowBytesOf(const PreviewFile& file) {
  const auto width = static_cast<std::size_t>(file.size.width);
  if (file.look.compare) return 3 * width;
  if (file.look.grid) return width;
  return (width + 1) / 2;
}

// The picture's own pixels, whatever its form, one after another along a row.
struct RowPen {
  std::uint8_t* out;
  StreamedPixels form;
  std::size_t at = 0;  // pixels put so far

  void put(std::uint32_t value, std::int64_t count) {
    switch (form) {
      case StreamedPixels::Index4:
        // Pixels go in pairs, the left one in the high half of its byte.
        for (std::int64_t k = 0; k < count; ++k, ++at) {
          if (at % 2 == 0)
            out[at / 2] = static_cast<std::uint8_t>(value << 4);
          else
            out[at / 2] = static_cast<std::uint8_t>(out[at / 2] | value);
        }
        break;
      case StreamedPixels::Index8:
        // Mostly a few bytes at a time, where a call to memset costs more than the loop.
        for (std::int64_t k = 0; k < count; ++k) out[at++] = static_cast<std::uint8_t>(value);
        break;
      case StreamedPixels::Rgb8:
        for (std::int64_t k = 0; k < count; ++k, ++at) {
          out[3 * at] = static_cast<std::uint8_t>(value >> 16);
          out[3 * at + 1] = static_cast<std::uint8_t>(value >> 8);
          out[3 * at + 2] = static_cast<std::uint8_t>(value);
        }
        break;
    }
  }
};

StreamedPixels formOf(const PreviewLook& look) {
  if (look.compare) return StreamedPixels::Rgb8;
  return look.grid ? StreamedPixels::Index8 : StreamedPixels::Index4;
}

std::uint32_t indexAt(const std::uint8_t* line, std::int64_t x) {
  const std::uint8_t pair = line[x / 2];
  return x % 2 == 0 ? pair >> 4 : pair & 15u;
}

// One half of a row: the cells of one sheet line, each pixel `scale` wide,
// a grid line before every cell and after the last.
template <typename ColourAt>
void drawHalf(RowPen& pen, const PreviewFile& file, std::int64_t columns, std::uint32_t gridValue,
              ColourAt colourAt) {
  const std::int64_t scale = file.look.scale;
  for (std::int64_t c = 0; c < columns; ++c) {
    if (file.look.grid) pen.put(gridValue, 1);
    for (std::int64_t x = cellSide * c; x < cellSide * (c + 1); ++x) pen.put(colourAt(x), scale);
  }
  if (file.look.grid) pen.put(gridValue, 1);
}

// The row of the picture for line `line` of the row of cells at hand.
void drawRow(PreviewFile& file, const std::uint8_t* indices, std::int64_t line, std::int64_t columns) {
  RowPen pen{file.row.get(), formOf(file.look)};
  const Palette& colours = *file.colours;
  const std::int64_t y = std::int64_t{file.bandsDone} * cellSide + line;
  if (!file.look.compare) {
    drawHalf(pen, file, columns, gridIndex, [&](std::int64_t x) { return indexAt(indices, x); });
    return;
  }
  const std::uint8_t* sheet = file.sheet + line * file.sheetPitch;
  drawHalf(pen, file, columns, file.grid,
           [&](std::int64_t x) { return overBackground(loadLe32(sheet + 4 * x), checkerColour(x, y)); });
  drawHalf(pen, file, columns, file.grid, [&](std::int64_t x) {
    const std::uint32_t index = indexAt(indices, x);
    return static_cast<int>(index) == file.look.transparent ? checkerColour(x, y)
                                                            : colours[index] & 0xFFFFFFu;
  });
}

Failure keep(PreviewWriter& writer, Failure failure) {
  if (writer.target.drop != nullptr) writer.target.drop(writer.target.context);
  writer.encoder.state.reset();
  writer.encoder.failure = std::move(failure);
  return writer.encoder.failure;
}

// The target is opened first, so that a bad one is named before any other reason.
Failure startStreamedPng(PreviewWriter& writer, const StreamedPngForm& form) {
  ByteSink sink = writer.target.sink;
  if (writer.target.open != nullptr) {
    if (Failure failure = writer.target.open(writer.target.context, sink))
      return keep(writer, std::move(failure));
  }
  if (Failure failure = startStreamedPng(writer.encoder, sink, form)) return keep(writer, std::move(failure));
  return {};
}

// Rows as the encoder takes them; after a failure the target is dropped at
// once, since the caller reports it and nothing may be left by then.
Failure addIndexedRows(PreviewWriter& writer, const std::uint8_t* rows, std::int64_t pitch,
                       std::int32_t count) {
  Failure failure = addIndexedRows(writer.encoder, rows, pitch, count);
  if (failure && writer.target.drop != nullptr) writer.target.drop(writer.target.context);
  return failure;
}

Failure repeatLastRow(PreviewWriter& writer, std::int32_t count) {
  Failure failure = repeatLastRow(writer.encoder, count);
  if (failure && writer.target.drop != nullptr) writer.target.drop(writer.target.context);
  return failure;
}

Failure startFile(void* context, std::int32_t width, std::int32_t height) {
  auto& file = *static_cast<PreviewFile*>(context);
  file.started = true;
  // A failure of the file stays in the writer, and the review goes on
  // without it: the report comes first, and a sheet that cannot be read is
  // named before a preview that cannot be written.
  if (isPlain(file.look)) {
    StreamedPngForm form = indexedPngForm(width, height, *file.colours);
    form.deflate = StreamedDeflate::Quick;
    static_cast<void>(startStreamedPng(file.writer, form));
    return {};
  }
  const PreviewLook& look = file.look;
  file.size = previewSize(width / cellSide, height / cellSide, look);
  if (file.size.width > pngSideLimit || file.size.height > pngSideLimit) {
    return {.code = FailureCode::PictureTooLarge,
            .value = file.size.width,
            .expected = file.size.height,
            .stage = FailureStage::Write};
  }
  file.grid = gridColour(*file.colours, look.compare);
  file.rowBytes = rowBytesOf(file);
  file.row.reset(static_cast<std::uint8_t*>(std::malloc(file.rowBytes)));
  if (look.grid) file.gridRow.reset(static_cast<std::uint8_t*>(std::malloc(file.rowBytes)));
  if (!file.row || (look.grid && !file.gridRow))
    return {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(file.rowBytes)};

  std::array<Colour, 17> entries{};
  std::copy(file.colours->begin(), file.colours->end(), entries.begin());
  entries[gridIndex] = file.grid;
  // Only the entries up to the transparent one need an alpha in tRNS.
  std::array<std::uint8_t, 16> alpha{};
  alpha.fill(255);
  std::size_t alphas = 0;
  if (look.transparent >= 0) {
    alpha[static_cast<std::size_t>(look.transparent)] = 0;
    alphas = static_cast<std::size_t>(look.transparent) + 1;
  }
  StreamedPngForm form{.width = static_cast<std::int32_t>(file.size.width),
                       .height = static_cast<std::int32_t>(file.size.height),
                       .pixels = formOf(look),
                       .deflate = look.scale > 1 ? StreamedDeflate::Runs : StreamedDeflate::Quick};
  if (!look.compare) {
    form.palette = std::span<const Colour>(entries.data(), look.grid ? 17 : 16);
    form.alpha = std::span<const std::uint8_t>(alpha.data(), alphas);
  }
  static_cast<void>(startStreamedPng(file.writer, form));
  if (look.grid) {
    RowPen pen{file.gridRow.get(), form.pixels};
    pen.put(look.compare ? file.grid : gridIndex, file.size.width);
    static_cast<void>(addIndexedRows(file.writer, file.gridRow.get(), 0, 1));
  }
  return {};
}

void fileSheetLines(void* context, const std::uint8_t* pixels, std::int64_t pitch) {
  auto& file = *static_cast<PreviewFile*>(context);
  file.sheet = pixels;
  file.sheetPitch = pitch;
}

void fileLines(void* context, const std::uint8_t* lines, std::int64_t pitch) {
  auto& file = *static_cast<PreviewFile*>(context);
  if (isPlain(file.look)) {
    static_cast<void>(addIndexedRows(file.writer, lines, pitch, cellSide));
    return;
  }
  // Each sheet line is drawn once and its copies below it repeated.
  const std::int64_t columns = pitch * 2 / cellSide;
  for (std::int64_t line = 0; line < cellSide && !file.writer.encoder.failure; ++line) {
    drawRow(file, lines + line * pitch, line, columns);
    static_cast<void>(addIndexedRows(file.writer, file.row.get(), 0, 1));
    static_cast<void>(repeatLastRow(file.writer, file.look.scale - 1));
  }
  if (file.look.grid) static_cast<void>(addIndexedRows(file.writer, file.gridRow.get(), 0, 1));
  ++file.bandsDone;
}

}  // namespace

PreviewSize previewSize(std::int32_t columns, std::int32_t rows, const PreviewLook& look) {
  const std::int64_t frame = look.grid ? 1 : 0;
  const std::int64_t span = std::int64_t{cellSide} * look.scale + frame;
  const std::int64_t half = columns * span + frame;
  return {.width = look.compare ? 2 * half : half, .height = rows * span + frame};
}

Colour overBackground(Colour pixel, Colour under) {
  const std::uint32_t alpha = pixel >> 24;
  Colour result = 0;
  for (const int shift : {16, 8, 0}) {
    const std::uint32_t top = pixel >> shift & 0xFF;
    const std::uint32_t bottom = under >> shift & 0xFF;
    result |= (top * alpha + bottom * (255 - alpha) + 127) / 255 << shift;
  }
  return result;
}

Colour gridColour(const Palette& palette, bool compare) {
  constexpr Colour candidates[] = {0xFF00FF, 0x00FFFF, 0xFFFF00, 0x00FF00,
                                   0xFF0000, 0x0000FF, 0xFFFFFF, 0x000000};
  Colour best = candidates[0];
  int bestDistance = -1;
  for (const Colour candidate : candidates) {
    int nearest = 255;
    for (const Colour entry : palette) nearest = std::min(nearest, colourDistance(candidate, entry));
    if (compare) {
      for (const Colour checker : {checkerLight, checkerDark})
        nearest = std::min(nearest, colourDistance(candidate, checker));
    }
    if (nearest > bestDistance) {
      bestDistance = nearest;
      best = candidate;
    }
  }
  return best;
}

PreviewSink previewFileSink(PreviewFile& file) {
  PreviewSink sink{.context = &file, .start = startFile, .lines = fileLines};
  if (file.look.compare) sink.sheetLines = fileSheetLines;
  return sink;
}

Failure finishPreview(PreviewFile& file) {
  PreviewWriter& writer = file.writer;
  Failure failure = finishIndexedPng(writer.encoder);
  if (!failure && writer.target.commit != nullptr) failure = writer.target.commit(writer.target.context);
  return keep(writer, std::move(failure));
}

std::string previewLine(const PreviewFile& file) {
  const PreviewLook& look = file.look;
  if (look.scale == 1 && !look.grid && !look.compare) return {};
  std::string line =
      "Preview: " + std::to_string(file.size.width) + " x " + std::to_string(file.size.height) + " pixels";
  if (look.compare) line += ", the sheet as read on the left and the preview on the right";
  if (look.scale > 1) {
    const std::string side = std::to_string(look.scale);
    line += ", each pixel drawn as " + side + " x " + side;
  }
  if (look.grid) {
    line += ", a line of colour " + hexColour(file.grid) + " around every cell";
    if (!look.compare) line += " (entry 16 of the preview's palette)";
  }
  return line + ".";
}

}  // namespace kivex
