#pragma once

// The palette files that paint programs read and write: their bytes, their
// parsing, and the snapping of the colours they hold to this build's codes.
// Nothing here touches the file system, so a build without one can use it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "palette.h"

namespace kivex {

enum class PaletteFileFormat {
  None,  // not a palette file by its name
  Gpl,   // GIMP palette: text, a header, then "R G B<TAB>NAME" lines
  Pal,   // JASC palette: text with CR LF line ends, a header, a count, then "R G B" lines
  Hex,   // one "rrggbb" line per colour
  Act,   // Adobe colour table: 256 RGB triplets, optionally a big-endian count and transparent index
  Png,   // an indexed PNG's palette, or a swatch strip's swatches
};

// The format a file name's extension gives, in any letter case.
PaletteFileFormat paletteFileFormat(std::string_view name);

// The name a .gpl file carries for itself: the file's base name without its
// extension, with control characters as spaces so it stays on its line.
std::string paletteTitle(std::string_view path);

// The file's bytes for `codes` in `variant`'s expansion, so that the file
// holds exactly the colours the converter matches against. `title` goes in
// the .gpl's Name line. Gives nothing for None and Png, which are not text
// or table formats.
std::optional<std::string> formatPaletteFile(PaletteFileFormat format, const PaletteCodes& codes,
                                             ExpansionVariant variant, std::string_view title);

// What a palette file gives: its first 16 colours, or why it gives none.
struct PaletteFileColours {
  Palette colours{};
  std::string mistake;  // empty when the colours were read; else names the line or byte
};

// Parses the bytes of a Gpl, Pal, Hex or Act file. Colours past the 16th are
// ignored; fewer than 16 are a mistake. Colours come opaque.
PaletteFileColours parsePaletteFile(PaletteFileFormat format, std::string_view bytes);

// The code whose expansion is exactly `colour` (alpha ignored), if any.
std::optional<PaletteCode> exactPaletteCode(Colour colour, ExpansionVariant variant);

// The code nearest to `colour` by colourDistance; of equally near codes the
// highest, as the converter takes the highest of equally near entries.
PaletteCode nearestPaletteCode(Colour colour, ExpansionVariant variant);

// Colours read from a file as this build's codes.
struct SnappedPalette {
  PaletteCodes codes{};
  std::vector<std::string> warnings;  // "warning: ..." lines, without the program's name
};

// Each colour that is exactly a code's expansion is that code; any other is
// snapped to nearestPaletteCode with a warning naming `shownName`, the entry,
// both colours and their distance, and saying when the colour is a code of
// the other build's expansion. When every colour is one of the other build's
// codes and some are not this build's, a last warning says so.
SnappedPalette snapPalette(const Palette& colours, ExpansionVariant variant, std::string_view shownName);

}  // namespace kivex
