/*
 * Writes 4-bit palette PNGs in one call, from a caller's image or from an index pattern built in
 * memory first.
 */
#include "indexed_png_file.h"

#include <vector>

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

Failure saveIndexRunsSheet(const std::string& path, std::int32_t width, std::int32_t height, std::size_t high,
                           std::size_t low, const Palette& colours) {
  // Two pixels share a byte, rounded up: a width of 5 takes 3 bytes.
  const std::int64_t pitch = (width + 1) / 2;
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(pitch * height));
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // Bytes 0 to 3 take their own positions, bytes 4 to 7 all take 1, bytes 8 to 11 all take 2,
    // and bytes 12 to 15 are single again.
    const std::size_t run = i / 4 % 3 == 0 ? i : i / 4;
    indices[i] = static_cast<std::uint8_t>(run * high % 16 << 4 | run * low % 16);
  }
  return saveIndexedPng(path, {indices.data(), width, height, pitch}, colours);
}

}  // namespace kivex::test
