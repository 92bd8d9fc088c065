#include "listing_text.h"

#include <cstring>
#include <new>

#include "bytes.h"

namespace kivex {
namespace {

constexpr std::string_view openingLines = "#asm\r\n \r\n";
constexpr std::string_view closingLine = "#endasm\r\n";
constexpr std::string_view separatorLine = " \r\n";

// One pixel line of a cell; the four byte values are patched in at dataPairAt.
constexpr std::string_view dataLineTemplate = "    defb 0x00, 0x00, 0x00, 0x00 \r\n";
constexpr std::size_t dataLineSize = 34;
static_assert(dataLineTemplate.size() == dataLineSize);
constexpr std::array<std::size_t, 4> dataPairAt = {11, 17, 23, 29};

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

Failure flushBuffer(ListingWriter& writer) {
  if (writer.used == 0) return {};
  if (Failure failure = writeBytes(writer.sink, writer.buffer.get(), writer.used)) return failure;
  writer.used = 0;
  return {};
}

// The caller makes room first; every append is shorter than maxCellBytes.
void append(ListingWriter& writer, std::string_view text) {
  std::memcpy(writer.buffer.get() + writer.used, text.data(), text.size());
  writer.used += text.size();
}

Failure makeRoom(ListingWriter& writer) {
  if (outputCapacity - writer.used >= maxCellBytes) return {};
  return flushBuffer(writer);
}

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

}  // namespace

LabelLine::LabelLine() {
  std::memcpy(text.data(), labelStart.data(), labelStart.size());
  std::memcpy(text.data() + labelDigitsAt, "0\r\n", 3);
}

void LabelLine::countUp() {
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

Failure startListing(ListingWriter& writer, const ByteSink& listing) {
  writer.sink = listing;
  writer.used = 0;
  writer.buffer.reset(new (std::nothrow) char[outputCapacity]);
  if (!writer.buffer)
    return {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(outputCapacity)};
  append(writer, openingLines);
  return {};
}

Failure appendCellRow(ListingWriter& writer, LabelLine& label, const std::uint32_t* lines,
                      std::size_t width) {
  for (std::size_t c = 0; c < width; ++c) {
    if (Failure failure = makeRoom(writer)) return failure;
    appendLabel(writer, label);
    char* text = writer.buffer.get() + writer.used;
    for (std::size_t line = 0; line < 8; ++line)
      formatDataLine(text + line * dataLineSize, lines[line * width + c]);
    writer.used += 8 * dataLineSize;
    append(writer, separatorLine);
  }
  return {};
}

Failure finishListing(ListingWriter& writer) {
  if (Failure failure = makeRoom(writer)) return failure;
  append(writer, closingLine);
  return flushBuffer(writer);
}

}  // namespace kivex
