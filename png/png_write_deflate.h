#pragma once

// Deflate coded here rather than by zlib: the Huffman codes both writers'
// own blocks are made with, and a quick coder for pictures that are looked
// at and thrown away, several times faster than zlib's fastest level for
// about the same size (bench/RESULTS.md).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivex {

// Code lengths of at most `maxLength` bits for symbols used `counts` times
// each (0 for a symbol never used). Two lightest nodes are joined until one
// is left, the earlier node first among equal weights; while the longest
// code is too long, the counts are halved, which makes the code more even.
// A code of one symbol still takes a bit.
std::vector<std::uint8_t> huffmanLengths(std::vector<std::uint32_t> counts, std::uint8_t maxLength);

// The canonical codes of `lengths`: shorter first, in symbol order within a
// length, as deflate reads them (most significant bit first).
std::vector<std::uint16_t> canonicalCodes(const std::vector<std::uint8_t>& lengths);

// A symbol of one of deflate's alphabets and the extra bits after it.
struct DeflateSymbol {
  std::uint16_t value = 0;
  std::uint8_t extraBits = 0;
  std::uint16_t extra = 0;
};

// The code lengths of a dynamic block's two codes, in a row, as the symbols
// of the code-length alphabet: runs of zeros and repeats of the length
// before.
std::vector<DeflateSymbol> codeLengthSymbols(const std::vector<std::uint8_t>& lengths);

// The order in which a dynamic block sends the lengths of its code-length
// code.
inline constexpr std::uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

// The head of a deflate block with codes of its own: how many of its two
// codes' lengths it sends (the unused codes at their ends left out), those
// lengths run-length coded, and the code of that coding.
struct DynamicHead {
  std::size_t literals = 0;
  std::size_t distances = 0;
  std::size_t lengthCodes = 0;  // lengths of the code-length code sent
  std::vector<DeflateSymbol> lengthRuns;
  std::vector<std::uint8_t> lengthLengths;
  std::vector<std::uint32_t> lengthBits;  // each code's bits in the order sent
  std::size_t bits = 0;                   // the head's size, its first three bits included
};

// The head of a block whose literal and length code has `literalLengths`
// (257 to 286 of them, the end of block's among them) and whose distance
// code has `distanceLengths` (1 to 30).
DynamicHead dynamicHead(const std::vector<std::uint8_t>& literalLengths,
                        const std::vector<std::uint8_t>& distanceLengths);

// Puts `head` through put(value, width), which sends the low `width` bits
// of `value`, least significant first.
template <typename Put>
void putDynamicHead(const DynamicHead& head, bool last, Put&& put) {
  put(last ? 1u : 0u, 1);
  put(2u, 2);  // codes of its own
  put(static_cast<std::uint32_t>(head.literals - 257), 5);
  put(static_cast<std::uint32_t>(head.distances - 1), 5);
  put(static_cast<std::uint32_t>(head.lengthCodes - 4), 4);
  for (std::size_t i = 0; i < head.lengthCodes; ++i) put(head.lengthLengths[codeLengthOrder[i]], 3);
  for (const DeflateSymbol& symbol : head.lengthRuns) {
    put(head.lengthBits[symbol.value], head.lengthLengths[symbol.value]);
    put(symbol.extra, symbol.extraBits);
  }
}

// What the quick coder keeps from call to call: its table of where four
// bytes were last seen, and the symbols of the block being coded.
struct QuickDeflate {
  std::vector<std::uint32_t> heads;
  std::vector<std::uint32_t> symbols;
};

// The most bytes quickDeflate writes for `size` bytes.
std::size_t quickDeflateBound(std::size_t size);

// Codes the `size` bytes after the `window` bytes at `data` as raw deflate
// blocks, whose matches may reach back into the window, and ends them on a
// byte boundary with an empty stored block, or, when `last`, ends the stream.
// Writes to `out`, which has room for quickDeflateBound(size) bytes, and
// gives the number of bytes written. The same input gives the same bytes
// whatever the coder did before. Throws std::bad_alloc.
std::size_t quickDeflate(QuickDeflate& coder, const std::uint8_t* data, std::size_t window, std::size_t size,
                         bool last, std::uint8_t* out);

}  // namespace kivex
