#pragma once

// The text of a sprite listing, made a row of cells at a time into a bounded
// buffer that goes out to the listing's sink whenever it fills.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "byte_sink.h"
#include "cell_blocks.h"
#include "failure.h"

namespace kivex {

// The label is kept as text and counted up in place, so a cell costs a copy
// instead of a number conversion. Cell numbers stay below 2^31, ten digits.
inline constexpr std::string_view defaultLabelName = "sprite";
inline constexpr std::size_t maxLabelNameSize = 64;
inline constexpr std::size_t maxLabelDigits = 10;
inline constexpr std::size_t labelCapacity = 96;
static_assert(2 + maxLabelNameSize + 1 + maxLabelDigits + 2 <= labelCapacity);

// A name the labels can be given: a letter or underscore, then letters,
// digits and underscores, at most maxLabelNameSize of them in all, so that
// every label is one identifier of the assembler's.
bool isLabelName(std::string_view name);

// The label line of the next cell, starting at "._NAME_0".
struct LabelLine {
  std::array<char, labelCapacity> text{};
  std::size_t digitsAt = 0;  // where the number starts
  std::size_t digits = 1;
  // The bytes copied for each label: a fixed size, cheaper than the exact
  // one, which the buffer always has room for.
  std::size_t copied = 0;

  // `name` must pass isLabelName.
  explicit LabelLine(std::string_view name = defaultLabelName);
  std::size_t size() const { return digitsAt + digits + 2; }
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

// The same for one row of blocks of `block`'s size: the pixel lines of its
// block.down rows of cells, `width` words each, `width` a whole number of
// blocks across. The cells are written block by block, as cellPlace orders
// them.
[[nodiscard]] Failure appendBlockRow(ListingWriter& writer, LabelLine& label, const std::uint32_t* lines,
                                     std::size_t width, CellBlock block);

// The closing line, and whatever the buffer still holds written out; fails
// as appendCellRow does. Committing the file is the caller's.
[[nodiscard]] Failure finishListing(ListingWriter& writer);

}  // namespace kivex
