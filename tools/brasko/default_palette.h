#pragma once

#include <string>

#include "palette.h"

namespace kivex {

// The fixed palette built from the bits of the colour index (0 to 15):
// index bit 3 -> code bit 7, bits 2-1 -> code bits 4-3, bit 0 -> code bit 1.
PaletteCode defaultPaletteCode(int index);

// The 32-character string of the 16 default codes, upper case.
std::string defaultPaletteString();

// The swatch colour the default palette tool paints for `index`; computed
// from the index, so under Adjusted it is not the expansion of the code.
Colour defaultSwatchColour(int index, ExpansionVariant variant);

}  // namespace kivex
