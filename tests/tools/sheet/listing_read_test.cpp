/*
 * Feeds listing text to a ListingReader and checks the sprites it hands out, its failure message
 * and its count. The text comes from the real ListingWriter by way of writtenListing, from
 * makeListing, which spells the format out independently, or from strings typed into a test. Apart
 * from SinkFailureStops, which needs a sink that refuses, the tests read through readListing: it
 * starts a fresh reader with keepSprite as its sink, passes the text on in pieces, ends the read
 * and returns an Outcome. Several tests repeat a read with other piece sizes, because where the
 * text is cut must change neither the sprites nor the message.
 */
#include "listing_read.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "byte_sink.h"
#include "failure.h"
#include "listing_text.h"

namespace kivex {
namespace {

using Sprite = std::array<std::uint8_t, spriteBytes>;

// "    defb 0xHH, 0xHH, 0xHH, 0xHH \r\n"
constexpr std::size_t writtenDataLineSizeForTest = 34;

// What one read produced. The sprites are kept after a failure too, so a test can check how many
// were handed over before the bad line.
struct Outcome {
  bool read = false;
  std::vector<Sprite> sprites;
  std::string message;  // describeFailure of the failure, empty when read
  // The reader's own tally, taken apart from the sink's vector so that the two can be checked
  // against each other.
  std::int64_t counted = 0;
};

// The sink for ordinary reads: context is the vector to append to. It copies the bytes out, so the
// tests do not depend on what the reader does with its buffer after the call. The empty Failure it
// returns tests as false, which tells the reader to go on.
Failure keepSprite(void* context, const std::uint8_t* sprite) {
  auto& sprites = *static_cast<std::vector<Sprite>*>(context);
  Sprite copy;
  std::copy(sprite, sprite + spriteBytes, copy.begin());
  sprites.push_back(copy);
  return {};
}

// Reads `text` handed over in pieces of `piece` bytes (0: in one piece).
Outcome readListing(const std::string& text, std::size_t piece = 0) {
  // The sink writes straight into outcome.sprites, so outcome must stay in place until the last
  // reader call below.
  Outcome outcome;
  ListingReader reader;
  startListingRead(reader, {.take = keepSprite, .context = &outcome.sprites});
  Failure failure;
  if (piece == 0) piece = std::max<std::size_t>(text.size(), 1);
  // The step is always the full piece and the length is cut to what is left: 100 bytes in pieces
  // of 33 go over as 33, 33, 33 and 1. The first failure ends the loop. An empty text never enters
  // it.
  for (std::size_t at = 0; !failure && at < text.size(); at += piece)
    failure = readListingBytes(reader, text.data() + at, std::min(piece, text.size() - at));
  // The end of the text is only reported when all of it was taken. This call is where a listing
  // cut short must fail, and for an empty text it is the only chance to fail.
  if (!failure) failure = endListingRead(reader);
  outcome.read = !failure;
  // Holds for every read made through here: the failure a call returns and the one stored in the
  // reader must describe the same thing, and both must be empty after a sound read.
  EXPECT_EQ(describeFailure(failure), describeFailure(reader.failure));
  if (!outcome.read) outcome.message = describeFailure(reader.failure);
  outcome.counted = reader.sprites;
  return outcome;
}

// A listing made here, line by line, as the listing's format has it; the
// knobs make the variations a reader must take.
struct Style {
  std::string end = "\r\n";     // every line's end
  std::string name = "sprite";  // the labels' name
  // Changes only the digits A to F; the x of the 0x prefix stays small either way.
  bool lowerHex = false;
  std::string trailing = " ";  // after each data line's last byte
  // Concerns only the line end after #endasm; every other line keeps its end.
  bool lastLineEnd = true;
};

// Always two digits, so 10 gives 0x0A, or 0x0a when lower is set. The text takes four characters
// and a terminator, which fits the buffer.
std::string hexByte(std::uint8_t value, bool lower) {
  char text[8];
  std::snprintf(text, sizeof text, lower ? "0x%02x" : "0x%02X", value);
  return text;
}

// Writes two opening lines, ten lines for each sprite (a label, eight data lines and a separator)
// and #endasm. With no sprites the result is still a whole listing of three lines. The line
// numbers expected in the failure messages rest on this layout.
std::string makeListing(const std::vector<Sprite>& sprites, const Style& style = {}) {
  std::string text = "#asm" + style.end + " " + style.end;
  for (std::size_t s = 0; s < sprites.size(); ++s) {
    text += "._" + style.name + "_" + std::to_string(s) + style.end;
    for (int line = 0; line < 8; ++line) {
      text += "    defb ";
      for (int b = 0; b < 4; ++b) {
        if (b > 0) text += ", ";
        text += hexByte(sprites[s][static_cast<std::size_t>(4 * line + b)], style.lowerHex);
      }
      text += style.trailing + style.end;
    }
    text += " " + style.end;
  }
  text += "#endasm";
  if (style.lastLineEnd) text += style.end;
  return text;
}

// The seed fixes the bytes, so a failing test fails the same way on each run. Only the low eight
// bits of each random number are kept.
std::vector<Sprite> randomSprites(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Sprite> sprites(count);
  for (Sprite& sprite : sprites)
    for (std::uint8_t& byte : sprite) byte = static_cast<std::uint8_t>(random());
  return sprites;
}

// The listing writer's own text for these sprites.
std::string writtenListing(const std::vector<Sprite>& sprites) {
  // One LabelLine serves every row. GivesBackWhatTheWriterWrote compares the result with
  // makeListing's default style, so an untouched LabelLine has to yield the name "sprite" and
  // numbers that run on from 0 across the calls.
  MemoryBytes memory;
  ListingWriter writer;
  LabelLine label;
  Failure failure = startListing(writer, memorySink(memory));
  for (const Sprite& sprite : sprites) {
    // One cell a row: its eight lines are consecutive words.
    std::uint32_t lines[8];
    // The leftmost byte goes into the top eight bits: 0x11, 0x22, 0x33, 0x44 become the word
    // 0x11223344. Packed the other way round, the bytes of each line would come out reversed.
    for (std::size_t line = 0; line < 8; ++line)
      lines[line] = static_cast<std::uint32_t>(sprite[4 * line]) << 24 |
                    static_cast<std::uint32_t>(sprite[4 * line + 1]) << 16 |
                    static_cast<std::uint32_t>(sprite[4 * line + 2]) << 8 | sprite[4 * line + 3];
    if (!failure) failure = appendCellRow(writer, label, lines, 1);
  }
  // Writes the closing part, so it must follow the last row. After an earlier failure it is
  // skipped, and the check below reports that first failure.
  if (!failure) failure = finishListing(writer);
  EXPECT_FALSE(failure) << describeFailure(failure);
  // Built from pointer and size, as the bytes are not taken to end in a NUL; the copy outlives the
  // local memory.
  return std::string(reinterpret_cast<const char*>(memory.bytes.get()), memory.size);
}

// The counts cover an empty listing and labels of one, two and three digits: 11 sprites end at
// label 10, and 257 at label 256.
TEST(ListingRead, GivesBackWhatTheWriterWrote) {
  for (const std::size_t count : {0u, 1u, 2u, 11u, 257u}) {
    SCOPED_TRACE(count);
    const std::vector<Sprite> sprites = randomSprites(count, static_cast<std::uint32_t>(count));
    const std::string text = writtenListing(sprites);
    // The reader's check that the writer's form is the one made here too.
    ASSERT_EQ(text, makeListing(sprites));
    const Outcome outcome = readListing(text);
    ASSERT_TRUE(outcome.read) << outcome.message;
    EXPECT_EQ(outcome.sprites, sprites);
    EXPECT_EQ(outcome.counted, static_cast<std::int64_t>(count));
  }
}

// Every byte value in every place of a line, in both cases of hex digit.
TEST(ListingRead, EveryByteValueInEveryPlace) {
  // Eight sprites of 32 bytes hold the values 0 to 255 once each; sprite 3's byte 5, for example,
  // is 3 * 32 + 5 = 101.
  std::vector<Sprite> sprites(8);
  for (std::size_t s = 0; s < sprites.size(); ++s)
    for (std::size_t i = 0; i < spriteBytes; ++i) sprites[s][i] = static_cast<std::uint8_t>(s * 32 + i);
  for (const bool lower : {false, true}) {
    Style style;
    style.lowerHex = lower;
    const Outcome outcome = readListing(makeListing(sprites, style));
    ASSERT_TRUE(outcome.read) << outcome.message;
    EXPECT_EQ(outcome.sprites, sprites);
  }
}

// A named style; the name only serves to tell the cases apart in a failure's trace.
struct StyleCase {
  const char* name;
  Style style;
};

// clang-format off
const StyleCase styleCases[] = {
    {"as written",           {}},
    {"LF line ends",         {.end = "\n"}},
    {"lower-case hex",       {.lowerHex = true}},
    {"no trailing space",    {.trailing = ""}},
    {"trailing blanks",      {.trailing = "  \t  "}},
    {"no last line end",     {.lastLineEnd = false}},
    {"LF, no last line end", {.end = "\n", .lastLineEnd = false}},
    {"another name",         {.name = "hero_2"}},
    {"a long name",          {.name = std::string(64, 'n')}},
    {"underscore first",     {.name = "_x9"}},
};
// clang-format on

TEST(ListingRead, TakesTheVariationsOfTheFormat) {
  // Twelve sprites take the labels past 9, so each style is also tried with two-digit numbers. The
  // name "hero_2" gives labels such as ._hero_2_0, where only the digits after the last underscore
  // are the sprite's number.
  const std::vector<Sprite> sprites = randomSprites(12, 5);
  for (const StyleCase& c : styleCases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = readListing(makeListing(sprites, c.style));
    ASSERT_TRUE(outcome.read) << outcome.message;
    EXPECT_EQ(outcome.sprites, sprites);
  }
}

TEST(ListingRead, TakesMixedLineEndsAndSpacing) {
  // A single sprite of zeros, which the eight hand-typed data lines below must give back.
  const std::vector<Sprite> sprites = {Sprite{}};
  // Mixes LF and CRLF within one listing, puts blanks after #asm and after the label, and leaves
  // the second line quite empty instead of holding one space.
  std::string text = "#asm \n\r\n._s_0 \t\r\n";
  // No indent, and blanks before, after or on neither side of a comma; the next line has tabs
  // around defb.
  text += "defb 0x00,0x00 ,0x00\t, 0x00\n";
  text += "\t defb\t0x00, 0x00, 0x00, 0x00\r\n";
  // Six plain lines complete the eight that a sprite needs.
  for (int i = 0; i < 6; ++i) text += "    defb 0x00, 0x00, 0x00, 0x00 \r\n";
  // An empty separator, then an #endasm that has trailing blanks but no line end, so the last line
  // is only finished by endListingRead.
  text += "\n#endasm  ";
  const Outcome outcome = readListing(text);
  ASSERT_TRUE(outcome.read) << outcome.message;
  EXPECT_EQ(outcome.sprites, sprites);
}

// Lines far longer than any kept part: blanks after the text are still
// trailing blanks, anything else makes the line wrong, whatever the pieces.
TEST(ListingRead, LongLines) {
  const std::vector<Sprite> sprites = randomSprites(2, 9);
  Style style;
  // Puts 100001 blanks after every data line, yet the listing must still read as sound.
  style.trailing = std::string(100000, ' ') + "\t";
  const std::string blankTail = makeListing(sprites, style);
  std::string longText = makeListing(sprites);
  const std::string line13 = "._sprite_1" + std::string(5000, 'x');
  longText.replace(longText.find("._sprite_1"), 10, line13);
  std::string crInside = makeListing(sprites);
  // The CR stands after 400 blanks, well beyond the kept part of the line, and more blanks follow
  // it before the real line end. A reader that dropped everything past the kept part as blank
  // would wrongly accept this.
  crInside.replace(0, 4, "#asm" + std::string(400, ' ') + "\r" + std::string(400, ' '));
  // The same with the CR as the last byte that is kept whole.
  std::string crAtEdge = makeListing(sprites);
  // 228 spaces and the 27 characters of the defb text put the CR at index 255. The check below
  // ties that to listingLineKept, so a change of that constant shows up here instead of quietly
  // moving the case off the edge.
  const std::string edgeLine = std::string(228, ' ') + "defb 0x00, 0x00, 0x00, 0x00\r   ";
  ASSERT_EQ(edgeLine.find('\r'), listingLineKept - 1);
  crAtEdge.replace(crAtEdge.find("    defb"), writtenDataLineSizeForTest - 2, edgeLine);
  // Sizes just below, at and just above the 256 bytes kept of a line put the cuts on both sides of
  // that limit.
  for (const std::size_t piece : {0u, 1u, 7u, 255u, 256u, 257u, 4096u}) {
    SCOPED_TRACE(piece);
    const Outcome edge = readListing(crAtEdge, piece);
    // Messages quote at most 80 characters of the line and then three dots; here those 80 are all
    // indent.
    EXPECT_EQ(edge.message, "line 4: expected 'defb' with 4 bytes, found '" + std::string(80, ' ') + "...'");
    const Outcome tail = readListing(blankTail, piece);
    ASSERT_TRUE(tail.read) << tail.message;
    EXPECT_EQ(tail.sprites, sprites);
    const Outcome wrong = readListing(longText, piece);
    EXPECT_EQ(wrong.message, "line 13: expected a label '._NAME_1' or '#endasm', found '._sprite_1" +
                                 std::string(70, 'x') + "...'");
    EXPECT_EQ(wrong.sprites.size(), 1u);
    // A CR followed by more than blanks is no line end.
    const Outcome cr = readListing(crInside, piece);
    EXPECT_EQ(cr.message, "line 1: expected '#asm', found '#asm" + std::string(76, ' ') + "...'");
  }
}

// One way to spoil a sound listing, with the exact message and the number of sprites that must
// result.
struct Damage {
  const char* name;
  const char* find;     // the first place in a listing of three sprites...
  const char* replace;  // ...replaced by this
  const char* message;
  std::size_t sprites;  // read before the failure
};

// The listing these are made from: #asm at line 1, the blank line 2, sprite
// N's label at line 3 + 10N, its data lines after it, its blank line at 12 + 10N,
// #endasm at line 33. Every sprite's bytes are 0x00 but sprite 1's first
// line, 0x11 0x22 0x33 0x44. An empty `find` stands for the whole listing.
// clang-format off
const Damage damages[] = {
    {"empty file",          "",                      "",                    "line 1: expected '#asm', found the end of the listing", 0},
    {"upper-case asm",      "#asm",                  "#ASM",                  "line 1: expected '#asm', found '#ASM'", 0},
    {"blank line first",    "#asm",                  "\r\n#asm",              "line 1: expected '#asm', found ''", 0},
    {"leading space",       "#asm",                  " #asm",                 "line 1: expected '#asm', found ' #asm'", 0},
    {"byte order mark",     "#asm",                  "\xEF\xBB\xBF#asm",      "line 1: expected '#asm', found '\xEF\xBB\xBF#asm'", 0},
    {"no blank after asm",  "#asm\r\n \r\n",         "#asm\r\n",              "line 2: expected a line of one space, found '._sprite_0'", 0},
    {"text in blank line",  "#asm\r\n \r\n",         "#asm\r\n;\r\n",         "line 2: expected a line of one space, found ';'", 0},
    {"first label not 0",   "._sprite_0",            "._sprite_1",            "line 3: expected a label '._NAME_0' or '#endasm', found '._sprite_1'", 0},
    {"label leading zero",  "._sprite_0",            "._sprite_00",           "line 3: expected a label '._NAME_0' or '#endasm', found '._sprite_00'", 0},
    {"label without name",  "._sprite_0",            ".__0",                  "line 3: expected a label '._NAME_0' or '#endasm', found '.__0'", 0},
    {"label name digit",    "._sprite_0",            "._9sprite_0",           "line 3: expected a label '._NAME_0' or '#endasm', found '._9sprite_0'", 0},
    {"label name too long", "._sprite_0",            "._aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_0",
                                                     "line 3: expected a label '._NAME_0' or '#endasm', found '._aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa_0'", 0},
    {"label without dot",   "._sprite_0",            "_sprite_0",             "line 3: expected a label '._NAME_0' or '#endasm', found '_sprite_0'", 0},
    {"label with colon",    "._sprite_0",            "._sprite_0:",           "line 3: expected a label '._NAME_0' or '#endasm', found '._sprite_0:'", 0},
    {"gap in labels",       "._sprite_1",            "._sprite_2",            "line 13: expected a label '._NAME_1' or '#endasm', found '._sprite_2'", 1},
    {"repeated label",      "._sprite_2",            "._sprite_1",            "line 23: expected a label '._NAME_2' or '#endasm', found '._sprite_1'", 2},
    {"two bytes",           "    defb 0x11, 0x22, 0x33, 0x44 ", "    defb 0x00, 0x00",
                                                     "line 14: expected 'defb' with 4 bytes, found '    defb 0x00, 0x00'", 1},
    {"five bytes",          "0x33, 0x44",            "0x33, 0x44, 0x55",      "line 14: expected 'defb' with 4 bytes, found '    defb 0x11, 0x22, 0x33, 0x44, 0x55 '", 1},
    {"one hex digit",       "0x22",                  "0x2",                   "line 14: expected 'defb' with 4 bytes, found '    defb 0x11, 0x2, 0x33, 0x44 '", 1},
    {"three hex digits",    "0x22",                  "0x222",                 "line 14: expected 'defb' with 4 bytes, found '    defb 0x11, 0x222, 0x33, 0x44 '", 1},
    {"not a hex digit",     "0x22",                  "0xG2",                  "line 14: expected 'defb' with 4 bytes, found '    defb 0x11, 0xG2, 0x33, 0x44 '", 1},
    {"decimal byte",        "0x22",                  "34",                    "line 14: expected 'defb' with 4 bytes, found '    defb 0x11, 34, 0x33, 0x44 '", 1},
    {"upper-case X",        "0x22",                  "0X22",                  "line 14: expected 'defb' with 4 bytes, found '    defb 0x11, 0X22, 0x33, 0x44 '", 1},
    {"no commas",           "0x11, 0x22",            "0x11 0x22",             "line 14: expected 'defb' with 4 bytes, found '    defb 0x11 0x22, 0x33, 0x44 '", 1},
    {"trailing comma",      "0x44 ",                 "0x44,",                 "line 14: expected 'defb' with 4 bytes, found '    defb 0x11, 0x22, 0x33, 0x44,'", 1},
    {"upper-case defb",     "defb 0x11",             "DEFB 0x11",             "line 14: expected 'defb' with 4 bytes, found '    DEFB 0x11, 0x22, 0x33, 0x44 '", 1},
    {"db for defb",         "defb 0x11",             "db 0x11",               "line 14: expected 'defb' with 4 bytes, found '    db 0x11, 0x22, 0x33, 0x44 '", 1},
    {"no space after defb", "defb 0x11",             "defb0x11",              "line 14: expected 'defb' with 4 bytes, found '    defb0x11, 0x22, 0x33, 0x44 '", 1},
    {"a comment",           "0x44 ",                 "0x44 ; top",            "line 14: expected 'defb' with 4 bytes, found '    defb 0x11, 0x22, 0x33, 0x44 ; top'", 1},
    {"lone CR line end",    "0x44 \r\n",             "0x44 \r",               "line 14: expected 'defb' with 4 bytes, found '    defb 0x11, 0x22, 0x33, 0x44 \\r    defb 0x00, 0x00, 0x00, 0x00 '", 1},
    {"CR before spaces",    "0x44 \r\n",             "0x44\r \r\n",           "line 14: expected 'defb' with 4 bytes, found '    defb 0x11, 0x22, 0x33, 0x44\\r '", 1},
    {"NUL in a line",       "0x44 \r\n",             "(a NUL)",               "line 14: expected 'defb' with 4 bytes, found '    defb 0x11, 0x22, 0x33, 0x44\\x00'", 1},
    {"seven data lines",    "    defb 0x11, 0x22, 0x33, 0x44 \r\n", "",    "line 21: expected 'defb' with 4 bytes, found ' '", 1},
    {"nine data lines",     "    defb 0x11, 0x22, 0x33, 0x44 \r\n", "    defb 0x11, 0x22, 0x33, 0x44 \r\n    defb 0x00, 0x00, 0x00, 0x00 \r\n",
                                                     "line 22: expected a line of one space, found '    defb 0x00, 0x00, 0x00, 0x00 '", 2},
    {"label for data",      "    defb 0x11, 0x22, 0x33, 0x44 \r\n", "._sprite_1\r\n",
                                                     "line 14: expected 'defb' with 4 bytes, found '._sprite_1'", 1},
    {"no blank after data", " \r\n._sprite_2",       "._sprite_2",            "line 22: expected a line of one space, found '._sprite_2'", 2},
    {"no endasm",           "#endasm\r\n",           "",                      "line 33: expected a label '._NAME_3' or '#endasm', found the end of the listing", 3},
    {"cut after a label",   " \r\n._sprite_2",       " \r\n._sprite_2\r\n#endasm\r\n", "line 24: expected 'defb' with 4 bytes, found '#endasm'", 2},
    {"cut in a data line",  "    defb 0x00, 0x00, 0x00, 0x00 \r\n \r\n#endasm\r\n", "    defb 0x00, 0x00",
                                                     "line 31: expected 'defb' with 4 bytes, found '    defb 0x00, 0x00'", 2},
    {"cut after data",      "    defb 0x00, 0x00, 0x00, 0x00 \r\n \r\n#endasm\r\n", "    defb 0x00, 0x00, 0x00, 0x00 \r\n",
                                                     "line 32: expected a line of one space, found the end of the listing", 3},
    {"upper-case endasm",   "#endasm",               "#ENDASM",               "line 33: expected a label '._NAME_3' or '#endasm', found '#ENDASM'", 3},
    {"text after endasm",   "#endasm\r\n",           "#endasm\r\nend\r\n",    "line 34: expected nothing after '#endasm', found 'end'", 3},
    {"blank after endasm",  "#endasm\r\n",           "#endasm\r\n\r\n",       "line 34: expected nothing after '#endasm', found ''", 3},
    {"two listings",        "#endasm\r\n",           "#endasm\r\n#asm\r\n \r\n#endasm\r\n", "line 34: expected nothing after '#endasm', found '#asm'", 3},
};
// clang-format on

std::string damagedListing(const Damage& damage) {
  std::vector<Sprite> sprites(3);
  sprites[1][0] = 0x11;
  sprites[1][1] = 0x22;
  sprites[1][2] = 0x33;
  sprites[1][3] = 0x44;
  std::string text = makeListing(sprites);
  const std::string find = damage.find;
  // A NUL replacement is spelled out here: the table's text stops at it.
  const std::string replace = std::string(damage.name) == "NUL in a line" ? std::string("0x44\0\r\n", 7)
                                                                          : std::string(damage.replace);
  // An empty search text would be found at position 0 and the replacement merely inserted there,
  // so the case of a whole new listing returns early.
  if (find.empty()) return replace;
  const std::size_t at = text.find(find);
  // Catches a table entry whose search text no longer occurs in the listing; without it the
  // undamaged text would be read and the cause of the failure would be hard to see.
  EXPECT_NE(at, std::string::npos) << damage.name;
  if (at != std::string::npos) text.replace(at, find.size(), replace);
  return text;
}

TEST(ListingRead, DamagedListingsNameTheLine) {
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const std::string text = damagedListing(damage);
    const std::string message = damage.message;
    // The same whatever the pieces the listing comes in.
    for (const std::size_t piece : {0u, 1u, 2u, 3u, 33u, 34u, 35u, 275u}) {
      // Adds the piece size to the trace. A written data line is 34 bytes, so 33, 34 and 35 shift
      // the cut by a byte a line or not at all; 275 is eight data lines and the separator.
      SCOPED_TRACE(piece);
      const Outcome outcome = readListing(text, piece);
      EXPECT_FALSE(outcome.read);
      EXPECT_EQ(outcome.message, message);
      EXPECT_EQ(outcome.sprites.size(), damage.sprites);
    }
  }
}

// A listing with no sprite is a sound listing; drawing it is refused elsewhere.
TEST(ListingRead, NoSprites) {
  // The second text also has an empty second line and no line end after #endasm.
  for (const char* text : {"#asm\r\n \r\n#endasm\r\n", "#asm\n\n#endasm"}) {
    const Outcome outcome = readListing(text);
    EXPECT_TRUE(outcome.read) << outcome.message;
    EXPECT_EQ(outcome.counted, 0);
  }
}

// Random listings in random pieces against the same listing in one piece.
TEST(ListingRead, PiecesDoNotMatter) {
  // One fixed seed drives all 200 rounds, so adding or removing a random() call changes every case
  // after it.
  std::mt19937 random(77);
  for (int round = 0; round < 200; ++round) {
    // Between none and five sprites, their bytes seeded by the round number.
    const std::vector<Sprite> sprites = randomSprites(random() % 6, static_cast<std::uint32_t>(round));
    Style style;
    if (random() % 2) style.end = "\n";
    style.lowerHex = random() % 2;
    std::string text = makeListing(sprites, style);
    // Now and then one byte changed, for the failures.
    if (random() % 3 == 0) text[random() % text.size()] = "x \r\n0_"[random() % 6];
    // A changed byte may spoil the listing or leave it sound, so no fixed result is expected: the
    // read in one piece sets the standard.
    const Outcome whole = readListing(text);
    // From 1 to 64 bytes, so a piece may hold part of a data line or run over into the next.
    std::size_t piece = 1 + random() % 64;
    const Outcome pieces = readListing(text, piece);
    SCOPED_TRACE(text);
    EXPECT_EQ(pieces.read, whole.read);
    EXPECT_EQ(pieces.message, whole.message);
    // Compared after failures too: both reads must have delivered the same sprites before
    // stopping.
    EXPECT_EQ(pieces.sprites, whole.sprites);
  }
}

// A sink that takes the first sprite and refuses from the second on. The context is a call
// counter, so a call made after the refusal would show as a count above 2.
Failure refuseSecond(void* context, const std::uint8_t*) {
  int& seen = *static_cast<int*>(context);
  if (++seen < 2) return {};
  return {.code = FailureCode::ListingSpoolFailed, .osError = 28, .name = "/tmp"};
}

// The sink's failure stops the reading and is the reader's, as the sink gave it.
TEST(ListingRead, SinkFailureStops) {
  const std::string text = makeListing(randomSprites(5, 3));
  int seen = 0;
  ListingReader reader;
  startListingRead(reader, {.take = refuseSecond, .context = &seen});
  // All five sprites go over in one call, so the reader has to stop in the middle of its input.
  const Failure read = readListingBytes(reader, text.data(), text.size());
  EXPECT_EQ(read.code, FailureCode::ListingSpoolFailed);
  EXPECT_EQ(read.osError, 28);
  EXPECT_EQ(read.name, "/tmp");
  // Ending a read that has already failed must give the sink's failure again, not a new complaint
  // about the listing being cut short.
  EXPECT_EQ(endListingRead(reader).code, FailureCode::ListingSpoolFailed);
  EXPECT_EQ(reader.failure.code, FailureCode::ListingSpoolFailed);
  // Three more sprites were waiting in the text, yet the sink was not called again.
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace kivex
