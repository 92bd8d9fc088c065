#pragma once

// A whole image of 4-bit indices written as a palette PNG in one call, for
// tests that need such a file; the programs write theirs row by row.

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

}  // namespace kivex::test
