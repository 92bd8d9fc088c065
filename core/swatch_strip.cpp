/*
 * Paints sixteen palette colours side by side, each box starting 8 pixels after the one before.
 */
#include "swatch_strip.h"

namespace kivex {

OwnedImage drawSwatchStrip(const Palette& colours) {
  OwnedImage strip = createImage(128, 8, 0xFF000000u, 0);
  for (int i = 0; i < 16; ++i) {
    const auto x = static_cast<float>(8 * i);
    fillBox(strip.get(), x, 0, x + 7, 7, colours[static_cast<std::size_t>(i)]);
  }
  return strip;
}

}  // namespace kivex
