#include "colour_table.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace kivex {
namespace {

constexpr std::uint32_t initialSlots = 1u << 12;

std::uint32_t slotOf(std::uint32_t key, std::uint32_t mask) { return (key * 0x9E3779B1u >> 7) & mask; }

ColourSlot* probe(const ColourHash& hash, std::uint32_t key) {
  ColourSlot* slots = hash.slots.get();
  std::uint32_t at = slotOf(key, hash.mask);
  while (slots[at].key != 0 && slots[at].key != key) at = (at + 1) & hash.mask;
  return &slots[at];
}

[[nodiscard]] bool allocateSlots(ColourHash& hash, std::uint32_t count) {
  hash.slots.reset(static_cast<ColourSlot*>(std::calloc(count, sizeof(ColourSlot))));
  hash.mask = count - 1;
  hash.used = 0;
  return hash.slots != nullptr;
}

[[nodiscard]] bool grow(ColourHash& hash) {
  ColourHash bigger;
  // There are at most 2^24 colours, so the table never needs more than 2^25
  // slots and the doubling stays in range.
  if (!allocateSlots(bigger, 2 * (hash.mask + 1))) return false;
  for (std::uint32_t i = 0; i <= hash.mask; ++i) {
    const ColourSlot& slot = hash.slots.get()[i];
    if (slot.key != 0) *probe(bigger, slot.key) = slot;
  }
  bigger.used = hash.used;
  hash = std::move(bigger);
  return true;
}

// The slot for `key`, added when new; null when the hash cannot grow.
ColourSlot* findOrAdd(ColourHash& hash, std::uint32_t key) {
  ColourSlot* slot = probe(hash, key);
  if (slot->key == key) return slot;
  if (2 * (hash.used + 1) > hash.mask + 1) {
    if (!grow(hash)) return nullptr;
    slot = probe(hash, key);
  }
  slot->key = key;
  ++hash.used;
  return slot;
}

[[nodiscard]] bool countDirectly(ColourTable& table, std::uint32_t rgb, std::uint64_t pixels) {
  std::uint8_t& low = table.lowCounts.get()[rgb];
  const std::uint64_t sum = low + pixels;
  low = static_cast<std::uint8_t>(sum);
  if (sum < 256) return true;
  if (!table.carries.slots && !allocateSlots(table.carries, initialSlots)) return false;
  ColourSlot* carry = findOrAdd(table.carries, occupiedColour | rgb);
  if (carry == nullptr) return false;
  carry->pixels += sum & ~std::uint64_t{255};
  return true;
}

}  // namespace

bool startColourTable(ColourTable& table, std::uint32_t limit) {
  table = ColourTable{};
  table.limit = std::max<std::uint32_t>(limit, 1);
  // A table that is to hash few colours starts no larger than they need.
  std::uint32_t slots = initialSlots;
  while (slots > 2 && slots / 2 >= 2 * table.limit) slots /= 2;
  return allocateSlots(table.hashed, slots);
}

bool addColourPixels(ColourTable& table, std::uint32_t rgb, std::uint64_t pixels, std::uint32_t first) {
  const std::uint32_t key = occupiedColour | rgb;
  ColourSlot* slot = probe(table.hashed, key);
  if (slot->key != key) {
    if (table.hashed.used >= table.limit) {
      if (!table.lowCounts) {
        table.lowCounts.reset(static_cast<std::uint8_t*>(std::calloc(everyColour, 1)));
        if (!table.lowCounts) return false;
      }
      return countDirectly(table, rgb, pixels);
    }
    if (2 * (table.hashed.used + 1) > table.hashed.mask + 1) {
      if (!grow(table.hashed)) return false;
      slot = probe(table.hashed, key);
    }
    *slot = {key, first, 0};
    ++table.hashed.used;
  }
  slot->first = std::min(slot->first, first);
  slot->pixels += pixels;
  return true;
}

const ColourSlot* hashedColour(const ColourTable& table, std::uint32_t rgb) {
  const ColourSlot* slot = probe(table.hashed, occupiedColour | rgb);
  return slot->key != 0 ? slot : nullptr;
}

std::uint64_t carriedPixels(const ColourTable& table, std::uint32_t rgb) {
  if (table.carries.used == 0) return 0;
  const ColourSlot* carry = probe(table.carries, occupiedColour | rgb);
  return carry->key != 0 ? carry->pixels : 0;
}

std::uint64_t colourPixels(const ColourTable& table, std::uint32_t rgb) {
  if (const ColourSlot* slot = hashedColour(table, rgb)) return slot->pixels;
  if (!countsDirectly(table)) return 0;
  return table.lowCounts.get()[rgb] + carriedPixels(table, rgb);
}

bool foldValues(ColourTable& table, const ValueTally& values) {
  for (std::size_t v = 0; v < 256; ++v) {
    if (values.pixels[v] == 0) continue;
    if (!addColourPixels(table, values.rgb[v] & rgbMask, values.pixels[v], values.first[v])) return false;
  }
  return true;
}

}  // namespace kivex
