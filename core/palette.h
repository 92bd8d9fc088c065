#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivex {

// 3 bits red (7-5), 3 bits green (4-2), 2 bits blue (1-0).
using PaletteCode = std::uint8_t;
// 0xAARRGGBB.
using Colour = std::uint32_t;
// Indexed by the 4-bit pixel value.
using Palette = std::array<Colour, 16>;
using PaletteCodes = std::array<PaletteCode, 16>;
// Exactly paletteStringLength bytes, two per entry; callers check the length.
using PaletteString = std::string_view;

enum class ExpansionVariant { Plain, Adjusted };

inline constexpr std::size_t paletteStringLength = 32;

// Reads up to two leading hexadecimal digits; stops at the first other byte.
// Never fails: a pair with no leading digit gives 0.
PaletteCode parsePaletteEntry(char first, char second);

// `text` must hold at least paletteStringLength bytes.
PaletteCodes parsePaletteString(PaletteString text);

Colour expandPaletteCode(PaletteCode code, ExpansionVariant variant);

Palette buildPalette(PaletteString text, ExpansionVariant variant);

// Two upper-case hexadecimal digits, high digit first.
std::array<char, 2> formatPaletteCode(PaletteCode code);

std::string formatPaletteString(const PaletteCodes& codes);

// The distance of the converter's nearest-colour rule: the sum of the three
// channel differences divided by 3, rounded to the nearest integer (a third
// is never a half); alpha is ignored.
int colourDistance(Colour a, Colour b);

}  // namespace kivex
