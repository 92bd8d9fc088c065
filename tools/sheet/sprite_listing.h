#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "byte_sink.h"
#include "cell_blocks.h"
#include "failure.h"
#include "image.h"
#include "listing_text.h"
#include "palette.h"
#include "pipeline.h"
#include "quantise.h"

namespace kivex {

// The 8x8 cells of a sheet's whole blocks: columns across, rows down.
struct SheetSize {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
};

// What the listing is made of beyond the sheet's pixels: the name its labels
// are numbered under (one isLabelName takes), the blocks its cells are
// listed by, single cells unless asked otherwise, and the entry its
// transparent pixels become, each pixel the index sheetPixelIndex gives it.
struct ListingForm {
  std::string_view labelName = defaultLabelName;
  CellBlock block;
  int transparent = noTransparentEntry;
};

// Reads the sheet at `path` and writes its listing to `listing` (or, to a
// sink without a write function, only reads the sheet) as the rows are decoded, so neither the
// image nor its cells are ever held whole, and gives the size of the sheet
// in `cells`; the cells are labelled and ordered as `form` says. Fails as
// loadPngRows does, or with the first failed write, marked
// FailureStage::Write, once the whole sheet was read; the listing is
// complete, to be committed by the caller, only without a failure. After a
// read failure it holds part of a listing and must be discarded.
// From `threadMinimum` pixels on, where the machine has a second core, the
// listing's text is made and written on a second thread.
Failure convertSheet(const std::string& path, const Palette& palette, const ByteSink& listing,
                     SheetSize& cells, std::int64_t threadMinimum = listingThreadMinimum,
                     const ListingForm& form = {});

}  // namespace kivex
