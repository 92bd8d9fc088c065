// Where kivexdraw puts each sprite and what it puts past the last one, held
// against a placement computed here, pixel by pixel through libpng; the same
// sheet whichever way the listing is read (drawn as read, spooled in memory
// or in a file, from a pipe); and the count a listing's size foretells.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "libpng_decode.h"
#include "listing_model.h"
#include "palette.h"
#include "run_program.h"
#include "sheet_draw.h"

namespace fs = std::filesystem;

namespace kivex::test {
namespace {

constexpr const char* paletteText = "0002080A1012181A8082888A9092989A";

std::vector<ModelSprite> randomSprites(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<ModelSprite> sprites(count);
  for (ModelSprite& sprite : sprites)
    for (std::uint8_t& byte : sprite) byte = static_cast<std::uint8_t>(random());
  return sprites;
}

struct LayoutCase {
  const char* name;
  std::size_t sprites;
  std::vector<std::string> options;
  int across;  // cells of a block
  int down;
  int columns;  // blocks to a row, as drawn
  int fill;     // the entry past the last sprite
  bool transparent;
};

// clang-format off
const LayoutCase layoutCases[] = {
    {"one sprite",                1,  {},                                   1, 1, 1,  0, false},
    {"fewer than 16",             5,  {},                                   1, 1, 5,  0, false},
    {"16 and a part row",         20, {},                                   1, 1, 16, 0, false},
    {"three columns",             7,  {"--columns", "3"},                   1, 1, 3,  0, false},
    {"more columns than sprites", 3,  {"--columns=100"},                    1, 1, 3,  0, false},
    {"16x16 blocks, a part one",  7,  {"--cells", "16x16"},                 2, 2, 2,  0, false},
    {"24x16 blocks, one a row",   12, {"--cells", "24x16", "--columns", "1"}, 3, 2, 1, 0, false},
    {"8x16 blocks, four a row",   22, {"--cells=8x16", "--columns", "4"},   1, 2, 4,  0, false},
    {"transparent fill",          5,  {"--columns", "3", "--transparent", "9"}, 1, 1, 3, 9, true},
    {"transparent 0, blocks",     9,  {"--transparent", "0", "--cells", "16x8", "--columns", "2"}, 2, 1, 2, 0, true},
};
// clang-format on

// The entry at pixel (x, y): sprite n's block b = n / (across * down) is at
// block column b % columns and block row b / columns; within it, cell
// n % (across * down) is at column within % across, row within / across.
int expectedEntry(const LayoutCase& c, const std::vector<ModelSprite>& sprites, int x, int y) {
  const int cellColumn = x / 8;
  const int cellRow = y / 8;
  const int block = cellRow / c.down * c.columns + cellColumn / c.across;
  const int within = cellRow % c.down * c.across + cellColumn % c.across;
  const auto n = static_cast<std::size_t>(block * c.across * c.down + within);
  if (n >= sprites.size()) return c.fill;
  return modelPixel(sprites[n], x % 8, y % 8);
}

TEST(DrawLayout, EverySpriteInItsPlace) {
  TempDir work;
  const Palette palette = buildPalette(paletteText, ExpansionVariant::Plain);
  for (const LayoutCase& c : layoutCases) {
    SCOPED_TRACE(c.name);
    const std::vector<ModelSprite> sprites = randomSprites(c.sprites, static_cast<std::uint32_t>(c.sprites));
    writeFileBytes(work.path() / "in.h", modelListing(sprites, "hero"));
    std::vector<std::string> args = c.options;
    for (const char* arg : {"in.h", "out.png", paletteText}) args.push_back(arg);
    const ProgramRun run = runProgram("kivexdraw", args, work.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const LibpngDecoded png = libpngDecodeRgba(readFileBytes(work.path() / "out.png"));
    ASSERT_EQ(png.error, "");
    const std::size_t perBlock = static_cast<std::size_t>(c.across * c.down);
    const int blocks = static_cast<int>((c.sprites + perBlock - 1) / perBlock);
    ASSERT_EQ(png.width, static_cast<std::uint32_t>(c.columns * c.across * 8));
    ASSERT_EQ(png.height, static_cast<std::uint32_t>((blocks + c.columns - 1) / c.columns * c.down * 8));
    int wrong = 0;
    for (int y = 0; y < static_cast<int>(png.height); ++y) {
      for (int x = 0; x < static_cast<int>(png.width); ++x) {
        const int entry = expectedEntry(c, sprites, x, y);
        const std::uint8_t* pixel =
            png.rgba.data() + 4 * (static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x));
        const Colour colour = palette[static_cast<std::size_t>(entry)];
        const int alpha = c.transparent && entry == c.fill ? 0 : 255;
        wrong += pixel[0] != (colour >> 16 & 0xFF) || pixel[1] != (colour >> 8 & 0xFF) ||
                 pixel[2] != (colour & 0xFF) || pixel[3] != alpha;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The converter's form for n sprites, as the size's count foretells it.
TEST(DrawLayout, ForeseenCount) {
  for (const std::size_t count : {1u, 9u, 10u, 11u, 99u, 100u, 101u, 1234u}) {
    for (const char* name : {"sprite", "a", "hero_1"}) {
      SCOPED_TRACE(std::to_string(count) + " " + name);
      const std::string text = modelListing(std::vector<ModelSprite>(count), name);
      EXPECT_EQ(foreseenSprites(text.substr(0, 160), static_cast<std::int64_t>(text.size())),
                static_cast<std::int64_t>(count));
      // A byte more or less is no count of that form.
      EXPECT_EQ(writtenFormSprites(static_cast<std::int64_t>(text.size()) + 1, std::string(name).size()), -1);
    }
  }
  EXPECT_EQ(foreseenSprites("#asm\n \n._sprite_0\n", 1000), -1);
}

// The same sheet whichever road the listing takes: drawn as it is read, its
// count not the one its size foretells (read again, into the spool), in
// another form (spooled), from a pipe, and past the spool's memory.
TEST(DrawLayout, EveryRoadGivesTheSameSheet) {
  TempDir work;
  for (const std::size_t count : {40u, 9000u}) {
    SCOPED_TRACE(count);
    const std::vector<ModelSprite> sprites = randomSprites(count, 3);
    const std::string written = modelListing(sprites);
    writeFileBytes(work.path() / "written.h", written);
    // One sprite fewer, padded with trailing spaces to the size of the whole.
    const std::vector<ModelSprite> fewer(sprites.begin(), sprites.end() - 1);
    std::string padded = modelListing(fewer);
    const std::size_t lastLine = padded.rfind(" \r\n#endasm");
    padded.insert(lastLine, written.size() - padded.size(), ' ');
    ASSERT_EQ(padded.size(), written.size());
    writeFileBytes(work.path() / "padded.h", padded);
    std::string lf;
    for (const char c : written)
      if (c != '\r') lf += c;
    writeFileBytes(work.path() / "lf.h", lf);
    writeFileBytes(work.path() / "fewer.h", modelListing(fewer));

    const auto draw = [&](const std::string& listing, const std::string& out) {
      const ProgramRun run =
          runProgram("kivexdraw", {"--columns", "7", listing, out, paletteText}, work.path());
      EXPECT_EQ(run.status, 0) << listing << ": " << run.err;
      return readFileBytes(work.path() / out);
    };
    const std::string sheet = draw("written.h", "written.png");
    EXPECT_EQ(draw("lf.h", "lf.png"), sheet);
    EXPECT_EQ(draw("padded.h", "padded.png"), draw("fewer.h", "fewer.png"));
    const std::string piped = "cat written.h | '" + (programDir() / "kivexdraw").string() +
                              "' --columns 7 - - " + paletteText + " > piped.png 2> piped.err";
    ASSERT_EQ(std::system(("cd '" + work.path().string() + "' && " + piped).c_str()), 0);
    EXPECT_EQ(readFileBytes(work.path() / "piped.png"), sheet);
    // With the sheet on standard output the console lines go to standard error.
    EXPECT_EQ(readFileBytes(work.path() / "piped.err"),
              "Drawing " + std::to_string(count) + " sprites.\r\nDONE!\r\n");
  }
}

// A pipe's sprites past the spool's memory need the temporary folder.
TEST(DrawLayout, SpoolFolderMissing) {
  TempDir work;
  writeFileBytes(work.path() / "big.h", modelListing(randomSprites(9000, 5)));
  const std::string command = "cd '" + work.path().string() + "' && cat big.h | TMPDIR=/nonexistent '" +
                              (programDir() / "kivexdraw").string() + "' - out.png " + paletteText +
                              " > out.txt 2> err.txt";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
  EXPECT_EQ(
      readFileBytes(work.path() / "err.txt"),
      "kivexdraw: cannot read listing from standard input: its sprites cannot be held in a temporary file "
      "in '/nonexistent' (No such file or directory)\n");
  EXPECT_EQ(readFileBytes(work.path() / "out.txt"), "");
  EXPECT_FALSE(fs::exists(work.path() / "out.png"));
}

// A listing that cannot be read outranks a sheet that cannot be written.
TEST(DrawLayout, ListingFailureNamedFirst) {
  TempDir work;
  writeFileBytes(work.path() / "bad.h", "#asm\r\n \r\n._sprite_1\r\n");
  const ProgramRun run = runProgram("kivexdraw", {"bad.h", "none/out.png", paletteText}, work.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "kivexdraw: cannot read listing 'bad.h': line 3: expected a label '._NAME_0' or '#endasm', found "
            "'._sprite_1'\n");
}

}  // namespace
}  // namespace kivex::test

namespace kivex::test {
namespace {

// A sheet past the PNG standard's 2^31-1 pixels a side is refused, naming
// its size, before anything is written; nothing at all is no sheet.
TEST(DrawLayout, PlanLimits) {
  struct PlanCase {
    const char* name;
    std::int64_t sprites;
    DrawOptions options;
    FailureCode code;
    std::int64_t width;
    std::int64_t height;
  };
  // clang-format off
  const PlanCase cases[] = {
      {"no sprite",        0,             {.block = {1, 1}, .columns = 16, .transparent = -1},                                              FailureCode::ListingEmpty,  0,           0},
      {"as tall as it goes", 268435424,       {.block = {1, 32}, .columns = 1, .transparent = -1},                FailureCode::None,          8,           2147483392},
      {"a block row more",   268435425,       {.block = {1, 32}, .columns = 1, .transparent = -1},                FailureCode::ImageTooLarge, 8,           2147483648},
      {"too wide",         1000000000,    {.block = {32, 1}, .columns = 2147483647, .transparent = -1},       FailureCode::ImageTooLarge, 8000000000,  8},
      {"a part row",       17,            {.block = {1, 1}, .columns = 16, .transparent = -1},                                 FailureCode::None,          128,         16},
  };
  // clang-format on
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    SheetPlan plan;
    const Failure failure = planSheet(c.sprites, c.options, plan);
    EXPECT_EQ(failure.code, c.code);
    if (c.code == FailureCode::ImageTooLarge) {
      EXPECT_EQ(failure.value, c.width);
      EXPECT_EQ(failure.expected, c.height);
      EXPECT_EQ(failure.stage, FailureStage::Write);
    } else if (c.code == FailureCode::None) {
      EXPECT_EQ(plan.width, c.width);
      EXPECT_EQ(plan.height, c.height);
    }
  }
}

}  // namespace
}  // namespace kivex::test
