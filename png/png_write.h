#pragma once

#include <string>

#include "failure.h"
#include "image.h"

namespace kivex {

// Writes `image` (either header form, 4 bytes per pixel) to `path` as an
// 8-bit RGBA PNG: signature, IHDR, one IDAT, IEND. Gives 0 when the whole file
// was written, 1 otherwise, with the reason in `failure` when one is given:
// NoImage, EmptyPath, BytesPerPixel, EmptyImage, OutOfMemory, CompressFailed,
// CompressedTooLarge, or System with the errno of the file call that failed.
// The image stays the caller's and is not changed.
int savePng(const std::string& path, const std::uint8_t* image, Failure* failure = nullptr);

}  // namespace kivex
