#pragma once

// A sprite listing read back as the listing writer lays it out: "#asm", a
// blank line, then for each sprite its label "._NAME_N", eight "defb" lines
// of four bytes and a blank line, then "#endasm". Lines may end in CR LF or
// LF, hex digits may be of either case, and trailing spaces and tabs and a
// missing last line end are taken; anything else fails, naming the line.
//
// The listing comes in pieces of any size, so it is never held whole: each
// sprite goes to the caller as soon as its last line is read.

#include <array>
#include <cstddef>
#include <cstdint>

#include "failure.h"

namespace kivex {

// A sprite as the listing holds it: its eight pixel lines of four bytes,
// each byte two pixels, the left one in the high nibble.
inline constexpr std::size_t spriteBytes = 32;

// Takes each sprite read, in order. Gives no failure to go on, or the
// reason to stop the reading, which the reader then fails with.
struct SpriteSink {
  Failure (*take)(void* context, const std::uint8_t* sprite) = nullptr;
  void* context = nullptr;
};

// The significant part of a line (before its trailing blanks) that is kept:
// longer than any line the format allows, so a longer one is wrong anyway.
inline constexpr std::size_t listingLineKept = 256;

struct ListingReader {
  SpriteSink sink;
  Failure failure;           // the first failure; after one nothing more is read
  std::int64_t lines = 0;    // lines read whole
  std::int64_t sprites = 0;  // sprites handed to the sink
  ListingExpectation expect = ListingExpectation::Asm;
  int dataLines = 0;  // of the sprite being read
  std::array<std::uint8_t, spriteBytes> sprite{};
  // The label the next sprite has if it keeps the last one's name, checked
  // whole before the line is taken apart: "._NAME_N", N counted up in place.
  std::array<char, 96> nextLabel{};
  std::size_t nextLabelSize = 0;  // 0 until a label was read
  std::size_t nextLabelDigits = 0;
  // A line that goes on past the end of the last piece.
  std::array<char, listingLineKept> partial{};
  std::size_t partialSize = 0;
  bool partialMore = false;  // bytes past the kept ones were left out
  bool partialLong = false;  // some of them are not trailing blanks
  bool partialCr = false;    // the last byte past the kept ones is a CR, maybe the line end's
};

// Readies `reader` to send the sprites of a listing to `sink`.
void startListingRead(ListingReader& reader, SpriteSink sink);

// Reads the next `size` bytes of the listing. Gives the reader's failure
// once the listing has failed: ListingLine for a wrong line, or the sink's.
[[nodiscard]] Failure readListingBytes(ListingReader& reader, const char* bytes, std::size_t size);

// At the end of the listing: reads its last line if it has no line end and
// checks that "#endasm" was read. Gives the reader's failure, ListingLine,
// or ListingEnded for a listing cut short; reader.sprites is then the count
// of sprites read.
[[nodiscard]] Failure endListingRead(ListingReader& reader);

}  // namespace kivex
