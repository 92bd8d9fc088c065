#pragma once

// A whole image of 4-bit indices written as a palette PNG in one call, for
// tests that need such a file; the programs write theirs row by row.

#include <cstddef>
#include <cstdint>
#include <string>

#include "failure.h"
#include "palette.h"
#include "png_write.h"

namespace kivex::test {

// Writes `image` to `path` as a 4-bit palette PNG through an
// IndexedPngWriter. Gives no failure when the file was written, or NoImage,
// or a failure of the writer.
[[nodiscard]] Failure saveIndexedPng(const std::string& path, const IndexedImage& image,
                                     const Palette& colours);

// Writes a 4-bit palette sheet of every index in runs and single pixels:
// its bytes in runs of four, every third run broken into single bytes, and
// each byte's nibbles its run's number times `high` and `low`, modulo 16.
// Gives the writer's failure, if any.
[[nodiscard]] Failure saveIndexRunsSheet(const std::string& path, std::int32_t width, std::int32_t height,
                                         std::size_t high, std::size_t low, const Palette& colours);

}  // namespace kivex::test
