#include "sprite_listing.h"

#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "listing_text.h"
#include "png_read.h"

namespace kivex {
namespace {

// The listing written cell row by cell row as the sheet's rows arrive: the
// indices of the eight pixel lines of one row of cells, then their text. On
// a large sheet the text is made and written on a thread of its own, so that
// the kernel's copy of it overlaps the decode: the rows of cells pass to it
// through a few slots, filled in turn by the decoding thread.
constexpr int cellRowSlots = 8;

// What the stream finds while the sheet is read: its whole cells, and the
// first failed write.
struct Outcome {
  Failure writeFailure;
  std::int32_t columns = 0;
  std::int32_t rows = 0;
};

struct ListingStream {
  Quantiser quantiser;
  ColourIndexMap map{};
  const Palette* palette = nullptr;
  ListingWriter writer;
  LabelLine label;
  OutputFile* file = nullptr;
  Outcome* outcome = nullptr;
  std::int64_t threadMinimum = 0;
  std::size_t slotWords = 0;
  std::unique_ptr<std::uint32_t[]> lines;  // cellRowSlots slots when threaded, else one
  bool writing = true;                     // until a write fails
  bool threaded = false;                   // the text is made on writerThread

  // Between the decoding thread and the writing one.
  std::thread writerThread;
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t filled = 0;    // rows of cells quantised whole
  std::int64_t consumed = 0;  // rows of cells written, whose slots may be filled again
  bool ended = false;         // no row of cells after `filled` will come

  ListingStream() = default;
  ListingStream(const ListingStream&) = delete;
  ListingStream& operator=(const ListingStream&) = delete;
  ~ListingStream();
};

std::uint32_t* slotOf(ListingStream& stream, std::int64_t cellRow) {
  const auto slot = stream.threaded ? static_cast<std::size_t>(cellRow % cellRowSlots) : 0;
  return stream.lines.get() + slot * stream.slotWords;
}

void writeCellRows(ListingStream& stream) {
  const auto columns = static_cast<std::size_t>(stream.outcome->columns);
  for (std::int64_t r = 0;; ++r) {
    {
      std::unique_lock lock(stream.mutex);
      stream.changed.wait(lock, [&] { return stream.filled > r || stream.ended; });
      if (stream.filled <= r) return;
    }
    if (stream.writing) {
      stream.writing = appendCellRow(stream.writer, stream.label, slotOf(stream, r), columns,
                                     stream.outcome->writeFailure);
    }
    std::lock_guard lock(stream.mutex);
    stream.consumed = r + 1;
    stream.changed.notify_all();
  }
}

// Lets the writing thread finish what was handed to it, and waits for it.
void stopWriterThread(ListingStream& stream) {
  if (!stream.writerThread.joinable()) return;
  {
    std::lock_guard lock(stream.mutex);
    stream.ended = true;
    stream.changed.notify_all();
  }
  stream.writerThread.join();
}

ListingStream::~ListingStream() { stopWriterThread(*this); }

bool startStream(void* context, std::int32_t width, std::int32_t height, Failure& failure) {
  auto& stream = *static_cast<ListingStream*>(context);
  stream.outcome->columns = width / 8;
  stream.outcome->rows = height / 8;
  stream.slotWords = std::size_t{8} * static_cast<std::size_t>(stream.outcome->columns);
  const bool threaded = std::int64_t{width} * height >= stream.threadMinimum && stream.outcome->rows > 1 &&
                        std::thread::hardware_concurrency() > 1;
  const std::size_t words = stream.slotWords * (threaded ? cellRowSlots : 1);
  stream.lines.reset(new (std::nothrow) std::uint32_t[words]);
  if (!stream.lines) {
    failure = {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(words * 4)};
    return false;
  }
  if (!startListing(stream.writer, stream.file, failure)) return false;
  if (threaded) {
    // Without a second thread the text is made in line, as on a small sheet.
    stream.threaded = true;
    try {
      stream.writerThread = std::thread(writeCellRows, std::ref(stream));
    } catch (const std::system_error&) {
      stream.threaded = false;
    }
  }
  return true;
}

// Where pixel line `y` goes, or null for lines below the last whole row of
// cells. A slot is filled only once the writing thread is done with it.
std::uint32_t* lineOf(ListingStream& stream, std::int32_t y) {
  if (y >= 8 * stream.outcome->rows) return nullptr;
  const std::int64_t cellRow = y / 8;
  if (y % 8 == 0 && stream.threaded) {
    std::unique_lock lock(stream.mutex);
    stream.changed.wait(lock, [&] { return cellRow - stream.consumed < cellRowSlots; });
  }
  return slotOf(stream, cellRow) +
         static_cast<std::size_t>(y % 8) * static_cast<std::size_t>(stream.outcome->columns);
}

void cellRowDone(ListingStream& stream, std::int32_t y) {
  if (y % 8 != 7) return;
  if (stream.threaded) {
    std::lock_guard lock(stream.mutex);
    stream.filled = y / 8 + 1;
    stream.changed.notify_all();
    return;
  }
  if (!stream.writing) return;
  stream.writing =
      appendCellRow(stream.writer, stream.label, stream.lines.get(),
                    static_cast<std::size_t>(stream.outcome->columns), stream.outcome->writeFailure);
}

void streamLine(void* context, std::int32_t y, const std::uint8_t* pixels) {
  auto& stream = *static_cast<ListingStream*>(context);
  std::uint32_t* line = lineOf(stream, y);
  if (line == nullptr) return;
  quantiseRow(line, stream.quantiser, pixels, stream.outcome->columns);
  cellRowDone(stream, y);
}

void mapStreamColours(void* context, const std::uint8_t (*pixels)[4]) {
  auto& stream = *static_cast<ListingStream*>(context);
  mapColours(stream.map, pixels, *stream.palette);
}

void streamIndexLine(void* context, std::int32_t y, const std::uint8_t* values) {
  auto& stream = *static_cast<ListingStream*>(context);
  std::uint32_t* line = lineOf(stream, y);
  if (line == nullptr) return;
  quantiseIndexRow(line, stream.map, values, stream.outcome->columns);
  cellRowDone(stream, y);
}

}  // namespace

Failure convertSheet(const std::string& path, const Palette& palette, OutputFile* listing, SheetSize& cells,
                     std::int64_t threadMinimum) {
  Outcome outcome;
  auto stream = std::make_unique<ListingStream>();
  stream->file = listing;
  stream->outcome = &outcome;
  stream->palette = &palette;
  stream->threadMinimum = threadMinimum;
  startQuantiser(stream->quantiser, palette);
  const PngRowSink sink{.context = stream.get(),
                        .start = startStream,
                        .row = streamLine,
                        .colours = mapStreamColours,
                        .indexRow = streamIndexLine};
  const Failure readFailure = loadPngRows(path, sink);
  stopWriterThread(*stream);
  if (readFailure) return readFailure;
  cells = {.columns = outcome.columns, .rows = outcome.rows};
  if (stream->writing) (void)finishListing(stream->writer, outcome.writeFailure);
  return outcome.writeFailure ? atStage(outcome.writeFailure, FailureStage::Write) : Failure{};
}

}  // namespace kivex
