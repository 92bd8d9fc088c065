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

// No entry is set aside for transparent pixels: every pixel is matched by
// its colour.
inline constexpr int noTransparentEntry = -1;

// nearestColourIndex among the entries other than `excluded` (0 to 15, or
// noTransparentEntry to exclude none); a tie still goes to the highest.
std::uint8_t nearestVisibleIndex(Colour colour, const Palette& palette, int excluded);

// Whether the 8-bit alpha of `pixel` (0xAARRGGBB) makes it transparent:
// below half, so a pixel the display would mostly show is never dropped.
constexpr bool isTransparent(Colour pixel) { return pixel >> 31 == 0; }

// The index a sheet pixel becomes. With a transparent entry, a transparent
// pixel becomes that entry whatever its hidden colour, and every other pixel
// the nearest of the other entries, so that no visible pixel is shown
// see-through; without one, nearestColourIndex of its colour.
std::uint8_t sheetPixelIndex(Colour pixel, const Palette& palette, int transparent);

// The distance that rule measures is colourDistance (palette.h).

inline constexpr int colourCacheBits = 12;

// Sheets repeat a handful of colours, so the index of each distinct RGB value
// is remembered in a direct-mapped table; a miss simply searches again, so
// the results cannot differ from nearestColourIndex. Neighbouring pixels
// mostly share one colour, so the last colour and its index are kept too.
//
// With a transparent entry, a pixel's key is its colour with the top bit of
// its alpha, and 0 for every transparent pixel, so the run test and the
// cache need no second look at the alpha.
struct Quantiser {
  const Palette* palette = nullptr;
  int transparent = noTransparentEntry;
  std::array<std::uint32_t, std::size_t{1} << colourCacheBits> cache{};
  std::uint32_t lastRgb = 0;
  std::uint32_t lastIndex = 0;
};

// Readies `quantiser` for `palette`, which must outlive it, and the
// transparent entry as sheetPixelIndex takes it.
void startQuantiser(Quantiser& quantiser, const Palette& palette, int transparent = noTransparentEntry);

// nearestColourIndex of the colour 0xRRGGBB, through the cache.
std::uint8_t quantiseColour(Quantiser& quantiser, std::uint32_t rgb);

// The indices of one pixel line of each of `columns` cells, as nibbles, the
// leftmost pixel in the top nibble: eight pixels of 4 bytes each per cell,
// read along the image row from `pixels`.
void quantiseRow(std::uint32_t* nibbles, Quantiser& quantiser, const std::uint8_t* pixels,
                 std::int64_t columns);

// For a sheet read as palette indices or grey samples: the palette index
// sheetPixelIndex gives for the pixel of each of the 256 values, found once
// per sheet instead of once per pixel.
using ColourIndexMap = std::array<std::uint8_t, 256>;
void mapColours(ColourIndexMap& map, const std::uint8_t (*pixels)[4], const Palette& palette,
                int transparent = noTransparentEntry);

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
