#include "indexed_png_file.h"

#include "png_write_file.h"

namespace kivex::test {

Failure saveIndexedPng(const std::string& path, const IndexedImage& image, const Palette& colours) {
  if (image.rows == nullptr) return {.code = FailureCode::NoImage};
  IndexedPngWriter writer;
  Failure failure = startIndexedPng(writer, path, image.width, image.height, colours);
  if (!failure) failure = addIndexedRows(writer, image.rows, image.pitch, image.height);
  if (!failure) failure = finishIndexedPng(writer);
  return failure;
}

}  // namespace kivex::test
