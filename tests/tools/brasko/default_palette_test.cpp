/*
 * Checks the sixteen default palette codes against a fixed table, then their text form and the
 * parse back. Index bits 0 to 3 add 0x02, 0x08, 0x10 and 0x80, so index 5 gives 0x12.
 */
#include "default_palette.h"

#include <gtest/gtest.h>

namespace kivex {
namespace {

TEST(DefaultPalette, CodesFromIndexBits) {
  const PaletteCode table[16] = {0x00, 0x02, 0x08, 0x0A, 0x10, 0x12, 0x18, 0x1A,
                                 0x80, 0x82, 0x88, 0x8A, 0x90, 0x92, 0x98, 0x9A};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(defaultPaletteCode(i), table[i]) << i;
  const std::string text = defaultPaletteString();
  EXPECT_EQ(text, "0002080A1012181A8082888A9092989A");
  const PaletteCodes codes = parsePaletteString(text);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(codes[static_cast<std::size_t>(i)], table[i]) << i;
}

}  // namespace
}  // namespace kivex
