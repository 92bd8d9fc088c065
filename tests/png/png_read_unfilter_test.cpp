// Two Paeth rows unfiltered as one wavefront must give what unfiltering them
// one after the other gives, at every width the pair form takes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "png_read_internal.h"

namespace kivex::test {
namespace {

TEST(Unfilter, APaethPairMatchesTwoSingleRows) {
  // Values at the ends of the byte range and next to each other make the
  // distances tie often, where the order of left, up and upper left decides.
  const std::uint8_t values[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
  for (std::int32_t bpp : {3, 4}) {
    for (std::int32_t pixels : {2, 3, 4, 5, 97}) {
      SCOPED_TRACE(std::to_string(bpp) + " bytes per pixel, " + std::to_string(pixels) + " pixels");
      const std::int32_t n = bpp * pixels;
      const std::int32_t rowBytes = n + 1;
      std::uint32_t seed = 11;
      for (int trial = 0; trial < 40; ++trial) {
        // The row above, then the two Paeth rows, each after its filter byte.
        std::vector<std::uint8_t> rows(3 * static_cast<std::size_t>(rowBytes));
        for (std::uint8_t& byte : rows) {
          seed = seed * 1103515245u + 12345u;
          byte =
              trial % 2 == 0 ? values[(seed >> 16) % sizeof values] : static_cast<std::uint8_t>(seed >> 16);
        }
        std::vector<std::uint8_t> single = rows;
        ASSERT_TRUE(unfilterRow(single.data() + rowBytes + 1, 4, 1, rowBytes, bpp));
        ASSERT_TRUE(unfilterRow(single.data() + 2 * rowBytes + 1, 4, 2, rowBytes, bpp));
        ASSERT_TRUE(unfilterPaethPair(rows.data() + rowBytes + 1, rows.data() + 2 * rowBytes + 1,
                                      rows.data() + 1, n, bpp));
        ASSERT_EQ(rows, single) << "trial " << trial;
      }
    }
  }
}

}  // namespace
}  // namespace kivex::test
