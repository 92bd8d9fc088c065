/*
 * Checks the image block from the outside: its header words, row padding, box painting, pixel
 * reading and aligned allocation. Most tests build an image with createImage, change it with
 * fillBox and read it back through readPixel, imageInfo or the raw bytes. They share one piece of
 * global state, the screen, which the fixture opens before each test and closes after it;
 * creating, painting and reading all depend on it being open. Two tests lay out a compact header
 * by hand to cover the second layout the functions accept.
 */
#include "image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kivex {
namespace {

// Copies instead of casting the pointer, so neither alignment nor aliasing rules matter at any
// byte offset.
std::uint32_t word(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // the tests run on a little-endian machine, as the tools do
}

class ImageTest : public testing::Test {
 protected:
  // Without an open screen createImage returns nothing, so the tests would stop at their first
  // ASSERT.
  void SetUp() override { openScreen(640, 480, 32, 1, ScreenMode::Hidden); }
  // Some tests have closed the screen themselves by now, so closeScreen has to accept a second
  // call.
  void TearDown() override { closeScreen(); }
};

TEST_F(ImageTest, CreatesTheSwatchStripImage) {
  OwnedImage image = createImage(128, 8, 0xFF000000u, 0);
  ASSERT_TRUE(image);
  const std::uint8_t* record = image.get();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record) % 16, 0u);
  EXPECT_EQ(word(record + 0), 7u);
  EXPECT_EQ(word(record + 4), 4u);
  EXPECT_EQ(word(record + 8), 128u);
  EXPECT_EQ(word(record + 12), 8u);
  EXPECT_EQ(word(record + 16), 512u);
  for (int i = 24; i < 32; ++i) EXPECT_EQ(record[i], 0) << i;
  // 128 pixels of 4 bytes make a 512-byte row, and 8 rows make 4096 bytes after the 32-byte
  // header. The colour 0xFF000000 lies in memory low byte first, hence 00 00 00 FF.
  for (int i = 0; i < 4096; i += 4) {
    ASSERT_EQ(std::memcmp(record + 32 + i, "\x00\x00\x00\xFF", 4), 0) << i;
  }
}

TEST_F(ImageTest, PaddingIsFilledLikePixels) {
  OwnedImage image = createImage(3, 2, 0x12345678u, 0);
  ASSERT_TRUE(image);
  EXPECT_EQ(imageInfo(image.get()).pitch, 16);
  // Three pixels take 12 bytes and the pitch is 16, so two rows hold 8 slots; slots 3 and 7 are
  // padding.
  for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(word(image.get() + 32 + 4 * slot), 0x12345678u) << slot;
}

TEST_F(ImageTest, PitchRoundsUpToSixteen) {
  const struct { int width, pitch; } cases[] = {{1, 16}, {4, 16}, {5, 32}, {100, 400}, {101, 416}};
  for (const auto& c : cases) {
    OwnedImage image = createImage(c.width, 1, 0, 0);
    ASSERT_TRUE(image);
    EXPECT_EQ(imageInfo(image.get()).pitch, c.pitch) << c.width;
  }
}

TEST_F(ImageTest, RefusesWhatItCannotMake) {
  EXPECT_FALSE(createImage(0, 8, 0, 0));
  EXPECT_FALSE(createImage(8, 0, 0, 0));
  EXPECT_FALSE(createImage(-1, 8, 0, 0));
  // Rows that the signed 32-bit header fields cannot describe.
  EXPECT_FALSE(createImage(std::numeric_limits<std::int32_t>::max(), 1, 0, 0));
  // Here a row is only 280000 bytes, but 70000 of them come to 19.6 billion, beyond a signed
  // 32-bit size.
  EXPECT_FALSE(createImage(70000, 70000, 0, 0));
  closeScreen();
  // A size that is fine in itself, refused because the screen is closed.
  EXPECT_FALSE(createImage(8, 8, 0, 0));
}

// Paints `box` on a 126x8 image of zeros and checks every pixel against
// `inside`, and that the 8 bytes of padding after each row stay zero: a box
// clipped to the width must not spill into them.
template <typename Inside>
void expectBox(float x1, float y1, float x2, float y2, Inside inside, const char* name) {
  // 126 pixels use 504 bytes of a 512-byte row, which leaves the 8 padding bytes to watch.
  constexpr int width = 126;
  OwnedImage image = createImage(width, 8, 0, 0);
  ASSERT_TRUE(image);
  fillBox(image.get(), x1, y1, x2, y2, 0x80FF00FFu);
  const ImageInfo info = imageInfo(image.get());
  ASSERT_EQ(info.pitch, 512);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t expected = inside(x, y) ? 0x80FF00FFu : 0u;
      // ASSERT leaves only this helper, so the boxes that follow in the calling test are still
      // tried.
      ASSERT_EQ(readPixel(image.get(), static_cast<float>(x), static_cast<float>(y)), expected)
          << name << " at " << x << "," << y;
    }
    for (int at = 4 * width; at < info.pitch; ++at)
      ASSERT_EQ(info.pixels[y * info.pitch + at], 0) << name << " row " << y;
  }
}

TEST_F(ImageTest, FillBoxRoundsSwapsAndClips) {
  expectBox(
      0, 0, 7, 7, [](int x, int y) { return x <= 7 && y <= 7; }, "square");
  expectBox(
      7, 7, 0, 0, [](int x, int y) { return x <= 7 && y <= 7; }, "swapped corners");
  expectBox(
      -5, -5, 2, 2, [](int x, int y) { return x <= 2 && y <= 2; }, "clipped top left");
  expectBox(
      130, 0, 140, 7, [](int, int) { return false; }, "right of the image");
  expectBox(
      120, 4, 200, 100, [](int x, int y) { return x >= 120 && y >= 4; }, "clipped bottom right");
  expectBox(
      0.5f, 0, 0.5f, 0, [](int x, int y) { return x == 1 && y == 0; }, "half rounds up");
  // Rounds to -1, not 0, so the box lies wholly left of the image.
  expectBox(
      -0.5f, 0, -0.5f, 0, [](int, int) { return false; }, "minus half rounds down");
  expectBox(
      0.49f, 0, 2.5f, 0, [](int x, int y) { return x <= 3 && y == 0; }, "0.49 and 2.5");
  expectBox(
      -0.3f, 0, 0, 0, [](int x, int y) { return x == 0 && y == 0; }, "-0.3 is 0");
  // Adding 0.5f to this float gives exactly 1 after rounding, so a plain floor(x + 0.5f) would
  // paint column 1 instead of 0.
  expectBox(
      std::nextafter(0.5f, 0.0f), 0, std::nextafter(0.5f, 0.0f), 0,
      [](int x, int y) { return x == 0 && y == 0; }, "largest float below a half");
  expectBox(
      3, 3, 3, 3, [](int x, int y) { return x == 3 && y == 3; }, "one pixel");
  // These do not fit an int, and converting them is undefined, so clipping has to come before the
  // conversion.
  expectBox(
      -1e30f, -1e30f, 1e30f, 1e30f, [](int, int) { return true; }, "huge corners");
  expectBox(
      std::nanf(""), 0, 5, 5, [](int, int) { return false; }, "not a number");
}

TEST_F(ImageTest, FillBoxStoresAlphaUnblended) {
  OwnedImage image = createImage(4, 4, 0xFFFFFFFFu, 0);
  fillBox(image.get(), 1, 1, 2, 2, 0x80102030u);
  EXPECT_EQ(readPixel(image.get(), 1, 1), 0x80102030u);
  // Row 1 starts at the pitch of 16 and pixel 1 is 4 bytes further on.
  EXPECT_EQ(std::memcmp(imageInfo(image.get()).pixels + 16 + 4, "\x30\x20\x10\x80", 4), 0);
}

TEST_F(ImageTest, FillBoxWithoutImageOrScreenPaintsNothing) {
  fillBox(nullptr, 0, 0, 7, 7, 1);  // must not crash
  OwnedImage image = createImage(8, 8, 0, 0);
  closeScreen();
  fillBox(image.get(), 0, 0, 7, 7, 5);
  // Reopened because readPixel answers white while the screen is closed, which would mask the
  // untouched 0.
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  EXPECT_EQ(readPixel(image.get(), 0, 0), 0u);
}

TEST_F(ImageTest, ReadPixelOutsideGivesWhite) {
  OwnedImage image = createImage(128, 2, 0xFF000000u, 0);
  fillBox(image.get(), 127, 0, 127, 0, 0xFF0000FFu);
  EXPECT_EQ(readPixel(image.get(), 127.4f, 0), 0xFF0000FFu);
  // 127.5 rounds to 128, one past the last column, whereas 127.4 above still meant 127.
  EXPECT_EQ(readPixel(image.get(), 127.5f, 0), 0xFFFFFFFFu);
  EXPECT_EQ(readPixel(image.get(), -1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(readPixel(image.get(), 0, 2), 0xFFFFFFFFu);
  EXPECT_EQ(readPixel(image.get(), -0.4f, -0.4f), 0xFF000000u);
  closeScreen();
  EXPECT_EQ(readPixel(image.get(), 0, 0), 0xFFFFFFFFu);
}

TEST_F(ImageTest, CompactHeaderImages) {
  // Width 10, 4 bytes per pixel, height 3: 10 * 8 + 4 = 84 in the first word.
  OwnedImage image = allocAligned(4 + 40 * 3);
  ASSERT_TRUE(image);
  std::uint8_t* record = image.get();
  record[0] = 84;
  record[2] = 3;
  // The last pixel: 4 header bytes, two unpadded rows of 40 and 9 pixels put it at byte 120 of
  // 124.
  std::memcpy(record + 4 + 2 * 40 + 9 * 4, "\x01\x02\x03\x04", 4);
  EXPECT_EQ(readPixel(record, 9, 2), 0x04030201u);
  fillBox(record, 0, 0, 0, 0, 0xAABBCCDDu);
  EXPECT_EQ(word(record + 4), 0xAABBCCDDu);
}

// What imageInfo reads from each header: the full header of a made image,
// the compact one, and none (no image, or a first word of 0), which reports
// -1 for every number.
TEST_F(ImageTest, ImageInfoReadsEachLayout) {
  OwnedImage full = createImage(128, 8, 0xFF000000u, 0);
  // Width 10, 4 bytes per pixel, height 3: 10 * 8 + 4 = 84 in the first word.
  OwnedImage compact = allocAligned(4 + 40 * 3);
  ASSERT_TRUE(full && compact);
  compact.get()[0] = 84;
  compact.get()[2] = 3;
  const auto* zeroWord = reinterpret_cast<const std::uint8_t*>("\0\0\0\0\0\0\0\0");
  struct Case {
    const char* name;
    const std::uint8_t* record;
    bool ok;
    int width, height, bytesPerPixel, pitch;
    std::int64_t pixelsAt, size;  // pixelsAt -1: no pixels
  };
  const Case cases[] = {
      {"full header", full.get(), true, 128, 8, 4, 512, 32, 4128},
      {"compact header", compact.get(), true, 10, 3, 4, 40, 4, 4 + 40 * 3},
      {"no image", nullptr, false, -1, -1, -1, -1, -1, -1},
      {"a first word of 0", zeroWord, false, -1, -1, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageInfo info = imageInfo(c.record);
    EXPECT_EQ(info.ok, c.ok);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.bytesPerPixel, c.bytesPerPixel);
    EXPECT_EQ(info.pitch, c.pitch);
    EXPECT_EQ(info.size, c.size);
    // The null case is split off so that no offset is added to a null record.
    EXPECT_EQ(info.pixels, c.pixelsAt < 0 ? nullptr : c.record + c.pixelsAt);
  }
}

// Needs no fixture, as allocAligned works without a screen.
TEST(AllocAligned, AlignedZeroedAndReleasable) {
  EXPECT_FALSE(allocAligned(0));
  EXPECT_FALSE(allocAligned(-5));
  // Sizes on and around multiples of 16, plus one of over 5 MB.
  for (std::int64_t size : std::initializer_list<std::int64_t>{1, 3, 16, 17, 4096, 100001, (5 << 20) + 3}) {
    OwnedImage block = allocAligned(size);
    ASSERT_TRUE(block) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % 16, 0u);
    for (std::int64_t i = 0; i < size; ++i) ASSERT_EQ(block.get()[i], 0) << size;
    // Writing every byte must stay inside the allocation (AddressSanitizer checks).
    std::memset(block.get(), 0xAB, static_cast<std::size_t>(size));
  }
}

}  // namespace
}  // namespace kivex
