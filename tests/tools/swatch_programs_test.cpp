/*
 * Checks the swatch tools from outside, by running them as processes, and the palette functions
 * behind them by direct calls. runAndRead runs a tool in its own folder, checks its exit status
 * and exact console text, and returns the bytes of the PNG. Tests either compare such files byte
 * for byte or hand them to expectPngStrip, which decodes them with libpng and lets expectStrip
 * compare the pixels with a table of literal colours.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "default_palette.h"
#include "image.h"
#include "palette.h"
#include "png_write_oracle.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace kivex {
namespace {

using Strip = std::array<Colour, 16>;

// Packs an opaque colour: rgb(0, 85, 255) is 0xFF0055FF. Nothing is masked, so a component above
// 255 would spill into the channel above it.
constexpr Colour rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return 0xFF000000u | red << 16 | green << 8 | blue;
}

constexpr Strip uniform(Colour c) { return {c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c}; }

// The default palette tool's swatches, worked out by hand from the index bits.
// clang-format off
constexpr Strip adjustedSwatches = {
    rgb(0, 0, 0),     rgb(0, 0, 255),     rgb(0, 85, 0),     rgb(0, 85, 255),
    rgb(0, 170, 0),   rgb(0, 170, 255),   rgb(0, 255, 0),    rgb(0, 255, 255),
    rgb(255, 0, 0),   rgb(255, 0, 255),   rgb(255, 85, 0),   rgb(255, 85, 255),
    rgb(255, 170, 0), rgb(255, 170, 255), rgb(255, 255, 0),  rgb(255, 255, 255),
};
// Red and blue are 0 or 128, green is a multiple of 64. Entry 13 is binary 1101: red bit 1 gives
// 128, green level 2 gives 128 and blue bit 1 gives 128.
constexpr Strip plainSwatches = {
    rgb(0, 0, 0),     rgb(0, 0, 128),     rgb(0, 64, 0),     rgb(0, 64, 128),
    rgb(0, 128, 0),   rgb(0, 128, 128),   rgb(0, 192, 0),    rgb(0, 192, 128),
    rgb(128, 0, 0),   rgb(128, 0, 128),   rgb(128, 64, 0),   rgb(128, 64, 128),
    rgb(128, 128, 0), rgb(128, 128, 128), rgb(128, 192, 0),  rgb(128, 192, 128),
};
// The default palette's codes expanded under Adjusted: 3-bit fields stretch
// by 255/7, the 2-bit blue field by 85; not what braskoad paints.
constexpr Strip adjustedExpansionOfDefault = {
    rgb(0, 0, 0),     rgb(0, 0, 170),     rgb(0, 73, 0),     rgb(0, 73, 170),
    rgb(0, 146, 0),   rgb(0, 146, 170),   rgb(0, 219, 0),    rgb(0, 219, 170),
    rgb(146, 0, 0),   rgb(146, 0, 170),   rgb(146, 73, 0),   rgb(146, 73, 170),
    rgb(146, 146, 0), rgb(146, 146, 170), rgb(146, 219, 0),  rgb(146, 219, 170),
};
// clang-format on

const std::string defaultPalette = "0002080A1012181A8082888A9092989A";

TEST(SwatchColour, BothVariantsFollowTheIndexBits) {
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const auto at = static_cast<std::size_t>(i);
    EXPECT_EQ(defaultSwatchColour(i, ExpansionVariant::Adjusted), adjustedSwatches[at]);
    EXPECT_EQ(defaultSwatchColour(i, ExpansionVariant::Plain), plainSwatches[at]);
    // Under Plain the swatch is the expansion of the printed code; under Adjusted it is not.
    EXPECT_EQ(plainSwatches[at], expandPaletteCode(defaultPaletteCode(i), ExpansionVariant::Plain));
  }
}

// Checks every pixel of a 128x8 strip through `pixel(x, y)`; stops after a
// few mismatches so that a broken strip does not flood the log.
template <typename PixelAt>
void expectStrip(const Strip& swatches, PixelAt pixel) {
  int wrong = 0;
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 128; ++x) {
      const Colour want = swatches[x / 8];
      const Colour got = pixel(x, y);
      // The increment runs on each mismatch, before the comparison with 5, so the first five are
      // logged while the check after the loops sees the full total.
      if (got != want && ++wrong <= 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << " instead of " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Runs a palette tool in a fresh folder and gives back the PNG it wrote.
std::string runAndRead(const std::string& program, const std::vector<std::string>& args,
                       const std::string& output, const std::string& expectedStdout,
                       const std::string& expectedStderr = "") {
  test::TempDir dir;
  const test::ProgramRun run = test::runProgram(program, args, dir.path());
  // These are EXPECT checks because gtest's fatal assertions need a function that returns void;
  // after a failed run the code still goes on to look for the file.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, expectedStderr);
  EXPECT_EQ(run.out, expectedStdout);
  const fs::path path = dir.path() / output;
  if (!fs::exists(path)) {
    ADD_FAILURE() << program << " wrote no " << output;
    // The empty string stands for a missing file. A caller that compares two results must rule it
    // out, or two failures would look equal.
    return {};
  }
  return test::readFileBytes(path);
}

void expectPngStrip(const std::string& file, const Strip& swatches) {
  const test::OraclePng png = test::decodeWithLibpng(file);
  // A failed ASSERT leaves only this function, so a caller's loop goes on with its next case. The
  // size must be right before expectStrip samples coordinates up to (127, 7).
  ASSERT_EQ(png.error, "");
  ASSERT_EQ(png.width, 128u);
  ASSERT_EQ(png.height, 8u);
  expectStrip(swatches, [&](std::uint32_t x, std::uint32_t y) { return test::oraclePixel(png, x, y); });
}

TEST(SwatchPrograms, BraskoWritesItsSwatchesAfterThePaletteLine) {
  struct Case {
    const char* program;
    const char* output;
    const Strip* swatches;
  };
  const Case cases[] = {{"brasko", "brasko.png", &plainSwatches},
                        {"braskoad", "braskoad.png", &adjustedSwatches}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    expectPngStrip(runAndRead(c.program, {}, c.output, defaultPalette + "\r\n"), *c.swatches);
  }
}

TEST(SwatchPrograms, DormelDrawsThePaletteItIsGiven) {
  struct Case {
    const char* name;
    const char* program;
    std::string palette;
    Strip swatches;
    std::string warning;  // about the palette, after the program's name
  };
  // For code FF, Plain gives 7 * 32 = 224 in the 3-bit fields and 3 * 64 = 192 in the 2-bit one,
  // while Adjusted reaches 255 in all three. The strings without hex digits still hold 32
  // characters, so they draw black with a warning instead of being refused for their length.
  const Case cases[] = {
      {"default palette, Plain", "dormel", defaultPalette, plainSwatches, ""},
      {"default palette, Adjusted", "dormelad", defaultPalette, adjustedExpansionOfDefault, ""},
      {"all F, Plain", "dormel", std::string(32, 'F'), uniform(rgb(224, 224, 192)), ""},
      {"all F, Adjusted", "dormelad", std::string(32, 'F'), uniform(rgb(255, 255, 255)), ""},
      {"no hexadecimal digit, Plain", "dormel", "ghijklmnopqrstuvwxyz!@#$%^&*()_+", uniform(rgb(0, 0, 0)),
       "warning: palette character 1 is 'g', not a hex digit; entry 0 is read as 00 "
       "(31 more characters are not hex digits)"},
      {"no hexadecimal digit, Adjusted", "dormelad", "GHIJKLMNOPQRSTUVWXYZ-=[];',./<>?",
       uniform(rgb(0, 0, 0)),
       "warning: palette character 1 is 'G', not a hex digit; entry 0 is read as 00 "
       "(31 more characters are not hex digits)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The palette warning precedes the one about the surplus argument, as in readCommandLine. The
    // text is compared whole, so changing that order or the wording breaks this test.
    std::string err = c.warning.empty() ? "" : std::string(c.program) + ": " + c.warning + "\n";
    err += std::string(c.program) + ": warning: the argument after the palette is ignored: 'ignored'\n";
    expectPngStrip(runAndRead(c.program, {"out.png", c.palette, "ignored"}, "out.png", "", err), c.swatches);
  }
}

TEST(SwatchPrograms, DormelOnTheDefaultPaletteGivesBraskosFile) {
  const std::string brasko = runAndRead("brasko", {}, "brasko.png", defaultPalette + "\r\n");
  const std::string dormel = runAndRead("dormel", {"strip.png", defaultPalette}, "strip.png", "");
  // Without this, two missing files would pass the equality check below.
  ASSERT_FALSE(brasko.empty());
  EXPECT_EQ(dormel, brasko);
  // Under Adjusted the two tools differ: braskoad paints from the index bits.
  const std::string braskoad = runAndRead("braskoad", {}, "braskoad.png", defaultPalette + "\r\n");
  const std::string dormelad = runAndRead("dormelad", {"strip.png", defaultPalette}, "strip.png", "");
  // Entry 2 is one difference: braskoad paints its green as 85, dormelad as 73.
  EXPECT_NE(dormelad, braskoad);
}

TEST(SwatchPrograms, LetterCaseOfThePaletteDoesNotMatter) {
  const std::string upper = "0123456789ABCDEFFEDCBA9876543210";
  const std::string lower = "0123456789abcdeffedcba9876543210";
  const std::string mixed = "0123456789aBcDeFfEdCbA9876543210";
  for (const char* program : {"dormel", "dormelad"}) {
    SCOPED_TRACE(program);
    const std::string fromUpper = runAndRead(program, {"out.png", upper}, "out.png", "");
    ASSERT_FALSE(fromUpper.empty());
    // The default expectedStderr is empty, so lower-case digits must also be accepted without a
    // palette warning.
    EXPECT_EQ(runAndRead(program, {"out.png", lower}, "out.png", ""), fromUpper);
    EXPECT_EQ(runAndRead(program, {"out.png", mixed}, "out.png", ""), fromUpper);
  }
}

}  // namespace
}  // namespace kivex
