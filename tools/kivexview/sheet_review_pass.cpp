// The review pass: one walk over the whole cells as the reader hands the
// rows over, or pass by pass for an interlaced sheet. Each pixel's place is
// its rank in listing order, cell by cell in the order of the blocks.

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bytes.h"
#include "cell_blocks.h"
#include "cells.h"
#include "colour_table.h"
#include "pipeline.h"
#include "png_read.h"
#include "quantise.h"
#include "sheet_review.h"

namespace kivex {
namespace {

constexpr Colour opaque = 0xFF000000u;

// Whether `rgb` is the colour of an entry a visible pixel may become.
bool onPalette(std::uint32_t rgb, const Palette& palette, int transparent) {
  for (std::size_t i = 0; i < palette.size(); ++i)
    if ((palette[i] & rgbMask) == rgb && static_cast<int>(i) != transparent) return true;
  return false;
}

// A colour whose first place the table did not keep sorts after every
// colour whose place it kept, as its place lies after theirs.
constexpr std::uint32_t placeUnknown = ~0u;

bool reportedFirst(const ColourUse& a, const ColourUse& b) {
  if (a.pixels != b.pixels) return a.pixels > b.pixels;
  if (a.firstOrder != b.firstOrder) return a.firstOrder < b.firstOrder;
  return a.rgb < b.rgb;
}

// The reportedColours first of a list, in report order, and what the rest
// add up to; kept as the colours come, so a photograph's millions of them
// are never held.
struct Reported {
  std::vector<ColourUse> kept;
  std::int64_t colours = 0;
  std::int64_t pixels = 0;
};

void offer(Reported& list, const ColourUse& use) {
  ++list.colours;
  list.pixels += use.pixels;
  if (list.kept.size() == reportedColours && !reportedFirst(use, list.kept.back())) return;
  if (list.kept.size() == reportedColours) list.kept.pop_back();
  list.kept.insert(std::upper_bound(list.kept.begin(), list.kept.end(), use, reportedFirst), use);
}

void closeList(const Reported& list, std::vector<ColourUse>& kept, std::int64_t& moreColours,
               std::int64_t& morePixels) {
  kept = list.kept;
  std::int64_t keptPixels = 0;
  for (const ColourUse& use : kept) keptPixels += use.pixels;
  moreColours = list.colours - static_cast<std::int64_t>(kept.size());
  morePixels = list.pixels - keptPixels;
}

void placeUse(ColourUse& use, std::uint32_t first, const BlockGrid& grid) {
  use.firstOrder = first;
  if (first == placeUnknown) return;
  const CellPlace cell = cellPlace(grid, first / pixelsPerCell);
  const std::uint32_t within = first % pixelsPerCell;
  use.firstX = cell.column * cellSide + static_cast<std::int32_t>(within % cellSide);
  use.firstY = cell.row * cellSide + static_cast<std::int32_t>(within / cellSide);
}

// The place of the first pixel of the cell at `column` and `row`.
std::uint32_t cellStart(const BlockGrid& grid, std::int32_t column, std::int32_t row) {
  return static_cast<std::uint32_t>(cellNumber(grid, {column, row})) * pixelsPerCell;
}

// The place of pixel (x, y) of the whole blocks.
std::uint32_t placeOf(const BlockGrid& grid, std::int32_t x, std::int32_t y) {
  return cellStart(grid, x / cellSide, y / cellSide) +
         static_cast<std::uint32_t>(y % cellSide * cellSide + x % cellSide);
}

// What the review adds up over the colours, for the whole sheet or for one
// range of the colours counted directly.
struct ColourSums {
  std::array<std::int64_t, 16> entryPixels{};
  std::int64_t exactPixels = 0;
  std::int64_t totalDistance = 0;
  int largestDistance = 0;
  Reported off;
  Reported ties;
};

// Inlined into each walk: a photograph's millions of colours would pay a
// call each.
[[gnu::always_inline]] inline void addColour(ColourSums& sums, std::uint32_t rgb, std::uint64_t pixels,
                                             const ColourSlot* slot, NearestEntries nearest,
                                             const Palette& palette, const BlockGrid& grid, int transparent) {
  ColourUse use;
  use.rgb = rgb;
  use.pixels = static_cast<std::int64_t>(pixels);
  placeUse(use, slot != nullptr ? slot->first : placeUnknown, grid);
  use.nearest = nearest;
  // Of equally near entries the converter writes the highest.
  use.entry = static_cast<std::uint8_t>(31 - __builtin_clz(use.nearest.entries));
  assert(use.entry == nearestVisibleIndex(opaque | rgb, palette, transparent));
  sums.entryPixels[use.entry] += use.pixels;
  // A colour on the palette is at distance 0 from its entry.
  const bool exact = use.nearest.distance == 0 && onPalette(rgb, palette, transparent);
  if (exact) sums.exactPixels += use.pixels;
  sums.totalDistance += use.pixels * use.nearest.distance;
  sums.largestDistance = std::max(sums.largestDistance, use.nearest.distance);
  if (!exact) offer(sums.off, use);
  if ((use.nearest.entries & (use.nearest.entries - 1)) != 0) offer(sums.ties, use);
}

// The lists keep the first colours by an order with no ties, so the lists
// of several ranges joined keep the same colours as one list of them all.
void joinList(Reported& list, const Reported& part) {
  list.colours += part.colours;
  list.pixels += part.pixels;
  for (const ColourUse& use : part.kept) {
    if (list.kept.size() == reportedColours && !reportedFirst(use, list.kept.back())) break;
    if (list.kept.size() == reportedColours) list.kept.pop_back();
    list.kept.insert(std::upper_bound(list.kept.begin(), list.kept.end(), use, reportedFirst), use);
  }
}

void joinSums(ColourSums& sums, const ColourSums& part) {
  for (std::size_t i = 0; i < sums.entryPixels.size(); ++i) sums.entryPixels[i] += part.entryPixels[i];
  sums.exactPixels += part.exactPixels;
  sums.totalDistance += part.totalDistance;
  sums.largestDistance = std::max(sums.largestDistance, part.largestDistance);
  joinList(sums.off, part.off);
  joinList(sums.ties, part.ties);
}

// The colours counted directly, up to all 2^24 of them, are summed in ranges
// on the cores there are: the sums are integers and the lists do not depend
// on the order, so neither does the report.
struct DirectSums {
  const ColourTable* table;
  const Palette* palette;
  const PaletteLanes* lanes;
  const BlockGrid* grid;
  int transparent;
  std::vector<ColourSums> parts;
};

// Flattened: a call a colour costs as much as the search it makes.
[[gnu::flatten]] void sumDirectRange(void* context, std::size_t part) {
  auto& direct = *static_cast<DirectSums*>(context);
  // Whole groups of eight colours, as the walk reads them.
  const std::uint32_t span = everyColour / static_cast<std::uint32_t>(direct.parts.size()) / 8 * 8;
  const auto begin = static_cast<std::uint32_t>(part) * span;
  const std::uint32_t end = part + 1 == direct.parts.size() ? everyColour : begin + span;
  // In locals, which the sums' stores cannot be taken to change.
  const Palette& palette = *direct.palette;
  BlueSearch search{.lanes = direct.lanes};
  const BlockGrid grid = *direct.grid;
  const int transparent = direct.transparent;
  ColourSums sums;
  forEachDirectColour(
      *direct.table, begin, end, [&](std::uint32_t rgb, std::uint64_t pixels, const ColourSlot*) {
        addColour(sums, rgb, pixels, nullptr, search.nearest(rgb), palette, grid, transparent);
      });
  direct.parts[part] = std::move(sums);
}

// The review of the colours once the pass has counted them. False when a
// colour of a list has a place the table did not keep.
bool summarise(const ColourTable& table, const Palette& palette, const BlockGrid& grid, SheetReview& review) {
  const int transparent = review.transparent;
  const PaletteLanes lanes = paletteLanes(palette, transparent);
  ColourSums sums;
  const auto add = [&](std::uint32_t rgb, std::uint64_t pixels, const ColourSlot* slot) {
    addColour(sums, rgb, pixels, slot, nearestEntries(opaque | rgb, lanes), palette, grid, transparent);
  };
  forEachHashedColour(table, add);
  if (countsDirectly(table)) {
    // A range of 2^24 / 8 colours or more each: 2 MiB of counts, worth a thread.
    DirectSums direct{&table, &palette, &lanes, &grid, transparent, {}};
    direct.parts.resize(std::clamp<std::size_t>(usableCores(), 1, 8));
    forEachBand(direct.parts.size(), sumDirectRange, &direct);
    for (const ColourSums& part : direct.parts) joinSums(sums, part);
  }
  forEachCarriedColour(table, add);
  // Added to what the pass counted of the transparent pixels.
  for (std::size_t i = 0; i < sums.entryPixels.size(); ++i) review.entryPixels[i] += sums.entryPixels[i];
  review.exactPixels += sums.exactPixels;
  review.totalDistance += sums.totalDistance;
  review.largestDistance = std::max(review.largestDistance, sums.largestDistance);
  closeList(sums.off, review.offPalette, review.moreOffColours, review.moreOffPixels);
  closeList(sums.ties, review.ties, review.moreTieColours, review.moreTiePixels);
  const auto unknown = [](const ColourUse& use) { return use.firstOrder == placeUnknown; };
  return std::none_of(review.offPalette.begin(), review.offPalette.end(), unknown) &&
         std::none_of(review.ties.begin(), review.ties.end(), unknown);
}

// The index the converter writes for each colour, remembered in a
// direct-mapped table as its quantiser does, and found on a miss by the
// vector search of nearestEntries, which gives the same entry: of the
// equally near ones the highest.
struct EntryCache {
  PaletteLanes lanes;
  std::array<std::uint32_t, std::size_t{1} << colourCacheBits> slots{};
};
constexpr std::uint32_t entryCached = 1u << 28;

void startEntryCache(EntryCache& cache, const Palette& palette, int transparent) {
  cache.lanes = paletteLanes(palette, transparent);
  cache.slots.fill(0);
}

// Each slot is entryCached | RGB << 4 | index, so that one compare checks
// both that it is filled and that it holds this colour.
inline std::uint32_t cachedEntry(EntryCache& cache, std::uint32_t rgb) {
  const std::uint32_t slot = (rgb * 0x9E3779B1u) >> (32 - colourCacheBits);
  const std::uint32_t entry = cache.slots[slot];
  if (entry >> 4 == (rgb | entryCached >> 4)) [[likely]]
    return entry & 15;
  const std::uint32_t index =
      static_cast<std::uint32_t>(31 - __builtin_clz(nearestEntries(opaque | rgb, cache.lanes).entries));
  cache.slots[slot] = entryCached | rgb << 4 | index;
  return index;
}

// Between the cell rows of one pass. Cells are walked row by row, each row
// left to right: in listing order for single cells, so that a colour's
// first pixel is the one that adds it to the table. Within a row of cells
// the places grow along the walk whatever the blocks, so a run's first
// pixel is its least place as long as no run goes on into the next row of
// cells; with blocks more than one cell high none does, and the table keeps
// each colour's least place. Neighbouring pixels mostly share a colour: the
// table is asked only when the colour changes, and the run's length is
// added then.
//
// A sheet read as palette indices or grey samples is counted per value
// instead, in plain arrays, and the values are folded into the colour table
// at the end.
//
// An interlaced sheet's pixels come pass by pass: their indices are kept for
// the whole sheet, 4 bits a pixel as the converter keeps them, and a row of
// cells goes to the preview once the last pass has filled it. A colour's
// first place is then the least of its pixels' places.
struct ReviewPass {
  const Palette* palette = nullptr;
  SheetReview* review = nullptr;
  BlockGrid grid;             // its block set before the start
  std::int32_t cellRows = 0;  // rows of cells walked so far
  PreviewSink sink;
  // One row of cells of the preview, handed to the sink once it is complete.
  OwnedBytes previewBand;
  std::int64_t previewPitch = 0;
  ColourTable table;
  std::uint32_t hashedColours = hashedColourLimit;
  EntryCache entries;
  // With a transparent entry, a run is of one colour seen, or of pixels
  // below half alpha whatever their colour: its key is the colour with the
  // top bit of its alpha, 0 for those. Without one the key is the colour.
  int transparent = noTransparentEntry;
  std::uint32_t keyMask = 0;  // ~0 with a transparent entry
  bool running = false;       // a run has started
  std::uint32_t runRgb = 0;   // the run's key
  std::uint32_t runFirst = 0;
  std::uint32_t run = 0;
  std::uint32_t index = 0;
  std::array<std::int64_t, 16> translucent{};  // pixels not fully opaque, by the index they became
  std::uint32_t position = 0;

  bool byValue = false;
  std::array<Colour, 256> valueColour{};
  std::array<std::uint8_t, 256> valueEntry{};
  ValueTally values;
  // A palette sheet's values are counted in four lanes, a pixel's lane its
  // column's lowest bits, so that a run of one value does not wait on its
  // own count from pixel to pixel; they are summed into `values` at the end.
  struct ValueLane {
    std::array<std::uint64_t, 256> pixels{};
    std::array<std::uint32_t, 256> first{};
  };
  std::array<ValueLane, 4> valueLanes{};

  bool interlaced = false;
  // Interlaced: one word per cell line, the leftmost pixel's index in the top nibble.
  std::unique_ptr<std::uint32_t[], FreeDeleter> indices;
  std::int64_t cellRowsDone = 0;
  std::int32_t startsCellRow = -1;           // the row of cells whose places follow
  std::vector<std::uint32_t> rowCellStarts;  // the place of each of its cells' first pixel

  // For a sink that takes the sheet's pixels too: a row of cells of them,
  // 4 bytes a pixel, for a sheet read as values; the whole sheet's for an
  // interlaced one.
  OwnedBytes sheetPixels;
  std::int64_t sheetPitch = 0;
};

// False when memory runs out; a sheet with no whole cell needs none.
[[nodiscard]] Failure startReview(ReviewPass& pass, std::int32_t width, std::int32_t height) {
  const Failure outOfMemory{.code = FailureCode::OutOfMemory};
  SheetReview& review = *pass.review;
  review = SheetReview{};
  review.transparent = pass.transparent;
  pass.grid = blockGrid(width, height, pass.grid.block);
  review.columns = gridColumns(pass.grid);
  review.rows = gridRows(pass.grid);
  review.marginPixels = static_cast<std::int64_t>(width) * height -
                        static_cast<std::int64_t>(review.columns) * review.rows * pixelsPerCell;
  if (review.columns == 0 || review.rows == 0) return {};
  // First, so that a preview the sink refuses costs nothing more.
  if (pass.sink.start != nullptr)
    if (Failure failure =
            pass.sink.start(pass.sink.context, review.columns * cellSide, review.rows * cellSide))
      return failure;
  // Half a byte a pixel; the sheet's own 4 bytes a pixel bound the size.
  pass.previewPitch = std::int64_t{review.columns} * cellSide / 2;
  pass.previewBand.reset(
      static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(pass.previewPitch * cellSide))));
  if (!pass.previewBand) return outOfMemory;
  if (pass.interlaced) {
    const std::size_t words =
        static_cast<std::size_t>(review.columns) * static_cast<std::size_t>(review.rows * cellSide);
    // Zeroed here, not taken as the kernel's zero pages, which the first
    // nibble's write to each would copy.
    pass.indices.reset(static_cast<std::uint32_t*>(std::malloc(words * 4)));
    if (!pass.indices) return outOfMemory;
    std::memset(pass.indices.get(), 0, words * 4);
  }
  if (pass.sink.sheetLines != nullptr) {
    pass.sheetPitch = std::int64_t{review.columns} * cellSide * 4;
    const std::int64_t lines = pass.interlaced ? std::int64_t{review.rows} * cellSide : cellSide;
    pass.sheetPixels.reset(
        static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(lines * pass.sheetPitch))));
    if (!pass.sheetPixels) return outOfMemory;
  }
  pass.keyMask = pass.transparent >= 0 ? ~0u : 0u;
  startEntryCache(pass.entries, *pass.palette, pass.transparent);
  if (!startColourTable(pass.table, pass.hashedColours)) return outOfMemory;
  return {};
}

std::uint8_t* previewLine(ReviewPass& pass, std::int64_t line, std::int64_t c) {
  return pass.previewBand.get() + line * pass.previewPitch + c * cellSide / 2;
}

// `sheet` is the row of cells' own pixels, `pitch` bytes a line, for a sink
// that takes them.
void finishCellRow(ReviewPass& pass, const std::uint8_t* sheet, std::int64_t pitch) {
  if (pass.sink.sheetLines != nullptr) pass.sink.sheetLines(pass.sink.context, sheet, pitch);
  if (pass.sink.lines != nullptr)
    pass.sink.lines(pass.sink.context, pass.previewBand.get(), pass.previewPitch);
}

bool isTransparentRun(const ReviewPass& pass) { return pass.transparent >= 0 && pass.runRgb == 0; }

// Ends the run of one colour; false when memory runs out. The transparent
// pixels are counted apart: they are not matched by colour.
[[nodiscard]] bool endRun(ReviewPass& pass) {
  if (!pass.running || pass.run == 0) return true;
  const std::uint32_t run = pass.run;
  pass.run = 0;
  if (isTransparentRun(pass)) {
    pass.review->transparentPixels += run;
    return true;
  }
  return addColourPixels(pass.table, pass.runRgb & rgbMask, run, pass.runFirst);
}

// Starts a run of key `key` at place `first`; false when memory runs out.
[[nodiscard]] bool startRun(ReviewPass& pass, std::uint32_t key, std::uint32_t first) {
  if (!endRun(pass)) return false;
  pass.running = true;
  pass.runRgb = key;
  pass.runFirst = first;
  pass.index = isTransparentRun(pass) ? static_cast<std::uint32_t>(pass.transparent)
                                      : cachedEntry(pass.entries, key & rgbMask);
  return true;
}

// The run a walk over pixels keeps in locals between its changes, its
// translucent pixels counted apart until it ends: the stores into the
// preview could alias the pass's members, which would otherwise go to memory
// and come back at every pixel.
struct LocalRun {
  std::uint32_t rgb;
  std::uint32_t run;
  std::uint32_t index;
  bool running;
  std::uint32_t keyMask;
  std::int64_t translucent = 0;  // of the run's pixels, not yet in pass.translucent

  explicit LocalRun(const ReviewPass& pass)
      : rgb(pass.runRgb), run(pass.run), index(pass.index), running(pass.running), keyMask(pass.keyMask) {}

  // A pixel's run key, without a branch: the colour alone, or with a
  // transparent entry the colour and the top bit of the alpha, 0 for a
  // pixel below half alpha.
  std::uint32_t key(std::uint32_t pixel) const {
    const std::uint32_t opaqueMask = static_cast<std::uint32_t>(static_cast<std::int32_t>(pixel) >> 31);
    return pixel & (rgbMask | (0x80000000u & keyMask)) & (opaqueMask | ~keyMask);
  }

  // Puts the run back in the pass.
  void keep(ReviewPass& pass) {
    pass.translucent[index] += translucent;
    translucent = 0;
    pass.runRgb = rgb;
    pass.run = run;
    pass.index = index;
    pass.running = running;
  }

  // Ends the run and starts one of `key` at `place`; false when memory runs
  // out. Inlined, so that the run stays in registers around it.
  [[gnu::always_inline]] bool change(ReviewPass& pass, std::uint32_t key, std::uint32_t place) {
    keep(pass);
    if (!startRun(pass, key, place)) return false;
    rgb = pass.runRgb;
    run = pass.run;
    index = pass.index;
    running = true;
    return true;
  }
};

// The bits of a cell line's word that hold its pixels from `start` up to
// `end`: byte x / 2 for pixel x, the left pixel of a pair in its high half.
constexpr auto nibbleMasks = [] {
  std::array<std::array<std::uint32_t, cellSide + 1>, cellSide + 1> masks{};
  for (std::size_t start = 0; start <= cellSide; ++start)
    for (std::size_t end = start; end <= cellSide; ++end)
      for (std::size_t x = start; x < end; ++x)
        masks[start][end] |= 0xFu << (x / 2 * 8 + (x % 2 == 0 ? 4 : 0));
  return masks;
}();

// The set bits of each byte: counted by table, since the programs are built
// for processors that may lack an instruction for it.
constexpr auto bitCounts = [] {
  std::array<std::uint8_t, 256> counts{};
  for (std::size_t byte = 0; byte < 256; ++byte)
    for (std::size_t bit = 0; bit < 8; ++bit)
      counts[byte] = static_cast<std::uint8_t>(counts[byte] + (byte >> bit & 1));
  return counts;
}();

// The next row of cells from its eight pixel lines of 4 bytes a pixel,
// `pitch` bytes apart from `band`. False when memory runs out.
[[nodiscard]] bool reviewCellRow(ReviewPass& pass, const std::uint8_t* band, std::int64_t pitch) {
  const std::int32_t row = pass.cellRows++;
  if (pass.grid.block.down > 1) {
    if (!endRun(pass)) return false;
    pass.running = false;
  }
  LocalRun current(pass);
  for (std::int32_t c = 0; c < pass.review->columns; ++c) {
    std::uint32_t position = cellStart(pass.grid, c, row);
    for (std::int64_t line = 0; line < cellSide; ++line) {
      const std::uint8_t* in = band + line * pitch + c * cellSide * 4;
      std::uint8_t* out = previewLine(pass, line, c);
      // A cell's line is 8 indices, 4 bytes, stored once as a word.
      std::uint32_t packed = 0;
      // Most lines of sprite art continue the colour before them: such a
      // line is checked in one go, without a branch per pixel.
      std::uint32_t differs = 0;
      std::int64_t translucentLine = 0;
      for (std::int64_t x = 0; x < cellSide; ++x) {
        const std::uint32_t pixel = loadLe32(in + 4 * x);
        differs |= current.key(pixel) ^ current.rgb;
        translucentLine += pixel < opaque;
      }
      if (differs == 0 && current.running) {
        current.run += cellSide;
        position += cellSide;
        current.translucent += translucentLine;
        storeLe32(out, current.index * 0x11111111u);
        continue;
      }
#if defined(__SSE2__)
      // The pixels whose key differs from the one before them, the first
      // against the run's, found at once: the line is then taken a stretch
      // of one run at a time, with a branch per change, not per pixel.
      const auto keysOf = [&](const std::uint8_t* at) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i opaqueMask = _mm_srai_epi32(pixels, 31);
        return _mm_and_si128(
            _mm_and_si128(pixels,
                          _mm_set1_epi32(static_cast<int>(rgbMask | (0x80000000u & current.keyMask)))),
            _mm_or_si128(opaqueMask, _mm_set1_epi32(static_cast<int>(~current.keyMask))));
      };
      const auto translucentOf = [](const std::uint8_t* at) {
        // Below opaque as unsigned numbers: signed, once the top bits are flipped.
        const __m128i flipped =
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_set1_epi32(INT32_MIN));
        return _mm_movemask_ps(_mm_castsi128_ps(
            _mm_cmplt_epi32(flipped, _mm_set1_epi32(static_cast<int>(opaque ^ 0x80000000u)))));
      };
      const __m128i left = keysOf(in);
      const __m128i right = keysOf(in + 16);
      const __m128i leftBefore =
          _mm_or_si128(_mm_slli_si128(left, 4), _mm_cvtsi32_si128(static_cast<int>(current.rgb)));
      const __m128i rightBefore = _mm_or_si128(_mm_slli_si128(right, 4), _mm_srli_si128(left, 12));
      std::uint32_t changes =
          static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(left, leftBefore))) |
                                     _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(right, rightBefore)))
                                         << 4) ^
          0xFFu;
      if (!current.running) changes |= 1;
      const auto translucentPixels =
          static_cast<std::uint32_t>(translucentOf(in) | translucentOf(in + 16) << 4);
      for (std::uint32_t start = 0;;) {
        const std::uint32_t end =
            changes == 0 ? cellSide : static_cast<std::uint32_t>(__builtin_ctz(changes));
        if (end > start) {
          // Pixels start to end of the line continue the run.
          current.run += end - start;
          current.translucent += bitCounts[translucentPixels & ((1u << end) - (1u << start))];
          packed |= current.index * 0x11111111u & nibbleMasks[start][end];
        }
        if (end == cellSide) break;
        changes &= changes - 1;
        if (!current.change(pass, current.key(loadLe32(in + 4 * end)), position + end)) return false;
        start = end;
      }
      position += cellSide;
#else
      for (std::int64_t x = 0; x < cellSide; ++x, ++position) {
        const std::uint32_t pixel = loadLe32(in + 4 * x);
        const std::uint32_t key = current.key(pixel);
        if ((key != current.rgb || !current.running) && !current.change(pass, key, position)) return false;
        ++current.run;
        current.translucent += pixel < opaque;
        // Byte x / 2 of the line, the left pixel of a pair in its high half.
        packed |= current.index << (x / 2 * 8 + (x % 2 == 0 ? 4 : 0));
      }
#endif
      storeLe32(out, packed);
    }
  }
  current.keep(pass);
  finishCellRow(pass, band, pitch);
  return true;
}

void startValues(ReviewPass& pass, const std::uint8_t (*pixels)[4]) {
  pass.byValue = true;
  for (ReviewPass::ValueLane& lane : pass.valueLanes) lane.first.fill(UINT32_MAX);
  for (std::size_t v = 0; v < 256; ++v) {
    pass.valueColour[v] = loadLe32(pixels[v]);
    pass.values.rgb[v] = pass.valueColour[v] & rgbMask;
    pass.valueEntry[v] =
        sheetPixelIndex(pass.transparent >= 0 ? pass.valueColour[v] : opaque | pass.values.rgb[v],
                        *pass.palette, pass.transparent);
  }
}

// A value's first pixel is its least place: each lane's starts past every
// place.
void countValue(ReviewPass& pass, std::size_t lane, std::size_t v, std::uint32_t pixels,
                std::uint32_t place) {
  ReviewPass::ValueLane& counts = pass.valueLanes[lane];
  counts.first[v] = std::min(counts.first[v], place);
  counts.pixels[v] += pixels;
}

void sumValueLanes(ReviewPass& pass) {
  for (std::size_t v = 0; v < 256; ++v) {
    std::uint64_t pixels = 0;
    std::uint32_t first = UINT32_MAX;
    for (const ReviewPass::ValueLane& lane : pass.valueLanes) {
      pixels += lane.pixels[v];
      first = std::min(first, lane.first[v]);
    }
    pass.values.pixels[v] = pixels;
    pass.values.first[v] = pixels > 0 ? first : 0;
  }
}

// The same for eight lines of one value a pixel.
void reviewValueCellRow(ReviewPass& pass, const std::uint8_t* band, std::int64_t pitch) {
  const std::int32_t row = pass.cellRows++;
  for (std::int32_t c = 0; c < pass.review->columns; ++c) {
    pass.position = cellStart(pass.grid, c, row);
    for (std::int64_t line = 0; line < cellSide; ++line) {
      const std::uint8_t* in = band + line * pitch + c * cellSide;
      std::uint8_t* out = previewLine(pass, line, c);
      std::uint64_t values = 0;
      std::memcpy(&values, in, sizeof values);
      if (values == (values & 0xFF) * 0x0101010101010101u) {
        const std::size_t v = in[0];
        countValue(pass, 0, v, cellSide, pass.position);
        pass.position += cellSide;
        storeLe32(out, pass.valueEntry[v] * 0x11111111u);
        continue;
      }
      std::uint32_t packed = 0;
      for (std::int64_t x = 0; x < cellSide; ++x, ++pass.position) {
        const std::size_t v = in[x];
        countValue(pass, static_cast<std::size_t>(x % 4), v, 1, pass.position);
        packed |= std::uint32_t{pass.valueEntry[v]} << (x / 2 * 8 + (x % 2 == 0 ? 4 : 0));
      }
      storeLe32(out, packed);
    }
  }
  if (pass.sheetPixels) {
    const std::int64_t width = std::int64_t{pass.review->columns} * cellSide;
    for (std::int64_t line = 0; line < cellSide; ++line) {
      std::uint8_t* pixels = pass.sheetPixels.get() + line * pass.sheetPitch;
      for (std::int64_t x = 0; x < width; ++x)
        storeLe32(pixels + 4 * x, pass.valueColour[band[line * pitch + x]]);
    }
  }
  finishCellRow(pass, pass.sheetPixels.get(), pass.sheetPitch);
}

// The pixels of a pass row that lie in whole cells.
std::int32_t wholeCellPixels(const ReviewPass& pass, const PngPassRow& row) {
  const std::int32_t width = pass.review->columns * cellSide;
  if (row.y >= pass.review->rows * cellSide || row.firstColumn >= width) return 0;
  return std::min(row.count, (width - row.firstColumn + row.columnStep - 1) / row.columnStep);
}

// An interlaced sheet's pixel kept for a sink that takes the sheet's pixels.
void putSheetPixel(ReviewPass& pass, std::int32_t x, std::int32_t y, Colour pixel) {
  if (pass.sheetPixels) storeLe32(pass.sheetPixels.get() + y * pass.sheetPitch + 4 * std::int64_t{x}, pixel);
}

// Hands the preview every row of cells the passes have filled.
void passRowsDone(ReviewPass& pass, std::int32_t rowsDone) {
  const std::int64_t filled = std::min<std::int64_t>(rowsDone / cellSide, pass.review->rows);
  for (; pass.cellRowsDone < filled; ++pass.cellRowsDone) {
    const std::size_t columns = static_cast<std::size_t>(pass.review->columns);
    for (std::int64_t line = 0; line < cellSide; ++line) {
      const std::uint32_t* words =
          pass.indices.get() + static_cast<std::size_t>(pass.cellRowsDone * cellSide + line) * columns;
      for (std::size_t c = 0; c < columns; ++c) storeBe32(previewLine(pass, line, std::int64_t(c)), words[c]);
    }
    const std::uint8_t* sheet = pass.sheetPixels.get();
    if (sheet != nullptr) sheet += pass.cellRowsDone * cellSide * pass.sheetPitch;
    finishCellRow(pass, sheet, pass.sheetPitch);
  }
}

// The cell words of one pass row, each filled in a local before it is
// added, and the place of the cell a pixel lies in, found once a cell.
struct PassRowWalk {
  ReviewPass* pass;
  std::int32_t y;
  std::uint32_t* line;  // the row's words, one per cell column
  std::int32_t column = -1;
  std::uint32_t bits = 0;
  std::uint32_t cellFirst = 0;

  void next(std::int32_t x) {
    if (x / cellSide == column) return;
    flush();
    column = x / cellSide;
    cellFirst = pass->rowCellStarts[static_cast<std::size_t>(column)] +
                static_cast<std::uint32_t>(y % cellSide * cellSide);
  }
  std::uint32_t place(std::int32_t x) const { return cellFirst + static_cast<std::uint32_t>(x % cellSide); }
  void put(std::int32_t x, std::uint32_t index) { bits |= index << (28 - 4 * (x % cellSide)); }
  void flush() {
    if (column >= 0) line[column] |= bits;
    bits = 0;
  }
};

PassRowWalk startPassRow(ReviewPass& pass, const PngPassRow& row) {
  // The passes go down the sheet one after another: the places of a row of
  // cells are worked out once each time a pass reaches it.
  if (row.y / cellSide != pass.startsCellRow) {
    pass.startsCellRow = row.y / cellSide;
    pass.rowCellStarts.resize(static_cast<std::size_t>(pass.review->columns));
    for (std::int32_t c = 0; c < pass.review->columns; ++c)
      pass.rowCellStarts[static_cast<std::size_t>(c)] = cellStart(pass.grid, c, pass.startsCellRow);
  }
  return {
      &pass, row.y,
      pass.indices.get() + static_cast<std::size_t>(row.y) * static_cast<std::size_t>(pass.review->columns)};
}

// One row of a pass, 4 bytes a pixel. Along the row the places grow, so a
// run's first pixel is its least place. False when memory runs out. The run,
// and the cell word being filled, are kept in locals between their changes,
// as in reviewCellRow.
[[nodiscard]] bool reviewPassRow(ReviewPass& pass, const PngPassRow& row, const std::uint8_t* pixels) {
  const std::int32_t n = wholeCellPixels(pass, row);
  const PassRowWalk walk = startPassRow(pass, row);
  std::uint32_t* const line = walk.line;
  const std::uint32_t* const cellStarts = pass.rowCellStarts.data();
  const auto lineFirst = static_cast<std::uint32_t>(row.y % cellSide * cellSide);
  std::int32_t column = -1;
  std::uint32_t bits = 0;
  std::uint32_t cellFirst = 0;
  LocalRun current(pass);
  const bool keepSheet = pass.sheetPixels != nullptr;
  // The last pass holds whole rows: a cell's line that continues the run
  // is taken in one go, as in a sheet that is not interlaced.
  const bool wholeRows = row.columnStep == 1 && row.firstColumn == 0;
  for (std::int32_t i = 0; i < n;) {
    std::int32_t end = n;
    if (wholeRows) {
      std::uint32_t differs = 0;
      std::int64_t translucentLine = 0;
      for (std::int32_t x = 0; x < cellSide; ++x) {
        const std::uint32_t pixel = loadLe32(pixels + 4 * (i + x));
        differs |= current.key(pixel) ^ current.rgb;
        translucentLine += pixel < opaque;
        if (keepSheet) putSheetPixel(pass, i + x, row.y, pixel);
      }
      if (differs == 0 && current.running) {
        if (column >= 0) line[column] |= bits;
        bits = 0;
        column = -1;
        current.run += cellSide;
        current.translucent += translucentLine;
        line[i / cellSide] |= current.index * 0x11111111u;
        i += cellSide;
        continue;
      }
      end = i + cellSide;
    }
    for (; i < end; ++i) {
      const std::uint32_t pixel = loadLe32(pixels + 4 * i);
      const std::uint32_t key = current.key(pixel);
      const std::int32_t x = row.firstColumn + i * row.columnStep;
      if (x / cellSide != column) {
        if (column >= 0) line[column] |= bits;
        bits = 0;
        column = x / cellSide;
        cellFirst = cellStarts[column] + lineFirst;
      }
      if ((key != current.rgb || !current.running) &&
          !current.change(pass, key, cellFirst + static_cast<std::uint32_t>(x % cellSide)))
        return false;
      ++current.run;
      current.translucent += pixel < opaque;
      bits |= current.index << (28 - 4 * (x % cellSide));
      if (keepSheet && !wholeRows) putSheetPixel(pass, x, row.y, pixel);
    }
  }
  if (column >= 0) line[column] |= bits;
  current.keep(pass);
  // A run does not go on into the next row: its places would not be the least.
  if (!endRun(pass)) return false;
  pass.running = false;
  passRowsDone(pass, row.rowsDone);
  return true;
}

void reviewValuePassRow(ReviewPass& pass, const PngPassRow& row, const std::uint8_t* values) {
  const std::int32_t n = wholeCellPixels(pass, row);
  PassRowWalk walk = startPassRow(pass, row);
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t x = row.firstColumn + i * row.columnStep;
    walk.next(x);
    countValue(pass, static_cast<std::size_t>(i % 4), values[i], 1, walk.place(x));
    walk.put(x, pass.valueEntry[values[i]]);
    putSheetPixel(pass, x, row.y, pass.valueColour[values[i]]);
  }
  walk.flush();
  passRowsDone(pass, row.rowsDone);
}

// Counts the rest, folds the values in and sums the review up. False when
// memory runs out; `placesKept` false when a colour the report names was
// counted without its place.
[[nodiscard]] bool finishReview(ReviewPass& pass, bool& placesKept) {
  placesKept = true;
  if (!pass.previewBand) return true;
  if (!endRun(pass)) return false;
  if (pass.interlaced) passRowsDone(pass, pass.review->rows * cellSide);
  if (pass.byValue) {
    sumValueLanes(pass);
    // The values below half alpha are not matched by colour: they stay out of the table.
    for (std::size_t v = 0; v < 256 && pass.transparent >= 0; ++v) {
      if (!isTransparent(pass.valueColour[v])) continue;
      pass.review->transparentPixels += static_cast<std::int64_t>(pass.values.pixels[v]);
      pass.translucent[pass.valueEntry[v]] += static_cast<std::int64_t>(pass.values.pixels[v]);
      pass.values.pixels[v] = 0;
    }
    if (!foldValues(pass.table, pass.values)) return false;
    for (std::size_t v = 0; v < 256; ++v) {
      if (pass.valueColour[v] < opaque)
        pass.translucent[pass.valueEntry[v]] += static_cast<std::int64_t>(pass.values.pixels[v]);
    }
  }
  if (!finishCounting(pass.table)) return false;
  pass.review->translucentEntryPixels = pass.translucent;
  for (const std::int64_t count : pass.translucent) pass.review->translucentPixels += count;
  pass.review->entryPixels[static_cast<std::size_t>(std::max(pass.transparent, 0))] +=
      pass.review->transparentPixels;
  placesKept = summarise(pass.table, *pass.palette, pass.grid, *pass.review);
  // Interlaced, the hashed colours are the first to arrive, not the first
  // in listing order, so a colour counted directly may come before them.
  // Nor are a palette sheet's, whose values are folded in value by value,
  // nor those of blocks more than a cell high, walked row of cells by row.
  const bool walkedInOrder = !pass.interlaced && !pass.byValue && pass.grid.block.down == 1;
  if (!walkedInOrder && countsDirectly(pass.table)) placesKept = false;
  return true;
}

// The streamed read's sink: the eight pixel lines of one row of cells
// gathered, then reviewed together in listing order.
struct SheetReading {
  ReviewPass pass;
  OwnedBytes band;
  std::int64_t bandPitch = 0;
};

// The review's own failures are the check's, and so are the preview's,
// unless it names a step of its own.
Failure checkFailure(Failure failure) {
  if (failure.stage == FailureStage::Read) failure.stage = FailureStage::Check;
  return failure;
}

const Failure checkOutOfMemory{.code = FailureCode::OutOfMemory, .stage = FailureStage::Check};

Failure startReading(SheetReading& reading, std::int32_t width, std::int32_t height) {
  // Room for a pixel of either form.
  reading.bandPitch = std::int64_t{width} * 4;
  if (Failure failure = startReview(reading.pass, width, height)) return checkFailure(std::move(failure));
  if (reading.pass.previewBand && !reading.pass.interlaced) {
    reading.band.reset(
        static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(8 * reading.bandPitch))));
    if (!reading.band) return checkOutOfMemory;
  }
  return {};
}

Failure startRows(void* context, std::int32_t width, std::int32_t height) {
  return startReading(*static_cast<SheetReading*>(context), width, height);
}

Failure startPasses(void* context, std::int32_t width, std::int32_t height) {
  auto& reading = *static_cast<SheetReading*>(context);
  reading.pass.interlaced = true;
  return startReading(reading, width, height);
}

// Where pixel line `y` goes in the band, or null when it is not in a whole row of cells.
std::uint8_t* bandLine(SheetReading& reading, std::int32_t y) {
  if (!reading.band || y >= 8 * reading.pass.review->rows) return nullptr;
  return reading.band.get() + (y % 8) * reading.bandPitch;
}

Failure readLine(void* context, std::int32_t y, const std::uint8_t* pixels) {
  auto& reading = *static_cast<SheetReading*>(context);
  std::uint8_t* line = bandLine(reading, y);
  if (line == nullptr) return {};
  std::memcpy(line, pixels, static_cast<std::size_t>(4 * reading.pass.review->columns * cellSide));
  if (y % 8 == 7 && !reviewCellRow(reading.pass, reading.band.get(), reading.bandPitch))
    return checkOutOfMemory;
  return {};
}

void readColours(void* context, const std::uint8_t (*pixels)[4]) {
  startValues(static_cast<SheetReading*>(context)->pass, pixels);
}

Failure readValueLine(void* context, std::int32_t y, const std::uint8_t* values) {
  auto& reading = *static_cast<SheetReading*>(context);
  std::uint8_t* line = bandLine(reading, y);
  if (line == nullptr) return {};
  std::memcpy(line, values, static_cast<std::size_t>(reading.pass.review->columns * cellSide));
  if (y % 8 == 7) reviewValueCellRow(reading.pass, reading.band.get(), reading.bandPitch);
  return {};
}

Failure readPassRow(void* context, const PngPassRow& row, const std::uint8_t* pixels) {
  auto& reading = *static_cast<SheetReading*>(context);
  if (reading.pass.previewBand && !reviewPassRow(reading.pass, row, pixels)) return checkOutOfMemory;
  return {};
}

Failure readValuePassRow(void* context, const PngPassRow& row, const std::uint8_t* values) {
  auto& reading = *static_cast<SheetReading*>(context);
  if (reading.pass.previewBand) reviewValuePassRow(reading.pass, row, values);
  return {};
}

// The second read, for a sheet of more colours than the table hashes when
// the report names a colour counted without its place: the places of the
// named colours found again. For each list, every colour of more pixels
// than its last named one is named, and of the colours of just as many
// pixels the ones first seen first: those are the `wanted` least places
// among them, kept exactly whatever order the pixels come in, since a
// colour once pushed out by enough others of lesser places cannot be one of
// them.
struct PlaceSearch {
  const ColourTable* table = nullptr;
  const Palette* palette = nullptr;
  BlockGrid grid;
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  struct List {
    bool ties = false;              // else the colours off the palette
    std::uint64_t threshold = 0;    // the pixels of the last named colour; 0 names all
    std::vector<ColourSlot> above;  // the colours of more pixels, with their least places
    std::size_t wanted = 0;         // how many of the colours of `threshold` pixels are named
    std::vector<ColourSlot> least;  // the least places found among those, ascending
  };
  std::array<List, 2> lists;
  std::array<std::uint32_t, 256> valueRgb{};
  // With a transparent entry, the pixels below half alpha are not in the
  // table and are passed over.
  int transparent = noTransparentEntry;
  std::array<bool, 256> valueHidden{};
};

bool hidden(const PlaceSearch& search, std::uint32_t pixel) {
  return search.transparent >= 0 && isTransparent(pixel);
}

bool inList(const PlaceSearch& search, const PlaceSearch::List& list, std::uint32_t rgb) {
  if (!list.ties) return !onPalette(rgb, *search.palette, search.transparent);
  const std::uint16_t entries = nearestEntries(opaque | rgb, *search.palette, search.transparent).entries;
  return (entries & (entries - 1)) != 0;
}

void seePixel(PlaceSearch& search, std::uint32_t rgb, std::uint32_t place) {
  for (PlaceSearch::List& list : search.lists) {
    bool found = false;
    for (ColourSlot& slot : list.above) {
      if (slot.key != rgb) continue;
      slot.first = std::min(slot.first, place);
      found = true;
    }
    if (found || list.wanted == 0) continue;
    if (list.least.size() == list.wanted && place >= list.least.back().first) continue;
    auto seen = std::find_if(list.least.begin(), list.least.end(),
                             [rgb](const ColourSlot& slot) { return slot.key == rgb; });
    if (seen != list.least.end()) {
      seen->first = std::min(seen->first, place);
    } else {
      if (colourPixels(*search.table, rgb) != list.threshold || !inList(search, list, rgb)) continue;
      if (list.least.size() == list.wanted) list.least.pop_back();
      list.least.push_back({rgb, place, list.threshold});
    }
    std::sort(list.least.begin(), list.least.end(),
              [](const ColourSlot& a, const ColourSlot& b) { return a.first < b.first; });
  }
}

std::int32_t searchWidth(const PlaceSearch& search) { return search.columns * cellSide; }

// Along a row the places grow, so of a run of one colour only its first
// pixel can be the colour's least place.
Failure searchLine(void* context, std::int32_t y, const std::uint8_t* pixels) {
  auto& search = *static_cast<PlaceSearch*>(context);
  if (y >= search.rows * cellSide) return {};
  std::uint32_t last = ~0u;
  for (std::int32_t x = 0; x < searchWidth(search); ++x) {
    const std::uint32_t pixel = loadLe32(pixels + 4 * x);
    if (hidden(search, pixel)) continue;
    const std::uint32_t rgb = pixel & rgbMask;
    if (rgb != last) seePixel(search, rgb, placeOf(search.grid, x, y));
    last = rgb;
  }
  return {};
}

// The pixels of a pass row that lie in whole cells.
std::int32_t searchedPixels(const PlaceSearch& search, const PngPassRow& row) {
  const std::int32_t width = searchWidth(search);
  if (row.y >= search.rows * cellSide || row.firstColumn >= width) return 0;
  return std::min(row.count, (width - row.firstColumn + row.columnStep - 1) / row.columnStep);
}

Failure searchPassRow(void* context, const PngPassRow& row, const std::uint8_t* pixels) {
  auto& search = *static_cast<PlaceSearch*>(context);
  std::uint32_t last = ~0u;
  for (std::int32_t i = 0; i < searchedPixels(search, row); ++i) {
    const std::uint32_t pixel = loadLe32(pixels + 4 * i);
    if (hidden(search, pixel)) continue;
    const std::uint32_t rgb = pixel & rgbMask;
    if (rgb != last) seePixel(search, rgb, placeOf(search.grid, row.firstColumn + i * row.columnStep, row.y));
    last = rgb;
  }
  return {};
}

Failure searchValuePassRow(void* context, const PngPassRow& row, const std::uint8_t* values) {
  auto& search = *static_cast<PlaceSearch*>(context);
  for (std::int32_t i = 0; i < searchedPixels(search, row); ++i) {
    if (search.valueHidden[values[i]]) continue;
    seePixel(search, search.valueRgb[values[i]],
             placeOf(search.grid, row.firstColumn + i * row.columnStep, row.y));
  }
  return {};
}

void searchColours(void* context, const std::uint8_t (*pixels)[4]) {
  auto& search = *static_cast<PlaceSearch*>(context);
  for (std::size_t v = 0; v < 256; ++v) {
    search.valueRgb[v] = loadLe32(pixels[v]) & rgbMask;
    search.valueHidden[v] = hidden(search, loadLe32(pixels[v]));
  }
}

Failure searchValueLine(void* context, std::int32_t y, const std::uint8_t* values) {
  auto& search = *static_cast<PlaceSearch*>(context);
  if (y >= search.rows * cellSide) return {};
  for (std::int32_t x = 0; x < searchWidth(search); ++x)
    if (!search.valueHidden[values[x]])
      seePixel(search, search.valueRgb[values[x]], placeOf(search.grid, x, y));
  return {};
}

Failure startSearch(void*, std::int32_t, std::int32_t) { return {}; }

// Sets up one list's search from the review's first, uncertain, choice.
void startList(PlaceSearch::List& list, const std::vector<ColourUse>& named, std::int64_t more) {
  list.threshold = more > 0 ? static_cast<std::uint64_t>(named.back().pixels) : 0;
  for (const ColourUse& use : named) {
    if (static_cast<std::uint64_t>(use.pixels) > list.threshold)
      list.above.push_back({use.rgb, placeUnknown, static_cast<std::uint64_t>(use.pixels)});
  }
  list.wanted = list.threshold > 0 ? named.size() - list.above.size() : 0;
}

void finishList(const PlaceSearch::List& list, const Palette& palette, int transparent, const BlockGrid& grid,
                std::vector<ColourUse>& named) {
  std::vector<ColourUse> found;
  for (const auto* part : {&list.above, &list.least}) {
    for (const ColourSlot& slot : *part) {
      ColourUse use;
      use.rgb = slot.key;
      use.pixels = static_cast<std::int64_t>(slot.pixels);
      placeUse(use, slot.first, grid);
      use.nearest = nearestEntries(opaque | slot.key, palette, transparent);
      use.entry = static_cast<std::uint8_t>(31 - __builtin_clz(use.nearest.entries));
      found.push_back(use);
    }
  }
  std::sort(found.begin(), found.end(), reportedFirst);
  assert(found.size() == named.size());
  named = std::move(found);
}

// Every pixel of the sheet whose place the review needs is seen again.
[[nodiscard]] Failure findPlaces(const SheetRows& rows, const ReviewPass& pass) {
  PlaceSearch search;
  search.table = &pass.table;
  search.palette = pass.palette;
  search.transparent = pass.transparent;
  search.grid = pass.grid;
  search.columns = pass.review->columns;
  search.rows = pass.review->rows;
  search.lists[1].ties = true;
  startList(search.lists[0], pass.review->offPalette, pass.review->moreOffColours);
  startList(search.lists[1], pass.review->ties, pass.review->moreTieColours);
  const PngRowSink sink{.context = &search,
                        .start = startSearch,
                        .row = searchLine,
                        .colours = searchColours,
                        .indexRow = searchValueLine,
                        .startPasses = startSearch,
                        .passRow = searchPassRow,
                        .indexPassRow = searchValuePassRow};
  if (Failure failure = rows.read(rows.context, sink)) return failure;
  finishList(search.lists[0], *pass.palette, pass.transparent, search.grid, pass.review->offPalette);
  finishList(search.lists[1], *pass.palette, pass.transparent, search.grid, pass.review->ties);
  return {};
}

Failure readFile(void* context, const PngRowSink& sink) {
  return loadPngRows(*static_cast<const std::string*>(context), sink);
}

}  // namespace

NearestEntries nearestEntries(Colour colour, const Palette& palette, int excluded) {
  // Each entry's sum of the three channel differences, in a loop of 16
  // lanes the compiler runs as vectors: a photograph asks this of every
  // colour it has. The rounded distance is (sum + 1) / 3, never a half, so
  // the entries at the least distance d are those whose sum is at most 3d + 1.
  std::array<std::uint16_t, 16> sums{};
  const auto channel = [](Colour c, int shift) { return static_cast<int>(c >> shift & 0xFF); };
  for (std::size_t i = 0; i < palette.size(); ++i) {
    sums[i] = static_cast<std::uint16_t>(std::abs(channel(colour, 16) - channel(palette[i], 16)) +
                                         std::abs(channel(colour, 8) - channel(palette[i], 8)) +
                                         std::abs(channel(colour, 0) - channel(palette[i], 0)));
  }
  // Above every sum of three channels: never the least, never within it.
  if (excluded >= 0) sums[static_cast<std::size_t>(excluded)] = 0x7FFF;
  std::uint16_t least = sums[0];
  for (const std::uint16_t sum : sums) least = sum < least ? sum : least;
  const int distance = (least + 1) / 3;
  std::uint32_t entries = 0;
  for (std::size_t i = 0; i < sums.size(); ++i) entries |= std::uint32_t{sums[i] <= 3 * distance + 1} << i;
  return {.distance = distance, .entries = static_cast<std::uint16_t>(entries)};
}

PaletteLanes paletteLanes(const Palette& palette, int excluded) {
  PaletteLanes lanes;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    lanes.red[i] = static_cast<std::uint16_t>(palette[i] >> 16 & 0xFF);
    lanes.green[i] = static_cast<std::uint16_t>(palette[i] >> 8 & 0xFF);
    lanes.blue[i] = static_cast<std::uint16_t>(palette[i] & 0xFF);
  }
  if (excluded >= 0) lanes.floor[static_cast<std::size_t>(excluded)] = 0x7FFF;
  return lanes;
}

#if defined(__SSE2__)
namespace {

// The sums of the 16 entries are in two vectors of 8 lanes.
__m128i loadLanes(const std::array<std::uint16_t, 16>& lane, std::size_t half) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lane.data() + 8 * half));
}

__m128i laneDifference(__m128i a, __m128i c) {
  const __m128i d = _mm_sub_epi16(a, c);
  return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

// The least of the sums folded into one lane, and the entries within its
// rounding in one mask.
NearestEntries nearestOfSums(__m128i low, __m128i high) {
  __m128i least = _mm_min_epi16(low, high);
  least = _mm_min_epi16(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(1, 0, 3, 2)));
  least = _mm_min_epi16(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(2, 3, 0, 1)));
  least = _mm_min_epi16(least, _mm_shufflelo_epi16(least, _MM_SHUFFLE(2, 3, 0, 1)));
  const int distance = ((_mm_cvtsi128_si32(least) & 0xFFFF) + 1) / 3;
  const __m128i limit = _mm_set1_epi16(static_cast<short>(3 * distance + 1));
  const int beyond =
      _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(low, limit), _mm_cmpgt_epi16(high, limit)));
  return {.distance = distance, .entries = static_cast<std::uint16_t>(~beyond & 0xFFFF)};
}

}  // namespace

NearestEntries BlueSearch::nearest(std::uint32_t rgb) {
  if (rgb >> 8 != redGreen) {
    redGreen = rgb >> 8;
    const __m128i r = _mm_set1_epi16(static_cast<short>(rgb >> 16 & 0xFF));
    const __m128i g = _mm_set1_epi16(static_cast<short>(rgb >> 8 & 0xFF));
    for (std::size_t half = 0; half < 2; ++half)
      _mm_store_si128(reinterpret_cast<__m128i*>(sums.data() + 8 * half),
                      _mm_add_epi16(laneDifference(r, loadLanes(lanes->red, half)),
                                    laneDifference(g, loadLanes(lanes->green, half))));
  }
  const __m128i b = _mm_set1_epi16(static_cast<short>(rgb & 0xFF));
  const auto sumsOf = [&](std::size_t half) {
    const __m128i sum = _mm_add_epi16(loadLanes(sums, half), laneDifference(b, loadLanes(lanes->blue, half)));
    return _mm_max_epi16(sum, loadLanes(lanes->floor, half));
  };
  return nearestOfSums(sumsOf(0), sumsOf(1));
}
#else
NearestEntries BlueSearch::nearest(std::uint32_t rgb) { return nearestEntries(opaque | rgb, *lanes); }
#endif

NearestEntries nearestEntries(Colour colour, const PaletteLanes& lanes) {
  const int red = static_cast<int>(colour >> 16 & 0xFF);
  const int green = static_cast<int>(colour >> 8 & 0xFF);
  const int blue = static_cast<int>(colour & 0xFF);
#if defined(__SSE2__)
  const __m128i r = _mm_set1_epi16(static_cast<short>(red));
  const __m128i g = _mm_set1_epi16(static_cast<short>(green));
  const __m128i b = _mm_set1_epi16(static_cast<short>(blue));
  const auto sumsOf = [&](std::size_t half) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(laneDifference(r, loadLanes(lanes.red, half)),
                                                    laneDifference(g, loadLanes(lanes.green, half))),
                                      laneDifference(b, loadLanes(lanes.blue, half)));
    return _mm_max_epi16(sum, loadLanes(lanes.floor, half));
  };
  return nearestOfSums(sumsOf(0), sumsOf(1));
#else
  std::array<std::uint16_t, 16> sums{};
  for (std::size_t i = 0; i < sums.size(); ++i)
    sums[i] = std::max<std::uint16_t>(
        static_cast<std::uint16_t>(std::abs(red - lanes.red[i]) + std::abs(green - lanes.green[i]) +
                                   std::abs(blue - lanes.blue[i])),
        lanes.floor[i]);
  std::uint16_t least = sums[0];
  for (const std::uint16_t sum : sums) least = sum < least ? sum : least;
  const int distance = (least + 1) / 3;
  std::uint32_t entries = 0;
  for (std::size_t i = 0; i < sums.size(); ++i) entries |= std::uint32_t{sums[i] <= 3 * distance + 1} << i;
  return {.distance = distance, .entries = static_cast<std::uint16_t>(entries)};
#endif
}

Failure reviewSheetRows(const SheetRows& rows, const Palette& palette, SheetReview& review,
                        const PreviewSink& preview, std::uint32_t hashedColours, CellBlock block,
                        int transparent) {
  auto reading = std::make_unique<SheetReading>();
  reading->pass.transparent = transparent;
  reading->pass.grid.block = block;
  reading->pass.palette = &palette;
  reading->pass.review = &review;
  reading->pass.sink = preview;
  reading->pass.hashedColours = hashedColours;
  const PngRowSink sink{.context = reading.get(),
                        .start = startRows,
                        .row = readLine,
                        .colours = readColours,
                        .indexRow = readValueLine,
                        .startPasses = startPasses,
                        .passRow = readPassRow,
                        .indexPassRow = readValuePassRow};
  // The review's own failure stops the read, which gives it behind any of the sheet's.
  if (Failure failure = rows.read(rows.context, sink)) return failure;
  bool placesKept = true;
  if (!finishReview(reading->pass, placesKept))
    return {.code = FailureCode::OutOfMemory, .stage = FailureStage::Check};
  if (placesKept) return {};
  // What the report needs of the first read is in the table; the preview is
  // written. The band and the interlaced indices go before the second.
  reading->band.reset();
  reading->pass.indices.reset();
  return findPlaces(rows, reading->pass);
}

Failure reviewSheetFile(const std::string& path, const Palette& palette, SheetReview& review,
                        const PreviewSink& preview, CellBlock block, int transparent) {
  // Only a file can be read twice; the colours of a pipe are all hashed.
  struct stat status {};
  const bool again = stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  return reviewSheetRows({.context = const_cast<std::string*>(&path), .read = readFile}, palette, review,
                         preview, again ? hashedColourLimit : everyColour, block, transparent);
}

}  // namespace kivex
