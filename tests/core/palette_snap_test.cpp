// Every 24-bit colour against every code: the nearest code a palette file's
// colour is snapped to, and whether it is a code at all, checked against the
// plain search over all 256 codes by the rule as the converter states it.
// Built optimised (see CMakeLists.txt): that is 4 billion distances.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>

#include "palette.h"
#include "palette_file.h"

namespace kivex {
namespace {

struct Channels {
  std::array<std::uint8_t, 256> red{};
  std::array<std::uint8_t, 256> green{};
  std::array<std::uint8_t, 256> blue{};
};

Channels expansions(ExpansionVariant variant) {
  Channels result;
  for (std::size_t code = 0; code < 256; ++code) {
    const Colour colour = expandPaletteCode(static_cast<PaletteCode>(code), variant);
    result.red[code] = static_cast<std::uint8_t>(colour >> 16);
    result.green[code] = static_cast<std::uint8_t>(colour >> 8);
    result.blue[code] = static_cast<std::uint8_t>(colour);
  }
  return result;
}

// Signed 16-bit throughout, so that the loops over the codes run 8 codes to
// a vector instruction.
using Lane = std::int16_t;

Lane difference(Lane a, Lane b) { return static_cast<Lane>(std::max(a, b) - std::min(a, b)); }

// The colours whose red lies in [firstRed, endRed).
void checkEveryColour(ExpansionVariant variant, int firstRed, int endRed) {
  const Channels codes = expansions(variant);
  std::array<Lane, 256> codeRed{};
  std::array<Lane, 256> codeGreen{};
  std::array<Lane, 256> codeBlue{};
  for (std::size_t code = 0; code < 256; ++code) {
    codeRed[code] = codes.red[code];
    codeGreen[code] = codes.green[code];
    codeBlue[code] = codes.blue[code];
  }
  int wrong = 0;
  for (Lane r = static_cast<Lane>(firstRed); r < endRed; ++r) {
    for (Lane g = 0; g < 256; ++g) {
      // The red and green part of each code's sum, shared by all 256 blues.
      std::array<Lane, 256> redGreen{};
      for (std::size_t code = 0; code < 256; ++code) {
        redGreen[code] = static_cast<Lane>(difference(r, codeRed[code]) + difference(g, codeGreen[code]));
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
          const auto sum = static_cast<Lane>(redGreen[code] + difference(b, codeBlue[code]));
          distance[code] = static_cast<Lane>((sum + 1) * 21846 >> 16);
          least = std::min(least, distance[code]);
          leastSum = std::min(leastSum, sum);
        }
        Lane nearest = 0;
        for (Lane code = 0; code < 256; ++code) {
          nearest = std::max(nearest, distance[static_cast<std::size_t>(code)] == least ? code : Lane{0});
        }
        const bool exact = leastSum == 0;

        const Colour colour = 0xFF000000u | static_cast<Colour>(r << 16 | g << 8 | b);
        const PaletteCode snapped = nearestPaletteCode(colour, variant);
        const auto code = exactPaletteCode(colour, variant);
        const bool right = snapped == nearest && code.has_value() == exact && (!exact || *code == nearest);
        if (!right && ++wrong <= 5) {
          ADD_FAILURE() << std::hex << "colour " << (colour & 0xFFFFFF) << ": nearest " << int{snapped}
                        << " instead of " << nearest << ", exact " << (code ? int{*code} : -1)
                        << " instead of " << (exact ? static_cast<int>(nearest) : -1);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(PaletteSnap, MultiplyIsTheRoundedThird) {
  // The oracle's own shortcut, over every sum a colour can have.
  for (int sum = 0; sum <= 3 * 255; ++sum) ASSERT_EQ((sum + 1) * 21846 >> 16, (sum + 1) / 3) << sum;
}

// Eight slices of the reds per build, so that ctest runs them side by side.
class EveryColour : public testing::TestWithParam<std::tuple<ExpansionVariant, int>> {};

TEST_P(EveryColour, NearestAndExactCodeAgreeWithTheSearchOverAllCodes) {
  const auto [variant, slice] = GetParam();
  checkEveryColour(variant, 32 * slice, 32 * slice + 32);
}

INSTANTIATE_TEST_SUITE_P(PaletteSnap, EveryColour,
                         testing::Combine(testing::Values(ExpansionVariant::Plain,
                                                          ExpansionVariant::Adjusted),
                                          testing::Range(0, 8)));

TEST(PaletteSnap, AlphaIsIgnored) {
  for (const Colour colour : {0x00112233u, 0x7F112233u, 0xFF112233u}) {
    EXPECT_EQ(nearestPaletteCode(colour, ExpansionVariant::Plain),
              nearestPaletteCode(0xFF112233u, ExpansionVariant::Plain));
  }
  EXPECT_EQ(exactPaletteCode(0x00408040u, ExpansionVariant::Plain), PaletteCode{0x51});
}

}  // namespace
}  // namespace kivex
