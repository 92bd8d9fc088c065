/*
 * Hands numbered items from one thread to another through two running counts under one lock, and
 * spreads independent bands over short-lived threads. The producer waits on the released count and
 * raises the filled one, and the consumer does the reverse, so slot memory itself is touched
 * outside the lock. Both shapes start their threads through startWorker, whose false return leaves
 * the work to the caller.
 */
#include "pipeline.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace kivex {

struct RingSync {
  std::mutex mutex;
  // Both sides wait on this one condition, each for its own predicate, so every change notifies
  // all.
  std::condition_variable changed;
  std::int64_t filled = 0;    // items handed over
  std::int64_t released = 0;  // items whose slots may be filled again
  bool ended = false;         // no item after `filled` will come
};

void RingSyncDeleter::operator()(RingSync* sync) const { delete sync; }

// The cores this process may run on: fewer than the machine has under
// `taskset` or a container's CPU set, where a second thread would only take
// turns with the first.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  // Reached when the affinity call fails, as it does if the kernel's mask is larger than
  // cpu_set_t; hardware_concurrency may give 0.
  return std::max(1u, std::thread::hardware_concurrency());
}

bool hasSecondCore() { return usableCores() > 1; }

bool startWorker(Worker& worker, void (*run)(void* context), void* context) {
  try {
    worker.thread = std::thread(run, context);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void joinWorker(Worker& worker) {
  if (worker.thread.joinable()) worker.thread.join();
}

bool startRing(SlotRing& ring, int slots) {
  ring.slots = slots;
  ring.sync.reset(new (std::nothrow) RingSync);
  return ring.sync != nullptr;
}

void waitForRoom(SlotRing& ring, std::int64_t item) {
  RingSync& sync = *ring.sync;
  std::unique_lock lock(sync.mutex);
  // With 4 slots, item 4 waits until released is 1, as 4 - 0 is not below 4.
  sync.changed.wait(lock, [&] { return item - sync.released < ring.slots; });
}

void markFilled(SlotRing& ring, std::int64_t count) {
  RingSync& sync = *ring.sync;
  std::lock_guard lock(sync.mutex);
  sync.filled = count;
  sync.changed.notify_all();
}

void endFilling(SlotRing& ring) {
  RingSync& sync = *ring.sync;
  std::lock_guard lock(sync.mutex);
  sync.ended = true;
  sync.changed.notify_all();
}

bool waitForItem(SlotRing& ring, std::int64_t item) {
  RingSync& sync = *ring.sync;
  std::unique_lock lock(sync.mutex);
  sync.changed.wait(lock, [&] { return sync.filled > item || sync.ended; });
  // Items handed over before the end are still delivered; only one past the filled count gives
  // false.
  return sync.filled > item;
}

void markReleased(SlotRing& ring, std::int64_t count) {
  RingSync& sync = *ring.sync;
  std::lock_guard lock(sync.mutex);
  sync.released = count;
  sync.changed.notify_all();
}

// The count is stored as given, so a later markReleased would lower it and let the producer wait
// again.
void releaseAll(SlotRing& ring) { markReleased(ring, std::numeric_limits<std::int64_t>::max() / 2); }

std::size_t bandCount(std::size_t bytes, std::size_t units) { return bandCount(bytes, units, usableCores()); }

std::size_t bandCount(std::size_t bytes, std::size_t units, unsigned cores) {
  // With 8 cores, 3 MiB and 1000 units this is min(8, 6, 1000) = 6; zero units still give 1.
  return std::max<std::size_t>(1, std::min({static_cast<std::size_t>(std::min(cores, maxBands)),
                                            std::max<std::size_t>(1, bytes / minBandBytes), units}));
}

void forEachBand(std::size_t count, void (*work)(void* context, std::size_t band), void* context) {
  struct Helper {
    Worker worker;
    void (*work)(void*, std::size_t);
    void* context;
    std::size_t band;
  };
  std::vector<Helper> helpers;
  try {
    // Running threads hold pointers to their Helper, so the vector must never reallocate while
    // bands are being added.
    helpers.reserve(count > 0 ? count - 1 : 0);
  } catch (const std::bad_alloc&) {
    // Without room to track the threads every band runs here.
    for (std::size_t band = 0; band < count; ++band) work(context, band);
    return;
  }
  for (std::size_t band = 1; band < count; ++band) {
    Helper& helper = helpers.emplace_back(Helper{{}, work, context, band});
    const auto run = [](void* h) {
      auto& self = *static_cast<Helper*>(h);
      self.work(self.context, self.band);
    };
    if (!startWorker(helper.worker, run, &helper)) work(context, band);
  }
  if (count > 0) work(context, 0);
  for (Helper& helper : helpers) joinWorker(helper.worker);
}

}  // namespace kivex
