#pragma once

// One fuzz input for the PNG reader, shared by the libFuzzer target and the
// replay program. The first byte picks the layout (bits 0-1) and whether the
// chunk CRCs are recomputed before decoding (bit 2), so mutations can reach
// past the checksum test; the rest is the file.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "image.h"
#include "png_read.h"

namespace kivex::fuzz {

inline void fixChunkCrcs(std::vector<std::uint8_t>& file) {
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = static_cast<std::uint32_t>(file[at]) << 24 |
                                 static_cast<std::uint32_t>(file[at + 1]) << 16 |
                                 static_cast<std::uint32_t>(file[at + 2]) << 8 | file[at + 3];
    if (length > file.size() - at - 12) return;
    const auto crc = static_cast<std::uint32_t>(crc32(0L, file.data() + at + 4, length + 4));
    std::uint8_t* stored = file.data() + at + 8 + length;
    for (int i = 0; i < 4; ++i) stored[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    at += 12 + std::size_t{length};
  }
}

inline void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

inline void decodeFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  static constexpr ImageLayout layouts[4] = {ImageLayout::Compact, ImageLayout::Full, ImageLayout::Headerless,
                                             ImageLayout::Full};
  const ImageLayout layout = layouts[data[0] & 3];
  std::vector<std::uint8_t> file(data + 1, data + size);
  if ((data[0] & 4) != 0) fixChunkCrcs(file);
  const PngResult result = decodePng(file.data(), file.size(), layout);
  check((result.image != nullptr) == (result.failure.code == FailureCode::None),
        "an image exactly when there is no failure");
  if (!result.image) {
    check(!describeFailure(result.failure).empty(), "every failure has a text");
    return;
  }
  if (layout == ImageLayout::Headerless) return;
  const ImageInfo info = imageInfo(result.image.get());
  check(info.ok && info.bytesPerPixel == 4 && info.width > 0, "a readable header");
  // Touch every pixel byte so the sanitizer sees any block too small for its rows.
  unsigned sum = 0;
  for (std::int32_t i = 0; i < info.size; ++i) sum += result.image.get()[i];
  volatile unsigned sink = sum;
  (void)sink;
}

}  // namespace kivex::fuzz
