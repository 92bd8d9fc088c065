/*
 * Converts palettes of sixteen entries between hexadecimal text, one-byte codes and opaque 32-bit
 * colours. Text is first cut into codes, and each code then has its three bit fields looked up in
 * the channel tables of the chosen variant; formatting goes from codes back to text. No state is
 * kept between calls, so they may come in any order.
 */
#include "palette.h"

#include <cstdlib>

#include "bytes.h"

namespace kivex {
namespace {

// Channel values for each field value. The Adjusted 3-bit column is
// field × 255/7 rounded in double precision; no product lies on a half,
// so the table is exact.
// clang-format off
constexpr std::array<std::uint8_t, 8> plainThreeBit    = {0, 32, 64,  96, 128, 160, 192, 224};
constexpr std::array<std::uint8_t, 8> adjustedThreeBit = {0, 36, 73, 109, 146, 182, 219, 255};
constexpr std::array<std::uint8_t, 4> plainTwoBit      = {0, 64, 128, 192};
constexpr std::array<std::uint8_t, 4> adjustedTwoBit   = {0, 85, 170, 255};
// clang-format on

int channelDistance(Colour a, Colour b, int shift) {
  // Both channels are made signed first; an unsigned difference would wrap instead of going below
  // zero.
  return std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
}

}  // namespace

PaletteCode parsePaletteEntry(char first, char second) {
  const int high = hexDigitValue(first);
  if (high < 0) return 0;
  const int low = hexDigitValue(second);
  // A lone digit is the whole value, not the high half: '7' then 'x' gives 0x07.
  if (low < 0) return static_cast<PaletteCode>(high);
  return static_cast<PaletteCode>(high * 16 + low);
}

PaletteCodes parsePaletteString(PaletteString text) {
  PaletteCodes codes{};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    codes[i] = parsePaletteEntry(text[2 * i], text[2 * i + 1]);
  }
  return codes;
}

Colour expandPaletteCode(PaletteCode code, ExpansionVariant variant) {
  const bool adjusted = variant == ExpansionVariant::Adjusted;
  const auto& threeBit = adjusted ? adjustedThreeBit : plainThreeBit;
  const auto& twoBit = adjusted ? adjustedTwoBit : plainTwoBit;
  // Code 0xE5 has the fields 7, 1 and 1, so Adjusted gives 255, 36 and 85, which is 0xFFFF2455.
  const Colour red = threeBit[code >> 5];
  const Colour green = threeBit[(code >> 2) & 7];
  const Colour blue = twoBit[code & 3];
  return 0xFF000000u | red << 16 | green << 8 | blue;
}

Palette buildPalette(PaletteString text, ExpansionVariant variant) {
  const PaletteCodes codes = parsePaletteString(text);
  Palette palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    palette[i] = expandPaletteCode(codes[i], variant);
  }
  return palette;
}

std::array<char, 2> formatPaletteCode(PaletteCode code) {
  return {upperHexDigits[code >> 4], upperHexDigits[code & 15]};
}

std::string formatPaletteString(const PaletteCodes& codes) {
  std::string text;
  text.reserve(paletteStringLength);
  for (PaletteCode code : codes) {
    const auto digits = formatPaletteCode(code);
    text.append(digits.data(), digits.size());
  }
  return text;
}

int colourDistance(Colour a, Colour b) {
  // Adding 1 before dividing rounds to nearest: a sum of 4 gives 1, and 5 gives 2.
  return (channelDistance(a, b, 16) + channelDistance(a, b, 8) + channelDistance(a, b, 0) + 1) / 3;
}

}  // namespace kivex
