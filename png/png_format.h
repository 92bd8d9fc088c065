#pragma once

// The numbers of the PNG standard that the reader and the writer both use.

#include <cstdint>

namespace kivex {

inline constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The colour types.
inline constexpr std::uint8_t colourTypeGrey = 0;
inline constexpr std::uint8_t colourTypeRgb = 2;
inline constexpr std::uint8_t colourTypePalette = 3;
inline constexpr std::uint8_t colourTypeGreyAlpha = 4;
inline constexpr std::uint8_t colourTypeRgba = 6;

}  // namespace kivex
