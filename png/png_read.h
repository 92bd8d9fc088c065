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

// layout 1: compact header; 2: full header, pitch width*4 rounded up to 32;
// 3: headerless rows bottom-up with red and blue exchanged. Either gives an
// image the caller owns, or none and the reason.
PngResult loadPng(const std::string& path, int layout);
PngResult decodePng(const std::uint8_t* bytes, std::size_t size, int layout);

}  // namespace kivex
