#pragma once

#include <string>

#include "image.h"

namespace kivex {

// Why savePng gave status 1. The first failing step records it.
enum class PngWriteFailureKind {
  None,
  NoImage,        // no image was given
  EmptyPath,      // the file name is the empty text
  BytesPerPixel,  // the image does not hold 4 bytes per pixel; detail holds the value
  EmptyImage,     // width or height below 1; detail holds "WxH"
  Open,           // the file could not be created or opened for writing; detail holds the OS message
  Write,          // a write failed; detail holds the OS message
  ShortWrite,     // a write took fewer bytes than it was given
  OutOfMemory,    // a work buffer could not be allocated
  Compress,       // zlib refused the data; detail holds its status
  TooLarge,       // the compressed data does not fit one chunk
  Close,          // closing the file failed, so the data may not have reached it; detail holds the OS message
};

struct PngWriteFailure {
  PngWriteFailureKind kind = PngWriteFailureKind::None;
  std::string detail;
};

// The reason as a user reads it after the file name, e.g. "No such file or
// directory" or "the image has 2 bytes per pixel; only 4 can be written".
std::string describePngWriteFailure(const PngWriteFailure& failure);

// Writes `image` (either header form, 4 bytes per pixel) to `path` as an
// 8-bit RGBA PNG: signature, IHDR, one IDAT, IEND. Gives 0 when the whole file
// was written, 1 otherwise, with the reason in `failure` when one is given.
// The image stays the caller's and is not changed. A failed write leaves what
// reached the file; nothing is removed.
int savePng(const std::string& path, const std::uint8_t* image, PngWriteFailure* failure = nullptr);

}  // namespace kivex
