#include "sprite_listing.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "bytes.h"
#include "cells.h"
#include "listing_text.h"
#include "pipeline.h"
#include "png_read.h"

namespace kivex {
namespace {

// The listing written band by band as the sheet's rows arrive: the indices
// of the pixel lines of one row of blocks (a row of cells when the blocks are
// single cells), then their text. On a large sheet the text is made and
// written on a thread of its own, so that the kernel's copy of it overlaps
// the decode: the bands pass to it through a ring of a few slots. An
// interlaced sheet's pixels come pass by pass, so its indices are kept for
// every band, 4 bits a pixel, and a band goes on once the last pass has
// filled it.

// What the stream finds while the sheet is read: its cells in whole blocks,
// and the first failed write of the writing thread (one made in line stops
// the read instead).
struct Outcome {
  Failure writeFailure;
  std::int32_t columns = 0;
  std::int32_t rows = 0;
};

struct ListingStream {
  Quantiser quantiser;
  ColourIndexMap map{};
  const Palette* palette = nullptr;
  int transparent = noTransparentEntry;
  ListingWriter writer;
  LabelLine label;
  ByteSink sink;
  Outcome* outcome = nullptr;
  std::int64_t threadMinimum = 0;
  CellBlock block;
  std::int32_t bandLines = cellSide;  // pixel lines in a row of blocks
  std::int32_t bands = 0;             // whole rows of blocks
  std::size_t slotWords = 0;          // the pixel lines of one band
  // One slot per band in flight: the ring's when threaded, else one; every
  // band of an interlaced sheet.
  std::unique_ptr<std::uint32_t[], FreeDeleter> lines;
  bool whole = false;          // lines holds every band
  std::int64_t bandsDone = 0;  // bands of an interlaced sheet handed on
  bool threaded = false;       // the text is made on `writerThread`
  bool stopped = false;        // that thread has been told the end and joined
  SlotRing ring;
  Worker writerThread;

  ListingStream() = default;
  ListingStream(const ListingStream&) = delete;
  ListingStream& operator=(const ListingStream&) = delete;
  ~ListingStream();
};

std::uint32_t* bandLines(ListingStream& stream, std::int64_t band) {
  std::size_t slot = 0;
  if (stream.whole) {
    slot = static_cast<std::size_t>(band);
  } else if (stream.threaded) {
    slot = slotOf(stream.ring, band);
  }
  return stream.lines.get() + slot * stream.slotWords;
}

Failure writeBand(ListingStream& stream, std::int64_t band) {
  const Failure failure = appendBlockRow(stream.writer, stream.label, bandLines(stream, band),
                                         static_cast<std::size_t>(stream.outcome->columns), stream.block);
  return failure ? atStage(failure, FailureStage::Write) : Failure{};
}

// After a failed write the bands are still taken, so the reading thread
// never waits for room, but no more is written.
void writeBands(void* context) {
  auto& stream = *static_cast<ListingStream*>(context);
  for (std::int64_t r = 0; waitForItem(stream.ring, r); ++r) {
    if (!stream.outcome->writeFailure) stream.outcome->writeFailure = writeBand(stream, r);
    markReleased(stream.ring, r + 1);
  }
}

// Lets the writing thread finish what was handed to it, and waits for it.
void stopWriterThread(ListingStream& stream) {
  if (!stream.threaded || stream.stopped) return;
  stream.stopped = true;
  endFilling(stream.ring);
  joinWorker(stream.writerThread);
}

ListingStream::~ListingStream() { stopWriterThread(*this); }

Failure startListingStream(ListingStream& stream, std::int32_t width, std::int32_t height, bool whole) {
  const BlockGrid grid = blockGrid(width, height, stream.block);
  stream.outcome->columns = gridColumns(grid);
  stream.outcome->rows = gridRows(grid);
  stream.bandLines = stream.block.down * cellSide;
  stream.bands = grid.blocksDown;
  stream.slotWords =
      static_cast<std::size_t>(stream.bandLines) * static_cast<std::size_t>(stream.outcome->columns);
  const bool threaded =
      std::int64_t{width} * height >= stream.threadMinimum && stream.bands > 1 && hasSecondCore();
  stream.whole = whole;
  std::size_t slots = threaded ? listingRingSlots : 1;
  if (whole) slots = static_cast<std::size_t>(std::max(stream.bands, 1));
  const std::size_t words = stream.slotWords * slots;
  stream.lines.reset(static_cast<std::uint32_t*>(std::malloc(std::max<std::size_t>(words, 1) * 4)));
  if (!stream.lines) return {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(words * 4)};
  // An interlaced sheet's indices are filled in nibble by nibble. Zeroed
  // here, not taken as the kernel's zero pages: the first nibble's write to
  // such a page would copy it and stop every thread's core to flush it.
  std::memset(stream.lines.get(), 0, words * 4);
  if (Failure started = startListing(stream.writer, stream.sink)) return started;
  // Without a second thread the text is made in line, as on a small sheet.
  if (threaded && startRing(stream.ring, static_cast<int>(slots)) &&
      startWorker(stream.writerThread, writeBands, &stream)) {
    stream.threaded = true;
  }
  return {};
}

Failure startStream(void* context, std::int32_t width, std::int32_t height) {
  return startListingStream(*static_cast<ListingStream*>(context), width, height, false);
}

Failure startPassStream(void* context, std::int32_t width, std::int32_t height) {
  return startListingStream(*static_cast<ListingStream*>(context), width, height, true);
}

// Where pixel line `y` goes, or null for lines below the last whole row of
// blocks. A slot is filled only once the writing thread is done with it.
std::uint32_t* lineOf(ListingStream& stream, std::int32_t y) {
  if (y >= stream.bandLines * stream.bands) return nullptr;
  const std::int64_t band = y / stream.bandLines;
  if (y % stream.bandLines == 0 && stream.threaded) waitForRoom(stream.ring, band);
  return bandLines(stream, band) +
         static_cast<std::size_t>(y % stream.bandLines) * static_cast<std::size_t>(stream.outcome->columns);
}

Failure bandDone(ListingStream& stream, std::int64_t band) {
  if (!stream.threaded) return writeBand(stream, band);
  markFilled(stream.ring, band + 1);
  return {};
}

// After pixel line `y` of a streamed sheet.
Failure lineDone(ListingStream& stream, std::int32_t y) {
  if (y % stream.bandLines != stream.bandLines - 1) return {};
  return bandDone(stream, y / stream.bandLines);
}

Failure streamLine(void* context, std::int32_t y, const std::uint8_t* pixels) {
  auto& stream = *static_cast<ListingStream*>(context);
  std::uint32_t* line = lineOf(stream, y);
  if (line == nullptr) return {};
  quantiseRow(line, stream.quantiser, pixels, stream.outcome->columns);
  return lineDone(stream, y);
}

void mapStreamColours(void* context, const std::uint8_t (*pixels)[4]) {
  auto& stream = *static_cast<ListingStream*>(context);
  mapColours(stream.map, pixels, *stream.palette, stream.transparent);
}

Failure streamIndexLine(void* context, std::int32_t y, const std::uint8_t* values) {
  auto& stream = *static_cast<ListingStream*>(context);
  std::uint32_t* line = lineOf(stream, y);
  if (line == nullptr) return {};
  quantiseIndexRow(line, stream.map, values, stream.outcome->columns);
  return lineDone(stream, y);
}

// Hands on every band up to `filled`.
Failure bandsDone(ListingStream& stream, std::int64_t filled) {
  while (stream.bandsDone < filled)
    if (Failure failure = bandDone(stream, stream.bandsDone++)) return failure;
  return {};
}

// Hands on every band the passes have filled.
Failure passRowDone(ListingStream& stream, const PngPassRow& row) {
  return bandsDone(stream, std::min<std::int64_t>(row.rowsDone / stream.bandLines, stream.bands));
}

// Where pass row `row` lands among the held cell lines, or null when it lies
// below the last whole row of blocks.
std::uint32_t* passRowLine(ListingStream& stream, const PngPassRow& row) {
  if (row.y >= stream.bandLines * stream.bands) return nullptr;
  return bandLines(stream, 0) +
         static_cast<std::size_t>(row.y) * static_cast<std::size_t>(stream.outcome->columns);
}

Failure streamPassRow(void* context, const PngPassRow& row, const std::uint8_t* pixels) {
  auto& stream = *static_cast<ListingStream*>(context);
  if (std::uint32_t* line = passRowLine(stream, row)) {
    // The last pass holds whole rows.
    if (row.firstColumn == 0 && row.columnStep == 1) {
      quantiseRow(line, stream.quantiser, pixels, stream.outcome->columns);
    } else {
      quantiseSpacedRow(line, stream.quantiser, pixels, row.firstColumn, row.columnStep, row.count,
                        stream.outcome->columns);
    }
  }
  return passRowDone(stream, row);
}

Failure streamIndexPassRow(void* context, const PngPassRow& row, const std::uint8_t* values) {
  auto& stream = *static_cast<ListingStream*>(context);
  if (std::uint32_t* line = passRowLine(stream, row)) {
    if (row.firstColumn == 0 && row.columnStep == 1) {
      quantiseIndexRow(line, stream.map, values, stream.outcome->columns);
    } else {
      quantiseSpacedIndexRow(line, stream.map, values, row.firstColumn, row.columnStep, row.count,
                             stream.outcome->columns);
    }
  }
  return passRowDone(stream, row);
}

}  // namespace

Failure convertSheet(const std::string& path, const Palette& palette, const ByteSink& listing,
                     SheetSize& cells, std::int64_t threadMinimum, const ListingForm& form) {
  Outcome outcome;
  auto stream = std::make_unique<ListingStream>();
  stream->label = LabelLine(form.labelName);
  stream->block = form.block;
  stream->sink = listing;
  stream->outcome = &outcome;
  stream->palette = &palette;
  stream->threadMinimum = threadMinimum;
  stream->transparent = form.transparent;
  startQuantiser(stream->quantiser, palette, form.transparent);
  const PngRowSink sink{.context = stream.get(),
                        .start = startStream,
                        .row = streamLine,
                        .colours = mapStreamColours,
                        .indexRow = streamIndexLine,
                        .startPasses = startPassStream,
                        .passRow = streamPassRow,
                        .indexPassRow = streamIndexPassRow};
  // A write made in line that fails stops the read, which gives its
  // failure behind any of the sheet's own.
  Failure failure = loadPngRows(path, sink);
  // Every pixel of an interlaced sheet has come: any band not yet handed on is whole.
  if (!failure && stream->whole) failure = bandsDone(*stream, stream->bands);
  stopWriterThread(*stream);
  if (failure && failure.stage == FailureStage::Read) return failure;
  cells = {.columns = outcome.columns, .rows = outcome.rows};
  if (failure) return failure;
  if (outcome.writeFailure) return outcome.writeFailure;
  const Failure finished = finishListing(stream->writer);
  return finished ? atStage(finished, FailureStage::Write) : Failure{};
}

}  // namespace kivex
