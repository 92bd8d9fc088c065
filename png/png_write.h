#pragma once

#include <cstdint>
#include <string>

#include "failure.h"
#include "image.h"
#include "palette.h"

namespace kivex {

// Writes `image` (either header form, 4 bytes per pixel) to `path` as an
// 8-bit RGBA PNG: signature, IHDR, one IDAT, IEND. Gives 0 when the whole file
// was written, 1 otherwise, with the reason in `failure` when one is given:
// NoImage, EmptyPath, BytesPerPixel, EmptyImage, OutOfMemory, CompressFailed,
// CompressedTooLarge, or System with the errno of the file call that failed.
// The image stays the caller's and is not changed.
int savePng(const std::string& path, const std::uint8_t* image, Failure* failure = nullptr);

// An image of 4-bit palette indices: `height` rows of (width + 1) / 2 bytes,
// `pitch` bytes apart, the left pixel of each pair in the high half of its
// byte (the PNG standard's own packing). In a row of odd width the low half
// of the last byte is not read.
struct IndexedImage {
  const std::uint8_t* rows = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t pitch = 0;
};

// Writes `image` to `path` as a 4-bit palette PNG whose 16 entries are the
// red, green and blue of `colours` (alpha is not written: every pixel is
// opaque). It is compressed for speed rather than size, since such a file is
// looked at and thrown away. The whole file is written with one call.
// Gives 0 when the file was written, 1 otherwise, with the reason in
// `failure` when one is given: NoImage, EmptyPath, EmptyImage, OutOfMemory,
// CompressFailed, CompressedTooLarge, or System.
int saveIndexedPng(const std::string& path, const IndexedImage& image, const Palette& colours,
                   Failure* failure = nullptr);

}  // namespace kivex
