#include <cstdlib>

#include "png_read_internal.h"

namespace kivex {
namespace {

// The standard's predictor; ties go to left, then up, as the PNG standard orders them.
inline std::uint8_t paethPredictor(int left, int up, int upperLeft) {
  const int p = left + up - upperLeft;
  const int pa = std::abs(p - left);
  const int pb = std::abs(p - up);
  const int pc = std::abs(p - upperLeft);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
  if (pb <= pc) return static_cast<std::uint8_t>(up);
  return static_cast<std::uint8_t>(upperLeft);
}

inline std::uint8_t add(std::uint8_t a, int b) { return static_cast<std::uint8_t>(a + b); }

template <int Bpp>
void subFixed(std::uint8_t* row, std::int32_t n) {
  for (std::int32_t x = Bpp; x < n; ++x) row[x] = add(row[x], row[x - Bpp]);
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
      for (std::int32_t x = bpp; x < n; ++x) row[x] = add(row[x], row[x - bpp]);
  }
}

// A fixed pixel width lets the compiler keep the left pixel in registers.
template <int Bpp>
void paethFixed(std::uint8_t* row, const std::uint8_t* up, std::int32_t n) {
  int left[Bpp];
  int upperLeft[Bpp];
  for (int c = 0; c < Bpp; ++c) {
    row[c] = add(row[c], up[c]);
    left[c] = row[c];
    upperLeft[c] = up[c];
  }
  for (std::int32_t x = Bpp; x < n; x += Bpp) {
    for (int c = 0; c < Bpp; ++c) {
      const int above = up[x + c];
      const std::uint8_t value = add(row[x + c], paethPredictor(left[c], above, upperLeft[c]));
      row[x + c] = value;
      left[c] = value;
      upperLeft[c] = above;
    }
  }
}

}  // namespace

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
  for (std::int32_t x = 0; x < n; ++x) out[x] = add(out[x], up[x]);
}

void unfilterAverage(std::uint8_t* row, std::int32_t rowIndex, std::int32_t rowBytes,
                     std::int32_t bytesPerPixel) {
  const std::int32_t n = rowBytes - 1;
  const std::int32_t bpp = bytesPerPixel < n ? bytesPerPixel : n;
  if (rowIndex == 0) {
    for (std::int32_t x = bpp; x < n; ++x) row[x] = add(row[x], row[x - bpp] >> 1);
    return;
  }
  const std::uint8_t* up = row - rowBytes;
  for (std::int32_t x = 0; x < bpp; ++x) row[x] = add(row[x], up[x] >> 1);
  for (std::int32_t x = bpp; x < n; ++x) row[x] = add(row[x], (row[x - bpp] + up[x]) >> 1);
}

void unfilterPaeth(std::uint8_t* row, std::int32_t rowIndex, std::int32_t rowBytes,
                   std::int32_t bytesPerPixel) {
  const std::int32_t n = rowBytes - 1;
  // With no row above, up and upper left are zero and the predictor is always left.
  if (rowIndex == 0) {
    unfilterSub(row, n, bytesPerPixel);
    return;
  }
  const std::uint8_t* up = row - rowBytes;
  // Row data is a whole number of pixels for depths of 8 and more.
  if (bytesPerPixel == 4 && n % 4 == 0) return paethFixed<4>(row, up, n);
  if (bytesPerPixel == 3 && n % 3 == 0) return paethFixed<3>(row, up, n);
  const std::int32_t bpp = bytesPerPixel < n ? bytesPerPixel : n;
  for (std::int32_t x = 0; x < bpp; ++x) row[x] = add(row[x], up[x]);
  for (std::int32_t x = bpp; x < n; ++x)
    row[x] = add(row[x], paethPredictor(row[x - bpp], up[x], up[x - bpp]));
}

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
      unfilterPaeth(row, rowIndex, rowBytes, bytesPerPixel);
      return true;
    default:
      return false;
  }
}

}  // namespace kivex
