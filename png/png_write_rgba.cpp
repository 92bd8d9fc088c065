// The RGBA writer: the whole image filtered and compressed in one go, and the
// file written in one call.

#include <zlib.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "bytes.h"
#include "png_format.h"
#include "png_write.h"
#include "png_write_chunks.h"

namespace kivex {
namespace {

// Pixels are loaded as 32-bit words and their bytes regrouped with shifts.
static_assert(std::endian::native == std::endian::little, "the row preparation assumes a little-endian host");

constexpr std::uint8_t bitDepth = 8;

// Memory holds each pixel as B, G, R, A; a PNG row wants R, G, B, A after a
// filter byte of 0. One word per pixel and no branch, so the loop vectorises.
void prepareRows(const std::uint8_t* pixels, std::size_t pitch, std::size_t width, std::size_t height,
                 std::uint8_t* raw) {
  const std::size_t rowBytes = 4 * width + 1;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = pixels + y * pitch;
    std::uint8_t* out = raw + y * rowBytes;
    out[0] = 0;
    ++out;
    for (std::size_t x = 0; x < width; ++x) {
      std::uint32_t v;
      std::memcpy(&v, in + 4 * x, 4);
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(out + 4 * x, &v, 4);
    }
  }
}

}  // namespace

Failure checkPngImage(const std::uint8_t* image) {
  if (image == nullptr) return {.code = FailureCode::NoImage};
  const ImageInfo info = imageInfo(image);
  if (!info.ok) return {.code = FailureCode::NoImage};
  if (info.bytesPerPixel != 4) return {.code = FailureCode::BytesPerPixel, .value = info.bytesPerPixel};
  // createImage and the reader never make such an image, but a header that
  // says so must not turn into a size computed from negative numbers.
  if (info.width < 1 || info.height < 1)
    return {.code = FailureCode::EmptyImage, .value = info.width, .expected = info.height};
  return {};
}

Failure writePng(const ByteSink& sink, const std::uint8_t* image) {
  if (Failure failure = checkPngImage(image)) return failure;
  const ImageInfo info = imageInfo(image);
  const auto width = static_cast<std::size_t>(info.width);
  const auto height = static_cast<std::size_t>(info.height);

  // Both factors come from signed 32-bit fields, so the product fits 64 bits.
  const std::size_t rawSize = (4 * width + 1) * height;
  // An image block only for its placement: large ones fault in as huge pages.
  OwnedImage raw = rawSize <= static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
                       ? allocAligned(static_cast<std::int64_t>(rawSize))
                       : nullptr;
  if (!raw) return {.code = FailureCode::OutOfMemory};
  prepareRows(info.pixels, static_cast<std::size_t>(info.pitch), width, height, raw.get());

  // The whole file in one block, the compressed data in its place between
  // the chunks around it, so that it goes out in one write: a swatch strip's
  // file is a few hundred bytes, and each write of it costs more than that.
  constexpr std::size_t headBytes = sizeof pngSignature + ihdrChunkSize + 8;
  constexpr std::size_t tailBytes = 4 + 12;
  uLongf compressedSize = compressBound(rawSize);
  OwnedBytes whole(static_cast<std::uint8_t*>(std::calloc(headBytes + compressedSize + tailBytes, 1)));
  if (!whole) return {.code = FailureCode::OutOfMemory};
  std::uint8_t* const compressed = whole.get() + headBytes;
  const int status = compress(compressed, &compressedSize, raw.get(), rawSize);
  raw.reset();
  if (status != Z_OK) return {.code = FailureCode::CompressFailed, .value = status};
  if (compressedSize > maxChunkLength) return {.code = FailureCode::CompressedTooLarge};

  std::memcpy(whole.get(), pngSignature, sizeof pngSignature);
  storeIhdr(whole.get() + sizeof pngSignature, width, height, bitDepth, colourTypeRgba);
  std::uint8_t* const end = finishChunk(finishChunk(compressed - 8, "IDAT", compressedSize), "IEND", 0);
  return writeBytes(sink, whole.get(), static_cast<std::size_t>(end - whole.get()));
}

}  // namespace kivex
