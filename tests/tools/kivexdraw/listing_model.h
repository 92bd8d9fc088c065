#pragma once

// Listings read and made the plainest way, for holding kivexdraw against:
// no shared code with the reader it tests.

#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace kivex::test {

// A sprite's 32 bytes: eight lines of four, two pixels a byte, left in the high nibble.
using ModelSprite = std::array<std::uint8_t, 32>;

// Every "defb" line's four bytes, eight lines a sprite.
inline std::vector<ModelSprite> modelSprites(const std::string& listing) {
  std::vector<ModelSprite> sprites;
  std::istringstream lines(listing);
  std::string line;
  std::size_t lineInSprite = 0;
  while (std::getline(lines, line)) {
    unsigned b[4];
    if (std::sscanf(line.c_str(), " defb 0x%x, 0x%x, 0x%x, 0x%x", &b[0], &b[1], &b[2], &b[3]) != 4) continue;
    if (lineInSprite == 0) sprites.emplace_back();
    for (std::size_t i = 0; i < 4; ++i)
      sprites.back()[4 * lineInSprite + i] = static_cast<std::uint8_t>(b[i]);
    lineInSprite = (lineInSprite + 1) % 8;
  }
  return sprites;
}

inline int modelPixel(const ModelSprite& sprite, int x, int y) {
  const std::uint8_t byte = sprite[static_cast<std::size_t>(4 * y + x / 2)];
  return x % 2 == 0 ? byte >> 4 : byte & 15;
}

// The listing of `sprites` in the converter's form, labels under `name`.
inline std::string modelListing(const std::vector<ModelSprite>& sprites, const std::string& name = "sprite") {
  std::string text = "#asm\r\n \r\n";
  char line[64];
  for (std::size_t n = 0; n < sprites.size(); ++n) {
    text += "._" + name + "_" + std::to_string(n) + "\r\n";
    for (std::size_t y = 0; y < 8; ++y) {
      const std::uint8_t* b = sprites[n].data() + 4 * y;
      std::snprintf(line, sizeof line, "    defb 0x%02X, 0x%02X, 0x%02X, 0x%02X \r\n", b[0], b[1], b[2],
                    b[3]);
      text += line;
    }
    text += " \r\n";
  }
  return text + "#endasm\r\n";
}

}  // namespace kivex::test
