#pragma once

// The distinct colours of a sheet's whole cells and how many pixels have
// each: what kivexview's review and kivexpal's histogram both count, in
// memory that cannot grow past a fixed size however many colours there are.

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bytes.h"

namespace kivex {

inline constexpr std::uint32_t rgbMask = 0xFFFFFFu;
inline constexpr std::uint32_t everyColour = 1u << 24;

// Counts may pass 2^32 over many sheets, hence 64 bits.
struct ColourSlot {
  std::uint32_t key = 0;    // occupiedColour | rgb; 0 marks a free slot
  std::uint32_t first = 0;  // the least place of the colour's pixels, as the caller numbers places
  std::uint64_t pixels = 0;
};
inline constexpr std::uint32_t occupiedColour = 1u << 24;

inline std::uint32_t slotColour(const ColourSlot& slot) { return slot.key & rgbMask; }

// Open addressing with linear probing, kept at most half full.
struct ColourHash {
  std::unique_ptr<ColourSlot, FreeDeleter> slots;
  std::uint32_t mask = 0;
  std::uint32_t used = 0;
};

// The colours hashed before the rest are counted directly: 2^17 of them fill
// 2^18 slots, 4 MiB, against the 16 MiB of the direct counts and the 2 MiB
// of a bit per colour.
inline constexpr std::uint32_t hashedColourLimit = 1u << 17;

// A sheet repeats a handful of colours, so the table stays small and in
// cache. A photograph grows it to its number of distinct colours, up to
// `limit`; the colours after those are counted in a direct table of every
// 24-bit colour, the count's low byte there and the rest aside, and their
// places are not kept. The hashed colours are then the first `limit` colours
// to arrive.
struct ColourTable {
  ColourHash hashed;
  std::uint32_t limit = hashedColourLimit;
  OwnedBytes lowCounts;   // everyColour counts modulo 256, once the hash is full
  OwnedBytes hashedBits;  // then a bit per colour, set for the hashed ones
  ColourHash carries;     // for those colours: the pixels above the low byte
  // A photograph's runs hit the table at random, each a miss of the memory
  // cache: they are gathered and their slots or counts fetched together.
  struct Run {
    std::uint32_t rgb;
    std::uint32_t first;
    std::uint64_t pixels;
  };
  std::array<Run, 64> pending{};
  std::uint32_t pendingRuns = 0;
};

// An empty table that hashes up to `limit` colours; false when memory runs out.
[[nodiscard]] bool startColourTable(ColourTable& table, std::uint32_t limit = hashedColourLimit);

// Adds `pixels` pixels of `rgb`, the first of them at place `first`. False
// when memory runs out; the table then holds the pixels added before. The
// calls below see what was added once finishCounting has been called.
[[nodiscard]] bool addColourPixels(ColourTable& table, std::uint32_t rgb, std::uint64_t pixels,
                                   std::uint32_t first);
[[nodiscard]] bool finishCounting(ColourTable& table);

// Whether colours arrived after the hash was full.
inline bool countsDirectly(const ColourTable& table) { return table.lowCounts != nullptr; }

// The slot of a hashed colour, or null.
[[nodiscard]] const ColourSlot* hashedColour(const ColourTable& table, std::uint32_t rgb);

// Every pixel counted for `rgb`.
[[nodiscard]] std::uint64_t colourPixels(const ColourTable& table, std::uint32_t rgb);

// For a colour counted directly: its pixels above the low byte.
[[nodiscard]] std::uint64_t carriedPixels(const ColourTable& table, std::uint32_t rgb);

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

// Calls visit(rgb, pixels, slot) for every colour with pixels, slot being
// the hashed colour's slot or null for one counted directly, in no
// particular order.
// The three parts forEachColour walks, which visit the colours between
// them once each: the hashed colours; those counted directly from `begin`
// below `end`; and those counted directly whose low byte is 0, kept among
// the carries alone. Each only reads the table, so that several threads may
// walk parts of it at once.
template <typename Visit>
void forEachHashedColour(const ColourTable& table, Visit&& visit) {
  for (std::uint32_t i = 0; table.hashed.slots && i <= table.hashed.mask; ++i) {
    const ColourSlot& slot = table.hashed.slots.get()[i];
    if (slot.key != 0) visit(slotColour(slot), slot.pixels, &slot);
  }
}

// `begin` and `end` are multiples of 8.
template <typename Visit>
void forEachDirectColour(const ColourTable& table, std::uint32_t begin, std::uint32_t end, Visit&& visit) {
  assert(begin % 8 == 0 && end % 8 == 0 && end <= everyColour);
  if (!countsDirectly(table)) return;
  // A colour once hashed is never counted directly, so the two parts never
  // hold the same colour.
  const std::uint8_t* low = table.lowCounts.get();
  for (std::uint32_t start = begin; start < end; start += 8) {
    // Most of the colours there are are absent from any sheet: eight at a time.
    std::uint64_t eight = 0;
    std::memcpy(&eight, low + start, sizeof eight);
    if (eight == 0) continue;
    for (std::uint32_t rgb = start; rgb < start + 8; ++rgb)
      if (low[rgb] != 0) visit(rgb, low[rgb] + carriedPixels(table, rgb), nullptr);
  }
}

template <typename Visit>
void forEachCarriedColour(const ColourTable& table, Visit&& visit) {
  if (!countsDirectly(table)) return;
  // A count that is a multiple of 256 leaves a low byte of 0.
  const std::uint8_t* low = table.lowCounts.get();
  for (std::uint32_t i = 0; table.carries.slots && i <= table.carries.mask; ++i) {
    const ColourSlot& carry = table.carries.slots.get()[i];
    if (carry.key != 0 && low[slotColour(carry)] == 0) visit(slotColour(carry), carry.pixels, nullptr);
  }
}

template <typename Visit>
void forEachColour(const ColourTable& table, Visit&& visit) {
  forEachHashedColour(table, visit);
  forEachDirectColour(table, 0, everyColour, visit);
  forEachCarriedColour(table, visit);
}

}  // namespace kivex
