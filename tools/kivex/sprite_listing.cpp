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

#include "bytes.h"
#include "png_read.h"

namespace kivex {
namespace {

constexpr std::string_view openingLines = "#asm\r\n \r\n";
constexpr std::string_view closingLine = "#endasm\r\n";
constexpr std::string_view labelStart = "._sprite_";
constexpr std::string_view separatorLine = " \r\n";

// One pixel line of a cell; the four byte values are patched in at dataPairAt.
constexpr std::string_view dataLineTemplate = "    defb 0x00, 0x00, 0x00, 0x00 \r\n";
constexpr std::size_t dataLineSize = 34;
static_assert(dataLineTemplate.size() == dataLineSize);
constexpr std::array<std::size_t, 4> dataPairAt = {11, 17, 23, 29};

// The label is kept as text and counted up in place, so a cell costs a copy
// instead of a number conversion. Cell numbers stay below 2^31, ten digits.
constexpr std::size_t labelDigitsAt = labelStart.size();
constexpr std::size_t maxLabelDigits = 10;
constexpr std::size_t labelCapacity = 32;
static_assert(labelDigitsAt + maxLabelDigits + 2 <= labelCapacity);

// The listing leaves through a bounded buffer: large enough that the
// kernel's cost per write call vanishes, small enough to stay in cache while
// it is filled and copied out.
constexpr std::size_t outputCapacity = 256 * 1024;
// The whole label buffer (copied at full width), eight data lines and a separator.
constexpr std::size_t maxCellBytes = labelCapacity + 8 * dataLineSize + separatorLine.size();

// The two digits of every byte value, in text order.
constexpr std::array<std::array<char, 2>, 256> makeHexPairs() {
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t value = 0; value < pairs.size(); ++value) {
    pairs[value] = {upperHexDigits[value >> 4], upperHexDigits[value & 15]};
  }
  return pairs;
}

constexpr std::array<std::array<char, 2>, 256> hexPairs = makeHexPairs();

struct ListingWriter {
  OutputFile* file = nullptr;
  std::unique_ptr<char[]> buffer;
  std::size_t used = 0;
};

bool flushBuffer(ListingWriter& writer, Failure& failure) {
  if (writer.used == 0) return true;
  // Without a file the text is made and dropped.
  if (writer.file != nullptr && !writeOutput(*writer.file, writer.buffer.get(), writer.used, failure))
    return false;
  writer.used = 0;
  return true;
}

// The caller makes room first; every append is shorter than maxCellBytes.
void append(ListingWriter& writer, std::string_view text) {
  std::memcpy(writer.buffer.get() + writer.used, text.data(), text.size());
  writer.used += text.size();
}

bool makeRoom(ListingWriter& writer, Failure& failure) {
  if (outputCapacity - writer.used >= maxCellBytes) return true;
  return flushBuffer(writer, failure);
}

// The label line of the next cell, starting at "._sprite_0".
struct LabelLine {
  std::array<char, labelCapacity> text{};
  std::size_t digits = 1;

  LabelLine() {
    std::memcpy(text.data(), labelStart.data(), labelStart.size());
    std::memcpy(text.data() + labelDigitsAt, "0\r\n", 3);
  }

  std::size_t size() const { return labelDigitsAt + digits + 2; }

  void countUp() {
    char* const first = text.data() + labelDigitsAt;
    for (char* digit = first + digits - 1;; --digit) {
      if (*digit != '9') {
        ++*digit;
        return;
      }
      *digit = '0';
      if (digit == first) break;
    }
    // Every digit was 9: one digit more, a 1 followed by zeros.
    first[0] = '1';
    first[digits] = '0';
    ++digits;
    std::memcpy(first + digits, "\r\n", 2);
  }
};

void appendLabel(ListingWriter& writer, LabelLine& label) {
  // The buffer always has labelCapacity bytes free here, so the fixed-size
  // copy is safe and cheaper than one of the exact length.
  std::memcpy(writer.buffer.get() + writer.used, label.text.data(), labelCapacity);
  writer.used += label.size();
  label.countUp();
}

// Writes one data line at `line` from the eight indices packed as nibbles,
// the leftmost pixel in the top nibble.
inline void formatDataLine(char* line, std::uint32_t nibbles) {
  std::memcpy(line, dataLineTemplate.data(), dataLineSize);
  std::memcpy(line + dataPairAt[0], hexPairs[nibbles >> 24].data(), 2);
  std::memcpy(line + dataPairAt[1], hexPairs[nibbles >> 16 & 0xFF].data(), 2);
  std::memcpy(line + dataPairAt[2], hexPairs[nibbles >> 8 & 0xFF].data(), 2);
  std::memcpy(line + dataPairAt[3], hexPairs[nibbles & 0xFF].data(), 2);
}

// The label and eight data lines of each of the `width` cells whose pixel
// lines start at `lines`, `width` words apart.
bool appendCellRow(ListingWriter& writer, LabelLine& label, const std::uint32_t* lines, std::size_t width,
                   Failure& failure) {
  for (std::size_t c = 0; c < width; ++c) {
    if (!makeRoom(writer, failure)) return false;
    appendLabel(writer, label);
    char* text = writer.buffer.get() + writer.used;
    for (std::size_t line = 0; line < 8; ++line)
      formatDataLine(text + line * dataLineSize, lines[line * width + c]);
    writer.used += 8 * dataLineSize;
    append(writer, separatorLine);
  }
  return true;
}

void startWriter(ListingWriter& writer, OutputFile* listing) {
  writer.file = listing;
  writer.buffer.reset(new char[outputCapacity]);
  append(writer, openingLines);
}

bool finishWriter(ListingWriter& writer, Failure& failure) {
  if (!makeRoom(writer, failure)) return false;
  append(writer, closingLine);
  return flushBuffer(writer, failure);
}

struct CellReader {
  const Palette* palette = nullptr;
  SheetCells* cells = nullptr;
  std::unique_ptr<Quantiser> quantiser;
  ColourIndexMap map{};
};

bool startCells(void* context, std::int32_t width, std::int32_t height, Failure& failure) {
  auto& reader = *static_cast<CellReader*>(context);
  SheetCells& cells = *reader.cells;
  cells.columns = width / 8;
  cells.rows = height / 8;
  const std::size_t words =
      std::size_t{8} * static_cast<std::size_t>(cells.columns) * static_cast<std::size_t>(cells.rows);
  cells.nibbles.reset(new (std::nothrow) std::uint32_t[words]);
  if (!cells.nibbles) {
    failure = {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(words * 4)};
    return false;
  }
  return true;
}

void quantiseCellLine(void* context, std::int32_t y, const std::uint8_t* pixels) {
  auto& reader = *static_cast<CellReader*>(context);
  SheetCells& cells = *reader.cells;
  // Lines below the last whole row of cells are not part of the listing.
  if (y >= 8 * cells.rows) return;
  quantiseRow(cells.nibbles.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cells.columns),
              *reader.quantiser, pixels, cells.columns);
}

void mapCellColours(void* context, const std::uint8_t (*pixels)[4]) {
  auto& reader = *static_cast<CellReader*>(context);
  mapColours(reader.map, pixels, *reader.palette);
}

void indexCellLine(void* context, std::int32_t y, const std::uint8_t* values) {
  auto& reader = *static_cast<CellReader*>(context);
  SheetCells& cells = *reader.cells;
  if (y >= 8 * cells.rows) return;
  quantiseIndexRow(
      cells.nibbles.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cells.columns), reader.map,
      values, cells.columns);
}

// The listing written cell row by cell row as the sheet's rows arrive: the
// indices of the eight pixel lines of one row of cells, then their text. On
// a large sheet the text is made and written on a thread of its own, so that
// the kernel's copy of it overlaps the decode: the rows of cells pass to it
// through a few slots, filled in turn by the decoding thread.
constexpr int cellRowSlots = 8;

struct ListingStream {
  Quantiser quantiser;
  ColourIndexMap map{};
  const Palette* palette = nullptr;
  ListingWriter writer;
  LabelLine label;
  OutputFile* file = nullptr;
  SheetConversion* outcome = nullptr;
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
  stream.writer.buffer.reset(new (std::nothrow) char[outputCapacity]);
  if (!stream.lines || !stream.writer.buffer) {
    failure = {.code = FailureCode::OutOfMemory,
               .value = static_cast<std::int64_t>(stream.lines ? outputCapacity : words * 4)};
    return false;
  }
  stream.writer.file = stream.file;
  append(stream.writer, openingLines);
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

SheetConversion convertSheet(const std::string& path, const Palette& palette, OutputFile* listing,
                             std::int64_t threadMinimum) {
  SheetConversion outcome;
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
  outcome.readFailure = loadPngRows(path, sink);
  stopWriterThread(*stream);
  if (!outcome.readFailure && stream->writing) (void)finishWriter(stream->writer, outcome.writeFailure);
  return outcome;
}

Failure readSheetCells(const std::string& path, const Palette& palette, SheetCells& cells) {
  CellReader reader;
  reader.palette = &palette;
  reader.cells = &cells;
  reader.quantiser = std::make_unique<Quantiser>();
  startQuantiser(*reader.quantiser, palette);
  const PngRowSink sink{.context = &reader,
                        .start = startCells,
                        .row = quantiseCellLine,
                        .colours = mapCellColours,
                        .indexRow = indexCellLine};
  return loadPngRows(path, sink);
}

bool writeCellListing(OutputFile& listing, const SheetCells& cells, Failure& failure) {
  ListingWriter writer;
  startWriter(writer, &listing);
  LabelLine label;
  const auto width = static_cast<std::size_t>(cells.columns);
  for (std::int64_t r = 0; r < cells.rows; ++r) {
    const std::uint32_t* lines = cells.nibbles.get() + static_cast<std::size_t>(r) * 8 * width;
    if (!appendCellRow(writer, label, lines, width, failure)) return false;
  }
  return finishWriter(writer, failure);
}

bool writeSpriteListing(OutputFile& listing, ImageBuffer sheet, const Palette& palette, std::int32_t columns,
                        std::int32_t rows, Failure& failure) {
  ListingWriter writer;
  startWriter(writer, &listing);
  auto quantiser = std::make_unique<Quantiser>();
  startQuantiser(*quantiser, palette);
  LabelLine label;

  // Sheets from the reader have 4-byte pixels and hold every cell asked for;
  // those rows are read straight from memory. Anything else goes through
  // readPixel, which gives the same value for a pixel inside such a sheet.
  const ImageInfo info = imageInfo(sheet);
  const bool direct = info.ok && info.bytesPerPixel == 4 &&
                      static_cast<std::int64_t>(columns) * 8 <= info.width &&
                      static_cast<std::int64_t>(rows) * 8 <= info.height;

  // The indices of a whole row of cells are found first, a pixel line at
  // a time, and then written out cell by cell.
  const auto width = static_cast<std::size_t>(columns > 0 ? columns : 0);
  std::unique_ptr<std::uint32_t[]> nibbles(new std::uint32_t[8 * width]());

  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::size_t line = 0; line < 8; ++line) {
      const std::int64_t y = 8 * r + static_cast<std::int64_t>(line);
      std::uint32_t* packed = nibbles.get() + line * width;
      if (direct) {
        quantiseRow(packed, *quantiser, info.pixels + y * info.pitch, columns);
      } else {
        quantiseRowByPixel(packed, *quantiser, sheet, y, columns);
      }
    }
    if (!appendCellRow(writer, label, nibbles.get(), width, failure)) return false;
  }
  return finishWriter(writer, failure);
}

}  // namespace kivex
