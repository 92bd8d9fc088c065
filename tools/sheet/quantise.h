#pragma once

// Maps sheet pixels to palette indices: the nearest-colour rule, and the
// cache and run tracking that let a whole sheet be mapped at memory speed.

#include <array>
#include <cstdint>

#include "palette.h"

namespace kivex {

// The palette index (0 to 15) nearest to `colour` by the rounded mean of the
// channel differences; alpha is ignored on both sides, and of equally near
// entries the highest index wins.
std::uint8_t nearestColourIndex(Colour colour, const Palette& palette);

// The distance that rule measures is colourDistance (palette.h).

inline constexpr int colourCacheBits = 12;

// Sheets repeat a handful of colours, so the index of each distinct RGB value
// is remembered in a direct-mapped table; a miss simply searches again, so
// the results cannot differ from nearestColourIndex. Neighbouring pixels
// mostly share one colour, so the last colour and its index are kept too.
struct Quantiser {
  const Palette* palette = nullptr;
  std::array<std::uint32_t, std::size_t{1} << colourCacheBits> cache{};
  std::uint32_t lastRgb = 0;
  std::uint32_t lastIndex = 0;
};

// Readies `quantiser` for `palette`, which must outlive it.
void startQuantiser(Quantiser& quantiser, const Palette& palette);

// nearestColourIndex of the colour 0xRRGGBB, through the cache.
std::uint8_t quantiseColour(Quantiser& quantiser, std::uint32_t rgb);

// The indices of one pixel line of each of `columns` cells, as nibbles, the
// leftmost pixel in the top nibble: eight pixels of 4 bytes each per cell,
// read along the image row from `pixels`.
void quantiseRow(std::uint32_t* nibbles, Quantiser& quantiser, const std::uint8_t* pixels,
                 std::int64_t columns);

// For a sheet read as palette indices or grey samples: the palette index
// nearestColourIndex gives for the colour of each of the 256 values, found
// once per sheet instead of once per pixel.
using ColourIndexMap = std::array<std::uint8_t, 256>;
void mapColours(ColourIndexMap& map, const std::uint8_t (*pixels)[4], const Palette& palette);

// quantiseRow for a pixel line given as one value per pixel.
void quantiseIndexRow(std::uint32_t* nibbles, const ColourIndexMap& map, const std::uint8_t* values,
                      std::int64_t columns);

// For a row of an Adam7 pass: the index of each of its `count` pixels, at
// columns first, first + step and so on, put in the nibble quantiseRow would
// give it in the line of `columns` cells at `nibbles`, whose nibbles for
// these pixels must still be 0; pixels past the last whole cell are left
// out, and the other nibbles are kept.
void quantiseSpacedRow(std::uint32_t* nibbles, Quantiser& quantiser, const std::uint8_t* pixels,
                       std::int32_t first, std::int32_t step, std::int32_t count, std::int64_t columns);
void quantiseSpacedIndexRow(std::uint32_t* nibbles, const ColourIndexMap& map, const std::uint8_t* values,
                            std::int32_t first, std::int32_t step, std::int32_t count, std::int64_t columns);

}  // namespace kivex
