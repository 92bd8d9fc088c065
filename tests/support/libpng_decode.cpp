/*
 * Decodes a PNG held in a string to RGBA bytes with libpng and reports failure as text in the
 * result. libpngDecodeRgba owns the libpng structs and the row pointers, and decodeInto does the
 * reading with them. libpng pulls its input through readFromMemory; an error goes to recordError,
 * which stores the message and jumps back to the setjmp in decodeInto.
 */
#include "libpng_decode.h"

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
  // The offset never passes the size, so the subtraction cannot wrap. With 10 bytes and offset 8,
  // a request for 3 exceeds the 2 left and ends the decode.
  if (size > input->bytes->size() - input->offset) png_error(png, "read past the end of the file");
  std::memcpy(out, input->bytes->data() + input->offset, size);
  input->offset += size;
}

void recordError(png_structp png, png_const_charp message) {
  auto* result = static_cast<LibpngDecoded*>(png_get_error_ptr(png));
  result->error = message;
  // libpng requires that an error handler does not return to it.
  png_longjmp(png, 1);
}

void quietWarning(png_structp, png_const_charp) {}

// Everything that changes after setjmp lives behind `result`, `input` and
// `rows`, so a longjmp back here finds it intact.
void decodeInto(LibpngDecoded& result, MemoryInput& input, png_structp png, png_infop info,
                std::vector<png_bytep>& rows) {
  // After an error control returns here a second time with a nonzero value, and the caller does
  // the cleaning up.
  if (setjmp(png_jmpbuf(png))) return;
  png_set_read_fn(png, &input, readFromMemory);
  png_read_info(png, info);
  result.bitDepth = png_get_bit_depth(png, info);
  result.colourType = png_get_color_type(png, info);
  result.interlace = png_get_interlace_type(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  result.width = png_get_image_width(png, info);
  result.height = png_get_image_height(png, info);
  // Each row pointer below assumes 4 bytes a pixel, so a longer row would make libpng write past
  // its slot.
  if (png_get_rowbytes(png, info) != std::size_t{result.width} * 4) png_error(png, "unexpected row size");
  result.rgba.assign(std::size_t{result.width} * result.height * 4, 0);
  rows.resize(result.height);
  for (std::uint32_t y = 0; y < result.height; ++y)
    rows[y] = result.rgba.data() + std::size_t{y} * result.width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
}

}  // namespace

LibpngDecoded libpngDecodeRgba(const std::string& fileBytes) {
  LibpngDecoded result;
  MemoryInput input{&fileBytes, 0};
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &result, recordError, quietWarning);
  if (png == nullptr) {
    result.error = "png_create_read_struct failed";
    return result;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    result.error = "png_create_info_struct failed";
  } else {
    decodeInto(result, input, png, info, rows);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  // An error can strike with some rows already filled in; the header fields read by then are kept.
  if (!result.error.empty()) result.rgba.clear();
  return result;
}

}  // namespace kivex::test
