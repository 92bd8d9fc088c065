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

}  // namespace kivex
