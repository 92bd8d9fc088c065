/*
 * Reads and writes sixteen-colour palettes in several file formats, and fits arbitrary colours to
 * the one-byte palette codes. The format follows from the end of the file name; its parser then
 * gives either sixteen colours or a text in `mistake`, in which case the colours may be filled
 * only in part. Snapping turns colours into codes of one variant and words a warning for each that
 * has no exact code. Writing goes the other way, from codes through their expanded colours to
 * bytes. PNG is recognised by name but neither parsed nor written here. The only lasting state is
 * a pair of level tables, built on first use.
 */
#include "palette_file.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bytes.h"
#include "quote_path.h"

namespace kivex {
namespace {

constexpr std::size_t entryCount = 16;
// The Adobe table: 256 triplets, then the count and the transparent index.
constexpr std::size_t actTableBytes = 256 * 3;
constexpr std::size_t actFileBytes = actTableBytes + 4;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded to lower case, so `end` must be given in lower case already.
bool endsWithIgnoringCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  const std::string_view tail = text.substr(text.size() - end.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    if (lowerAscii(tail[i]) != end[i]) return false;
  }
  return true;
}

// The narrowing cast keeps the low eight bits, so alpha and the higher channels fall away without
// a mask.
std::uint8_t red(Colour colour) { return static_cast<std::uint8_t>(colour >> 16); }
std::uint8_t green(Colour colour) { return static_cast<std::uint8_t>(colour >> 8); }
std::uint8_t blue(Colour colour) { return static_cast<std::uint8_t>(colour); }

// Each argument must lie from 0 to 255: a larger or negative one would spill into the neighbouring
// channels.
Colour opaque(int r, int g, int b) {
  return 0xFF000000u | static_cast<Colour>(r) << 16 | static_cast<Colour>(g) << 8 | static_cast<Colour>(b);
}

// "#RRGGBB", upper case as the listing's digits are.
std::string colourText(Colour colour) {
  std::string text = "#";
  for (const std::uint8_t channel : {red(colour), green(colour), blue(colour)}) {
    text += upperHexDigits[channel >> 4];
    text += upperHexDigits[channel & 15];
  }
  return text;
}

std::string codeText(PaletteCode code) {
  const auto digits = formatPaletteCode(code);
  return std::string(digits.data(), digits.size());
}

// A decimal channel value padded with spaces to three columns.
void appendPadded(std::string& text, std::uint8_t value) {
  const std::string digits = std::to_string(value);
  // An eight-bit value has at most three digits, so the subtraction cannot wrap.
  text.append(3 - digits.size(), ' ');
  text += digits;
}

// The lines of a text file, each without its LF or CR LF; a last line
// without a line end counts, an empty piece after the last line end does not.
std::vector<std::string_view> splitLines(std::string_view bytes) {
  // The pieces are views into `bytes` and hold only as long as that buffer does. Empty lines in
  // the middle are kept, so that an index plus one is the line's number: "a\r\n\nb" gives "a", ""
  // and "b".
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

// LF is absent because the lines are already split at it; a stray CR counts as a blank.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A line as a message shows it: quoted, escaped, and cut after 40 bytes.
std::string shownLine(std::string_view line) {
  // The cut comes before the quoting, so the limit counts bytes of the line and not the longer
  // escaped text.
  constexpr std::size_t longest = 40;
  if (line.size() <= longest) return "'" + quotePath(line) + "'";
  return "'" + quotePath(line.substr(0, longest)) + "...'";
}

std::string lineMistake(std::size_t number, const std::string& what) {
  // Numbers count from 1, so callers holding an index add one to it.
  return "line " + std::to_string(number) + ": " + what;
}

// Reads a decimal number of up to three digits from 0 to 255 at the start of
// `text`, after any blanks, and removes it; nothing when there is none.
std::optional<int> takeChannel(std::string_view& text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  std::size_t digits = 0;
  int value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + (text[digits] - '0');
    // Checked after every digit, so the value never passes 2559 and a long run of digits cannot
    // overflow the int. The bound is on the value: 007 is read as 7, while 256 is refused.
    if (value > 255) return std::nullopt;
    ++digits;
  }
  // A sign, a comma or the end of the text stops here, so channels can be parted by blanks only.
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

// Three channels, then (when `nameFollows`) a blank and anything, else only blanks.
std::optional<Colour> parseDecimalColour(std::string_view text, bool nameFollows) {
  std::array<int, 3> channels{};
  for (int& channel : channels) {
    const auto value = takeChannel(text);
    if (!value) return std::nullopt;
    channel = *value;
  }
  // With a name allowed, "12 34 56" and "12 34 56 sky" both pass, but "12 34 56sky" does not, as
  // the last number must end at a blank or at the end of the line. Without one, anything but
  // blanks after the third number is refused.
  if (nameFollows ? !text.empty() && !isBlank(text.front()) : !trimmed(text).empty()) return std::nullopt;
  return opaque(channels[0], channels[1], channels[2]);
}

// `lines` is the count of lines, which is also the number of the last one.
std::string tooFew(std::size_t found, std::size_t lines) {
  return "it holds " + std::to_string(found) + (found == 1 ? " colour" : " colours") +
         " and a palette needs 16 (the file ends at line " + std::to_string(lines) + ")";
}

PaletteFileColours parseGpl(std::string_view bytes) {
  PaletteFileColours result;
  const auto lines = splitLines(bytes);
  constexpr std::string_view header = "GIMP Palette";
  // The parser does not rely on its caller to have refused empty input: with no lines, the header
  // test fails on an empty view.
  std::string_view first = lines.empty() ? std::string_view() : lines[0];
  // A UTF-8 byte order mark, which some editors put before any text.
  if (first.substr(0, 3) == "\xEF\xBB\xBF") first.remove_prefix(3);
  if (trimmed(first) != header) {
    result.mistake = lineMistake(1, shownLine(first) + " is not the header 'GIMP Palette'");
    return result;
  }
  std::size_t found = 0;
  // Reading stops at the sixteenth colour, so a longer palette gives its first sixteen and the
  // lines after them are not checked.
  for (std::size_t i = 1; i < lines.size() && found < entryCount; ++i) {
    const std::string_view line = trimmed(lines[i]);
    // The optional Name and Columns lines, comments and blank lines.
    if (line.empty() || line.front() == '#' || line.substr(0, 5) == "Name:" ||
        line.substr(0, 8) == "Columns:")
      continue;
    const auto colour = parseDecimalColour(line, true);
    if (!colour) {
      // The message shows the line as it stands in the file, before trimming.
      result.mistake = lineMistake(
          i + 1, shownLine(lines[i]) + " is not a colour: three numbers from 0 to 255, then a name");
      return result;
    }
    result.colours[found++] = *colour;
  }
  // Reached with fewer than sixteen only when the lines ran out; a malformed line has already
  // returned.
  if (found < entryCount) result.mistake = tooFew(found, lines.size());
  return result;
}

PaletteFileColours parsePal(std::string_view bytes) {
  PaletteFileColours result;
  const auto lines = splitLines(bytes);
  // A line past the end reads as empty, so a file cut short fails the test for the first line it
  // lacks, without an index out of range.
  const auto line = [&](std::size_t i) { return i < lines.size() ? trimmed(lines[i]) : std::string_view(); };
  if (line(0) != "JASC-PAL") {
    result.mistake = lineMistake(1, shownLine(line(0)) + " is not the header 'JASC-PAL'");
    return result;
  }
  if (line(1) != "0100") {
    result.mistake = lineMistake(2, shownLine(line(1)) + " is not the version '0100'");
    return result;
  }
  std::string_view countText = line(2);
  std::size_t count = 0;
  // The length is tested along with the digits: at most three of them keep the count below 1000.
  bool countOk = !countText.empty() && countText.size() <= 3;
  for (char c : countText) {
    countOk = countOk && c >= '0' && c <= '9';
    // Once `countOk` is false this sum means nothing and may wrap, which is defined for an
    // unsigned type; the test below refuses the file whatever the sum has become.
    count = count * 10 + static_cast<std::size_t>(c - '0');
  }
  if (!countOk || count > 256) {
    result.mistake = lineMistake(3, shownLine(countText) + " is not a colour count from 16 to 256");
    return result;
  }
  // A well-formed count that is too small gets its own message, since the number was read
  // correctly but cannot fill a palette.
  if (count < entryCount) {
    result.mistake = lineMistake(3, "the file holds " + std::to_string(count) +
                                        (count == 1 ? " colour" : " colours") + " and a palette needs 16");
    return result;
  }
  // Only the first sixteen colours are read, however many the count promises, so the rest are
  // neither needed nor checked.
  for (std::size_t i = 0; i < entryCount; ++i) {
    const std::size_t at = 3 + i;
    if (at >= lines.size()) {
      result.mistake = lineMistake(lines.size(), "the file ends after " + std::to_string(i) + " of its " +
                                                     std::to_string(count) + " colours");
      return result;
    }
    // Blank lines are not skipped here as they are in the GIMP format: one among the sixteen is
    // refused as a colour.
    const auto colour = parseDecimalColour(lines[at], false);
    if (!colour) {
      result.mistake =
          lineMistake(at + 1, shownLine(lines[at]) + " is not a colour: three numbers from 0 to 255");
      return result;
    }
    result.colours[i] = *colour;
  }
  return result;
}

PaletteFileColours parseHex(std::string_view bytes) {
  PaletteFileColours result;
  const auto lines = splitLines(bytes);
  std::size_t found = 0;
  for (std::size_t i = 0; i < lines.size() && found < entryCount; ++i) {
    std::string_view line = trimmed(lines[i]);
    if (line.empty()) continue;
    // A single leading '#' is dropped, so "#1A2B3C" and "1A2B3C" are the same colour; here it does
    // not start a comment.
    if (line.front() == '#') line.remove_prefix(1);
    // The length must be exactly six before any digit is used, which keeps the indexes 0 to 5
    // below inside the line.
    bool digits = line.size() == 6;
    for (char c : line) digits = digits && hexDigitValue(c) >= 0;
    if (!digits) {
      result.mistake = lineMistake(i + 1, shownLine(lines[i]) + " is not a colour: six hex digits, rrggbb");
      return result;
    }
    // `at` is the index of a channel's high digit: "1A2B3C" gives 26, 43 and 60.
    const auto channel = [&](std::size_t at) {
      return hexDigitValue(line[at]) * 16 + hexDigitValue(line[at + 1]);
    };
    result.colours[found++] = opaque(channel(0), channel(2), channel(4));
  }
  if (found < entryCount) result.mistake = tooFew(found, lines.size());
  return result;
}

PaletteFileColours parseAct(std::string_view bytes) {
  PaletteFileColours result;
  // The two sizes are the bare table and the table with its four trailing bytes. There is no
  // header to test, so the size alone decides.
  if (bytes.size() != actTableBytes && bytes.size() != actFileBytes) {
    result.mistake =
        "an Adobe colour table has 768 or 772 bytes, and this file has " + std::to_string(bytes.size());
    return result;
  }
  // Read as unsigned bytes: where char is signed, a channel of 128 or more would turn negative
  // when widened and overwrite the other channels in the colour.
  const auto* table = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (bytes.size() == actFileBytes) {
    // The count is big-endian at offsets 768 and 769, which the messages number from 1. The
    // transparent index after it is not read, and a 768-byte file has no count to check.
    const std::size_t count = loadBe16(table + actTableBytes);
    if (count > 256) {
      result.mistake = "bytes 769 and 770: a count of " + std::to_string(count) +
                       " colours, more than the 256 the table holds";
      return result;
    }
    if (count < entryCount) {
      result.mistake = "bytes 769 and 770: the table holds " + std::to_string(count) +
                       (count == 1 ? " colour" : " colours") + " and a palette needs 16";
      return result;
    }
  }
  for (std::size_t i = 0; i < entryCount; ++i) {
    result.colours[i] = opaque(table[3 * i], table[3 * i + 1], table[3 * i + 2]);
  }
  return result;
}

ExpansionVariant otherVariant(ExpansionVariant variant) {
  return variant == ExpansionVariant::Plain ? ExpansionVariant::Adjusted : ExpansionVariant::Plain;
}

// The view is of a string literal, so it stays valid for the whole run.
std::string_view variantName(ExpansionVariant variant) {
  return variant == ExpansionVariant::Plain ? "Plain" : "Adjusted";
}

// The red and green fields' channel values and the blue field's, as the
// expansion gives them.
struct Levels {
  std::array<int, 8> threeBit{};
  std::array<int, 4> twoBit{};
};

Levels makeLevels(ExpansionVariant variant) {
  Levels result;
  for (std::size_t i = 0; i < 8; ++i) {
    // Red and green expand through the same table, so the red channel of a code with only its red
    // field set gives the levels for both.
    result.threeBit[i] = static_cast<int>(red(expandPaletteCode(static_cast<PaletteCode>(i << 5), variant)));
  }
  for (std::size_t i = 0; i < 4; ++i) {
    result.twoBit[i] = static_cast<int>(blue(expandPaletteCode(static_cast<PaletteCode>(i), variant)));
  }
  return result;
}

const Levels& levels(ExpansionVariant variant) {
  // Both tables are built on the first call, whichever variant it asks for; initialising a local
  // static is thread-safe, and the returned reference stays valid afterwards.
  static const Levels plain = makeLevels(ExpansionVariant::Plain);
  static const Levels adjusted = makeLevels(ExpansionVariant::Adjusted);
  return variant == ExpansionVariant::Plain ? plain : adjusted;
}

}  // namespace

PaletteFileFormat paletteFileFormat(std::string_view name) {
  constexpr std::array<std::pair<std::string_view, PaletteFileFormat>, 5> extensions = {{
      {".gpl", PaletteFileFormat::Gpl},
      {".pal", PaletteFileFormat::Pal},
      {".hex", PaletteFileFormat::Hex},
      {".act", PaletteFileFormat::Act},
      {".png", PaletteFileFormat::Png},
  }};
  // Only the end of the name counts: "SKY.ACT" is Act, and "sky.gpl.txt" is None.
  for (const auto& [extension, format] : extensions) {
    if (endsWithIgnoringCase(name, extension)) return format;
  }
  return PaletteFileFormat::None;
}

std::string paletteTitle(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const std::size_t dot = path.rfind('.');
  // Only the last extension goes, and a dot in first place is kept: "art/sky.v2.gpl" gives
  // "sky.v2", and ".gpl" stays as it is.
  if (dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
  std::string title(path);
  for (char& c : title) {
    // A line feed in the title would end the Name line early and leave its remainder to be read as
    // a colour. Without the unsigned cast, bytes from 0x80 up could be negative and so be blanked,
    // which would spoil UTF-8 names.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return title;
}

// Codes are expanded with `variant` before writing, so the same codes give different files for
// Plain and Adjusted. `title` is used by the GIMP format alone, and a format without a writer
// gives nothing.
std::optional<std::string> formatPaletteFile(PaletteFileFormat format, const PaletteCodes& codes,
                                             ExpansionVariant variant, std::string_view title) {
  std::string text;
  switch (format) {
    case PaletteFileFormat::Gpl:
      // GIMP's own palettes pad each channel to three columns, right-aligned,
      // with one space between them and a tab before the name; the editors
      // that read the format split on blanks, so the padding only keeps the
      // columns lined up for a person reading the file.
      text = "GIMP Palette\nName: " + std::string(title) + "\n";
      for (std::size_t i = 0; i < codes.size(); ++i) {
        const Colour colour = expandPaletteCode(codes[i], variant);
        appendPadded(text, red(colour));
        text += ' ';
        appendPadded(text, green(colour));
        text += ' ';
        appendPadded(text, blue(colour));
        // The tab also ends the blue number, so the GIMP parser above accepts the line and ignores
        // the name.
        text += "\tentry " + std::to_string(i) + " (" + codeText(codes[i]) + ")\n";
      }
      return text;
    case PaletteFileFormat::Pal:
      // The written count is fixed at 16, which must agree with the size of `PaletteCodes`.
      text = "JASC-PAL\r\n0100\r\n16\r\n";
      for (const PaletteCode code : codes) {
        const Colour colour = expandPaletteCode(code, variant);
        text += std::to_string(red(colour)) + " " + std::to_string(green(colour)) + " " +
                std::to_string(blue(colour)) + "\r\n";
      }
      return text;
    case PaletteFileFormat::Hex:
      for (const PaletteCode code : codes) {
        const Colour colour = expandPaletteCode(code, variant);
        for (const std::uint8_t channel : {red(colour), green(colour), blue(colour)}) {
          text += lowerHexDigits[channel >> 4];
          text += lowerHexDigits[channel & 15];
        }
        text += '\n';
      }
      return text;
    case PaletteFileFormat::Act: {
      // Filling with zeros first makes the unused entries 16 to 255 black and sets the high byte
      // of the big-endian count, which is not written again below.
      text.assign(actFileBytes, '\0');
      for (std::size_t i = 0; i < codes.size(); ++i) {
        const Colour colour = expandPaletteCode(codes[i], variant);
        text[3 * i] = static_cast<char>(red(colour));
        text[3 * i + 1] = static_cast<char>(green(colour));
        text[3 * i + 2] = static_cast<char>(blue(colour));
      }
      // The count, then 0xFFFF: no entry is transparent.
      text[actTableBytes + 1] = static_cast<char>(entryCount);
      text[actTableBytes + 2] = '\xFF';
      text[actTableBytes + 3] = '\xFF';
      return text;
    }
    case PaletteFileFormat::None:
    case PaletteFileFormat::Png:
      break;
  }
  return std::nullopt;
}

PaletteFileColours parsePaletteFile(PaletteFileFormat format, std::string_view bytes) {
  // Tested before the format is looked at, so an empty file gets the same message whichever format
  // its name gives.
  if (bytes.empty()) return {.colours = {}, .mistake = "the file is empty"};
  switch (format) {
    case PaletteFileFormat::Gpl:
      return parseGpl(bytes);
    case PaletteFileFormat::Pal:
      return parsePal(bytes);
    case PaletteFileFormat::Hex:
      return parseHex(bytes);
    case PaletteFileFormat::Act:
      return parseAct(bytes);
    case PaletteFileFormat::None:
    case PaletteFileFormat::Png:
      break;
  }
  return {.colours = {}, .mistake = "not a format read as text or as a colour table"};
}

std::optional<PaletteCode> exactPaletteCode(Colour colour, ExpansionVariant variant) {
  // Each field's levels are distinct, so a channel names its field at most once.
  const Levels& table = levels(variant);
  // A field stays -1 when its channel equals none of the levels, and one such field is enough to
  // refuse the colour. Alpha is not compared.
  int r = -1;
  int g = -1;
  int b = -1;
  for (std::size_t i = 0; i < 8; ++i) {
    if (table.threeBit[i] == red(colour)) r = static_cast<int>(i);
    if (table.threeBit[i] == green(colour)) g = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (table.twoBit[i] == blue(colour)) b = static_cast<int>(i);
  }
  if (r < 0 || g < 0 || b < 0) return std::nullopt;
  // In Adjusted, 255, 36 and 85 match the fields 7, 1 and 1, giving 0xE5.
  return static_cast<PaletteCode>(r << 5 | g << 2 | b);
}

PaletteCode nearestPaletteCode(Colour colour, ExpansionVariant variant) {
  // A code's distance sum is the sum of its three fields' channel
  // differences, each independent of the others, so the least sum is the sum
  // of each channel's least. The codes whose rounded distance equals the
  // least rounded distance d are those whose sum is at most 3d + 1 (a third
  // is never a half). The highest of them takes the highest red field that
  // some green and blue can still complete within that, then the highest
  // green likewise, then the highest blue.
  const Levels& table = levels(variant);
  // Plain arrays and no calls: the tests snap all 16.7 million colours,
  // unoptimised builds included.
  int toRed[8];
  int toGreen[8];
  int toBlue[4];
  // 255 is the largest difference two channels can have, so starting there never hides a smaller
  // one.
  int leastRed = 255;
  int leastGreen = 255;
  int leastBlue = 255;
  const int givenRed = red(colour);
  const int givenGreen = green(colour);
  const int givenBlue = blue(colour);
  for (std::size_t i = 0; i < 8; ++i) {
    const int level = table.threeBit[i];
    toRed[i] = level > givenRed ? level - givenRed : givenRed - level;
    toGreen[i] = level > givenGreen ? level - givenGreen : givenGreen - level;
    leastRed = toRed[i] < leastRed ? toRed[i] : leastRed;
    leastGreen = toGreen[i] < leastGreen ? toGreen[i] : leastGreen;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    const int level = table.twoBit[i];
    toBlue[i] = level > givenBlue ? level - givenBlue : givenBlue - level;
    leastBlue = toBlue[i] < leastBlue ? toBlue[i] : leastBlue;
  }
  // In Plain, the colour 47, 0, 2 has the least differences 15, 0 and 2. Their sum of 17 rounds to
  // distance 6, so the limit is 19. Red level 64, at 17, also totals 19 and is taken over the
  // nearer 32 because its field is higher; the code is 0x40.
  const int limit = (leastRed + leastGreen + leastBlue + 1) / 3 * 3 + 1;
  // The limit is never below the sum of the three least differences, so each search stops at the
  // latest at the field with the least one, and the unsigned index cannot run below zero.
  std::size_t r = 7;
  while (toRed[r] + leastGreen + leastBlue > limit) --r;
  // The red step left room for the least green and the least blue, so some green field always fits
  // here.
  std::size_t g = 7;
  while (toRed[r] + toGreen[g] + leastBlue > limit) --g;
  std::size_t b = 3;
  while (toRed[r] + toGreen[g] + toBlue[b] > limit) --b;
  return static_cast<PaletteCode>(r << 5 | g << 2 | b);
}

SnappedPalette snapPalette(const Palette& colours, ExpansionVariant variant, std::string_view shownName) {
  SnappedPalette result;
  const ExpansionVariant other = otherVariant(variant);
  const std::string name = quotePath(shownName);
  bool allOther = true;
  // An entry without a code of the other variant leaves a zero here; the codes are printed only
  // when all sixteen have one, so such a zero is never shown as a code.
  PaletteCodes otherCodes{};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const Colour colour = colours[i];
    const auto theOther = exactPaletteCode(colour, other);
    // Settled before the exact match below can skip the rest of the loop, so entries exact in both
    // variants count too, such as black, which is 0x00 in either.
    allOther = allOther && theOther.has_value();
    if (theOther) otherCodes[i] = *theOther;
    if (const auto exact = exactPaletteCode(colour, variant)) {
      result.codes[i] = *exact;
      continue;
    }
    const PaletteCode code = nearestPaletteCode(colour, variant);
    // The warning needs the colour the code really stands for. In Plain, entry colour #FF2455
    // becomes code E5, which expands to #E02040: the differences 31, 4 and 21 add up to 56, a
    // distance of 19.
    const Colour used = expandPaletteCode(code, variant);
    result.codes[i] = code;
    std::string line = "warning: " + name + " entry " + std::to_string(i) + " is " + colourText(colour) +
                       ", not a code of this build";
    if (theOther)
      line +=
          " (it is " + codeText(*theOther) + " of the other build, " + std::string(variantName(other)) + ")";
    line += "; using " + codeText(code) + " (" + colourText(used) + ", distance " +
            std::to_string(colourDistance(colour, used)) + ")";
    result.warnings.push_back(line);
  }
  // The summary needs at least one warning, as a palette that is exact in both variants, such as
  // one all black, has nothing to explain.
  if (allOther && !result.warnings.empty()) {
    result.warnings.push_back("warning: every colour of " + name + " is a code of the other build (" +
                              std::string(variantName(other)) + "), which reads it as " +
                              formatPaletteString(otherCodes) + "; this build uses " +
                              formatPaletteString(result.codes));
  }
  return result;
}

}  // namespace kivex
