#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "failure.h"
#include "image.h"

namespace kivex {

struct PngResult {
  OwnedImage image;  // null when the PNG was not decoded
  Failure failure;   // why, when there is no image
};

// Either gives an image in `layout` that the caller owns, or none and the
// reason: System or FileEmpty for a file that cannot be read, any of the
// reader's codes for a file that is not a sound PNG, OutOfMemory.
PngResult loadPng(const std::string& path, ImageLayout layout);
PngResult decodePng(const std::uint8_t* bytes, std::size_t size, ImageLayout layout);

// Takes the pixels of an image row by row, top to bottom, each row as the
// full-header layout holds it (4 bytes per pixel: blue, green, red, alpha).
struct PngRowSink {
  void* context = nullptr;
  // Called once, before any row. False when the sink cannot take an image of
  // this size, with the reason in `failure` (OutOfMemory when left empty).
  bool (*start)(void* context, std::int32_t width, std::int32_t height, Failure& failure) = nullptr;
  // `pixels` is valid only during the call.
  void (*row)(void* context, std::int32_t y, const std::uint8_t* pixels) = nullptr;
};

// Decodes as loadPng does in the full-header layout, with the same failures,
// but hands the rows to `sink` as they are decoded instead of building the
// image, where the file allows it (not interlaced). Rows may reach the sink
// before a fault later in the file is found, so what the caller makes of them
// stands only once this gives no failure. Large images may be inflated on a
// second thread; the sink is always called from the caller's thread.
Failure loadPngRows(const std::string& path, const PngRowSink& sink);
Failure decodePngRows(const std::uint8_t* bytes, std::size_t size, const PngRowSink& sink);

}  // namespace kivex
