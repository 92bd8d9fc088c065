#pragma once

// The byte layout of an image record, owned here alone: the two header forms,
// the row padding, and the three layouts the PNG reader builds. createImage,
// imageInfo and the reader all go through these functions.

#include <cstdint>

namespace kivex {

// The full header: 32 bytes, little-endian words type (7), bytes per pixel,
// width, height and pitch, then three unused words.
inline constexpr std::uint32_t fullHeaderType = 7;
inline constexpr std::int32_t fullHeaderSize = 32;
// The compact header: one 16-bit word of width (13 bits) and bytes per pixel
// (3 bits), one 16-bit word of height; rows follow unpadded.
inline constexpr std::int32_t compactHeaderSize = 4;
inline constexpr std::int64_t compactWidthLimit = 8192;
inline constexpr std::int64_t compactHeightLimit = 65536;

// createImage starts every row on a 16-byte multiple, the reader's
// full-header layout on a 32-byte multiple; the two are kept as they are.
inline constexpr std::int64_t createdRowAlignment = 16;
inline constexpr std::int64_t readerRowAlignment = 32;

// The PNG reader's layouts, all with 4 bytes per pixel. The numbers are the
// ones callers once passed.
enum class ImageLayout : std::uint8_t {
  Compact = 1,     // compact header, pitch width * 4, pixels 0xAARRGGBB
  Full = 2,        // full header, pitch width * 4 rounded up to readerRowAlignment
  Headerless = 3,  // no header, rows bottom-up, red and blue exchanged
};

// `rowBytes` rounded up to a multiple of `alignment`, a power of two.
constexpr std::int64_t paddedPitch(std::int64_t rowBytes, std::int64_t alignment) {
  return (rowBytes + alignment - 1) & ~(alignment - 1);
}

void writeFullHeader(std::uint8_t* record, std::int32_t bytesPerPixel, std::int32_t width,
                     std::int32_t height, std::int32_t pitch);

// Where a layout puts its rows within its block: the block's size, the offset
// of image row 0 and the step to the next row, negative for a bottom-up layout.
struct LayoutGeometry {
  std::int64_t blockSize = 0;
  std::int64_t rowZero = 0;
  std::int64_t pitch = 0;
};
LayoutGeometry layoutGeometry(ImageLayout layout, std::int32_t width, std::int32_t height);

// Writes the layout's header at the start of `block`; Headerless writes
// nothing. The compact header's fields are stored truncated to their widths
// when the image is larger, while the rows stay complete.
void writeLayoutHeader(std::uint8_t* block, ImageLayout layout, std::int32_t width, std::int32_t height);

}  // namespace kivex
