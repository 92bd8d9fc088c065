/*
 * Decodes PNG bytes through libpng and refuses files outside the kind the caller expects, so a
 * test can't pass on the wrong format. Both entry points share one decode and differ only in how
 * strict it is.
 */
#include "png_write_oracle.h"

#include "libpng_decode.h"

namespace kivex::test {
namespace {

// libpng's whole expansion, then refused unless the file is of the kind asked for.
OraclePng decode(const std::string& fileBytes, bool expand) {
  LibpngDecoded decoded = libpngDecodeRgba(fileBytes);
  OraclePng result;
  result.error = std::move(decoded.error);
  result.width = decoded.width;
  result.height = decoded.height;
  result.bitDepth = decoded.bitDepth;
  result.colourType = decoded.colourType;
  result.interlace = decoded.interlace;
  if (!result.error.empty()) return result;
  // A 4-bit palette file passes with expand and is refused without it. A refused file keeps its
  // header fields but gets no pixels.
  if (expand ? result.bitDepth > 8 || result.interlace != 0
             : result.bitDepth != 8 || result.colourType != 6 || result.interlace != 0) {
    result.error =
        expand ? "not a non-interlaced file of 8 bits or fewer" : "not an 8-bit non-interlaced RGBA file";
    return result;
  }
  result.pixels = std::move(decoded.rgba);
  return result;
}

}  // namespace

OraclePng decodeWithLibpng(const std::string& fileBytes) { return decode(fileBytes, false); }

OraclePng decodeExpandedWithLibpng(const std::string& fileBytes) { return decode(fileBytes, true); }

// Packs alpha highest: bytes 10 20 30 FF in hex give 0xFF102030. The caller keeps x and y inside
// the image.
std::uint32_t oraclePixel(const OraclePng& png, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = png.pixels.data() + (std::size_t{y} * png.width + x) * 4;
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

}  // namespace kivex::test
