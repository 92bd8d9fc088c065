#pragma once

// Palette files on disk: a file given where a palette string goes, and a
// palette written as a file in the format its name asks for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "failure.h"
#include "palette.h"

namespace kivex {

// True when `argument`, given where the palette string goes, is to be read
// as a palette file: a name ending in .gpl, .pal, .hex, .act or .png in any
// letter case, or an existing file that begins as a PNG does. A palette of
// 32 characters once its line end is gone is never a file name, whatever
// files exist.
bool isPaletteFileArgument(std::string_view argument);

// Reads the palette file `path` as this build's codes, printing a warning
// for each colour snapped to a code. On a failure prints
// "PROGRAM: cannot read palette 'PATH': REASON" and gives the status to exit
// with: 1 when the file cannot be read, usageStatus when it is not a palette
// file this can parse. Gives nothing once `codes` is filled.
[[nodiscard]] std::optional<int> readPaletteFile(std::string_view program, ExpansionVariant variant,
                                                 const std::string& path, PaletteCodes& codes);

// When the argument in the palette's place among `arguments` (the last of
// the tool's arguments) is a palette file, reads it as readPaletteFile does
// and puts the palette string of its codes in `digits`, which that argument
// then views; the rest of the command line's look sees a palette string.
[[nodiscard]] std::optional<int> readPaletteArgument(const ProgramInfo& info,
                                                     std::vector<std::string_view>& arguments,
                                                     std::string& digits);

// Writes `codes` to `path` (in kivex_palette_output) as the palette file its extension names (.gpl,
// .pal, .hex or .act, in any letter case), or as the swatch strip PNG for
// any other name; replaced whole once it is complete, like every output. The
// strip needs the screen open.
[[nodiscard]] Failure writePaletteFile(const std::string& path, const PaletteCodes& codes,
                                       ExpansionVariant variant);

}  // namespace kivex
