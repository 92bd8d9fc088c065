#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image.h"

namespace kivex {

// Why a PNG gave no image. The first failing step records it.
enum class PngFailureKind {
  None,
  System,      // the file could not be opened or read; detail holds the OS message
  Empty,       // the file holds no bytes
  TooShort,    // 48 bytes or fewer
  Signature,   // the first 8 bytes are not the PNG signature
  Truncated,   // a chunk runs past the end of the input
  Crc,         // a chunk's checksum does not match
  Iend,        // fewer than 3 chunks, or the last is not IEND
  Ihdr,        // the first chunk is not a 13-byte IHDR, or a header value is invalid
  Idat,        // no image data
  ImageData,   // zlib error, or the inflated size differs from the header's
  Plte,        // palette missing or too long
  Trns,        // transparency chunk invalid for the colour type
  Filter,      // a row's filter type is above 4
  TooLarge,    // a size computed from the header does not fit 32-bit arithmetic
  OutOfMemory, // an allocation failed
  Layout,      // the layout selector is not 1, 2 or 3
};

struct PngFailure {
  PngFailureKind kind = PngFailureKind::None;
  std::string detail;  // chunk type and offset, the bad value, or the OS message
};

// One line a user can act on, for example "CRC mismatch in chunk IDAT at offset 1234".
std::string describePngFailure(const PngFailure& failure);

struct PngResult {
  OwnedImage image;  // null when the PNG was not decoded
  PngFailure failure;
};

// layout 1: compact header; 2: full header, pitch width*4 rounded up to 32;
// 3: headerless rows bottom-up with red and blue exchanged. Either gives an
// image the caller owns, or none and the reason.
PngResult loadPng(const std::string& path, int layout);
PngResult decodePng(const std::uint8_t* bytes, std::size_t size, int layout);

}  // namespace kivex
