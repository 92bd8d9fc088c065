// The tie analysis of the sheet checker, held to the converter's own choice.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "palette.h"
#include "sheet_review.h"
#include "sprite_listing.h"

namespace kivex {
namespace {

const std::string defaultPalette = "0002080A1012181A8082888A9092989A";
// Entries 0 and 15 black, 5 red 32, 6 red 64, the rest 224, 224, 192.
const std::string tiesPalette = "00FFFFFFFF2040FFFFFFFFFFFFFFFF00";

constexpr Colour rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return 0xFF000000u | red << 16 | green << 8 | blue;
}

constexpr std::uint16_t bits(std::initializer_list<int> entries) {
  std::uint16_t mask = 0;
  for (int entry : entries) mask = static_cast<std::uint16_t>(mask | 1u << entry);
  return mask;
}

TEST(NearestEntries, WorkedExamples) {
  struct Case {
    const char* name;
    const std::string& palette;
    ExpansionVariant variant;
    Colour colour;
    int distance;
    std::uint16_t entries;
  };
  // clang-format off
  const Case cases[] = {
      {"on an entry",                      defaultPalette, ExpansionVariant::Plain,    rgb(0, 64, 128),   0,  bits({3})},
      {"halfway between black and red",    defaultPalette, ExpansionVariant::Plain,    rgb(64, 0, 0),     21, bits({0, 8})},
      {"adjusted red is farther",          defaultPalette, ExpansionVariant::Adjusted, rgb(64, 0, 0),     21, bits({0})},
      {"sums 3 and 4 round alike",         tiesPalette,    ExpansionVariant::Plain,    rgb(35, 0, 0),     1,  bits({5})},
      {"sums 47 and 49 round alike",       tiesPalette,    ExpansionVariant::Plain,    rgb(16, 0, 31),    16, bits({0, 5, 15})},
      {"sums 16 and 16, duplicates",       tiesPalette,    ExpansionVariant::Plain,    rgb(48, 0, 0),     5,  bits({5, 6})},
      {"black on two entries",             tiesPalette,    ExpansionVariant::Plain,    rgb(0, 0, 0),      0,  bits({0, 15})},
      {"alpha plays no part",              tiesPalette,    ExpansionVariant::Plain,    0x00000000u,       0,  bits({0, 15})},
      {"twelve alike bright entries",      tiesPalette,    ExpansionVariant::Plain,    rgb(255, 255, 255), 42, bits({1, 2, 3, 4, 7, 8, 9, 10, 11, 12, 13, 14})},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Palette palette = buildPalette(c.palette, c.variant);
    const NearestEntries nearest = nearestEntries(c.colour, palette);
    EXPECT_EQ(nearest.distance, c.distance);
    EXPECT_EQ(nearest.entries, c.entries);
  }
}

// What the report names as taken is the highest of the tied entries; the
// converter must write exactly that, for every colour.
TEST(NearestEntries, HighestIsWhatTheConverterWrites) {
  const std::string palettes[] = {defaultPalette, tiesPalette, "E01C03FF4992DB246D00B6FC1F8C00E3",
                                  "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"};
  for (const std::string& text : palettes) {
    for (ExpansionVariant variant : {ExpansionVariant::Plain, ExpansionVariant::Adjusted}) {
      SCOPED_TRACE(text + (variant == ExpansionVariant::Plain ? " plain" : " adjusted"));
      const Palette palette = buildPalette(text, variant);
      int wrong = 0;
      for (std::uint32_t red = 0; red < 256; red += 3) {
        for (std::uint32_t green = 0; green < 256; green += 5) {
          for (std::uint32_t blue = 0; blue < 256; blue += 7) {
            const Colour colour = rgb(red, green, blue);
            const NearestEntries nearest = nearestEntries(colour, palette);
            const int highest = nearest.entries == 0 ? -1 : 31 - __builtin_clz(nearest.entries);
            if (highest != nearestColourIndex(colour, palette) && ++wrong <= 5)
              ADD_FAILURE() << std::hex << colour << ": highest tied entry " << std::dec << highest
                            << ", converter " << int{nearestColourIndex(colour, palette)};
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace
}  // namespace kivex
