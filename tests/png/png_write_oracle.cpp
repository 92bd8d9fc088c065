#include "png_write_oracle.h"

#include <png.h>

#include <cstring>

namespace kivex::test {
namespace {

struct MemoryInput {
  const std::string* bytes;
  std::size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t size) {
  auto* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (size > input->bytes->size() - input->offset) png_error(png, "read past the end of the file");
  std::memcpy(out, input->bytes->data() + input->offset, size);
  input->offset += size;
}

void recordError(png_structp png, png_const_charp message) {
  auto* result = static_cast<OraclePng*>(png_get_error_ptr(png));
  result->error = message;
  png_longjmp(png, 1);
}

// Everything that changes after setjmp lives behind `result` and `input`, so
// a longjmp back here finds it intact.
void decodeInto(OraclePng& result, MemoryInput& input, png_structp png, png_infop info,
                std::vector<png_bytep>& rows, bool expand) {
  if (setjmp(png_jmpbuf(png))) return;
  png_set_read_fn(png, &input, readFromMemory);
  png_read_info(png, info);
  result.width = png_get_image_width(png, info);
  result.height = png_get_image_height(png, info);
  result.bitDepth = png_get_bit_depth(png, info);
  result.colourType = png_get_color_type(png, info);
  result.interlace = png_get_interlace_type(png, info);
  if (expand && result.bitDepth <= 8 && result.interlace == 0) {
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
  } else if (result.bitDepth != 8 || result.colourType != PNG_COLOR_TYPE_RGBA || result.interlace != 0) {
    result.error = "not an 8-bit non-interlaced RGBA file";
    return;
  }
  result.pixels.assign(static_cast<std::size_t>(result.width) * result.height * 4, 0);
  rows.resize(result.height);
  for (std::uint32_t y = 0; y < result.height; ++y)
    rows[y] = result.pixels.data() + std::size_t{y} * result.width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
}

OraclePng decode(const std::string& fileBytes, bool expand) {
  OraclePng result;
  MemoryInput input{&fileBytes, 0};
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &result, recordError, nullptr);
  png_infop info = png_create_info_struct(png);
  decodeInto(result, input, png, info, rows, expand);
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

}  // namespace

OraclePng decodeWithLibpng(const std::string& fileBytes) { return decode(fileBytes, false); }

OraclePng decodeExpandedWithLibpng(const std::string& fileBytes) { return decode(fileBytes, true); }

std::uint32_t oraclePixel(const OraclePng& png, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = png.pixels.data() + (std::size_t{y} * png.width + x) * 4;
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

}  // namespace kivex::test
