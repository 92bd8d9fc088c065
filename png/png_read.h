#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image.h"

namespace kivex {

// Why a PNG gave no image. The first failing step records it.
enum class PngFailureKind {
  None,
  System,       // the file could not be opened or read; detail holds the OS message
  Empty,        // the file holds no bytes
  TooShort,     // 48 bytes or fewer
  Signature,    // the first 8 bytes are not the PNG signature
  Truncated,    // a chunk runs past the end of the input
  Crc,          // a chunk's checksum does not match
  Iend,         // fewer than 3 chunks, or the last is not IEND
  Ihdr,         // the first chunk is not a 13-byte IHDR, or a header value is invalid
  Idat,         // no image data
  ImageData,    // zlib error, or the inflated size differs from the header's
  Plte,         // palette missing or too long
  Trns,         // transparency chunk invalid for the colour type
  Filter,       // a row's filter type is above 4
  TooLarge,     // a size computed from the header does not fit 32-bit arithmetic
  OutOfMemory,  // an allocation failed
  Layout,       // the layout selector is not 1, 2 or 3
};

// The kind plus whatever detail the kind's text prints; fields a kind does
// not use keep their defaults.
struct PngFailure {
  PngFailureKind kind = PngFailureKind::None;
  std::string detail{};       // the OS message, or the name of a bad header field
  std::string chunk{};        // the chunk type concerned, for example "IDAT"
  std::int64_t offset = -1;   // file offset of that chunk, or of the damage
  std::int64_t value = 0;     // the bad value: a length, a field value, a filter type
  std::int64_t expected = 0;  // what the value should have been, where that helps
  std::int64_t row = -1;      // row within its pass, for a bad filter type
  int pass = 0;               // Adam7 pass 1 to 7, or 0 for a non-interlaced image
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
