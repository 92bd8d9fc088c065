#include "quote_path.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "bytes.h"

namespace kivex {
namespace {

void appendEscape(std::string& out, std::uint8_t byte) {
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  out += "\\x";
  out += lowerHexDigits[byte >> 4];
  out += lowerHexDigits[byte & 0x0F];
}

bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at the start of `text`, or 0. Overlong
// forms, surrogates and values past U+10FFFF are not valid.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byteAt(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80;  // bounds of the second byte, narrower after some leads
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byteAt(1) < low || byteAt(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(byteAt(i))) return 0;
  }
  return length;
}

}  // namespace

std::string quotePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    const auto byte = static_cast<std::uint8_t>(path[i]);
    // A backslash is doubled, so that a name's own "\x41" cannot pass for an escape.
    if (byte == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    const std::size_t length = byte < 0x80 ? 0 : utf8SequenceLength(path.substr(i));
    // The bidirectional controls (U+202A to U+202E, U+2066 to U+2069) would
    // reorder the rest of the line on a terminal, and U+2028 and U+2029 break
    // it: written as \u escapes of their code points.
    if (length == 3 && byte == 0xE2) {
      const auto second = static_cast<std::uint8_t>(path[i + 1]);
      const auto third = static_cast<std::uint8_t>(path[i + 2]);
      const unsigned codePoint = 0x2000u | (second & 0x3Fu) << 6 | (third & 0x3Fu);
      if ((codePoint >= 0x2028 && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069)) {
        constexpr char upperHex[] = "0123456789ABCDEF";
        out += "\\u";
        for (const int shift : {12, 8, 4, 0}) out += upperHex[codePoint >> shift & 0xFu];
        i += length;
        continue;
      }
    }
    // U+0080 to U+009F are controls as much as the ASCII ones: a terminal
    // may act on them.
    const bool control = length == 2 && byte == 0xC2 && static_cast<std::uint8_t>(path[i + 1]) < 0xA0;
    if (length == 0 || control) {
      const std::size_t escaped = control ? 2 : 1;
      for (std::size_t k = 0; k < escaped; ++k) appendEscape(out, static_cast<std::uint8_t>(path[i + k]));
      i += escaped;
      continue;
    }
    out.append(path.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace kivex
