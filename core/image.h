#pragma once

#include <cstdint>
#include <memory>

#include "image_record.h"
#include "palette.h"

namespace kivex {

// An image is one heap block holding a header record and pixel rows. The
// record is either the full header (32 bytes, first word 7) or the compact
// header (4 bytes); rows follow it, top row first (image_record.h owns the
// bytes). A null pointer is "no image".
using ImageBuffer = std::uint8_t*;

// Frees a block made by createImage or allocAligned, whoever made it. Null is ignored.
void releaseImage(ImageBuffer image);

struct ImageDeleter {
  void operator()(std::uint8_t* image) const { releaseImage(image); }
};
using OwnedImage = std::unique_ptr<std::uint8_t, ImageDeleter>;

// A zero-filled block of `size` bytes on a 16-byte boundary, with the
// allocation's start stored in the pointer-sized slot just before it.
// Gives null for a size of 0 or less, or when memory runs out.
[[nodiscard]] OwnedImage allocAligned(std::int64_t size);

enum class ScreenMode { Hidden };

// Opens the hidden screen that image operations need: nothing is shown and
// nothing is drawn on it, so it is only the open flag and its depth. A side
// of 0 or less leaves it closed.
void openScreen(int width, int height, int depthBits, int pages, ScreenMode mode);
// Closes it again; the tools leave that to process exit.
void closeScreen();

// A new image with the full header, every 32-bit slot (padding included)
// set to `fill`. Depth 0 means the screen's. Gives null when the screen is
// closed, a side is 0 or less, or memory runs out.
[[nodiscard]] OwnedImage createImage(std::int32_t width, std::int32_t height, Colour fill, int depth);

// Paints the box with both corners included, clipped to the image; corners
// are rounded half away from zero. Does nothing without an image or screen.
void fillBox(ImageBuffer image, float x1, float y1, float x2, float y2, Colour colour);

// The stored pixel value, or 0xFFFFFFFF outside the image or with the screen closed.
std::uint32_t readPixel(ImageBuffer image, float x, float y);

struct ImageInfo {
  std::int32_t width = -1;
  std::int32_t height = -1;
  std::int32_t bytesPerPixel = -1;
  std::int32_t pitch = -1;
  std::uint8_t* pixels = nullptr;
  std::int32_t size = -1;
  bool ok = false;
};

// Reads either header form. Without an image, or with a first word of 0,
// every number is -1, pixels is null and ok is false.
[[nodiscard]] ImageInfo imageInfo(const std::uint8_t* image);

}  // namespace kivex
