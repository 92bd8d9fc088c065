/*
 * Writes and reads the bytes at the start of an image block and works out where its rows lie. A
 * block is sized with layoutGeometry, then gets its header from writeLayoutHeader, and both must
 * be given the same layout, width and height. imageInfo goes the other way and tells the two
 * header forms apart by the first 32-bit word alone, so a Headerless block must not be passed to
 * it.
 */
#include "image_record.h"

#include "bytes.h"
#include "image.h"

namespace kivex {
namespace {

constexpr std::int64_t layoutBytesPerPixel = 4;

}  // namespace

// Fills the first 20 of the 32 header bytes and leaves the last 12 as they were.
void writeFullHeader(std::uint8_t* record, std::int32_t bytesPerPixel, std::int32_t width,
                     std::int32_t height, std::int32_t pitch) {
  storeLe32(record + 0, fullHeaderType);
  storeLe32(record + 4, static_cast<std::uint32_t>(bytesPerPixel));
  storeLe32(record + 8, static_cast<std::uint32_t>(width));
  storeLe32(record + 12, static_cast<std::uint32_t>(height));
  storeLe32(record + 16, static_cast<std::uint32_t>(pitch));
}

LayoutGeometry layoutGeometry(ImageLayout layout, std::int32_t width, std::int32_t height) {
  // Widened before multiplying, as a large width times 4 does not fit 32 bits.
  const std::int64_t rowBytes = std::int64_t{width} * layoutBytesPerPixel;
  switch (layout) {
    case ImageLayout::Compact:
      return {compactHeaderSize + rowBytes * height, compactHeaderSize, rowBytes};
    case ImageLayout::Full: {
      const std::int64_t pitch = paddedPitch(rowBytes, readerRowAlignment);
      return {fullHeaderSize + pitch * height, fullHeaderSize, pitch};
    }
    case ImageLayout::Headerless:
      // Row 0 is the last in memory and the step is negative. For 5x3 pixels a row is 20 bytes,
      // the block 60, and rows 0, 1 and 2 start at 40, 20 and 0. The height must be at least 1, or
      // row 0 would lie before the block.
      return {rowBytes * height, (std::int64_t{height} - 1) * rowBytes, -rowBytes};
  }
  return {};
}

void writeLayoutHeader(std::uint8_t* block, ImageLayout layout, std::int32_t width, std::int32_t height) {
  switch (layout) {
    case ImageLayout::Compact: {
      const auto widthField =
          static_cast<std::uint32_t>(width) & static_cast<std::uint32_t>(compactWidthLimit - 1);
      const auto heightField =
          static_cast<std::uint32_t>(height) & static_cast<std::uint32_t>(compactHeightLimit - 1);
      // The 4 in the low three bits keeps the first word from being 0 or 7, which imageInfo takes
      // for no image and for a full header. Width 100 gives 100 * 8 + 4 = 804.
      storeLe16(block, static_cast<std::uint16_t>(widthField << 3 | layoutBytesPerPixel));
      storeLe16(block + 2, static_cast<std::uint16_t>(heightField));
      return;
    }
    case ImageLayout::Full:
      // The pitch comes from layoutGeometry, so the header agrees with the rows' real spacing.
      writeFullHeader(block, static_cast<std::int32_t>(layoutBytesPerPixel), width, height,
                      static_cast<std::int32_t>(layoutGeometry(layout, width, height).pitch));
      return;
    case ImageLayout::Headerless:
      return;
  }
}

ImageInfo imageInfo(const std::uint8_t* image) {
  ImageInfo info;
  if (image == nullptr) return info;
  const std::uint32_t first = loadLe32(image);
  if (first == 0) return info;
  std::int32_t headerSize = 0;
  if (first == fullHeaderType) {
    info.bytesPerPixel = static_cast<std::int32_t>(loadLe32(image + 4));
    info.width = static_cast<std::int32_t>(loadLe32(image + 8));
    info.height = static_cast<std::int32_t>(loadLe32(image + 12));
    info.pitch = static_cast<std::int32_t>(loadLe32(image + 16));
    headerSize = fullHeaderSize;
  } else {
    const std::uint16_t word = loadLe16(image);
    info.bytesPerPixel = word & 7;
    info.width = word >> 3;
    info.height = loadLe16(image + 2);
    // The compact header stores no pitch, because its rows have no padding.
    info.pitch = info.width * info.bytesPerPixel;
    headerSize = compactHeaderSize;
  }
  // The pixels stay part of the caller's block and are writable through this pointer even though
  // the parameter is const.
  info.pixels = const_cast<std::uint8_t*>(image) + headerSize;
  // Computed in 64 bits, since height times pitch can pass the 32-bit range.
  const std::int64_t size = headerSize + static_cast<std::int64_t>(info.height) * info.pitch;
  info.size = static_cast<std::int32_t>(size);
  info.ok = true;
  return info;
}

}  // namespace kivex
