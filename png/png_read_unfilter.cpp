// The PNG standard's row filters undone in place; Paeth has a file of its own.

#include "png_read_internal.h"

namespace kivex {
namespace {

template <int Bpp>
void subFixed(std::uint8_t* row, std::int32_t n) {
  for (std::int32_t x = Bpp; x < n; ++x) row[x] = addModulo256(row[x], row[x - Bpp]);
}

void unfilterSub(std::uint8_t* row, std::int32_t n, std::int32_t bpp) {
  // A constant distance lets the compiler carry the left pixel in a register.
  switch (bpp) {
    case 1:
      return subFixed<1>(row, n);
    case 3:
      return subFixed<3>(row, n);
    case 4:
      return subFixed<4>(row, n);
    default:
      for (std::int32_t x = bpp; x < n; ++x) row[x] = addModulo256(row[x], row[x - bpp]);
  }
}

void unfilterSubUp(std::uint8_t* row, int filterType, std::int32_t rowIndex, std::int32_t rowBytes,
                   std::int32_t bytesPerPixel) {
  const std::int32_t n = rowBytes - 1;
  if (filterType == 1) {
    unfilterSub(row, n, bytesPerPixel);
    return;
  }
  if (rowIndex == 0) return;
  // The row above ends before this row's filter byte, so the two never overlap.
  std::uint8_t* __restrict out = row;
  const std::uint8_t* __restrict up = row - rowBytes;
  for (std::int32_t x = 0; x < n; ++x) out[x] = addModulo256(out[x], up[x]);
}

void unfilterAverage(std::uint8_t* row, std::int32_t rowIndex, std::int32_t rowBytes,
                     std::int32_t bytesPerPixel) {
  const std::int32_t n = rowBytes - 1;
  const std::int32_t bpp = bytesPerPixel < n ? bytesPerPixel : n;
  if (rowIndex == 0) {
    for (std::int32_t x = bpp; x < n; ++x) row[x] = addModulo256(row[x], row[x - bpp] >> 1);
    return;
  }
  const std::uint8_t* up = row - rowBytes;
  for (std::int32_t x = 0; x < bpp; ++x) row[x] = addModulo256(row[x], up[x] >> 1);
  for (std::int32_t x = bpp; x < n; ++x) row[x] = addModulo256(row[x], (row[x - bpp] + up[x]) >> 1);
}

}  // namespace

bool unfilterRow(std::uint8_t* row, int filterType, std::int32_t rowIndex, std::int32_t rowBytes,
                 std::int32_t bytesPerPixel) {
  switch (filterType) {
    case 0:
      return true;
    case 1:
    case 2:
      unfilterSubUp(row, filterType, rowIndex, rowBytes, bytesPerPixel);
      return true;
    case 3:
      unfilterAverage(row, rowIndex, rowBytes, bytesPerPixel);
      return true;
    case 4:
      // With no row above, up and upper left are zero and the predictor is always left.
      if (rowIndex == 0) {
        unfilterSub(row, rowBytes - 1, bytesPerPixel);
      } else {
        unfilterPaeth(row, row - rowBytes, rowBytes - 1, bytesPerPixel);
      }
      return true;
    default:
      return false;
  }
}

}  // namespace kivex
