#pragma once

// The distinct colours of a review's whole cells, for the review pass and the
// report; not part of the library's interface.

#include <cstdint>
#include <memory>

#include "bytes.h"
#include "palette.h"

namespace kivex {

inline constexpr std::int32_t cellSide = 8;
inline constexpr std::uint32_t cellPixels = 64;
inline constexpr std::uint32_t rgbMask = 0xFFFFFFu;
inline constexpr Colour opaque = 0xFF000000u;

// A table slot holds one distinct colour. Counts fit 32 bits: the image
// header's sizes are signed 32-bit byte counts, so no sheet holds 2^31 pixels.
struct ColourSlot {
  std::uint32_t key = 0;  // occupied | rgb; 0 marks a free slot
  std::uint32_t pixels = 0;
  std::uint32_t first = 0;  // the first pixel's place in listing order
  std::uint32_t entry = 0;  // the index the converter writes
};
inline constexpr std::uint32_t occupied = 1u << 24;

// Open addressing with linear probing, kept at most half full. A sheet
// repeats a handful of colours, so the table stays small and in cache; a
// photograph grows it to its number of distinct colours.
struct ColourTable {
  std::unique_ptr<ColourSlot, FreeDeleter> slots;
  std::uint32_t mask = 0;
  std::uint32_t used = 0;
};

inline constexpr std::uint32_t initialSlots = 1u << 12;

// A table of `count` free slots, a power of two; false when memory runs out.
[[nodiscard]] bool allocateSlots(ColourTable& table, std::uint32_t count);

// The slot of `rgb`, added with its converter index and first place
// `position` when it is new; null when the table cannot grow.
ColourSlot* findOrAdd(ColourTable& table, std::uint32_t rgb, std::uint32_t position, const Palette& palette);

}  // namespace kivex
