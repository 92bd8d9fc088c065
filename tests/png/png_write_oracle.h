#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivex::test {

// What libpng makes of a file, with no transforms asked for.
struct OraclePng {
  std::string error;  // empty when libpng read the whole file
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int interlace = 0;
  std::vector<std::uint8_t> pixels;  // 8-bit RGBA rows; empty when the file is not read as such
};

OraclePng decodeWithLibpng(const std::string& fileBytes);

// The same for an 8-bit palette, grey or RGB file of any bit depth: libpng
// expands its pixels to 8-bit RGBA (alpha 255 where the file has none);
// bitDepth and colourType stay the file's own.
OraclePng decodeExpandedWithLibpng(const std::string& fileBytes);

// The decoded pixel (x, y) as 0xAARRGGBB, like the image buffers hold it.
std::uint32_t oraclePixel(const OraclePng& png, std::uint32_t x, std::uint32_t y);

}  // namespace kivex::test
