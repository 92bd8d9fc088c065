#pragma once

// The converter's rounded distance from every counted colour to every
// candidate code, and the nearest and second-nearest open entry of every
// colour: what the search and the bound both walk.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "palette.h"
#include "palette_search.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace kivex {

// Points are walked in blocks of this many, so that a block none of whose
// colours is near enough to matter costs one vector compare.
inline constexpr std::size_t pointBlock = 32;

// Row j holds the distances of every colour to candidate j, `stride` bytes
// apart. The padding after the last colour has weight 0 and distance 255,
// and its `second` distance is 0, so that no padded point ever counts.
struct DistanceTable {
  std::size_t points = 0;
  std::size_t stride = 0;
  std::vector<std::uint64_t> weights;
  std::vector<PaletteCode> codes;  // the candidates, ascending
  std::vector<std::uint8_t> distances;

  const std::uint8_t* row(std::size_t candidate) const { return distances.data() + candidate * stride; }
};

// `colours` sorted by colour, each once; `codes` ascending, each once.
DistanceTable buildDistanceTable(const std::vector<ColourCount>& colours,
                                 const std::vector<PaletteCode>& codes, ExpansionVariant variant);

// The same with the least distance from anywhere in each colour's span: one
// span per colour, in the same order.
DistanceTable buildSpanDistanceTable(const std::vector<ColourCount>& colours,
                                     const std::vector<ColourSpan>& spans,
                                     const std::vector<PaletteCode>& codes, ExpansionVariant variant);

// Each colour's nearest open entry: its distance, the position in `open`
// of the entry (the first of equally near ones), and the distance to the
// nearest of the others (255 when there is no other).
struct Assignment {
  std::vector<std::uint8_t> nearest;
  std::vector<std::uint8_t> second;
  std::vector<std::uint8_t> owner;
};

// The assignment to the candidates `open` (indices into the table's rows),
// at most 255 of them.
void assignPoints(const DistanceTable& table, const std::vector<std::uint16_t>& open, Assignment& assignment);

// Adds open entry `position`, candidate `candidate`, to an assignment.
void addToAssignment(const DistanceTable& table, std::uint16_t candidate, std::uint8_t position,
                     Assignment& assignment);

// The total of weight times nearest distance.
std::uint64_t assignmentCost(const DistanceTable& table, const Assignment& assignment);

// True when some point of the block starting at `first` lies nearer to the
// row than `limits`.
inline bool blockHasNearer(const std::uint8_t* row, const std::uint8_t* limits, std::size_t first) {
#if defined(__wasm_simd128__)
  // The compiler makes a poor reduction of the loop below for WebAssembly,
  // slower than comparing byte by byte.
  static_assert(pointBlock == 32);
  v128_t nearer = wasm_u8x16_lt(wasm_v128_load(row + first), wasm_v128_load(limits + first));
  nearer = wasm_v128_or(nearer,
                        wasm_u8x16_lt(wasm_v128_load(row + first + 16), wasm_v128_load(limits + first + 16)));
  return wasm_v128_any_true(nearer);
#else
  // Byte-wide, so that each vector compare covers 16 colours.
  std::uint8_t nearer = 0;
  for (std::size_t k = first; k < first + pointBlock; ++k)
    nearer = static_cast<std::uint8_t>(nearer | (row[k] < limits[k] ? 0xFF : 0));
  return nearer != 0;
#endif
}

}  // namespace kivex
