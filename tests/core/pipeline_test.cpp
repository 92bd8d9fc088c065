#include "pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace kivex::test {
namespace {

// A producer that writes each item's number into its slot and a consumer
// that checks it: a slot overwritten before its release, or an item lost or
// repeated, shows as a wrong number.
struct Numbers {
  SlotRing ring;
  std::vector<std::int64_t> slots;
  std::int64_t items = 0;
  std::int64_t stopAt = -1;  // the producer ends early here, when not -1
};

void produceNumbers(void* context) {
  auto& numbers = *static_cast<Numbers*>(context);
  for (std::int64_t i = 0; i < numbers.items; ++i) {
    if (i == numbers.stopAt) break;
    waitForRoom(numbers.ring, i);
    numbers.slots[slotOf(numbers.ring, i)] = i;
    markFilled(numbers.ring, i + 1);
  }
  endFilling(numbers.ring);
}

TEST(Pipeline, ItemsPassInOrderThroughFewSlots) {
  struct Case {
    const char* name;
    int slots;
    std::int64_t items;
    std::int64_t stopAt;
  };
  const Case cases[] = {
      {"one slot", 1, 1000, -1},
      {"four slots", 4, 10000, -1},
      {"more slots than items", 8, 3, -1},
      {"the producer ends early", 4, 1000, 517},
      {"no items", 2, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Numbers numbers;
    numbers.items = c.items;
    numbers.stopAt = c.stopAt;
    numbers.slots.assign(static_cast<std::size_t>(c.slots), -1);
    ASSERT_TRUE(startRing(numbers.ring, c.slots));
    Worker producer;
    ASSERT_TRUE(startWorker(producer, produceNumbers, &numbers));
    std::int64_t seen = 0;
    while (waitForItem(numbers.ring, seen)) {
      ASSERT_EQ(numbers.slots[slotOf(numbers.ring, seen)], seen);
      ++seen;
      markReleased(numbers.ring, seen);
    }
    joinWorker(producer);
    EXPECT_EQ(seen, c.stopAt >= 0 ? c.stopAt : c.items);
  }
}

// A consumer that gives up must not leave the producer waiting for room.
TEST(Pipeline, AConsumerThatGivesUpFreesTheProducer) {
  Numbers numbers;
  numbers.items = 100;
  numbers.slots.assign(2, -1);
  ASSERT_TRUE(startRing(numbers.ring, 2));
  Worker producer;
  ASSERT_TRUE(startWorker(producer, produceNumbers, &numbers));
  ASSERT_TRUE(waitForItem(numbers.ring, 0));
  releaseAll(numbers.ring);
  joinWorker(producer);
  // The producer ran to its end: every item was handed over.
  EXPECT_TRUE(waitForItem(numbers.ring, 99));
  EXPECT_FALSE(waitForItem(numbers.ring, 100));
}

TEST(Pipeline, EveryBandRunsOnce) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{16}}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> runs(count);
    forEachBand(
        count,
        [](void* context, std::size_t band) {
          ++(*static_cast<std::vector<std::atomic<int>>*>(context))[band];
        },
        &runs);
    for (std::size_t band = 0; band < count; ++band) EXPECT_EQ(runs[band].load(), 1) << "band " << band;
  }
}

TEST(Pipeline, BandCountsFollowTheWorkTheUnitsAndTheCores) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t units;
    unsigned cores;
    std::size_t bands;
  };
  const Case cases[] = {
      {"below one band's bytes", minBandBytes - 1, 1000, 8, 1},
      {"nothing at all", 0, 0, 8, 1},
      {"one unit", 64 * minBandBytes, 1, 8, 1},
      {"two bands' bytes", 2 * minBandBytes, 1000, 8, 2},
      {"two and a half bands' bytes", 5 * minBandBytes / 2, 1000, 8, 2},
      {"fewer units than bands", 64 * minBandBytes, 3, 8, 3},
      {"one core", 64 * minBandBytes, 1000, 1, 1},
      {"the cores", 64 * minBandBytes, 1000, 3, 3},
      {"no core counted", 64 * minBandBytes, 1000, 0, 1},
      {"more than the most bands", 1000 * minBandBytes, 1000, 1000, maxBands},
  };
  for (const Case& c : cases) EXPECT_EQ(bandCount(c.bytes, c.units, c.cores), c.bands) << c.name;
  // The machine's own count plans for its usable cores.
  EXPECT_EQ(bandCount(1000 * minBandBytes, 1000), bandCount(1000 * minBandBytes, 1000, usableCores()));
}

}  // namespace
}  // namespace kivex::test
