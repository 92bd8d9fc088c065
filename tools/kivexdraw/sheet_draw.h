#pragma once

// A sprite listing drawn back into the sheet it lists: the sprites are read
// into a spool first, since the sheet's size follows from their count, then
// drawn a band at a time, a band being one row of blocks, so neither the
// listing nor the picture is ever held whole.

#include <cstdint>
#include <string>

#include "cell_blocks.h"
#include "failure.h"
#include "png_write.h"
#include "sprite_spool.h"

namespace kivex {

// The blocks to a row when none is asked for.
inline constexpr std::int32_t defaultDrawColumns = 16;

struct DrawOptions {
  CellBlock block;                            // the cells of a block, in the listing's order
  std::int32_t columns = defaultDrawColumns;  // blocks to a row, fewer when there are fewer
  std::int32_t transparent = -1;              // the entry marked transparent, 0 to 15, or -1
};

// The entry drawn where no sprite is: the transparent one, or 0.
inline std::uint8_t fillEntry(const DrawOptions& options) {
  return static_cast<std::uint8_t>(options.transparent >= 0 ? options.transparent : 0);
}

// Reads the listing at `path` (standard input for "-") to its end, each
// sprite into `spool`, which is started here and finished. Gives System with
// the errno of the open or read that failed, a failure of the listing reader,
// or ListingSpoolFailed.
[[nodiscard]] Failure spoolListing(const std::string& path, SpriteSpool& spool);

// The same from an open descriptor, read until its end.
[[nodiscard]] Failure spoolListingFrom(int fd, SpriteSpool& spool);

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

// Draws the spooled sprites into `writer`, started for the plan's size, band
// by band: each sprite's bytes are its cell's pixels, packed as the PNG
// standard packs 4-bit indices, and every place past the last sprite is the
// fill entry. Gives OutOfMemory, ListingSpoolFailed, or the writer's failure.
[[nodiscard]] Failure drawSheet(const SpriteSpool& spool, const SheetPlan& plan, const DrawOptions& options,
                                IndexedPngWriter& writer);

}  // namespace kivex
