// The table of a review's distinct colours, and the converter's nearest
// entries for a colour, worked out on their own.

#include "sheet_review_table.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "quantise.h"
#include "sheet_review.h"

namespace kivex {
namespace {

// Keeps one slot for each distinct colour in a hash table that doubles as it fills, and works out
// a colour's nearest entries separately from the converter's own search. findOrAdd looks a colour
// up through probe and calls grow before an insertion would pass half full. The table needs
// allocateSlots first, and its slot count must stay a power of two because masks wrap the indices.
std::uint32_t slotOf(std::uint32_t key, std::uint32_t mask) { return (key * 0x9E3779B1u >> 7) & mask; }

// Gives the slot holding `key`, or the free slot where it belongs. The search ends only because
// some slot is always free.
ColourSlot* probe(ColourTable& table, std::uint32_t key) {
  ColourSlot* slots = table.slots.get();
  std::uint32_t at = slotOf(key, table.mask);
  while (slots[at].key != 0 && slots[at].key != key) at = (at + 1) & table.mask;
  return &slots[at];
}

[[nodiscard]] bool grow(ColourTable& table) {
  ColourTable bigger;
  // The table never outgrows the 2^24 colours there are, so this stays in range.
  if (!allocateSlots(bigger, 2 * (table.mask + 1))) return false;
  for (std::uint32_t i = 0; i <= table.mask; ++i) {
    const ColourSlot& slot = table.slots.get()[i];
    // A slot's place depends on the mask, so each colour is probed afresh.
    if (slot.key != 0) *probe(bigger, slot.key) = slot;
  }
  bigger.used = table.used;
  table = std::move(bigger);
  return true;
}

}  // namespace

bool allocateSlots(ColourTable& table, std::uint32_t count) {
  // Zeroed memory makes every key 0, which marks all slots free.
  table.slots.reset(static_cast<ColourSlot*>(std::calloc(count, sizeof(ColourSlot))));
  table.mask = count - 1;
  table.used = 0;
  return table.slots != nullptr;
}

// The pointer returned holds only until a later call grows the table.
ColourSlot* findOrAdd(ColourTable& table, std::uint32_t rgb, std::uint32_t position, const Palette& palette) {
  const std::uint32_t key = occupied | rgb;
  ColourSlot* slot = probe(table, key);
  if (slot->key == key) return slot;
  // With 4096 slots the 2048th colour still fits, and the 2049th doubles the table first.
  if (2 * (table.used + 1) > table.mask + 1) {
    if (!grow(table)) return nullptr;
    // Growing released the array the old pointer led into.
    slot = probe(table, key);
  }
  *slot = {key, 0, position, nearestColourIndex(opaque | rgb, palette)};
  ++table.used;
  return slot;
}

// Distances of 12, 9, 9 and more elsewhere give distance 9 and mask 0b110; the converter would
// take entry 2, the highest bit.
NearestEntries nearestEntries(Colour colour, const Palette& palette) {
  std::array<int, 16> distances{};
  for (std::size_t i = 0; i < palette.size(); ++i) distances[i] = colourDistance(colour, palette[i]);
  NearestEntries nearest;
  nearest.distance = *std::min_element(distances.begin(), distances.end());
  for (std::size_t i = 0; i < distances.size(); ++i)
    if (distances[i] == nearest.distance)
      nearest.entries = static_cast<std::uint16_t>(nearest.entries | 1u << i);
  return nearest;
}

}  // namespace kivex
