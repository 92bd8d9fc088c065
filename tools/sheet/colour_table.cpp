#include "colour_table.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace kivex {
namespace {

constexpr std::uint32_t initialSlots = 1u << 12;

std::uint32_t slotOf(std::uint32_t key, std::uint32_t mask) { return (key * 0x9E3779B1u >> 7) & mask; }

ColourSlot* probe(ColourSlot* slots, std::uint32_t mask, std::uint32_t key) {
  std::uint32_t at = slotOf(key, mask);
  while (slots[at].key != 0 && slots[at].key != key) at = (at + 1) & mask;
  return &slots[at];
}

[[nodiscard]] bool allocateSlots(ColourTable& table, std::uint32_t count) {
  table.slots.reset(static_cast<ColourSlot*>(std::calloc(count, sizeof(ColourSlot))));
  table.mask = count - 1;
  table.used = 0;
  return table.slots != nullptr;
}

[[nodiscard]] bool grow(ColourTable& table) {
  ColourTable bigger;
  // There are at most 2^24 colours, so the table never needs more than 2^25
  // slots and the doubling stays in range.
  if (!allocateSlots(bigger, 2 * (table.mask + 1))) return false;
  for (std::uint32_t i = 0; i <= table.mask; ++i) {
    const ColourSlot& slot = table.slots.get()[i];
    if (slot.key != 0) *probe(bigger.slots.get(), bigger.mask, slot.key) = slot;
  }
  bigger.used = table.used;
  table = std::move(bigger);
  return true;
}

}  // namespace

bool startColourTable(ColourTable& table) { return allocateSlots(table, initialSlots); }

ColourSlot* findOrAddColour(ColourTable& table, std::uint32_t rgb, std::uint32_t first) {
  const std::uint32_t key = occupiedColour | rgb;
  ColourSlot* slot = probe(table.slots.get(), table.mask, key);
  if (slot->key == key) return slot;
  if (2 * (table.used + 1) > table.mask + 1) {
    if (!grow(table)) return nullptr;
    slot = probe(table.slots.get(), table.mask, key);
  }
  *slot = {key, first, 0};
  ++table.used;
  return slot;
}

bool foldValues(ColourTable& table, const ValueTally& values) {
  for (std::size_t v = 0; v < 256; ++v) {
    if (values.pixels[v] == 0) continue;
    ColourSlot* slot = findOrAddColour(table, values.rgb[v] & rgbMask, values.first[v]);
    if (slot == nullptr) return false;
    slot->first = std::min(slot->first, values.first[v]);
    slot->pixels += values.pixels[v];
  }
  return true;
}

}  // namespace kivex
