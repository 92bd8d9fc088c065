#pragma once

// The distinct colours of a sheet's whole cells and how many pixels have
// each: what kivexview's review and kivexpal's histogram both count.

#include <array>
#include <cstdint>
#include <memory>

#include "bytes.h"

namespace kivex {

inline constexpr std::uint32_t rgbMask = 0xFFFFFFu;

// Counts may pass 2^32 over many sheets, hence 64 bits.
struct ColourSlot {
  std::uint32_t key = 0;    // occupiedColour | rgb; 0 marks a free slot
  std::uint32_t first = 0;  // the place of the colour's first pixel, as the caller numbers places
  std::uint64_t pixels = 0;
};
inline constexpr std::uint32_t occupiedColour = 1u << 24;

inline std::uint32_t slotColour(const ColourSlot& slot) { return slot.key & rgbMask; }

// Open addressing with linear probing, kept at most half full. A sheet
// repeats a handful of colours, so the table stays small and in cache; a
// photograph grows it to its number of distinct colours.
struct ColourTable {
  std::unique_ptr<ColourSlot, FreeDeleter> slots;
  std::uint32_t mask = 0;
  std::uint32_t used = 0;
};

// An empty table; false when memory runs out.
[[nodiscard]] bool startColourTable(ColourTable& table);

// The slot of `rgb`, added with no pixels and first place `first` when it
// is new; null when the table cannot grow.
[[nodiscard]] ColourSlot* findOrAddColour(ColourTable& table, std::uint32_t rgb, std::uint32_t first);

// A sheet read as palette indices or grey samples is counted per value, in
// plain arrays, and folded into the table once it is read.
struct ValueTally {
  std::array<std::uint32_t, 256> rgb{};  // each value's colour
  std::array<std::uint64_t, 256> pixels{};
  std::array<std::uint32_t, 256> first{};  // where the value's first pixel was
};

// Adds each counted value's pixels to its colour: values of one colour
// become one colour, first seen where the first of them was. False when
// the table cannot grow; it then holds part of the values.
[[nodiscard]] bool foldValues(ColourTable& table, const ValueTally& values);

// Calls `visit` with every occupied slot, in no particular order.
template <typename Visit>
void forEachColour(const ColourTable& table, Visit&& visit) {
  for (std::uint32_t i = 0; table.slots && i <= table.mask; ++i) {
    const ColourSlot& slot = table.slots.get()[i];
    if (slot.key != 0) visit(slot);
  }
}

}  // namespace kivex
