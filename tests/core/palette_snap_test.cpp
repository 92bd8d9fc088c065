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
#include "palette_snap_search.h"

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

// The colours whose red lies in [firstRed, endRed).
void checkEveryColour(ExpansionVariant variant, int firstRed, int endRed) {
  const Channels channels = expansions(variant);
  test::CodeLanes codes;
  for (std::size_t code = 0; code < 256; ++code) {
    codes.red[code] = channels.red[code];
    codes.green[code] = channels.green[code];
    codes.blue[code] = channels.blue[code];
  }
  int wrong = 0;
  std::array<test::Lane, 256> nearestOf{};
  std::array<bool, 256> exactOf{};
  for (int r = firstRed; r < endRed; ++r) {
    for (int g = 0; g < 256; ++g) {
      test::searchBlues(codes, static_cast<test::Lane>(r), static_cast<test::Lane>(g), nearestOf, exactOf);
      for (int b = 0; b < 256; ++b) {
        const int nearest = nearestOf[static_cast<std::size_t>(b)];
        const bool exact = exactOf[static_cast<std::size_t>(b)];
        const Colour colour = 0xFF000000u | static_cast<Colour>(r << 16 | g << 8 | b);
        const PaletteCode snapped = nearestPaletteCode(colour, variant);
        const auto code = exactPaletteCode(colour, variant);
        const bool right = snapped == nearest && code.has_value() == exact && (!exact || *code == nearest);
        if (!right && ++wrong <= 5) {
          ADD_FAILURE() << std::hex << "colour " << (colour & 0xFFFFFF) << ": nearest " << int{snapped}
                        << " instead of " << nearest << ", exact " << (code ? int{*code} : -1)
                        << " instead of " << (exact ? nearest : -1);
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
