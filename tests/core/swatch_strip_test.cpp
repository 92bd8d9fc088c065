/*
 * Draws a strip of sixteen swatches on a hidden screen and reads back all 128 by 8 pixels, once
 * with opaque colours and once with varied alpha. Each swatch is 8 pixels wide, so column x
 * belongs to entry x / 8.
 */
#include "swatch_strip.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "image.h"
#include "palette.h"

namespace kivex {
namespace {

// Every pixel of the strip holds its swatch's colour exactly, alpha included:
// the swatches are painted, not blended over the black ground.
TEST(SwatchStrip, EverySwatchFillsItsColumnsWithItsColourUnblended) {
  Palette opaque{};
  Palette translucent{};
  for (std::uint32_t i = 0; i < 16; ++i) {
    opaque[i] = 0xFF000000u | (0x0F1E2Du * (i + 1) & 0xFFFFFF);
    // Alpha climbs from 0 to 255 in steps of 17. The mask matters at the last entry, where the
    // product passes 24 bits and would spill into alpha.
    translucent[i] = (i * 17) << 24 | (0x102030u * (i + 1) & 0xFFFFFF);
  }
  translucent[3] = 0x80FF0000u;
  // With alpha 0, blending would lose this green entirely.
  translucent[4] = 0x0000FF00u;
  struct Case {
    const char* name;
    Palette colours;
  };
  const Case cases[] = {{"opaque", opaque}, {"alpha below 255", translucent}};

  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OwnedImage strip = drawSwatchStrip(c.colours);
    const ImageInfo info = imageInfo(strip.get());
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 128);
    EXPECT_EQ(info.height, 8);
    EXPECT_EQ(info.bytesPerPixel, 4);
    int wrong = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 128; ++x) {
        const Colour got = readPixel(strip.get(), static_cast<float>(x), static_cast<float>(y));
        // Counts every mismatch but prints just the first five.
        if (got != c.colours[static_cast<std::size_t>(x / 8)] && ++wrong <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  closeScreen();
}

}  // namespace
}  // namespace kivex
