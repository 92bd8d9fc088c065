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
  std::vector<std::uint8_t> pixels;  // the rows as stored, only filled for 8-bit RGBA
};

OraclePng decodeWithLibpng(const std::string& fileBytes);

// The decoded pixel (x, y) as 0xAARRGGBB, like the image buffers hold it.
std::uint32_t oraclePixel(const OraclePng& png, std::uint32_t x, std::uint32_t y);

}  // namespace kivex::test
