#include "listing_read.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "bytes.h"

namespace kivex {
namespace {

// The longest name a label may have, as the converter's --label takes it.
constexpr std::size_t maxLabelName = 64;
// A failure shows this much of the line it found; the rest is left out.
constexpr std::size_t shownLineBytes = 80;

// A data line exactly as the listing writer makes it, the form nearly every
// listing holds: it is checked a word at a time, and its hex digits through
// a table, instead of byte by byte.
constexpr std::string_view writtenDataLine = "    defb 0x00, 0x00, 0x00, 0x00 \r\n";
constexpr std::size_t writtenDataLineSize = 34;
static_assert(writtenDataLine.size() == writtenDataLineSize);
constexpr std::array<std::size_t, 4> writtenPairAt = {11, 17, 23, 29};
constexpr std::string_view writtenBlankLine = " \r\n";

// 0 to 15 for a hex digit of either case; notHex for any other byte.
constexpr std::uint8_t notHex = 0x10;
constexpr std::array<std::uint8_t, 256> makeHexValues() {
  std::array<std::uint8_t, 256> values{};
  for (std::size_t c = 0; c < values.size(); ++c) {
    const int value = hexDigitValue(static_cast<char>(c));
    values[c] = value < 0 ? notHex : static_cast<std::uint8_t>(value);
  }
  return values;
}
constexpr std::array<std::uint8_t, 256> hexValues = makeHexValues();

// The written data line's first 32 bytes as four words, and which of their
// bytes are fixed (all but the hex digits).
struct LineWords {
  std::array<std::uint64_t, 4> text;
  std::array<std::uint64_t, 4> fixed;
};

LineWords makeLineWords() {
  std::array<char, 32> text{};
  std::array<unsigned char, 32> fixed{};
  std::memcpy(text.data(), writtenDataLine.data(), 32);
  fixed.fill(0xFF);
  for (const std::size_t at : writtenPairAt) fixed[at] = fixed[at + 1] = 0;
  LineWords words{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::memcpy(&words.text[i], text.data() + 8 * i, 8);
    std::memcpy(&words.fixed[i], fixed.data() + 8 * i, 8);
    words.text[i] &= words.fixed[i];
  }
  return words;
}

const LineWords lineWords = makeLineWords();

// The four bytes of a data line in the written form at `line`, which has at
// least writtenDataLineSize bytes; false when it is not in that form.
bool readWrittenDataLine(const char* line, std::uint8_t* bytes) {
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t word = 0;
    std::memcpy(&word, line + 8 * i, 8);
    differ |= (word & lineWords.fixed[i]) ^ lineWords.text[i];
  }
  if (differ != 0 || line[32] != '\r' || line[33] != '\n') return false;
  std::uint8_t bad = 0;
  for (std::size_t b = 0; b < 4; ++b) {
    const std::uint8_t high = hexValues[static_cast<unsigned char>(line[writtenPairAt[b]])];
    const std::uint8_t low = hexValues[static_cast<unsigned char>(line[writtenPairAt[b] + 1])];
    bad |= high | low;
    bytes[b] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return (bad & notHex) == 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view withoutTrailingBlanks(std::string_view text) {
  std::size_t size = text.size();
  while (size > 0 && isBlank(text[size - 1])) --size;
  return text.substr(0, size);
}

// "defb" and four bytes "0xHH" split by commas, with any blanks before,
// between and around them; `text` has no trailing blanks.
bool readDataLine(std::string_view text, std::uint8_t* bytes) {
  std::size_t at = 0;
  const auto skipBlanks = [&] {
    while (at < text.size() && isBlank(text[at])) ++at;
  };
  skipBlanks();
  if (text.substr(at, 4) != "defb") return false;
  at += 4;
  if (at >= text.size() || !isBlank(text[at])) return false;
  for (std::size_t b = 0; b < 4; ++b) {
    skipBlanks();
    if (b > 0) {
      if (at >= text.size() || text[at] != ',') return false;
      ++at;
      skipBlanks();
    }
    if (text.size() - at < 4 || text[at] != '0' || text[at + 1] != 'x') return false;
    const std::uint8_t high = hexValues[static_cast<unsigned char>(text[at + 2])];
    const std::uint8_t low = hexValues[static_cast<unsigned char>(text[at + 3])];
    if (((high | low) & notHex) != 0) return false;
    bytes[b] = static_cast<std::uint8_t>(high << 4 | low);
    at += 4;
  }
  return at == text.size();
}

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNamePart(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// "._NAME_N" with N the decimal `number`, as the writer counts, without
// leading zeros.
bool isLabel(std::string_view text, std::int64_t number) {
  if (text.substr(0, 2) != "._") return false;
  const std::string_view rest = text.substr(2);
  const std::size_t split = rest.rfind('_');
  if (split == std::string_view::npos || split == 0 || split > maxLabelName) return false;
  const std::string_view name = rest.substr(0, split);
  if (!isNameStart(name[0]) || !std::all_of(name.begin(), name.end(), isNamePart)) return false;
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, number);
  return rest.substr(split + 1) == std::string_view(digits, static_cast<std::size_t>(written.ptr - digits));
}

// The next label after `label`, which was just read: its name again and the next number.
void expectNextLabel(ListingReader& reader, std::string_view label) {
  std::memcpy(reader.nextLabel.data(), label.data(), label.size());
  reader.nextLabelSize = label.size();
  const std::size_t digitsAt = label.rfind('_') + 1;
  reader.nextLabelDigits = label.size() - digitsAt;
}

// Counts the expected label's number up by one, in its text.
void countLabelUp(ListingReader& reader) {
  char* const first = reader.nextLabel.data() + reader.nextLabelSize - reader.nextLabelDigits;
  for (char* digit = first + reader.nextLabelDigits - 1;; --digit) {
    if (*digit != '9') {
      ++*digit;
      return;
    }
    *digit = '0';
    if (digit == first) break;
  }
  // All nines: a 1 and as many zeros, one digit longer, if it fits.
  if (reader.nextLabelSize == reader.nextLabel.size()) {
    reader.nextLabelSize = 0;
    return;
  }
  first[0] = '1';
  first[reader.nextLabelDigits] = '0';
  ++reader.nextLabelDigits;
  ++reader.nextLabelSize;
}

void labelRead(ListingReader& reader) {
  reader.expect = ListingExpectation::Data;
  reader.dataLines = 0;
  if (reader.nextLabelSize > 0) countLabelUp(reader);
}

bool failLine(ListingReader& reader, std::string_view line, bool cut) {
  std::string shown(line.substr(0, shownLineBytes));
  if (cut || line.size() > shownLineBytes) shown += "...";
  return fail(reader.failure, {.code = FailureCode::ListingLine,
                               .name = std::move(shown),
                               .value = reader.lines,
                               .expected = static_cast<std::int64_t>(reader.expect)});
}

bool spriteDone(ListingReader& reader) {
  ++reader.sprites;
  reader.expect = ListingExpectation::Blank;
  if (reader.sink.take == nullptr) return true;
  Failure stopped = reader.sink.take(reader.sink.context, reader.sprite.data());
  return !stopped || fail(reader.failure, std::move(stopped));
}

// One line without its LF; `cut` when bytes past the kept ones were left
// out that are not trailing blanks, which no line of the format has, and
// `crSeen` when the CR of a CR LF was among the bytes left out.
bool takeLine(ListingReader& reader, std::string_view line, bool cut, bool crSeen) {
  ++reader.lines;
  if (!crSeen && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view text = withoutTrailingBlanks(line);
  if (cut) return failLine(reader, line, true);
  switch (reader.expect) {
    case ListingExpectation::Asm:
      if (text != "#asm") return failLine(reader, line, false);
      reader.expect = ListingExpectation::Blank;
      return true;
    case ListingExpectation::Blank:
      if (!text.empty()) return failLine(reader, line, false);
      reader.expect = ListingExpectation::Label;
      return true;
    case ListingExpectation::Label:
      if (text == "#endasm") {
        reader.expect = ListingExpectation::End;
        return true;
      }
      if (text.size() != reader.nextLabelSize ||
          std::memcmp(text.data(), reader.nextLabel.data(), text.size()) != 0) {
        if (!isLabel(text, reader.sprites)) return failLine(reader, line, false);
        expectNextLabel(reader, text);
      }
      labelRead(reader);
      return true;
    case ListingExpectation::Data:
      if (!readDataLine(text, reader.sprite.data() + 4 * reader.dataLines))
        return failLine(reader, line, false);
      if (++reader.dataLines == 8) return spriteDone(reader);
      return true;
    case ListingExpectation::End:
      return failLine(reader, line, false);
  }
  return failLine(reader, line, false);
}

// Keeps `size` more bytes of the line in progress: the first listingLineKept
// as they are, of the rest only whether they are trailing blanks.
void keepPartial(ListingReader& reader, const char* bytes, std::size_t size) {
  const std::size_t take = std::min(size, listingLineKept - reader.partialSize);
  std::memcpy(reader.partial.data() + reader.partialSize, bytes, take);
  reader.partialSize += take;
  if (take < size) reader.partialMore = true;
  for (std::size_t i = take; i < size; ++i) {
    // A CR is the line end's only when nothing but the LF follows it.
    if (reader.partialCr) reader.partialLong = true;
    reader.partialCr = bytes[i] == '\r';
    if (!reader.partialCr && !isBlank(bytes[i])) reader.partialLong = true;
  }
}

bool takePartial(ListingReader& reader) {
  const bool cut = reader.partialLong;
  // Past the kept bytes, a CR at the very end was the line end's; the last
  // kept byte is then followed by more and is no line end.
  const bool crSeen = reader.partialMore;
  std::string_view line(reader.partial.data(), reader.partialSize);
  reader.partialSize = 0;
  reader.partialMore = false;
  reader.partialLong = false;
  reader.partialCr = false;
  return takeLine(reader, line, cut, crSeen);
}

// As many lines as are in the writer's own form and whole in [at, end),
// checked without taking them apart; gives where it stopped, or null when
// the sink failed.
const char* takeWrittenLines(ListingReader& reader, const char* at, const char* end) {
  for (;;) {
    const auto left = static_cast<std::size_t>(end - at);
    switch (reader.expect) {
      case ListingExpectation::Data:
        if (left < writtenDataLineSize ||
            !readWrittenDataLine(at, reader.sprite.data() + 4 * reader.dataLines))
          return at;
        at += writtenDataLineSize;
        ++reader.lines;
        if (++reader.dataLines == 8 && !spriteDone(reader)) return nullptr;
        break;
      case ListingExpectation::Blank:
        if (left < writtenBlankLine.size() ||
            std::memcmp(at, writtenBlankLine.data(), writtenBlankLine.size()) != 0)
          return at;
        at += writtenBlankLine.size();
        ++reader.lines;
        reader.expect = ListingExpectation::Label;
        break;
      case ListingExpectation::Label: {
        const std::size_t size = reader.nextLabelSize;
        if (size == 0 || left < size + 2 || std::memcmp(at, reader.nextLabel.data(), size) != 0 ||
            at[size] != '\r' || at[size + 1] != '\n')
          return at;
        at += size + 2;
        ++reader.lines;
        labelRead(reader);
        break;
      }
      default:
        return at;
    }
  }
}

}  // namespace

void startListingRead(ListingReader& reader, SpriteSink sink) {
  reader = ListingReader{};
  reader.sink = sink;
}

namespace {

bool readBytes(ListingReader& reader, const char* bytes, std::size_t size) {
  if (reader.failure) return false;
  const char* at = bytes;
  const char* const end = bytes + size;
  if (reader.partialSize > 0) {
    const char* const lineEnd = static_cast<const char*>(std::memchr(at, '\n', size));
    if (lineEnd == nullptr) {
      keepPartial(reader, at, size);
      return true;
    }
    keepPartial(reader, at, static_cast<std::size_t>(lineEnd - at));
    if (!takePartial(reader)) return false;
    at = lineEnd + 1;
  }
  while (at < end) {
    at = takeWrittenLines(reader, at, end);
    if (at == nullptr) return false;
    if (at == end) break;
    const char* const lineEnd =
        static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    if (lineEnd == nullptr) {
      keepPartial(reader, at, static_cast<std::size_t>(end - at));
      break;
    }
    const auto length = static_cast<std::size_t>(lineEnd - at);
    // A line longer than the kept part is read as one kept in pieces would be.
    if (length > listingLineKept) {
      keepPartial(reader, at, length);
      if (!takePartial(reader)) return false;
    } else if (!takeLine(reader, std::string_view(at, length), false, false)) {
      return false;
    }
    at = lineEnd + 1;
  }
  return true;
}

bool endRead(ListingReader& reader) {
  if (reader.failure) return false;
  if (reader.partialSize > 0 && !takePartial(reader)) return false;
  if (reader.expect == ListingExpectation::End) return true;
  return fail(reader.failure, {.code = FailureCode::ListingEnded,
                               .value = reader.lines + 1,
                               .expected = static_cast<std::int64_t>(reader.expect)});
}

}  // namespace

Failure readListingBytes(ListingReader& reader, const char* bytes, std::size_t size) {
  return readBytes(reader, bytes, size) ? Failure{} : reader.failure;
}

Failure endListingRead(ListingReader& reader) { return endRead(reader) ? Failure{} : reader.failure; }

}  // namespace kivex
