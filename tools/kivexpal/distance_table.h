#pragma once

// The converter's rounded distance from every counted colour to every
// candidate code, and the nearest and second-nearest open entry of every
// colour: what the search and the bound both walk.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "palette.h"
#include "palette_search.h"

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

// Bit k set for each point first + k of the block starting at `first` that
// lies nearer to the row than `limits`: the loops over a block visit those
// points alone, most blocks having none or a few.
inline std::uint32_t nearerPoints(const std::uint8_t* row, const std::uint8_t* limits, std::size_t first) {
  static_assert(pointBlock == 32);
#if defined(__SSE2__)
  // limits - row saturates to 0 exactly where the row is not nearer.
  const auto half = [&](std::size_t at) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(limits + at));
    const __m128i notNearer = _mm_cmpeq_epi8(_mm_subs_epu8(l, r), _mm_setzero_si128());
    return static_cast<std::uint32_t>(~_mm_movemask_epi8(notNearer) & 0xFFFF);
  };
  return half(first) | half(first + 16) << 16;
#elif defined(__wasm_simd128__)
  // The browser build's search (tools/kivexpal/CMakeLists.txt): the loop
  // below costs a compare and a shift for every point.
  const auto half = [&](std::size_t at) {
    const v128_t nearer = wasm_u8x16_lt(wasm_v128_load(row + at), wasm_v128_load(limits + at));
    return static_cast<std::uint32_t>(wasm_i8x16_bitmask(nearer));
  };
  return half(first) | half(first + 16) << 16;
#else
  std::uint32_t nearer = 0;
  for (std::size_t k = 0; k < pointBlock; ++k)
    nearer |= static_cast<std::uint32_t>(row[first + k] < limits[first + k]) << k;
  return nearer;
#endif
}

}  // namespace kivex
