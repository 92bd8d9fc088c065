// The palette search against what can be known exactly: sheets of at most
// 16 code colours, brute force over small candidate sets, and the error
// kivex's own quantiser makes.

#include "palette_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "colour_histogram.h"
#include "palette.h"
#include "quantise.h"

namespace kivex::test {
namespace {

// Checks choosePalette and paletteError from three sides: inputs whose best total is known to be
// zero, candidate sets small enough to try in full, and an error recomputed through
// nearestColourIndex. Helpers turn codes into colours, make seeded colour lists and enumerate
// subsets, and the tests combine them into a PaletteProblem and examine the PaletteChoice that
// comes back. Each test runs under both expansion variants, because the same code can expand to
// another colour and so change which entry is nearest.
constexpr ExpansionVariant variants[] = {ExpansionVariant::Plain, ExpansionVariant::Adjusted};

const char* variantName(ExpansionVariant variant) {
  return variant == ExpansionVariant::Plain ? "plain" : "adjusted";
}

// Drops the top byte, so the result has the form of ColourCount::rgb; converterError puts an
// opaque top byte back before it asks the quantiser.
std::uint32_t rgbOf(PaletteCode code, ExpansionVariant variant) {
  return expandPaletteCode(code, variant) & 0xFFFFFFu;
}

// Entry i comes from code i, so the position of a code is preserved and an index from the
// quantiser can be used on either array.
Palette paletteOf(const PaletteCodes& codes, ExpansionVariant variant) {
  Palette palette{};
  for (std::size_t i = 0; i < 16; ++i) palette[i] = expandPaletteCode(codes[i], variant);
  return palette;
}

// The error as kivex makes it: each colour mapped by the converter's own
// quantiser, then the rounded distance to the entry it was mapped to.
std::uint64_t converterError(const std::vector<ColourCount>& colours, const Palette& palette) {
  // Accumulated in 64 bits, since each term is a pixel count times a distance of up to 255.
  std::uint64_t total = 0;
  for (const ColourCount& c : colours) {
    const Colour entry = palette[nearestColourIndex(0xFF000000u | c.rgb, palette)];
    // Sum of the absolute channel differences, 0 to 765. The channels are cast to int first
    // because an unsigned difference would wrap when the entry is the brighter one.
    int sum = 0;
    for (int shift : {16, 8, 0})
      sum += std::abs(static_cast<int>(c.rgb >> shift & 0xFF) - static_cast<int>(entry >> shift & 0xFF));
    // A third of the sum, rounded to nearest: sums 2, 3 and 4 all give 1, while 1 gives 0.
    // Rounding happens before the multiplication by the pixel count, so rounding the grand total
    // instead would give another result.
    total += c.pixels * static_cast<std::uint64_t>((sum + 1) / 3);
  }
  return total;
}

// Weights run from 1 to 400, so no record is empty. The same rgb may turn up in several records,
// which are not merged here.
std::vector<ColourCount> randomColours(std::mt19937& random, std::size_t count, bool clustered) {
  std::vector<ColourCount> colours;
  std::uniform_int_distribution<int> channel(0, 255), weight(1, 400), jitter(-12, 12);
  std::vector<std::uint32_t> centres;
  for (int k = 0; k < 6; ++k)
    centres.push_back(
        static_cast<std::uint32_t>(channel(random) << 16 | channel(random) << 8 | channel(random)));
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t rgb = 0;
    if (clustered) {
      // Colours take the six centres in turn, so the clusters differ in size by at most one
      // record.
      const std::uint32_t centre = centres[i % centres.size()];
      for (int shift : {16, 8, 0}) {
        // The clamp keeps a jittered channel inside its byte: 250 + 12 becomes 255 instead of
        // spilling into the next channel.
        const int value = std::clamp(static_cast<int>(centre >> shift & 0xFF) + jitter(random), 0, 255);
        rgb |= static_cast<std::uint32_t>(value) << shift;
      }
    } else {
      rgb = static_cast<std::uint32_t>(channel(random) << 16 | channel(random) << 8 | channel(random));
    }
    colours.push_back({rgb, static_cast<std::uint64_t>(weight(random))});
  }
  return colours;
}

// Calls `visit` with every choice of `count` codes out of `codes`.
template <typename Visit>
void forEachSubset(const std::vector<PaletteCode>& codes, std::size_t count, Visit visit) {
  // Needs count <= codes.size(). The flags start with all the true ones in front, the last
  // arrangement in lexical order, so stepping backwards meets each choice once before
  // prev_permutation returns false. Two out of three gives 110, 101, 011.
  std::vector<bool> pick(codes.size(), false);
  std::fill(pick.begin(), pick.begin() + static_cast<std::ptrdiff_t>(count), true);
  do {
    // Built in the order of `codes`, so a sorted input gives sorted subsets.
    std::vector<PaletteCode> subset;
    for (std::size_t i = 0; i < codes.size(); ++i)
      if (pick[i]) subset.push_back(codes[i]);
    visit(subset);
  } while (std::prev_permutation(pick.begin(), pick.end()));
}

TEST(PaletteSearch, SixteenOrFewerCodeColoursCostNothing) {
  struct Case {
    const char* name;
    std::vector<PaletteCode> codes;
  };
  // The cases with sixteen codes leave no spare entry, so the answer must be exactly those codes;
  // one and three colours leave 15 and 13 entries that must still be filled with distinct codes.
  const Case cases[] = {
      {"one colour", {0x00}},
      {"three colours", {0xE0, 0x1C, 0x03}},
      {"sixteen colours",
       {0x00, 0x01, 0x25, 0x49, 0x6D, 0x92, 0xB6, 0xDB, 0xFF, 0xE0, 0x1C, 0x03, 0xFC, 0x1F, 0xE3, 0x44}},
      {"sixteen neighbours",
       {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F}},
  };
  for (ExpansionVariant variant : variants) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + variantName(variant));
      PaletteProblem problem;
      problem.variant = variant;
      for (std::size_t i = 0; i < c.codes.size(); ++i)
        problem.colours.push_back({rgbOf(c.codes[i], variant), 10 + 7 * i});
      const PaletteChoice choice = choosePalette(problem);
      EXPECT_EQ(choice.total, 0u);
      EXPECT_EQ(choice.lowerBound, 0u);
      for (PaletteCode code : c.codes)
        EXPECT_NE(std::find(choice.codes.begin(), choice.codes.end(), code), choice.codes.end()) << int(code);
      // No kept entries: the whole palette in ascending order, no code twice.
      EXPECT_TRUE(std::is_sorted(choice.codes.begin(), choice.codes.end()));
      // adjacent_find sees only neighbouring duplicates, so this relies on the order checked just
      // above.
      EXPECT_EQ(std::adjacent_find(choice.codes.begin(), choice.codes.end()), choice.codes.end());
    }
  }
}

// Sixteen colours that all lie on codes are answered without the search;
// the answer must be the search's own. The same problem with every code
// given as a candidate takes the search: palette, total and bound must
// match, also with a colour counted twice or one of no pixels among them.
// Fifteen such colours are left to the search, whose palette then holds
// codes of its own.
TEST(PaletteSearch, SixteenCodeColoursGetTheSearchsPalette) {
  std::vector<PaletteCode> everyCode;
  for (int code = 0; code < 256; ++code) everyCode.push_back(static_cast<PaletteCode>(code));
  for (ExpansionVariant variant : variants) {
    std::mt19937 random(variant == ExpansionVariant::Plain ? 21 : 22);
    std::uniform_int_distribution<int> weight(1, 400);
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", " + variantName(variant));
      std::vector<PaletteCode> codes = everyCode;
      std::shuffle(codes.begin(), codes.end(), random);
      PaletteProblem problem;
      problem.variant = variant;
      const std::size_t count = trial % 4 == 3 ? 15 : 16;
      for (std::size_t i = 0; i < count; ++i)
        problem.colours.push_back({rgbOf(codes[i], variant), static_cast<std::uint64_t>(weight(random))});
      if (trial % 4 == 1) problem.colours.push_back({problem.colours.front().rgb, 5});
      if (trial % 4 == 2) problem.colours.push_back({rgbOf(codes[count], variant), 0});
      const PaletteChoice direct = choosePalette(problem);
      problem.candidates = everyCode;
      const PaletteChoice searched = choosePalette(problem);
      EXPECT_EQ(direct.codes, searched.codes);
      EXPECT_EQ(direct.total, searched.total);
      EXPECT_EQ(direct.lowerBound, searched.lowerBound);
      EXPECT_EQ(direct.total, 0u);
      EXPECT_EQ(direct.lowerBound, 0u);
    }
  }
}

// Over a candidate set small enough to try every palette, the search finds
// the least total, and the bound lies below every palette tried.
TEST(PaletteSearch, FindsTheOptimumOfASmallCandidateSet) {
  struct Case {
    const char* name;
    unsigned seed;
    std::size_t colours;
    bool clustered;
    std::size_t candidates;
    std::vector<std::pair<int, int>> kept;  // index, code
  };
  const Case cases[] = {
      {"scattered", 1, 300, false, 19, {}},
      {"clustered", 2, 300, true, 19, {}},
      {"clustered, two kept", 3, 200, true, 18, {{0, 0x00}, {9, 0xFF}}},
      {"scattered, kept outside the candidates", 4, 200, false, 18, {{15, 0x6D}}},
  };
  for (ExpansionVariant variant : variants) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + variantName(variant));
      std::mt19937 random(c.seed);
      PaletteProblem problem;
      problem.variant = variant;
      problem.colours = randomColours(random, c.colours, c.clustered);
      std::vector<PaletteCode> all(256);
      for (int code = 0; code < 256; ++code)
        all[static_cast<std::size_t>(code)] = static_cast<PaletteCode>(code);
      std::shuffle(all.begin(), all.end(), random);
      std::vector<PaletteCode> kept;
      for (auto [index, code] : c.kept) {
        problem.kept[static_cast<std::size_t>(index)] = code;
        kept.push_back(static_cast<PaletteCode>(code));
      }
      for (PaletteCode code : all) {
        if (problem.candidates.size() == c.candidates) break;
        if (std::find(kept.begin(), kept.end(), code) == kept.end()) problem.candidates.push_back(code);
      }
      std::sort(problem.candidates.begin(), problem.candidates.end());

      const PaletteChoice choice = choosePalette(problem);
      std::uint64_t least = UINT64_MAX;
      forEachSubset(problem.candidates, 16 - kept.size(), [&](const std::vector<PaletteCode>& subset) {
        PaletteCodes codes{};
        std::size_t next = 0;
        for (std::size_t i = 0; i < 16; ++i)
          codes[i] =
              problem.kept[i] != freeEntry ? static_cast<PaletteCode>(problem.kept[i]) : subset[next++];
        const std::uint64_t error = paletteError(problem.colours, paletteOf(codes, variant));
        ASSERT_LE(choice.lowerBound, error);
        least = std::min(least, error);
      });
      EXPECT_EQ(choice.total, least);
      // A few hundred colours at most are solved exactly, the bound proving it.
      if (c.colours <= 256) {
        EXPECT_EQ(choice.lowerBound, least);
      }
      EXPECT_EQ(choice.total, converterError(problem.colours, paletteOf(choice.codes, variant)));
      for (auto [index, code] : c.kept) EXPECT_EQ(choice.codes[static_cast<std::size_t>(index)], code);
      for (std::size_t i = 0; i < 16; ++i) {
        if (problem.kept[i] != freeEntry) continue;
        EXPECT_TRUE(
            std::binary_search(problem.candidates.begin(), problem.candidates.end(), choice.codes[i]));
      }
    }
  }
}

// With a transparent entry the colours are placed on the 15 other entries:
// over a small candidate set the search finds the least total of every
// choice of 15, its bound lies below each, and the transparent entry holds
// its kept code or else the lowest code no other entry holds.
TEST(PaletteSearch, ATransparentEntryLeavesFifteenForTheColours) {
  struct Case {
    const char* name;
    unsigned seed;
    std::size_t colours;
    bool clustered;
    int transparent;
    std::vector<std::pair<int, int>> kept;  // index, code
  };
  const Case cases[] = {
      {"entry 0", 11, 200, true, 0, {}},
      {"entry 15, scattered", 12, 250, false, 15, {}},
      {"entry 7 kept, another kept", 13, 180, true, 7, {{7, 0x00}, {2, 0xFF}}},
      {"entry 3 kept to a candidate", 14, 150, false, 3, {{3, -1}}},
  };
  for (ExpansionVariant variant : variants) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + variantName(variant));
      std::mt19937 random(c.seed);
      PaletteProblem problem;
      problem.variant = variant;
      problem.transparent = c.transparent;
      problem.colours = randomColours(random, c.colours, c.clustered);
      std::vector<PaletteCode> all(256);
      for (int code = 0; code < 256; ++code)
        all[static_cast<std::size_t>(code)] = static_cast<PaletteCode>(code);
      std::shuffle(all.begin(), all.end(), random);
      problem.candidates.assign(all.begin(), all.begin() + 18);
      std::sort(problem.candidates.begin(), problem.candidates.end());
      std::size_t keptOthers = 0;
      for (auto [index, code] : c.kept) {
        // -1: the best of the candidates, which the colours may then not have.
        problem.kept[static_cast<std::size_t>(index)] = code >= 0 ? code : problem.candidates[5];
        if (index != c.transparent) ++keptOthers;
      }
      std::vector<PaletteCode> free;
      for (PaletteCode code : problem.candidates) {
        bool kept = false;
        for (std::size_t i = 0; i < 16; ++i)
          kept = kept || (static_cast<int>(i) != c.transparent && problem.kept[i] == code);
        if (!kept) free.push_back(code);
      }

      const PaletteChoice choice = choosePalette(problem);
      std::uint64_t least = UINT64_MAX;
      forEachSubset(free, 15 - keptOthers, [&](const std::vector<PaletteCode>& subset) {
        PaletteCodes codes{};
        std::size_t next = 0;
        for (std::size_t i = 0; i < 16; ++i) {
          if (static_cast<int>(i) == c.transparent) continue;
          codes[i] =
              problem.kept[i] != freeEntry ? static_cast<PaletteCode>(problem.kept[i]) : subset[next++];
        }
        // Whatever the transparent entry holds, no colour may take it: here
        // it holds the colours' own best code, which must not count.
        codes[static_cast<std::size_t>(c.transparent)] = problem.candidates[5];
        const Palette palette = paletteOf(codes, variant);
        std::uint64_t error = 0;
        for (const ColourCount& colour : problem.colours) {
          int best = 1000;
          for (std::size_t i = 0; i < 16; ++i) {
            if (static_cast<int>(i) == c.transparent) continue;
            int sum = 0;
            for (int shift : {16, 8, 0})
              sum += std::abs(static_cast<int>(colour.rgb >> shift & 0xFF) -
                              static_cast<int>(palette[i] >> shift & 0xFF));
            best = std::min(best, (sum + 1) / 3);
          }
          error += colour.pixels * static_cast<std::uint64_t>(best);
        }
        ASSERT_LE(choice.lowerBound, error);
        least = std::min(least, error);
      });
      EXPECT_EQ(choice.total, least);
      EXPECT_EQ(choice.lowerBound, least);
      EXPECT_EQ(choice.total, paletteError(problem.colours, paletteOf(choice.codes, variant), c.transparent));

      const auto entry = static_cast<std::size_t>(c.transparent);
      int wantCode = problem.kept[entry];
      for (int code = 0; wantCode == freeEntry; ++code) {
        bool used = false;
        for (std::size_t i = 0; i < 16; ++i) used = used || (i != entry && choice.codes[i] == code);
        if (!used) wantCode = code;
      }
      EXPECT_EQ(choice.codes[entry], wantCode);
      for (std::size_t i = 0; i < 16; ++i) {
        if (i == entry || problem.kept[i] != freeEntry) continue;
        EXPECT_TRUE(
            std::binary_search(problem.candidates.begin(), problem.candidates.end(), choice.codes[i]));
      }
    }
  }
}

// On every sheet of up to 256 colours the palette is proved the best there
// is: the bound is the total. Pixel art drawn off the codes, more colours
// than entries, scattered and in clusters, with and without kept entries.
TEST(PaletteSearch, FewColoursAreSolvedExactly) {
  struct Case {
    const char* name;
    unsigned seed;
    std::size_t colours;
    bool clustered;
    std::vector<std::pair<int, int>> kept;  // index, code
  };
  const Case cases[] = {
      {"20 scattered", 11, 20, false, {}},
      {"20 in clusters", 12, 20, true, {}},
      {"64 scattered", 13, 64, false, {}},
      {"64 in clusters", 14, 64, true, {{0, 0x00}}},
      {"150 scattered", 15, 150, false, {}},
      {"256 in clusters", 16, 256, true, {}},
      {"256 scattered", 17, 256, false, {{3, 0xE0}, {4, 0x1C}}},
  };
  for (const Case& c : cases) {
    const ExpansionVariant variant = variants[c.seed % 2];
    SCOPED_TRACE(std::string(c.name) + ", " + variantName(variant));
    std::mt19937 random(c.seed);
    PaletteProblem problem;
    problem.variant = variant;
    problem.colours = randomColours(random, c.colours, c.clustered);
    for (auto [index, code] : c.kept) problem.kept[static_cast<std::size_t>(index)] = code;
    const PaletteChoice choice = choosePalette(problem);
    EXPECT_EQ(choice.total, converterError(problem.colours, paletteOf(choice.codes, variant)));
    EXPECT_EQ(choice.lowerBound, choice.total);
    for (auto [index, code] : c.kept) EXPECT_EQ(choice.codes[static_cast<std::size_t>(index)], code);
  }
}

// The free entries, in ascending order around the kept ones; the same
// answer whatever the order of the colours.
TEST(PaletteSearch, KeptEntriesStayAndTheOthersAscend) {
  for (ExpansionVariant variant : variants) {
    SCOPED_TRACE(variantName(variant));
    std::mt19937 random(7);
    PaletteProblem problem;
    problem.variant = variant;
    problem.colours = randomColours(random, 2000, true);
    problem.kept[0] = 0xFF;
    problem.kept[5] = 0xFF;  // the same code at two entries is allowed
    problem.kept[15] = 0x00;
    const PaletteChoice choice = choosePalette(problem);
    EXPECT_EQ(choice.codes[0], 0xFF);
    EXPECT_EQ(choice.codes[5], 0xFF);
    EXPECT_EQ(choice.codes[15], 0x00);
    std::vector<PaletteCode> others;
    for (std::size_t i = 0; i < 16; ++i)
      if (i != 0 && i != 5 && i != 15) others.push_back(choice.codes[i]);
    EXPECT_TRUE(std::is_sorted(others.begin(), others.end()));
    EXPECT_EQ(std::adjacent_find(others.begin(), others.end()), others.end());
    // The thirteen free entries must not repeat a kept code either.
    EXPECT_EQ(std::count(others.begin(), others.end(), 0xFF) + std::count(others.begin(), others.end(), 0x00),
              0);
    EXPECT_EQ(choice.total, converterError(problem.colours, paletteOf(choice.codes, variant)));
    EXPECT_LE(choice.lowerBound, choice.total);

    // Keeping entries can only cost: the free search does at least as well.
    PaletteProblem open = problem;
    open.kept.fill(freeEntry);
    EXPECT_LE(choosePalette(open).total, choice.total);

    std::reverse(problem.colours.begin(), problem.colours.end());
    // The same colour split over two records counts as one.
    const ColourCount first = problem.colours.front();
    // `first` is a copy taken before this change, so the two records still add up to the original
    // count: 250 becomes 1 and 249. A count of 1 leaves a second record with zero pixels.
    problem.colours.front().pixels = 1;
    problem.colours.push_back({first.rgb, first.pixels - 1});
    const PaletteChoice again = choosePalette(problem);
    // Equal codes, not just an equal total, so ties between palettes must also be settled
    // independently of the input order.
    EXPECT_EQ(again.codes, choice.codes);
    EXPECT_EQ(again.total, choice.total);
    EXPECT_EQ(again.lowerBound, choice.lowerBound);
  }
}

// Ties and rounding as kivex has them: the error counts the rounded
// distance, which equally near entries share.
TEST(PaletteSearch, ErrorIsTheConvertersRoundedDistance) {
  std::mt19937 random(11);
  const std::vector<ColourCount> colours = randomColours(random, 5000, false);
  for (ExpansionVariant variant : variants) {
    SCOPED_TRACE(variantName(variant));
    for (int round = 0; round < 20; ++round) {
      PaletteCodes codes{};
      // Unsorted codes, unlike those the search returns, so the error is also checked for
      // arbitrary entry orders.
      for (PaletteCode& code : codes) code = static_cast<PaletteCode>(random() & 0xFF);
      // Every other round has at least one pair of identical entries, which forces exact ties.
      if (round % 2 == 0) codes[3] = codes[12];
      const Palette palette = paletteOf(codes, variant);
      EXPECT_EQ(paletteError(colours, palette), converterError(colours, palette));
    }
  }
}

}  // namespace
}  // namespace kivex::test

namespace kivex::test {
namespace {

// Past a limit of colours the search works on boxes of colours, and the
// total and bound are still those of every colour: the total the
// converter's over all of them, the bound below the full search's total and
// the full search's bound below the total. The boxes' palette stays near
// the full search's.
TEST(PaletteSearch, ABoxedSearchStaysExactOverEveryColour) {
  struct Sheet {
    const char* name;
    std::size_t colours;
    bool clustered;
    std::uint64_t limit;  // past which the search works on boxes
  };
  const Sheet sheets[] = {
      {"clusters in boxes of 2", 1500, true, 1300},  {"clusters in boxes of 4", 1500, true, 400},
      {"clusters in boxes of 8", 1500, true, 30},    {"scattered in boxes of 4", 1200, false, 900},
      {"scattered in boxes of 8", 1200, false, 100},
  };
  std::mt19937 random(2718);
  for (const Sheet& sheet : sheets) {
    const std::vector<ColourCount> colours = randomColours(random, sheet.colours, sheet.clustered);
    ColourTally tally;
    ASSERT_TRUE(startColourTable(tally.table));
    for (const ColourCount& c : colours) {
      ASSERT_TRUE(addColourPixels(tally.table, c.rgb, c.pixels, 0));
      tally.pixels += c.pixels;
    }
    ASSERT_TRUE(finishCounting(tally.table));
    const std::vector<ColourCount> counted = talliedColours(tally);
    // One build each, in turn: every search costs about the same, whatever its colours.
    const ExpansionVariant variant = variants[static_cast<std::size_t>(&sheet - sheets) % 2];
    {
      SCOPED_TRACE(std::string(sheet.name) + ", " + variantName(variant));
      PaletteProblem full;
      setSearchColours(tally, full);
      ASSERT_TRUE(full.spans.empty());
      full.variant = variant;
      const PaletteChoice whole = choosePalette(full);

      PaletteProblem boxed;
      setSearchColours(tally, boxed, sheet.limit);
      ASSERT_EQ(boxed.spans.size(), boxed.colours.size());
      // Boxes of 8 values a channel are the widest, whatever the limit.
      ASSERT_LE(boxed.colours.size(), std::max<std::uint64_t>(sheet.limit, 1u << 15));
      ASSERT_LT(boxed.colours.size(), counted.size());
      boxed.variant = variant;
      const PaletteChoice reduced = choosePalette(boxed);
      const Palette palette = paletteOf(reduced.codes, variant);
      const std::uint64_t total = talliedError(tally, palette);
      EXPECT_EQ(total, converterError(counted, palette));
      EXPECT_LE(reduced.lowerBound, whole.total);
      EXPECT_LE(whole.lowerBound, total);
      EXPECT_LE(total, whole.total + whole.total / 20) << "more than 5% above the full search";
      // Up to the proved limit the palette is finished and its bound proved
      // over every colour, as the full search proves its own.
      if (reduced.codes == whole.codes) {
        EXPECT_EQ(total, whole.total);
        EXPECT_EQ(reduced.lowerBound, whole.lowerBound);
      }
    }
  }
}

}  // namespace
}  // namespace kivex::test
