#pragma once

// The listing of a sheet held whole in memory, the reference that the
// streamed conversion of the same sheet is held against.

#include <cstdint>
#include <string>
#include <vector>

#include "byte_sink.h"
#include "failure.h"
#include "image.h"
#include "palette.h"
#include "quantise.h"

namespace kivex::test {

// quantiseRow for pixel line `y` of a sheet of any form, read through readPixel.
void quantiseRowByPixel(std::uint32_t* nibbles, const Palette& palette, ImageBuffer sheet, std::int64_t y,
                        std::int64_t columns);

// Writes the whole listing of the `columns` × `rows` cells of `sheet` to
// `listing`; committing a file is the caller's. Stops at the first failed
// write and gives the sink's failure.
[[nodiscard]] Failure writeSpriteListing(const ByteSink& listing, ImageBuffer sheet, const Palette& palette,
                                         std::int32_t columns, std::int32_t rows);

// The index of every pixel as the listing states it, per cell in file order;
// parsed back from the text so that a check does not share the formatter.
std::vector<std::vector<int>> listingIndices(const std::string& text);

}  // namespace kivex::test
