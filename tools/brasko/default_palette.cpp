/*
 * Derives the fixed palette from the low four bits of an index, as codes for the printed string
 * and, separately, as swatch colours; higher index bits are masked away.
 */
#include "default_palette.h"

namespace kivex {

PaletteCode defaultPaletteCode(int index) {
  // Index 13 (binary 1101) gives 0x80 | 0x10 | 0x02, which is 0x92.
  return static_cast<PaletteCode>(((index >> 3) & 1) << 7 | (index & 6) << 2 | (index & 1) << 1);
}

std::string defaultPaletteString() {
  PaletteCodes codes{};
  for (int i = 0; i < 16; ++i) codes[static_cast<std::size_t>(i)] = defaultPaletteCode(i);
  return formatPaletteString(codes);
}

Colour defaultSwatchColour(int index, ExpansionVariant variant) {
  const Colour r = static_cast<Colour>((index >> 3) & 1);
  const Colour g = static_cast<Colour>((index >> 1) & 3);
  const Colour b = static_cast<Colour>(index & 1);
  const bool adjusted = variant == ExpansionVariant::Adjusted;
  const Colour red = r * (adjusted ? 255 : 128);
  // Green is a level from 0 to 3, so it tops out at 255 under Adjusted and 192 under Plain.
  const Colour green = g * (adjusted ? 85 : 64);
  const Colour blue = b * (adjusted ? 255 : 128);
  return 0xFF000000u | red << 16 | green << 8 | blue;
}

}  // namespace kivex
