// Where the review's preview goes: into memory whole, or into its PNG file
// row of cells by row of cells.

#include <cstdlib>
#include <cstring>

#include "sheet_review.h"

namespace kivex {
namespace {

bool startCollecting(void* context, std::int32_t width, std::int32_t height) {
  auto& preview = *static_cast<SheetPreview*>(context);
  preview = SheetPreview{};
  preview.indices.reset(static_cast<std::uint8_t*>(
      std::malloc(static_cast<std::size_t>(width / 2) * static_cast<std::size_t>(height))));
  if (!preview.indices) return false;
  preview.width = width;
  preview.height = height;
  return true;
}

void collectLines(void* context, const std::uint8_t* lines, std::int64_t pitch) {
  auto& preview = *static_cast<SheetPreview*>(context);
  const auto rowBytes = static_cast<std::size_t>(preview.width / 2);
  for (std::int64_t line = 0; line < 8; ++line, ++preview.linesFilled)
    std::memcpy(preview.indices.get() + static_cast<std::size_t>(preview.linesFilled) * rowBytes,
                lines + line * pitch, rowBytes);
}

bool startFile(void* context, std::int32_t width, std::int32_t height) {
  auto& file = *static_cast<PreviewFile*>(context);
  file.started = true;
  // A failure stays in the writer, and the review goes on without a file:
  // the report comes first, and a sheet that cannot be read is named before
  // a preview that cannot be written.
  static_cast<void>(startIndexedPng(file.writer, file.path, width, height, *file.colours));
  return true;
}

void fileLines(void* context, const std::uint8_t* lines, std::int64_t pitch) {
  auto& file = *static_cast<PreviewFile*>(context);
  static_cast<void>(addIndexedRows(file.writer, lines, pitch, 8));
}

}  // namespace

PreviewSink collectPreview(SheetPreview& preview) {
  return {.context = &preview, .start = startCollecting, .lines = collectLines};
}

PreviewSink previewFileSink(PreviewFile& file) {
  return {.context = &file, .start = startFile, .lines = fileLines};
}

bool reviewSheet(ImageBuffer sheet, const Palette& palette, SheetReview& review, SheetPreview& preview) {
  preview = SheetPreview{};
  return reviewSheet(sheet, palette, review, collectPreview(preview));
}

Failure reviewSheetFile(const std::string& path, const Palette& palette, SheetReview& review,
                        SheetPreview& preview) {
  preview = SheetPreview{};
  return reviewSheetFile(path, palette, review, collectPreview(preview));
}

}  // namespace kivex
