#pragma once

// Readers of the palette file formats written from their published layouts
// alone, strict about every byte, sharing nothing with the code that writes
// them; and the colours each build's expansion gives, written out by hand.

#include <string>
#include <vector>

#include "palette.h"

namespace kivex::test {

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  bool operator==(const Rgb&) const = default;
};

// The colour of `code` under `variant`, from the bit layout.
Rgb expectedRgb(PaletteCode code, ExpansionVariant variant);

// Each gives the 16 colours of the file, or adds a test failure and gives
// none. `title` is the Name line's text, `palette` the 32 digits whose codes
// the entries' names give.
std::vector<Rgb> readGpl(const std::string& bytes, const std::string& title, const std::string& palette);
std::vector<Rgb> readPal(const std::string& bytes);
std::vector<Rgb> readHex(const std::string& bytes);
std::vector<Rgb> readAct(const std::string& bytes);

}  // namespace kivex::test
