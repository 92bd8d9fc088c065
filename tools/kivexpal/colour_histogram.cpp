/*
 * Streams each PNG sheet through row callbacks and counts its pixels per distinct colour in a
 * linear-probing hash table that the caller's ColourTally carries from sheet to sheet. tallySheet
 * creates the table on first use and passes a SheetTally as the reader's context. Colour rows go
 * run by run into addPixels; index rows are summed per value and reach addPixels only after the
 * read has succeeded. talliedColours then flattens the table into a sorted list.
 */
#include "colour_histogram.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "png_read.h"

namespace kivex {

// Counts may pass 2^32 over many sheets, hence 64 bits.
struct ColourSlot {
  std::uint32_t key = 0;  // occupied | rgb; 0 marks a free slot
  std::uint64_t pixels = 0;
};

namespace {

// Bit 24 lies just above the rgb bits, so black gets the key 0x1000000 and is not taken for a free
// slot.
constexpr std::uint32_t occupied = 1u << 24;
constexpr std::uint32_t rgbMask = 0xFFFFFFu;
// Slot counts must be powers of two, because a table's mask is its count minus 1.
constexpr std::uint32_t initialSlots = 1u << 12;
constexpr std::int32_t cellSide = 8;

// The product wraps at 32 bits. Dropping the low 7 bits leaves 25, just enough to address 2^25
// slots.
std::uint32_t slotOf(std::uint32_t key, std::uint32_t mask) { return (key * 0x9E3779B1u >> 7) & mask; }

// Gives the slot holding `key`, or the free slot where it belongs; the caller tells them apart by
// the key. The walk wraps through the mask and ends only because the table keeps free slots.
ColourSlot* probe(ColourSlot* slots, std::uint32_t mask, std::uint32_t key) {
  std::uint32_t at = slotOf(key, mask);
  while (slots[at].key != 0 && slots[at].key != key) at = (at + 1) & mask;
  return &slots[at];
}

[[nodiscard]] bool resize(ColourTally& tally, std::uint32_t count) {
  // calloc's zeroed memory makes every new slot free. The old table is replaced only after the
  // copy, so a failed allocation leaves the tally as it was.
  std::unique_ptr<ColourSlot, FreeDeleter> bigger(
      static_cast<ColourSlot*>(std::calloc(count, sizeof(ColourSlot))));
  if (!bigger) return false;
  if (tally.slots) {
    for (std::uint32_t i = 0; i <= tally.mask; ++i) {
      const ColourSlot& slot = tally.slots.get()[i];
      if (slot.key != 0) *probe(bigger.get(), count - 1, slot.key) = slot;
    }
  }
  tally.slots = std::move(bigger);
  tally.mask = count - 1;
  return true;
}

// False when the table cannot grow. There are at most 2^24 colours, so the
// table never needs more than 2^25 slots.
[[nodiscard]] bool addPixels(ColourTally& tally, std::uint32_t rgb, std::uint64_t pixels) {
  const std::uint32_t key = occupied | rgb;
  ColourSlot* slot = probe(tally.slots.get(), tally.mask, key);
  if (slot->key != key) {
    // Tested before a new colour goes in: 4096 slots take 2048 colours, and the next gives 2 *
    // 2049 > 4096, which doubles the table.
    if (2 * (tally.used + 1) > tally.mask + 1) {
      if (!resize(tally, 2 * (tally.mask + 1))) return false;
      // resize freed the table `slot` pointed into, and the colour's place depends on the new
      // mask.
      slot = probe(tally.slots.get(), tally.mask, key);
    }
    slot->key = key;
    ++tally.used;
  }
  slot->pixels += pixels;
  tally.pixels += pixels;
  return true;
}

// The streamed read's sink. Only the first `countedWidth` pixels of the
// first `countedHeight` rows lie in whole cells. A sheet read as palette
// indices or grey samples is counted per value and folded in at the end.
struct SheetTally {
  ColourTally* tally = nullptr;
  std::int32_t countedWidth = 0;
  std::int32_t countedHeight = 0;
  bool outOfMemory = false;
  bool byValue = false;
  std::array<std::uint32_t, 256> valueColour{};
  std::array<std::uint64_t, 256> valuePixels{};
};

bool startSheet(void* context, std::int32_t width, std::int32_t height, Failure&) {
  auto& sheet = *static_cast<SheetTally*>(context);
  // Integer division drops the partial cell: a width of 20 counts 16 pixels.
  sheet.countedWidth = width / cellSide * cellSide;
  sheet.countedHeight = height / cellSide * cellSide;
  if (sheet.countedHeight == 0) sheet.countedWidth = 0;
  return true;
}

void tallyRow(void* context, std::int32_t y, const std::uint8_t* pixels) {
  auto& sheet = *static_cast<SheetTally*>(context);
  // With no counted width, the code below would read a pixel and enter its colour with a count of
  // 0. After a failed growth the remaining rows are ignored, as this callback returns nothing to
  // stop the read with.
  if (y >= sheet.countedHeight || sheet.outOfMemory || sheet.countedWidth == 0) return;
  // Neighbouring pixels mostly share a colour: the table is asked once a run.
  std::uint32_t run = loadLe32(pixels) & rgbMask;
  std::uint64_t length = 0;
  for (std::int32_t x = 0; x < sheet.countedWidth; ++x) {
    const std::uint32_t rgb = loadLe32(pixels + 4 * x) & rgbMask;
    if (rgb != run) {
      if (!addPixels(*sheet.tally, run, length)) {
        sheet.outOfMemory = true;
        return;
      }
      run = rgb;
      length = 0;
    }
    ++length;
  }
  // The loop adds a run only when the colour changes, so the row's last run is still pending here.
  if (!addPixels(*sheet.tally, run, length)) sheet.outOfMemory = true;
}

void takeColours(void* context, const std::uint8_t (*pixels)[4]) {
  auto& sheet = *static_cast<SheetTally*>(context);
  sheet.byValue = true;
  for (std::size_t v = 0; v < 256; ++v) sheet.valueColour[v] = loadLe32(pixels[v]) & rgbMask;
}

void tallyIndexRow(void* context, std::int32_t y, const std::uint8_t* values) {
  auto& sheet = *static_cast<SheetTally*>(context);
  if (y >= sheet.countedHeight) return;
  for (std::int32_t x = 0; x < sheet.countedWidth; ++x) ++sheet.valuePixels[values[x]];
}

}  // namespace

Failure tallySheet(const std::string& path, ColourTally& tally) {
  if (!tally.slots && !resize(tally, initialSlots)) return {.code = FailureCode::OutOfMemory};
  SheetTally sheet;
  sheet.tally = &tally;
  const PngRowSink sink{&sheet, startSheet, tallyRow, takeColours, tallyIndexRow};
  Failure failure = loadPngRows(path, sink);
  if (failure) return failure;
  if (sheet.outOfMemory) return {.code = FailureCode::OutOfMemory};
  if (sheet.byValue) {
    for (std::size_t v = 0; v < 256; ++v) {
      // Values no pixel uses must not become colours with a count of 0. Values that share a colour
      // merge in addPixels.
      if (sheet.valuePixels[v] == 0) continue;
      if (!addPixels(tally, sheet.valueColour[v], sheet.valuePixels[v]))
        return {.code = FailureCode::OutOfMemory};
    }
  }
  return {};
}

std::vector<ColourCount> talliedColours(const ColourTally& tally) {
  std::vector<ColourCount> colours;
  colours.reserve(tally.used);
  // Before the first sheet there is no table, yet mask 0 would still let the loop read slot 0.
  for (std::uint32_t i = 0; tally.slots && i <= tally.mask; ++i) {
    const ColourSlot& slot = tally.slots.get()[i];
    if (slot.key != 0) colours.push_back({slot.key & rgbMask, slot.pixels});
  }
  // Slot order depends on the hash and the table's size; buildDistanceTable expects the colours
  // sorted.
  std::sort(colours.begin(), colours.end(),
            [](const ColourCount& a, const ColourCount& b) { return a.rgb < b.rgb; });
  return colours;
}

}  // namespace kivex
