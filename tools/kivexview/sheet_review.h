#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_sink.h"
#include "bytes.h"
#include "cell_blocks.h"
#include "colour_table.h"
#include "failure.h"
#include "image.h"
#include "palette.h"
#include "png_read.h"
#include "png_write.h"
#include "quantise.h"

namespace kivex {

// The entries nearest to a colour by the converter's rounded distance, found
// on their own rather than by nearestColourIndex, so the two can be held
// against each other; among the entries other than `excluded` where it is
// one (0 to 15).
struct NearestEntries {
  int distance = 0;           // the least rounded distance, 0 to 255
  std::uint16_t entries = 0;  // bit i set for every entry at that distance
};

NearestEntries nearestEntries(Colour colour, const Palette& palette, int excluded = noTransparentEntry);

// A palette's channels laid out for the search below, made once per
// palette: a photograph asks for the nearest entries of millions of colours.
struct PaletteLanes {
  alignas(16) std::array<std::uint16_t, 16> red{};
  alignas(16) std::array<std::uint16_t, 16> green{};
  alignas(16) std::array<std::uint16_t, 16> blue{};
  alignas(16) std::array<std::uint16_t, 16> floor{};  // above every sum for the excluded entry, else 0
};
PaletteLanes paletteLanes(const Palette& palette, int excluded = noTransparentEntry);

// nearestEntries of `colour` among the entries `lanes` were made from.
NearestEntries nearestEntries(Colour colour, const PaletteLanes& lanes);

// The same for colours that mostly share their red and green with the one
// before, as the colours counted directly come: those sums are kept while
// the blue alone changes.
struct BlueSearch {
  const PaletteLanes* lanes = nullptr;
  std::uint32_t redGreen = ~0u;
  alignas(16) std::array<std::uint16_t, 16> sums{};

  NearestEntries nearest(std::uint32_t rgb);
};

// One distinct red, green and blue of the whole cells, whatever its alpha.
struct ColourUse {
  std::uint32_t rgb = 0;  // 0xRRGGBB
  std::int64_t pixels = 0;
  std::int32_t firstX = 0;       // the first pixel of it, scanning the cells in
  std::int32_t firstY = 0;       // listing order and each cell's rows top to bottom
  std::uint32_t firstOrder = 0;  // that pixel's place in the same scan
  std::uint8_t entry = 0;        // the index the converter writes for it
  NearestEntries nearest;
};

// At most this many colours are named in each list of the report; the rest
// are summed up in one line, so a photograph does not print pages.
inline constexpr std::size_t reportedColours = 20;

// What the converter makes of a sheet. Every count but marginPixels is over
// the cells of whole blocks only (single cells unless asked otherwise).
// With a transparent entry, the pixels below half alpha become it and are
// counted in transparentPixels alone: they are in no list, no distance and
// no count of exact or nearest colours.
struct SheetReview {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  int transparent = noTransparentEntry;
  std::int64_t transparentPixels = 0;
  std::int64_t exactPixels = 0;                // red, green and blue equal to an entry's colour
  std::int64_t translucentPixels = 0;          // alpha below 255
  std::int64_t marginPixels = 0;               // right of the last whole column or below the last whole row
  std::array<std::int64_t, 16> entryPixels{};  // pixels written with each index
  std::array<std::int64_t, 16> translucentEntryPixels{};  // the translucent pixels by index
  // The converter's rounded distance from each pixel to the entry it became.
  std::int64_t totalDistance = 0;
  int largestDistance = 0;
  // Most pixels first, then the first seen first; at most reportedColours,
  // with what did not fit counted in the fields after each list.
  std::vector<ColourUse> offPalette;
  std::int64_t moreOffColours = 0;
  std::int64_t moreOffPixels = 0;
  std::vector<ColourUse> ties;  // colours whose least distance two or more entries share
  std::int64_t moreTieColours = 0;
  std::int64_t moreTiePixels = 0;
};

// Where the preview goes, the picture of what the converter writes: for
// every pixel of the whole cells, the palette index it becomes, two to a
// byte with the left pixel in the high half. `start` is called once with
// its size (columns*8 by rows*8 pixels) before any lines, and not at all
// for a sheet with no whole cell; a failure from it ends the review.
// `lines` is then called for each row of cells, top to bottom, with its
// eight pixel lines of width / 2 bytes, `pitch` bytes apart.
//
// `sheetLines`, where the sink has it, is called just before each `lines`
// with the sheet's own eight pixel lines of the same cells, 4 bytes a pixel
// as the reader gives them, `pitch` bytes apart; an interlaced sheet is then
// held whole, since its rows of cells are complete only at the last pass.
struct PreviewSink {
  void* context = nullptr;
  Failure (*start)(void* context, std::int32_t width, std::int32_t height) = nullptr;
  void (*lines)(void* context, const std::uint8_t* lines, std::int64_t pitch) = nullptr;
  void (*sheetLines)(void* context, const std::uint8_t* pixels, std::int64_t pitch) = nullptr;
};

// Where a review's rows come from: `read` hands every row of the sheet to
// `sink` as loadPngRows does, and gives its failure. It is called a second
// time for a sheet of more colours than the review's table hashes when the
// report names a colour whose first place it did not keep.
struct SheetRows {
  void* context = nullptr;
  Failure (*read)(void* context, const PngRowSink& sink) = nullptr;
};

// Reviews the sheet whose rows `rows` gives, row of cells by row of cells as
// they come, without the image, handing the preview to `preview` as it goes;
// the whole blocks of `block`'s size are the sheet's cells, and their
// listing order the order of first places.
// The first `hashedColours` distinct colours are hashed with their places,
// the rest counted in a table of every colour (see ColourTable). Gives the
// reader's failure, or the review's own (OutOfMemory, or the preview's
// start) marked FailureStage::Check unless the preview names a step of its
// own; the review's stops the read, which ranks it behind the sheet's own
// faults as it ranks any sink's. The review and preview stand only when
// this gives no failure.
[[nodiscard]] Failure reviewSheetRows(const SheetRows& rows, const Palette& palette, SheetReview& review,
                                      const PreviewSink& preview,
                                      std::uint32_t hashedColours = hashedColourLimit, CellBlock block = {},
                                      int transparent = noTransparentEntry);

// reviewSheetRows of the sheet at `path`, each pixel the index kivex writes
// for it with `transparent` as its transparent entry. Only a regular file can be read
// twice: the colours of any other are all hashed.
[[nodiscard]] Failure reviewSheetFile(const std::string& path, const Palette& palette, SheetReview& review,
                                      const PreviewSink& preview, CellBlock block = {},
                                      int transparent = noTransparentEntry);

// How the preview shows the sheet: each pixel as `scale` by `scale` pixels
// (1 to maxPreviewScale), with or without a one-pixel line around every
// cell, alone or to the right of the sheet as read, and entry `transparent`,
// where there is one, see-through.
inline constexpr int maxPreviewScale = 16;
struct PreviewLook {
  int scale = 1;
  bool grid = false;
  bool compare = false;
  int transparent = noTransparentEntry;
};

// The preview of a sheet of `columns` by `rows` whole cells: C x (8N + 1) + 1
// by R x (8N + 1) + 1 pixels with a grid, 8NC by 8NR without, twice as wide
// to compare. Wider or taller than the PNG limit for a large enough sheet.
struct PreviewSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
PreviewSize previewSize(std::int32_t columns, std::int32_t rows, const PreviewLook& look);
inline constexpr std::int64_t pngSideLimit = 0x7FFFFFFF;

// The grey checkerboard that shows what the sheet leaves transparent: squares
// of 4 by 4 sheet pixels, aligned with the cells, light at the top left.
inline constexpr Colour checkerLight = 0xCCCCCCu;
inline constexpr Colour checkerDark = 0x999999u;
inline constexpr Colour checkerColour(std::int64_t x, std::int64_t y) {
  return ((x / 4 + y / 4) % 2 == 0) ? checkerLight : checkerDark;
}

// The red, green and blue of `pixel` (0xAARRGGBB) laid over `under` by its
// alpha, each channel rounded to the nearest.
Colour overBackground(Colour pixel, Colour under);

// The grid's colour for the preview of `palette`: of a few pure colours, the
// one farthest from every entry (and, to compare, from the checkerboard),
// so that it stands out from the sprites.
Colour gridColour(const Palette& palette, bool compare);

// Where the preview's bytes go: into `sink`, or, where there is `open`,
// into the sink it gives. `open` is called once the review knows the
// picture's size, before any byte of it; `drop` after a failure, so that
// nothing of what was opened is left; `commit` after the last byte, to make
// them the target's content. A file is one target (preview_output.h),
// memory, the sink alone, another.
struct PreviewTarget {
  ByteSink sink;
  void* context = nullptr;
  Failure (*open)(void* context, ByteSink& sink) = nullptr;
  void (*drop)(void* context) = nullptr;
  Failure (*commit)(void* context) = nullptr;
};

// The preview's PNG encoder and its target.
struct PreviewWriter {
  IndexedPngEncoder encoder;
  PreviewTarget target;
};

// The preview written to its target while the review goes on, in memory
// that does not grow with the sheet, as `look` asks: a 4-bit palette PNG of
// the palette's 16 colours (with a tRNS chunk that makes the transparent
// entry see-through), an 8-bit one whose entry 16 is the grid's colour, or,
// to compare, an RGB one. A failure of the target is kept in `writer` until
// finishPreview gives it; `started` tells whether the sheet had a whole
// cell. The sink's start refuses a preview beyond the PNG limit with
// PictureTooLarge, marked FailureStage::Write, before the target is opened.
struct PreviewFile {
  const Palette* colours = nullptr;
  PreviewLook look;
  PreviewWriter writer;
  bool started = false;
  // The enlarged rows, made one sheet line at a time.
  PreviewSize size;
  Colour grid = 0;
  std::size_t rowBytes = 0;
  OwnedBytes row;
  OwnedBytes gridRow;
  const std::uint8_t* sheet = nullptr;  // the pixels sheetLines gave for the next lines
  std::int64_t sheetPitch = 0;
  std::int32_t bandsDone = 0;
};
PreviewSink previewFileSink(PreviewFile& file);

// Once the review is done: writes the rest of the preview and commits the
// target. Gives the encoder's first failure, or the target's (as
// finishIndexedPng does for a file); after a failure nothing of the target
// is left.
[[nodiscard]] Failure finishPreview(PreviewFile& file);

// The report's line on the preview, for a look other than the plain one;
// empty for that.
std::string previewLine(const PreviewFile& file);

// The report's lines, without line ends: the two fixed first lines, then
// whatever the review has to say.
std::vector<std::string> reportLines(const SheetReview& review, const Palette& palette);

// A colour as the report names it: six upper-case hex digits, RRGGBB.
std::string hexColour(Colour rgb);

}  // namespace kivex
