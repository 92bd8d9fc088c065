#include <cassert>
#include <limits>

#include "png_read_internal.h"

namespace kivex {
namespace {

// clang-format off
constexpr Adam7Pass adam7Passes[7] = {
  // startRow startColumn rowStep columnStep
  {  0,       0,          8,      8 },
  {  0,       4,          8,      8 },
  {  4,       0,          8,      4 },
  {  0,       2,          4,      4 },
  {  2,       0,          4,      2 },
  {  0,       1,          2,      2 },
  {  1,       0,          2,      1 },
};
// clang-format on

// Every size of a decode is held in a signed 32-bit value, as the image
// header's fields are; anything larger is refused before it is allocated.
constexpr std::int64_t sizeLimit = std::numeric_limits<std::int32_t>::max();

// Pass counts in 64 bits: width plus a step would wrap 32 bits near the limit.
std::int64_t columnsOf(const PngReadState& state, int pass) {
  if (state.interlaceMethod == 0) return state.width;
  const Adam7Pass& p = adam7Pass(pass);
  if (state.width <= p.startColumn) return 0;
  return (std::int64_t{state.width} + p.columnStep - p.startColumn - 1) / p.columnStep;
}

std::int64_t rowsOf(const PngReadState& state, int pass) {
  if (state.interlaceMethod == 0) return state.height;
  const Adam7Pass& p = adam7Pass(pass);
  if (state.width <= p.startColumn || state.height <= p.startRow) return 0;
  return (std::int64_t{state.height} + p.rowStep - p.startRow - 1) / p.rowStep;
}

std::int64_t samplesPerPixel(std::uint8_t colourType) {
  switch (colourType) {
    case colourTypeRgb:
      return 3;
    case colourTypeGreyAlpha:
      return 2;
    case colourTypeRgba:
      return 4;
    default:
      return 1;
  }
}

// The widest a row can be is about 2^31 pixels of 8 bytes, so this never wraps 64 bits.
std::int64_t rowBytesOf(const PngReadState& state, int pass) {
  const std::int64_t columns = columnsOf(state, pass);
  if (columns == 0) return 0;
  return (columns * state.bitDepth + 7) / 8 * samplesPerPixel(state.colourType) + 1;
}

std::int64_t rawSizeOf(const PngReadState& state) {
  const int passes = state.interlaceMethod == 1 ? 7 : 1;
  std::int64_t total = 0;
  for (int pass = 1; pass <= passes; ++pass) total += rowBytesOf(state, pass) * rowsOf(state, pass);
  return total;
}

}  // namespace

const Adam7Pass& adam7Pass(int pass) {
  assert(pass >= 1 && pass <= 7);
  return adam7Passes[pass - 1];
}

std::int32_t passRows(const PngReadState& state, int pass) {
  return static_cast<std::int32_t>(rowsOf(state, pass));
}

std::int32_t passColumns(const PngReadState& state, int pass) {
  return static_cast<std::int32_t>(columnsOf(state, pass));
}

std::int32_t passRowBytes(const PngReadState& state, int pass) {
  return static_cast<std::int32_t>(rowBytesOf(state, pass));
}

std::int64_t rawImageSize(const PngReadState& state) { return rawSizeOf(state); }

void bytesPerPixel(PngReadState& state) {
  const std::int32_t bytesPerSample = state.bitDepth >= 8 ? state.bitDepth / 8 : 1;
  state.bytesPerPixel = bytesPerSample * static_cast<std::int32_t>(samplesPerPixel(state.colourType));
}

bool checkImageSizes(PngReadState& state) {
  Failure tooLarge{.code = FailureCode::ImageTooLarge, .value = state.width, .expected = state.height};
  if (state.width <= 0 || state.height <= 0) return fail(state, tooLarge);
  const int passes = state.interlaceMethod == 1 ? 7 : 1;
  for (int pass = 1; pass <= passes; ++pass) {
    if (rowBytesOf(state, pass) > sizeLimit) return fail(state, tooLarge);
  }
  // Each pass is below 2^31 rows of below 2^31 bytes, so the sum stays far inside 64 bits.
  const std::int64_t raw = rawSizeOf(state);
  if (raw > sizeLimit || (6 * raw + 2) / 5 + 12 > sizeLimit) return fail(state, tooLarge);
  // The full-header layout has the largest block of the three, so one test covers every layout.
  if (layoutGeometry(ImageLayout::Full, state.width, state.height).blockSize > sizeLimit) {
    return fail(state, tooLarge);
  }
  return true;
}

}  // namespace kivex
