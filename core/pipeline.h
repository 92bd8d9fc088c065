#pragma once

// Every thread the programs start, in two shapes: a ring of slots between one
// producing and one consuming thread, and independent bands of work spread
// over the cores. Each has its no-thread fallback here, and every threshold
// that decides whether a thread pays is in the table below.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace kivex {

// clang-format off
// When a second thread pays, and how much work is in flight. The measurements
// behind each figure are in bench/RESULTS.md.
//
// parallelInflateMinimum  inflated bytes of a non-interlaced PNG from which it
//                         is inflated on a second thread while the caller's
//                         unfilters and delivers its rows
// inflateRingSlots        bands of rows in flight between those two threads
// listingThreadMinimum    pixels of a sheet from which kivex makes and writes
//                         its listing on a second thread
// listingRingSlots        rows of cells in flight to that thread
// minBandBytes            raw bytes of each band of a banded PNG writer, so a
//                         small image is one band on the caller's thread
// maxBands                the most bands, and so threads, one write uses
// releaserSlots           children freeing replaced output files at once
inline constexpr std::int64_t parallelInflateMinimum = std::int64_t{8} << 20;
inline constexpr int          inflateRingSlots       = 4;
inline constexpr std::int64_t listingThreadMinimum   = std::int64_t{1} << 22;
inline constexpr int          listingRingSlots       = 8;
inline constexpr std::size_t  minBandBytes           = std::size_t{1} << 19;
inline constexpr unsigned     maxBands               = 16;
inline constexpr int          releaserSlots          = 8;
// clang-format on

// The cores this process may run on, at least 1, and whether there is a
// second one for a second thread.
unsigned usableCores();
bool hasSecondCore();

// A second thread running `run(context)`. startWorker gives false when no
// thread can be had, and the caller then does the work on its own thread;
// joinWorker waits for it (nothing when none was started).
struct Worker {
  std::thread thread;
};
[[nodiscard]] bool startWorker(Worker& worker, void (*run)(void* context), void* context);
void joinWorker(Worker& worker);

// A ring of `slots` slots through which numbered items pass, in order, from
// one producing thread to one consuming thread. Item i lives in slot
// i % slots; the producer fills it only once the consumer released item
// i - slots. Where the slots' memory is, is the caller's.
struct RingSync;
struct RingSyncDeleter {
  void operator()(RingSync* sync) const;
};
struct SlotRing {
  int slots = 0;
  std::unique_ptr<RingSync, RingSyncDeleter> sync;
};
// False when the ring's lock cannot be allocated.
[[nodiscard]] bool startRing(SlotRing& ring, int slots);
inline std::size_t slotOf(const SlotRing& ring, std::int64_t item) {
  return static_cast<std::size_t>(item % ring.slots);
}

// The producer's side: waits until item `item` may be written to its slot,
// then, once written, hands every item below `count` over. endFilling says
// no item after those handed over will come.
void waitForRoom(SlotRing& ring, std::int64_t item);
void markFilled(SlotRing& ring, std::int64_t count);
void endFilling(SlotRing& ring);

// The consumer's side: waits until item `item` is handed over (true) or the
// producer ended before it (false); markReleased gives the slots of every
// item below `count` back. releaseAll gives up on the rest, so that the
// producer never waits again.
[[nodiscard]] bool waitForItem(SlotRing& ring, std::int64_t item);
void markReleased(SlotRing& ring, std::int64_t count);
void releaseAll(SlotRing& ring);

// Independent work split into bands: how many bands `bytes` of work in
// `units` (rows, say) is worth, at least one, at most one per core, maxBands
// and `units`, and each at least minBandBytes; `cores` is the count to
// plan for, the usable cores by default.
std::size_t bandCount(std::size_t bytes, std::size_t units, unsigned cores);
std::size_t bandCount(std::size_t bytes, std::size_t units);
// Calls work(context, band) for every band below `count`: band 0 on the
// caller's thread and the others each on a thread of its own, or on the
// caller's when no thread can be had. Returns once every band is done.
void forEachBand(std::size_t count, void (*work)(void* context, std::size_t band), void* context);

}  // namespace kivex
