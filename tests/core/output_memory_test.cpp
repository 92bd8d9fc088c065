// The writers without the output files: this test links the core, the PNG
// writer and reader and the sheet library but not the output library, as a
// build with no file system to write does, and takes their bytes from memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "byte_sink.h"
#include "image.h"
#include "listing_text.h"
#include "palette.h"
#include "png_read.h"
#include "png_write.h"

namespace kivex {
namespace {

std::string held(const MemoryBytes& memory) {
  return std::string(reinterpret_cast<const char*>(memory.bytes.get()), memory.size);
}

TEST(OutputInMemory, APngWrittenToMemoryReadsBackWhole) {
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  OwnedImage image = createImage(700, 500, 0xFF102030u, 0);
  ASSERT_TRUE(image);
  for (std::int32_t i = 0; i < 50; ++i) {
    const auto at = static_cast<float>(i * 13);
    fillBox(image.get(), at, at / 2, at + 40, at / 2 + 9, 0x80000000u | static_cast<Colour>(i * 0x050301));
  }
  MemoryBytes memory;
  ASSERT_FALSE(writePng(memorySink(memory), image.get()));
  const PngResult back = decodePng(memory.bytes.get(), memory.size, ImageLayout::Full);
  ASSERT_FALSE(back.failure) << describeFailure(back.failure);
  for (std::int32_t y = 0; y < 500; y += 7) {
    for (std::int32_t x = 0; x < 700; x += 5) {
      const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
      ASSERT_EQ(readPixel(back.image.get(), fx, fy), readPixel(image.get(), fx, fy)) << x << ", " << y;
    }
  }
}

TEST(OutputInMemory, AListingWrittenToMemoryIsTheListingText) {
  MemoryBytes memory;
  ListingWriter writer;
  ASSERT_FALSE(startListing(writer, memorySink(memory)));
  LabelLine label;
  // Two cells side by side, each line's eight indices as nibbles.
  std::uint32_t lines[16];
  for (std::uint32_t i = 0; i < 16; ++i) lines[i] = i % 2 == 0 ? 0x0123ABCDu * (i / 2 + 1) : 0xF0F0F0F0u;
  ASSERT_FALSE(appendCellRow(writer, label, lines, 2));
  ASSERT_FALSE(finishListing(writer));
  std::string want = "#asm\r\n \r\n";
  for (int cell = 0; cell < 2; ++cell) {
    want += "._sprite_" + std::to_string(cell) + "\r\n";
    for (std::uint32_t line = 0; line < 8; ++line) {
      const std::uint32_t v = lines[line * 2 + static_cast<std::uint32_t>(cell)];
      char text[64];
      std::snprintf(text, sizeof text, "    defb 0x%02X, 0x%02X, 0x%02X, 0x%02X \r\n", v >> 24,
                    v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
      want += text;
    }
    want += " \r\n";
  }
  want += "#endasm\r\n";
  EXPECT_EQ(held(memory), want);
}

}  // namespace
}  // namespace kivex
