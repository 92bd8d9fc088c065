// Two Paeth rows unfiltered as one wavefront must give what unfiltering them
// one after the other gives, at every width the pair form takes; and both,
// where the row above is flat and the Sub form stands in, what the PNG
// standard's predictor gives.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// The PNG standard's Paeth filter undone byte by byte, for `row` below `up`
// (null for the first row).
void plainPaeth(std::uint8_t* row, const std::uint8_t* up, std::int32_t n, std::int32_t bpp) {
  for (std::int32_t x = 0; x < n; ++x) {
    const int left = x >= bpp ? row[x - bpp] : 0;
    const int above = up[x];
    const int upperLeft = x >= bpp ? up[x - bpp] : 0;
    const int p = left + above - upperLeft;
    const int pa = std::abs(p - left);
    const int pb = std::abs(p - above);
    const int pc = std::abs(p - upperLeft);
    const int predictor = pa <= pb && pa <= pc ? left : pb <= pc ? above : upperLeft;
    row[x] = static_cast<std::uint8_t>(row[x] + predictor);
  }
}

TEST(Unfilter, PaethRowsOverFlatStretchesMatchThePlainPredictor) {
  std::uint32_t seed = 5;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (std::int32_t bpp : {1, 2, 3, 4, 6, 8}) {
    for (std::int32_t pixels : {1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 33, 100, 259}) {
      SCOPED_TRACE(std::to_string(bpp) + " bytes per pixel, " + std::to_string(pixels) + " pixels");
      const std::int32_t n = bpp * pixels;
      const std::int32_t rowBytes = n + 1;
      for (int trial = 0; trial < 30; ++trial) {
        // The row above in runs of one pixel, and the first Paeth row zero over
        // the same runs, which keeps its result flat there for the second
        // row; the run lengths cross the 16-byte pieces at every offset.
        std::vector<std::uint8_t> rows(3 * static_cast<std::size_t>(rowBytes));
        std::uint8_t* above = rows.data() + 1;
        std::uint8_t* first = above + rowBytes;
        std::uint8_t* second = first + rowBytes;
        first[-1] = 4;
        second[-1] = 4;
        std::int32_t x = 0;
        while (x < n) {
          const std::int32_t run = bpp * static_cast<std::int32_t>(1 + next() % 12);
          const bool flat = next() % 4 != 0;
          std::uint8_t pixel[8];
          for (std::int32_t c = 0; c < bpp; ++c) pixel[c] = static_cast<std::uint8_t>(next());
          for (std::int32_t i = 0; i < run && x < n; ++i, ++x) {
            auto random = [&] {
              return trial % 3 == 0 ? static_cast<std::uint8_t>(next() % 3 + 254)
                                    : static_cast<std::uint8_t>(next());
            };
            above[x] = flat ? pixel[i % bpp] : random();
            first[x] = flat ? 0 : random();
            second[x] = random();
          }
        }
        std::vector<std::uint8_t> expected = rows;
        plainPaeth(expected.data() + rowBytes + 1, expected.data() + 1, n, bpp);
        plainPaeth(expected.data() + 2 * rowBytes + 1, expected.data() + rowBytes + 1, n, bpp);

        std::vector<std::uint8_t> single = rows;
        ASSERT_TRUE(unfilterRow(single.data() + rowBytes + 1, 4, 1, rowBytes, bpp));
        ASSERT_TRUE(unfilterRow(single.data() + 2 * rowBytes + 1, 4, 2, rowBytes, bpp));
        ASSERT_EQ(single, expected) << "single rows, trial " << trial;

        std::vector<std::uint8_t> pair = rows;
        if (unfilterPaethPair(pair.data() + rowBytes + 1, pair.data() + 2 * rowBytes + 1, pair.data() + 1, n,
                              bpp)) {
          ASSERT_EQ(pair, expected) << "pair, trial " << trial;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kivex::test
