#pragma once

// The PNG writers, which put their bytes in a sink (byte_sink.h): an output
// file, as png_write_file.h gives, or memory, for a program with no file
// system to write.

#include <cstdint>
#include <memory>
#include <span>

#include "byte_sink.h"
#include "failure.h"
#include "image.h"
#include "palette.h"

namespace kivex {

// Whether `image` can be written by writePng: NoImage, BytesPerPixel or
// EmptyImage where it cannot.
[[nodiscard]] Failure checkPngImage(const std::uint8_t* image);

// Writes `image` (either header form, 4 bytes per pixel) to `sink` as an
// 8-bit RGBA PNG: signature, IHDR, one IDAT, IEND, in one write. Gives no
// failure when the sink took the whole file, or a failure of checkPngImage,
// OutOfMemory, CompressFailed, CompressedTooLarge, or the sink's failure.
// The image stays the caller's and is not changed.
[[nodiscard]] Failure writePng(const ByteSink& sink, const std::uint8_t* image);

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

// A 4-bit palette PNG made as its rows arrive, in memory that does not grow
// with the picture, and put in its sink piece by piece. It is compressed for
// speed rather than size, since such a file is looked at and thrown away.
struct IndexedPngEncoder {
  Failure failure;  // the first failure; after one nothing more is done
  std::unique_ptr<IndexedPngState, IndexedPngStateDeleter> state;
};

// Starts a `width` by `height` 4-bit palette PNG into `sink`, whose 16
// entries are the red, green and blue of `colours` (alpha is not written:
// every pixel is opaque). Gives EmptyImage, OutOfMemory, CompressFailed, or
// the sink's failure; the encoder keeps that failure and gives it again from
// every call.
[[nodiscard]] Failure startIndexedPng(IndexedPngEncoder& encoder, const ByteSink& sink, std::int32_t width,
                                      std::int32_t height, const Palette& colours);

// The pixels of a PNG made as its rows arrive: palette indices of 4 or 8
// bits (packed as the PNG standard packs them, the leftmost pixel in the
// high bits), or red, green and blue bytes.
enum class StreamedPixels : std::uint8_t { Index4, Index8, Rgb8 };

// How such a PNG's data is compressed (bench/RESULTS.md has the figures):
// - Zlib: zlib's fastest level.
// - Runs: for a picture that is mostly runs of one byte (an enlarged one):
//   zlib looks for runs alone, which costs far less for about the same size,
//   and rows given to repeatLastRow go out as code made once, never
//   compressed.
// - Quick: the writer's own greedy coder (png_write_deflate.h), several
//   times faster than zlib's fastest level for about the same size.
enum class StreamedDeflate : std::uint8_t { Zlib, Runs, Quick };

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
  StreamedDeflate deflate = StreamedDeflate::Zlib;
};

// The form startIndexedPng makes.
inline StreamedPngForm indexedPngForm(std::int32_t width, std::int32_t height, const Palette& colours) {
  return {.width = width, .height = height, .pixels = StreamedPixels::Index4, .palette = colours};
}

// Starts a PNG of `form` into `sink` as startIndexedPng does, with the same
// failures; its rows then come to addIndexedRows and repeatLastRow.
[[nodiscard]] Failure startStreamedPng(IndexedPngEncoder& encoder, const ByteSink& sink,
                                       const StreamedPngForm& form);

// Adds the next `count` rows, packed as in IndexedImage (or at the form's
// depth: in a row whose last byte is only partly pixels, the rest of it is
// not read), `pitch` bytes apart.
// Gives the encoder's first failure: OutOfMemory, CompressFailed or the
// sink's.
[[nodiscard]] Failure addIndexedRows(IndexedPngEncoder& encoder, const std::uint8_t* rows, std::int64_t pitch,
                                     std::int32_t count);

// Adds `count` rows the same as the last one added, at a small fraction of
// the cost of adding them again. Gives the encoder's first failure.
[[nodiscard]] Failure repeatLastRow(IndexedPngEncoder& encoder, std::int32_t count);

// Once every row is added: puts the rest of the file in the sink. Gives the
// encoder's first failure, or the sink's from the last write.
[[nodiscard]] Failure finishIndexedPng(IndexedPngEncoder& encoder);

}  // namespace kivex
