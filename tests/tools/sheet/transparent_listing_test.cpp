// The transparent entry: every pixel below half alpha becomes it, and every
// other pixel the nearest of the other fifteen entries, through every path by
// which the reader gives alpha.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "byte_sink.h"
#include "image.h"
#include "palette.h"
#include "png_fixtures.h"
#include "png_made_suite.h"
#include "quantise.h"
#include "run_program.h"
#include "sprite_listing.h"
#include "sprite_listing_image.h"

namespace kivex {
namespace {

// The rule in its plainest form: best distance starts high, every allowed
// entry at a distance not above the best replaces it.
int plainIndex(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha,
               const Palette& palette, int transparent) {
  if (transparent >= 0 && alpha < 128) return transparent;
  int best = -1;
  long bestDistance = 1000;
  for (int i = 0; i < 16; ++i) {
    if (i == transparent) continue;
    const Colour entry = palette[static_cast<std::size_t>(i)];
    const long sum = std::labs(static_cast<long>(red) - (entry >> 16 & 0xFF)) +
                     std::labs(static_cast<long>(green) - (entry >> 8 & 0xFF)) +
                     std::labs(static_cast<long>(blue) - (entry & 0xFF));
    const long distance = std::lround(static_cast<double>(sum) / 3.0);
    if (distance <= bestDistance) bestDistance = distance, best = i;
  }
  return best;
}

// Random entries, some of them repeated or a step apart, so that the entry
// set aside is often one of a tie.
Palette tiedPalette(std::mt19937& random) {
  Palette palette{};
  for (Colour& entry : palette) entry = 0xFF000000u | (static_cast<Colour>(random()) & 0xFFFFFFu);
  for (int copies = 0; copies < 6; ++copies)
    palette[random() % 16] = palette[random() % 16] ^ static_cast<Colour>(random() % 3);
  return palette;
}

TEST(SheetPixelIndex, AgreesWithThePlainRuleForEveryEntrySetAside) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    const Palette palette = tiedPalette(random);
    for (int p = 0; p < 100; ++p) {
      Colour pixel = static_cast<Colour>(random());
      // Half of them on or next to an entry, where the exclusion decides.
      if (p % 2 == 0)
        pixel = (pixel & 0xFF000000u) |
                ((palette[random() % 16] ^ static_cast<Colour>(random() % 4)) & 0xFFFFFFu);
      for (int transparent = -1; transparent < 16; ++transparent) {
        const int expected = plainIndex(pixel >> 16 & 0xFF, pixel >> 8 & 0xFF, pixel & 0xFF, pixel >> 24,
                                        palette, transparent);
        ASSERT_EQ(static_cast<int>(sheetPixelIndex(pixel, palette, transparent)), expected)
            << std::hex << pixel << std::dec << " with entry " << transparent << " set aside";
      }
    }
  }
}

// What the reader's own decode gives for a file is checked against libpng
// elsewhere; here libpng's decode is the reference for the listing.
std::vector<std::vector<int>> plainListing(const test::Rgba& image, const Palette& palette, int transparent) {
  std::vector<std::vector<int>> cells;
  for (int r = 0; r < image.height / 8; ++r) {
    for (int c = 0; c < image.width / 8; ++c) {
      cells.emplace_back();
      for (int y = 8 * r; y < 8 * r + 8; ++y) {
        for (int x = 8 * c; x < 8 * c + 8; ++x) {
          const std::uint8_t* p =
              &image.pixels[4 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                 static_cast<std::size_t>(x))];
          cells.back().push_back(plainIndex(p[0], p[1], p[2], p[3], palette, transparent));
        }
      }
    }
  }
  return cells;
}

std::vector<std::vector<int>> convertedListing(const std::string& sheet, const Palette& palette,
                                               int transparent, std::int64_t threadMinimum) {
  MemoryBytes listing;
  SheetSize cells;
  ListingForm form;
  form.transparent = transparent;
  const Failure failure = convertSheet(sheet, palette, memorySink(listing), cells, threadMinimum, form);
  if (failure) throw std::runtime_error(describeFailure(failure));
  return test::listingIndices(std::string(reinterpret_cast<const char*>(listing.bytes.get()), listing.size));
}

// Runs of one colour broken by alpha alone, across 127/128 and 0/255, with
// hidden colours that change under a transparent run: what the converter's
// run and cache shortcuts must not carry over.
test::EncodeRequest alphaRunImage(int bitDepth, int interlace, std::uint32_t seed) {
  std::mt19937 random(seed);
  test::EncodeRequest request;
  request.width = 45;
  request.height = 26;
  request.bitDepth = bitDepth;
  request.colourType = 6;
  request.interlace = interlace;
  const std::uint16_t alphas[] = {0, 127, 128, 255, 0x7FFF, 0x8000};
  const std::uint32_t colours[] = {0x000000, 0x123456, 0xFFFFFF};
  std::uint32_t colour = 0;
  std::uint16_t alpha = 255;
  for (int y = 0; y < request.height; ++y) {
    std::vector<std::uint8_t> row;
    for (int x = 0; x < request.width; ++x) {
      if (random() % 6 == 0) alpha = alphas[random() % (bitDepth == 16 ? 6 : 4)];
      if (random() % 5 == 0) colour = colours[random() % 3];
      const std::uint32_t samples[] = {colour >> 16 & 0xFF, colour >> 8 & 0xFF, colour & 0xFF};
      for (const std::uint32_t sample : samples) {
        row.push_back(static_cast<std::uint8_t>(sample));
        if (bitDepth == 16) row.push_back(static_cast<std::uint8_t>(random()));
      }
      if (bitDepth == 16) {
        const unsigned wide = alpha > 255 ? alpha : alpha * 257u;
        row.push_back(static_cast<std::uint8_t>(wide >> 8));
        row.push_back(static_cast<std::uint8_t>(wide));
      } else {
        row.push_back(static_cast<std::uint8_t>(alpha));
      }
    }
    request.rows.push_back(std::move(row));
  }
  return request;
}

// Every colour type and bit depth, plain and Adam7, with alpha samples,
// a palette's tRNS alpha, grey and RGB colour keys (at 16 bits with samples
// that match a key in the high byte only), each with the listing written in
// line and on a second thread.
TEST(TransparentListing, EveryAlphaPathOfTheReaderGivesThePlainRule) {
  test::TempDir dir;
  std::mt19937 random(5);
  std::vector<test::EncodeRequest> requests;
  std::uint32_t seed = 40;
  for (const test::Format& format : test::pngFormats()) {
    for (int interlace = 0; interlace <= 1; ++interlace) {
      for (const bool transparency : {false, true}) {
        requests.push_back(test::makeImage(format, 43, 29, interlace, -1, transparency, seed++));
      }
    }
  }
  for (const int depth : {8, 16})
    for (int interlace = 0; interlace <= 1; ++interlace)
      requests.push_back(alphaRunImage(depth, interlace, seed++));

  const std::string sheet = (dir.path() / "sheet.png").string();
  int transparentPixels = 0;
  for (const test::EncodeRequest& request : requests) {
    SCOPED_TRACE("colour type " + std::to_string(request.colourType) + ", " +
                 std::to_string(request.bitDepth) + " bits, interlace " + std::to_string(request.interlace) +
                 (request.hasKey || !request.paletteAlpha.empty() ? ", tRNS" : ""));
    const test::Bytes file = test::libpngEncode(request);
    test::writeFileBytes(sheet, file);
    test::Rgba decoded;
    ASSERT_TRUE(test::libpngDecode(file, decoded));
    for (std::size_t i = 3; i < decoded.pixels.size(); i += 4) transparentPixels += decoded.pixels[i] < 128;
    const Palette palette = tiedPalette(random);
    for (const int transparent : {-1, 0, static_cast<int>(random() % 16), 15}) {
      SCOPED_TRACE("entry " + std::to_string(transparent) + " set aside");
      const auto expected = plainListing(decoded, palette, transparent);
      for (const std::int64_t threadMinimum : {std::int64_t{0}, std::int64_t{1} << 40}) {
        ASSERT_EQ(convertedListing(sheet, palette, transparent, threadMinimum), expected);
      }
    }
  }
  // The sheets must hold transparent pixels for the check to mean anything.
  EXPECT_GT(transparentPixels, 5000);
}

}  // namespace
}  // namespace kivex
