#pragma once

#include <cstdint>

#include "failure.h"
#include "image.h"
#include "output_file.h"
#include "palette.h"
#include "quantise.h"

namespace kivex {

// Writes the whole listing of the `columns` × `rows` cells of `sheet` to
// `listing`; committing the file is the caller's. Stops at the first failed
// write and gives false with System and its errno in `failure`.
[[nodiscard]] bool writeSpriteListing(OutputFile& listing, ImageBuffer sheet, const Palette& palette,
                                      std::int32_t columns, std::int32_t rows, Failure& failure);

}  // namespace kivex
