#include "palette_snap_search.h"

#include <algorithm>
#include <cstddef>

namespace kivex::test {
namespace {

Lane difference(Lane a, Lane b) { return static_cast<Lane>(std::max(a, b) - std::min(a, b)); }

}  // namespace

void searchBlues(const CodeLanes& codes, Lane r, Lane g, std::array<Lane, 256>& nearestOf,
                 std::array<bool, 256>& exactOf) {
  // The red and green part of each code's sum, shared by all 256 blues.
  std::array<Lane, 256> redGreen{};
  for (std::size_t code = 0; code < 256; ++code) {
    redGreen[code] = static_cast<Lane>(difference(r, codes.red[code]) + difference(g, codes.green[code]));
  }
  std::array<Lane, 256> distance{};
  for (Lane b = 0; b < 256; ++b) {
    // The rounded mean of the channel differences, (sum + 1) / 3, here
    // as a multiply that is exact for sums this small; the last code of
    // least distance wins, and a code at no distance at all is the
    // colour itself.
    Lane least = 0x7FFF;
    Lane leastSum = 0x7FFF;
    for (std::size_t code = 0; code < 256; ++code) {
      const auto sum = static_cast<Lane>(redGreen[code] + difference(b, codes.blue[code]));
      distance[code] = static_cast<Lane>((sum + 1) * 21846 >> 16);
      least = std::min(least, distance[code]);
      leastSum = std::min(leastSum, sum);
    }
    Lane nearest = 0;
    for (Lane code = 0; code < 256; ++code) {
      nearest = std::max(nearest, distance[static_cast<std::size_t>(code)] == least ? code : Lane{0});
    }
    nearestOf[static_cast<std::size_t>(b)] = nearest;
    exactOf[static_cast<std::size_t>(b)] = leastSum == 0;
  }
}

}  // namespace kivex::test
