#pragma once

// The text of a sprite listing, made a row of cells at a time into a bounded
// buffer that goes out to the listing's sink whenever it fills.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "byte_sink.h"
#include "failure.h"

namespace kivex {

// The label is kept as text and counted up in place, so a cell costs a copy
// instead of a number conversion. Cell numbers stay below 2^31, ten digits.
inline constexpr std::string_view labelStart = "._sprite_";
inline constexpr std::size_t labelDigitsAt = labelStart.size();
inline constexpr std::size_t maxLabelDigits = 10;
inline constexpr std::size_t labelCapacity = 32;
static_assert(labelDigitsAt + maxLabelDigits + 2 <= labelCapacity);

// The label line of the next cell, starting at "._sprite_0".
struct LabelLine {
  std::array<char, labelCapacity> text{};
  std::size_t digits = 1;

  LabelLine();
  std::size_t size() const { return labelDigitsAt + digits + 2; }
  void countUp();
};

struct ListingWriter {
  ByteSink sink;  // one without a write function drops the text
  std::unique_ptr<char[]> buffer;
  std::size_t used = 0;
};

// Readies `writer` for `listing` and puts in the opening lines. Fails with
// OutOfMemory, the buffer's size in its value, when the buffer cannot be had.
[[nodiscard]] Failure startListing(ListingWriter& writer, const ByteSink& listing);

// The label and eight data lines of each of the `width` cells whose pixel
// lines start at `lines`, `width` words apart, each word eight indices as
// nibbles, the leftmost pixel in the top nibble. Stops at the first failed
// write and gives the sink's failure.
[[nodiscard]] Failure appendCellRow(ListingWriter& writer, LabelLine& label, const std::uint32_t* lines,
                                    std::size_t width);

// The closing line, and whatever the buffer still holds written out; fails
// as appendCellRow does. Committing the file is the caller's.
[[nodiscard]] Failure finishListing(ListingWriter& writer);

}  // namespace kivex
