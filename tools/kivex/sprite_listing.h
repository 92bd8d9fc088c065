#pragma once

#include <cstdint>
#include <cstdio>

#include "image.h"
#include "palette.h"

namespace kivex {

// The palette index (0 to 15) nearest to `colour` by the rounded mean of the
// channel differences; alpha is ignored on both sides, and of equally near
// entries the highest index wins.
std::uint8_t nearestColourIndex(Colour colour, const Palette& palette);

struct ListingStatus {
  int status = 0;   // 0 when every byte reached the file, 1 when a write or the flush failed
  int osError = 0;  // errno of the failed write or flush
};

// Writes the whole listing of the `columns` × `rows` cells of `sheet` to
// `listing` and flushes it; closing the file is the caller's. Stops at the
// first failed write, leaving in the file whatever got there.
ListingStatus writeSpriteListing(std::FILE* listing, ImageBuffer sheet, const Palette& palette,
                                 std::int32_t columns, std::int32_t rows);

}  // namespace kivex
