#pragma once

// A sprite listing drawn back into the sheet it lists, band by band, a band
// being one row of blocks, so neither the listing nor the picture is ever
// held whole.
//
// The sheet's size, which the PNG's header states, follows from the number
// of sprites. A listing in a regular file whose size is exactly that of the
// listing writer's own form for some count (nearly every listing) is drawn
// as it is read, for that count; if the count read differs, it is read once
// more. Any other listing, a pipe's among them, is read into a spool first.

#include <cstdint>
#include <string>

#include "cell_blocks.h"
#include "failure.h"
#include "palette.h"
#include "png_write_file.h"
#include "sprite_spool.h"

namespace kivex {

// The blocks to a row when none is asked for.
inline constexpr std::int32_t defaultDrawColumns = 16;

struct DrawOptions {
  CellBlock block;                            // the cells of a block, in the listing's order
  std::int32_t columns = defaultDrawColumns;  // blocks to a row, fewer when there are fewer
  std::int32_t transparent = -1;  // the entry marked transparent, 0 to 15, or -1 (noTransparentEntry)
};

// The sheet `sprites` sprites make: blocks across and down, and its size in pixels.
struct SheetPlan {
  BlockGrid grid;
  std::int64_t sprites = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Lays out `sprites` sprites as `options` asks. Gives ListingEmpty for none,
// ImageTooLarge (width and height in pixels) for a sheet whose side passes
// the PNG standard's limit of 2^31-1.
[[nodiscard]] Failure planSheet(std::int64_t sprites, const DrawOptions& options, SheetPlan& plan);

// The number of sprites a listing of `size` bytes holds if it is in the
// listing writer's form with labels of a `nameSize`-byte name, or -1 when no
// count gives that size.
std::int64_t writtenFormSprites(std::int64_t size, std::size_t nameSize);

// The count the listing at the start of a file `size` bytes long holds in
// the writer's form, going by its first label in `head`; -1 when it cannot tell.
std::int64_t foreseenSprites(std::string_view head, std::int64_t size);

// A listing drawn: the sprites read and the sheet they made.
struct ListingDrawing {
  SheetPlan plan;
  IndexedPngWriter writer;
};

// Reads the listing at `path` to its end and draws
// every band of its sheet into a 4-bit palette PNG for `target` whose
// entries are `palette`'s colours, the transparent one marked so in a tRNS
// chunk; finishDrawing then makes it the target's.
// Gives a failure of the listing's open or read (System), of the reader,
// ListingSpoolFailed, or of planSheet, all marked FailureStage::Read but
// ImageTooLarge, or a failure of the writer (OutOfMemory, CompressFailed,
// System), marked FailureStage::Write; the target is then as it was. A
// listing that cannot be read is named before a target that cannot be
// opened.
[[nodiscard]] Failure drawListing(const std::string& path, const std::string& target, const Palette& palette,
                                  const DrawOptions& options, ListingDrawing& drawing);

// Writes the rest of the PNG and makes it the target's content; fails as the
// writer's finish does, marked FailureStage::Write.
[[nodiscard]] Failure finishDrawing(ListingDrawing& drawing);

}  // namespace kivex
