#pragma once

// Chooses the 16 palette codes under which the converter's total distance
// over a colour histogram is least, and proves how far from the best any
// choice can be.

#include <array>
#include <cstdint>
#include <vector>

#include "palette.h"

namespace kivex {

// One distinct colour of the counted pixels, 0xRRGGBB, and how many pixels have it.
struct ColourCount {
  std::uint32_t rgb = 0;
  std::uint64_t pixels = 0;
};

inline constexpr int freeEntry = -1;

// The least and greatest red, green and blue of the colours one search
// colour stands for.
struct ColourSpan {
  std::array<std::uint8_t, 3> least{};
  std::array<std::uint8_t, 3> most{};
};

struct PaletteProblem {
  std::vector<ColourCount> colours;  // distinct colours, in any order
  ExpansionVariant variant = ExpansionVariant::Plain;
  // The entry every transparent pixel becomes, which no colour here may
  // take, or freeEntry: the search then places colours on the 15 others,
  // and the entry holds its kept code, else the lowest code no other entry
  // holds.
  int transparent = freeEntry;
  // Per entry, the code it must hold, or freeEntry.
  std::array<int, 16> kept = {freeEntry, freeEntry, freeEntry, freeEntry, freeEntry, freeEntry,
                              freeEntry, freeEntry, freeEntry, freeEntry, freeEntry, freeEntry,
                              freeEntry, freeEntry, freeEntry, freeEntry};
  // The codes the free entries may take; empty means all 256. Smaller sets
  // exist so that tests can compare the search with a brute force.
  std::vector<PaletteCode> candidates;
  // Empty, or one per colour, `colours` then ascending and each once: each
  // colour stands for colours within its span, and the bound is proved for
  // every colour the spans hold, at its nearest to each code.
  std::vector<ColourSpan> spans;
  // With spans, empty or every colour they stand for, ascending and each
  // once: the bound is then proved over these colours themselves, which
  // comes closer to the total.
  std::vector<ColourCount> everyColour;
};

struct PaletteChoice {
  // The kept entries at their indices, the others in ascending code order.
  PaletteCodes codes{};
  std::uint64_t total = 0;       // the converter's total distance under `codes`, over `colours`
  std::uint64_t lowerBound = 0;  // no choice of the free entries gives less, over the spans where given
};

// Deterministic: the same problem gives the same choice whatever the order
// of `colours` and however many cores there are. Throws std::bad_alloc when
// the distance table does not fit.
[[nodiscard]] PaletteChoice choosePalette(const PaletteProblem& problem);

// The converter's total distance over `colours` under `palette`: each
// colour's rounded distance to its nearest entry other than `transparent`,
// times its pixels.
[[nodiscard]] std::uint64_t paletteError(const std::vector<ColourCount>& colours, const Palette& palette,
                                         int transparent = freeEntry);

}  // namespace kivex
