/*
 * Parses palette files of four formats into 16 colours and holds the expected channel values of
 * both expansion variants. The text readers cut the bytes into lines with one shared splitter and
 * check the line count before they index a line; the binary reader checks the total size, then
 * reads at fixed offsets. A malformed layout adds a gtest failure and gives an empty vector, so
 * callers must be inside a running test.
 */
#include "palette_file_readers.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace kivex::test {
namespace {

// The channel values of each field: red and green 3 bits, blue 2; Plain
// shifts the field up, Adjusted stretches it to the full 0 to 255.
// clang-format off
constexpr std::array<int, 8> plainThree    = {0, 32, 64,  96, 128, 160, 192, 224};
constexpr std::array<int, 8> adjustedThree = {0, 36, 73, 109, 146, 182, 219, 255};
constexpr std::array<int, 4> plainTwo      = {0, 64, 128, 192};
constexpr std::array<int, 4> adjustedTwo   = {0, 85, 170, 255};
// clang-format on

// The text between each `end`; a last piece without one is marked, so that
// a reader that wants every line ended sees it.
std::vector<std::string> splitOn(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // A closing `end` leaves `at` at the size, so "a\nb\n" gives two pieces and no empty third.
  while (at < text.size()) {
    const std::size_t next = text.find(end, at);
    if (next == std::string::npos) {
      // The mark makes the last entry fail its reader's check: a hex line "ff8000" is then no
      // longer 6 characters long.
      lines.push_back(text.substr(at) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return lines;
}

bool allOf(const std::string& text, const char* allowed) {
  return text.find_first_not_of(allowed) == std::string::npos;
}

// A channel as GIMP writes it: three columns, spaces then 1 to 3 digits.
std::optional<int> paddedChannel(const std::string& field) {
  const std::size_t digits = field.find_first_not_of(' ');
  // The npos test must come before substr, which throws on such a start. A space after the first
  // digit, as in "1 2", is refused because the rest must be digits alone.
  if (field.size() != 3 || digits == std::string::npos || !allOf(field.substr(digits), "0123456789"))
    return std::nullopt;
  return std::stoi(field.substr(digits));
}

// "R G B" in plain decimal, one space apart, nothing else.
std::optional<Rgb> decimalTriplet(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (std::size_t space = line.find(' '); space != std::string::npos; space = line.find(' ', at)) {
    fields.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  fields.push_back(line.substr(at));
  if (fields.size() != 3) return std::nullopt;
  for (const std::string& field : fields) {
    // A doubled, leading or trailing space shows up as an empty field. The checks also keep stoi
    // from throwing, as it gets one to three digits.
    if (field.empty() || field.size() > 3 || !allOf(field, "0123456789")) return std::nullopt;
  }
  return Rgb{std::stoi(fields[0]), std::stoi(fields[1]), std::stoi(fields[2])};
}

}  // namespace

Rgb expectedRgb(PaletteCode code, ExpansionVariant variant) {
  const bool plain = variant == ExpansionVariant::Plain;
  const auto& three = plain ? plainThree : adjustedThree;
  const auto& two = plain ? plainTwo : adjustedTwo;
  // Code 0xB6 is 101 101 10 in bits, so indices 5, 5 and 2: Plain gives 160, 160, 128 and Adjusted
  // 182, 182, 170. The tables are not bounds-checked, so a code must fit in 8 bits.
  return {three[code >> 5], three[(code >> 2) & 7], two[code & 3]};
}

std::vector<Rgb> readGpl(const std::string& bytes, const std::string& title, const std::string& palette) {
  const auto lines = splitOn(bytes, "\n");
  // Two header lines and 16 entries make 18.
  if (lines.size() != 18 || lines[0] != "GIMP Palette" || lines[1] != "Name: " + title) {
    ADD_FAILURE() << "not a GIMP palette of 16 colours named " << title << ":\n" << bytes;
    return {};
  }
  std::vector<Rgb> colours;
  // Each channel right-aligned in three columns, one space between them, a
  // tab before the name.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const auto red = paddedChannel(line.substr(0, 3));
    const auto green = line.size() > 7 && line[3] == ' ' ? paddedChannel(line.substr(4, 3)) : std::nullopt;
    const auto blue = line.size() > 11 && line[7] == ' ' ? paddedChannel(line.substr(8, 3)) : std::nullopt;
    // Reading line[11] is in bounds here, since `blue` only has a value when the line is longer
    // than 11.
    if (!red || !green || !blue || line[11] != '\t') {
      ADD_FAILURE() << "entry line '" << line << "'";
      return {};
    }
    const std::size_t index = i - 2;
    // Entry 3 is named by digits 6 and 7 of `palette`, which must therefore hold two digits for
    // each entry.
    EXPECT_EQ(line.substr(12), "entry " + std::to_string(index) + " (" + palette.substr(2 * index, 2) + ")");
    colours.push_back({*red, *green, *blue});
  }
  return colours;
}

std::vector<Rgb> readPal(const std::string& bytes) {
  const auto lines = splitOn(bytes, "\r\n");
  if (lines.size() != 19 || lines[0] != "JASC-PAL" || lines[1] != "0100" || lines[2] != "16") {
    ADD_FAILURE() << "not a JASC palette of 16 colours with CR LF line ends:\n" << bytes;
    return {};
  }
  std::vector<Rgb> colours;
  for (std::size_t i = 3; i < lines.size(); ++i) {
    const auto colour = decimalTriplet(lines[i]);
    if (!colour) {
      ADD_FAILURE() << "entry line '" << lines[i] << "'";
      return {};
    }
    colours.push_back(*colour);
  }
  return colours;
}

std::vector<Rgb> readHex(const std::string& bytes) {
  const auto lines = splitOn(bytes, "\n");
  if (lines.size() != 16) {
    ADD_FAILURE() << lines.size() << " lines instead of 16:\n" << bytes;
    return {};
  }
  std::vector<Rgb> colours;
  for (const std::string& line : lines) {
    if (line.size() != 6 || !allOf(line, "0123456789abcdef")) {
      ADD_FAILURE() << "line '" << line << "' is not rrggbb in lower case";
      return {};
    }
    const int value = std::stoi(line, nullptr, 16);
    // "ff8000" gives 255, 128, 0.
    colours.push_back({value >> 16, (value >> 8) & 0xFF, value & 0xFF});
  }
  return colours;
}

std::vector<Rgb> readAct(const std::string& bytes) {
  // 256 entries of 3 bytes make 768, and two 16-bit fields follow.
  if (bytes.size() != 772) {
    ADD_FAILURE() << "an Adobe colour table of " << bytes.size() << " bytes";
    return {};
  }
  // Through unsigned char, because a signed char would turn 0xFF into -1.
  const auto byte = [&](std::size_t at) { return static_cast<int>(static_cast<unsigned char>(bytes[at])); };
  // Big-endian both: the count, then the transparent index, none.
  EXPECT_EQ(byte(768) << 8 | byte(769), 16) << "the count";
  EXPECT_EQ(byte(770) << 8 | byte(771), 0xFFFF) << "the transparent index";
  for (std::size_t at = 48; at < 768; ++at) EXPECT_EQ(byte(at), 0) << "byte " << at << " past the 16 entries";
  std::vector<Rgb> colours;
  for (std::size_t i = 0; i < 16; ++i) colours.push_back({byte(3 * i), byte(3 * i + 1), byte(3 * i + 2)});
  return colours;
}

}  // namespace kivex::test
