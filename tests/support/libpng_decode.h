#pragma once

// libpng, the tests' reference decoder: the one place that sets it up.

#include <cstdint>
#include <string>
#include <vector>

namespace kivex::test {

// What libpng makes of a file with the transforms that match the reader's
// conversion rules: palette and tRNS expanded, 16-bit samples stripped to
// the high byte, grey to RGB, an opaque filler where the file has no alpha,
// interlaced files handed back whole.
struct LibpngDecoded {
  std::string error;  // libpng's message; empty when it read the whole file
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;  // the file's own, as are the two fields below
  int colourType = 0;
  int interlace = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes a pixel, top row first
};

LibpngDecoded libpngDecodeRgba(const std::string& fileBytes);

}  // namespace kivex::test
