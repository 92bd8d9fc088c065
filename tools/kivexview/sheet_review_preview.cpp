// The review's preview written into its PNG file row of cells by row of
// cells.

#include "sheet_review.h"

namespace kivex {
namespace {

Failure startFile(void* context, std::int32_t width, std::int32_t height) {
  auto& file = *static_cast<PreviewFile*>(context);
  file.started = true;
  // A failure stays in the writer, and the review goes on without a file:
  // the report comes first, and a sheet that cannot be read is named before
  // a preview that cannot be written.
  static_cast<void>(startIndexedPng(file.writer, file.path, width, height, *file.colours));
  return {};
}

void fileLines(void* context, const std::uint8_t* lines, std::int64_t pitch) {
  auto& file = *static_cast<PreviewFile*>(context);
  static_cast<void>(addIndexedRows(file.writer, lines, pitch, 8));
}

}  // namespace

PreviewSink previewFileSink(PreviewFile& file) {
  return {.context = &file, .start = startFile, .lines = fileLines};
}

}  // namespace kivex
