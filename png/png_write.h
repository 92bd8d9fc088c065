#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "failure.h"
#include "image.h"
#include "palette.h"

namespace kivex {

// Writes `image` (either header form, 4 bytes per pixel) to `path` as an
// 8-bit RGBA PNG: signature, IHDR, one IDAT, IEND. Gives no failure when the
// whole file was written, or NoImage, EmptyPath, BytesPerPixel, EmptyImage,
// OutOfMemory, CompressFailed, CompressedTooLarge, or System with the errno
// of the file call that failed. The image stays the caller's and is not
// changed.
[[nodiscard]] Failure savePng(const std::string& path, const std::uint8_t* image);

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

struct IndexedPngState;
struct IndexedPngStateDeleter {
  void operator()(IndexedPngState* state) const;
};

// A 4-bit palette PNG being written as its rows arrive, in memory that does
// not grow with the picture. Destroyed before finishIndexedPng succeeds, it
// leaves the target as it was.
struct IndexedPngWriter {
  Failure failure;  // the first failure; after one nothing more is done
  std::unique_ptr<IndexedPngState, IndexedPngStateDeleter> state;
};

// Starts writing a `width` by `height` 4-bit palette PNG to `path`, whose 16
// entries are the red, green and blue of `colours`. Gives EmptyPath,
// EmptyImage, OutOfMemory, CompressFailed, or System when the file cannot be
// opened; the writer keeps that failure and gives it again from every call.
[[nodiscard]] Failure startIndexedPng(IndexedPngWriter& writer, const std::string& path, std::int32_t width,
                                      std::int32_t height, const Palette& colours);

// The pixels of a PNG written as its rows arrive: palette indices of 4 or 8
// bits (packed as the PNG standard packs them, the leftmost pixel in the
// high bits), or red, green and blue bytes.
enum class StreamedPixels : std::uint8_t { Index4, Index8, Rgb8 };

// What such a PNG holds besides its rows. An indexed one has the red, green
// and blue of each of `palette`'s entries (1 to 16 of them, or 256 at 8
// bits), and the first `alpha.size()` of them the alpha given there, in a
// tRNS chunk; an RGB one has neither.
struct StreamedPngForm {
  std::int32_t width = 0;
  std::int32_t height = 0;
  StreamedPixels pixels = StreamedPixels::Index4;
  std::span<const Colour> palette = {};
  std::span<const std::uint8_t> alpha = {};
};

// Starts writing a PNG of `form` to `path` as startIndexedPng does, with the
// same failures; its rows then come to addIndexedRows and repeatLastRow.
[[nodiscard]] Failure startStreamedPng(IndexedPngWriter& writer, const std::string& path,
                                       const StreamedPngForm& form);

// Adds the next `count` rows, packed as in IndexedImage (or at the form's
// depth: in a row whose last byte is only partly pixels, the rest of it is
// not read), `pitch` bytes apart.
// Gives the writer's first failure: OutOfMemory, CompressFailed or System.
[[nodiscard]] Failure addIndexedRows(IndexedPngWriter& writer, const std::uint8_t* rows, std::int64_t pitch,
                                     std::int32_t count);

// Adds `count` rows the same as the last one added, at a small fraction of
// the cost of adding them again. Gives the writer's first failure.
[[nodiscard]] Failure repeatLastRow(IndexedPngWriter& writer, std::int32_t count);

// Once every row is added: writes the rest and makes the file the target's
// content. Gives the writer's first failure, or System from the last write
// or the commit.
[[nodiscard]] Failure finishIndexedPng(IndexedPngWriter& writer);

// Writes `image` to `path` as a 4-bit palette PNG whose 16 entries are the
// red, green and blue of `colours` (alpha is not written: every pixel is
// opaque), through an IndexedPngWriter. It is compressed for speed rather
// than size, since such a file is looked at and thrown away. Gives no failure
// when the file was written, or NoImage, or a failure of the writer.
[[nodiscard]] Failure saveIndexedPng(const std::string& path, const IndexedImage& image,
                                     const Palette& colours);

}  // namespace kivex
