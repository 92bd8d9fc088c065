#pragma once

// The review of a sheet held whole in memory, the reference that the
// review of the same sheet as the reader streams it is held against.

#include <cstdint>

#include "colour_table.h"
#include "failure.h"
#include "image.h"
#include "palette.h"
#include "sheet_review.h"

namespace kivex::test {

// Reviews `sheet` (4 bytes per pixel, as the reader's full-header layout
// gives it) as kivexview reviews a file, its rows handed over top to bottom.
[[nodiscard]] Failure reviewSheet(ImageBuffer sheet, const Palette& palette, SheetReview& review,
                                  const PreviewSink& preview,
                                  std::uint32_t hashedColours = hashedColourLimit);

// A sheet source that reads the file whose path (a std::string) is the context.
[[nodiscard]] Failure readSheetAtPath(void* context, const PngRowSink& sink);

}  // namespace kivex::test
