#pragma once

#include <cstddef>
#include <string>

namespace kivex::test {

// The bytes output_writer writes for `tag`: a first line naming the tag, then
// text that differs with both the tag and the position, so that any mix of
// two runs' bytes, or of a run's bytes with an older file's, matches neither.
inline std::string writerContent(int tag, std::size_t size) {
  std::string text = "tag " + std::to_string(tag) + "\n";
  text.reserve(size);
  for (std::size_t i = text.size(); i < size; ++i) {
    text += i % 64 == 63 ? '\n' : static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(tag) * 3) % 26);
  }
  text.resize(size);
  return text;
}

}  // namespace kivex::test
