#include "listing_text.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bytes.h"
#include "cells.h"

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
  // The buffer always has labelCapacity bytes free here, so the copy of a
  // fixed size is safe; the usual one of 32 bytes is known to the compiler.
  char* const at = writer.buffer.get() + writer.used;
  if (label.copied == 32) {
    std::memcpy(at, label.text.data(), 32);
  } else {
    std::memcpy(at, label.text.data(), labelCapacity);
  }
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

// One cell: its label and the eight lines from `cell`, `width` words apart.
void appendCell(ListingWriter& writer, LabelLine& label, const std::uint32_t* cell, std::size_t width) {
  appendLabel(writer, label);
  char* text = writer.buffer.get() + writer.used;
  for (std::size_t line = 0; line < 8; ++line) formatDataLine(text + line * dataLineSize, cell[line * width]);
  writer.used += 8 * dataLineSize;
  append(writer, separatorLine);
}

}  // namespace

bool isLabelName(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (name.empty() || name.size() > maxLabelNameSize || !letter(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

LabelLine::LabelLine(std::string_view name) {
  char* at = text.data();
  std::memcpy(at, "._", 2);
  std::memcpy(at + 2, name.data(), name.size());
  digitsAt = 2 + name.size() + 1;
  at[digitsAt - 1] = '_';
  std::memcpy(at + digitsAt, "0\r\n", 3);
  copied = digitsAt + maxLabelDigits + 2 <= 32 ? 32 : labelCapacity;
}

void LabelLine::countUp() {
  char* const first = text.data() + digitsAt;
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
    appendCell(writer, label, lines + c, width);
  }
  return {};
}

Failure appendBlockRow(ListingWriter& writer, LabelLine& label, const std::uint32_t* lines, std::size_t width,
                       CellBlock block) {
  if (block.across == 1 && block.down == 1) return appendCellRow(writer, label, lines, width);
  const auto across = static_cast<std::size_t>(block.across);
  const auto down = static_cast<std::size_t>(block.down);
  for (std::size_t left = 0; left + across <= width; left += across) {
    for (std::size_t row = 0; row < down; ++row) {
      const std::uint32_t* cells = lines + row * std::size_t{cellSide} * width + left;
      for (std::size_t c = 0; c < across; ++c) {
        if (Failure failure = makeRoom(writer)) return failure;
        appendCell(writer, label, cells + c, width);
      }
    }
  }
  return {};
}

Failure finishListing(ListingWriter& writer) {
  if (Failure failure = makeRoom(writer)) return failure;
  append(writer, closingLine);
  return flushBuffer(writer);
}

}  // namespace kivex
