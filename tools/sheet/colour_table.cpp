#include "colour_table.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kivex {
namespace {

// One page: a sheet of a few colours needs no more, and clearing more was a
// part of a small run's time to be seen; a photograph's table doubles its
// way up at little cost beside its counting.
constexpr std::uint32_t initialSlots = 1u << 8;

// Mixed well enough that colours in arithmetic runs, as gradients and
// made sheets have them, do not gather into long clusters of slots.
std::uint32_t slotOf(std::uint32_t key, std::uint32_t mask) {
  key ^= key >> 16;
  key *= 0x85EBCA6Bu;
  key ^= key >> 13;
  key *= 0xC2B2AE35u;
  key ^= key >> 16;
  return key & mask;
}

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
  // The new slots are fetched a little ahead of their moves, so that the
  // misses of a large table overlap.
  constexpr std::uint32_t ahead = 16;
  const ColourSlot* old = hash.slots.get();
  for (std::uint32_t i = 0; i <= hash.mask; ++i) {
    if (i + ahead <= hash.mask && old[i + ahead].key != 0)
      __builtin_prefetch(bigger.slots.get() + slotOf(old[i + ahead].key, bigger.mask), 1);
    if (old[i].key != 0) *probe(bigger, old[i].key) = old[i];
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

// A block the counts of a photograph hit at random. In pages of 2 MiB where
// the system has them, the 16 MiB take 8 entries of the address cache
// instead of 4096, and a count costs one miss of the memory cache, not two.
OwnedBytes zeroedPages(std::size_t size) {
  constexpr std::size_t hugePage = std::size_t{1} << 21;
  void* block = std::aligned_alloc(hugePage, size);
  if (block == nullptr) return nullptr;
  madvise(block, size, MADV_HUGEPAGE);
  std::memset(block, 0, size);
  return OwnedBytes(static_cast<std::uint8_t*>(block));
}

// Once the hash is full it no longer changes: a bit per colour then tells
// whether a colour is in it, in one look at 2 MiB instead of a probe.
[[nodiscard]] bool startCountingDirectly(ColourTable& table) {
  table.lowCounts = zeroedPages(everyColour);
  table.hashedBits = zeroedPages(everyColour / 8);
  if (!table.lowCounts || !table.hashedBits) {
    table.lowCounts.reset();
    table.hashedBits.reset();
    return false;
  }
  for (std::uint32_t i = 0; i <= table.hashed.mask; ++i) {
    const ColourSlot& slot = table.hashed.slots.get()[i];
    if (slot.key != 0)
      table.hashedBits.get()[slotColour(slot) / 8] |= std::uint8_t(1u << slotColour(slot) % 8);
  }
  return true;
}

// Whether a colour is hashed, once counting has gone direct.
bool isHashed(const ColourTable& table, std::uint32_t rgb) {
  return (table.hashedBits.get()[rgb / 8] >> rgb % 8 & 1) != 0;
}

bool addHashed(ColourTable& table, std::uint32_t rgb, std::uint64_t pixels, std::uint32_t first) {
  const std::uint32_t key = occupiedColour | rgb;
  ColourSlot* slot = probe(table.hashed, key);
  if (slot->key != key) {
    if (table.hashed.used >= table.limit) {
      if (!startCountingDirectly(table)) return false;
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

// The gathered runs: first every bit they need fetched, then every count,
// then the counts added, so that the misses overlap instead of queueing.
[[nodiscard]] bool countPending(ColourTable& table) {
  const std::uint32_t runs = table.pendingRuns;
  table.pendingRuns = 0;
  if (countsDirectly(table)) {
    for (std::uint32_t i = 0; i < runs; ++i)
      __builtin_prefetch(table.hashedBits.get() + table.pending[i].rgb / 8);
    for (std::uint32_t i = 0; i < runs; ++i)
      __builtin_prefetch(table.lowCounts.get() + table.pending[i].rgb, 1);
  } else {
    // A slot moved by a growth in between is only fetched for nothing.
    for (std::uint32_t i = 0; i < runs; ++i)
      __builtin_prefetch(
          table.hashed.slots.get() + slotOf(occupiedColour | table.pending[i].rgb, table.hashed.mask), 1);
  }
  // In the order they came, so that the hash holds the first colours to come.
  for (std::uint32_t i = 0; i < runs; ++i) {
    const ColourTable::Run& run = table.pending[i];
    const bool direct = countsDirectly(table) && !isHashed(table, run.rgb);
    if (!(direct ? countDirectly(table, run.rgb, run.pixels)
                 : addHashed(table, run.rgb, run.pixels, run.first)))
      return false;
  }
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
  table.pending[table.pendingRuns++] = {rgb, first, pixels};
  return table.pendingRuns < table.pending.size() || countPending(table);
}

bool finishCounting(ColourTable& table) { return countPending(table); }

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
