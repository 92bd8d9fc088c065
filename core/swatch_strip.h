#pragma once

#include "image.h"
#include "palette.h"

namespace kivex {

// A 128x8 strip, swatch i filling columns 8i to 8i+7 in colour i. Needs the
// screen open; gives null when the strip cannot be created. Caller owns it.
[[nodiscard]] OwnedImage drawSwatchStrip(const Palette& colours);

}  // namespace kivex
