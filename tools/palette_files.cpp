#include "palette_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bytes.h"
#include "command_line.h"
#include "console.h"
#include "palette_file.h"
#include "png_read.h"

namespace kivex {
namespace {

constexpr int unreadableStatus = 1;
constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Far above any palette file; a larger file is refused before it fills memory.
constexpr std::size_t largestPaletteFile = std::size_t{16} << 20;
constexpr std::int32_t stripWidth = 128;
constexpr std::int32_t stripHeight = 8;
constexpr std::uint8_t indexedColourType = 3;

bool isPaletteString(std::string_view argument) {
  const std::string_view text = withoutLineEnd(argument);
  return text.size() == paletteStringLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return hexDigitValue(c) >= 0; });
}

bool startsAsPng(const std::string& path) {
  struct stat facts {};
  if (stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
  const OwnedFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  std::array<std::uint8_t, pngSignature.size()> start{};
  return std::fread(start.data(), 1, start.size(), file.get()) == start.size() && start == pngSignature;
}

// The whole file, or the errno of the step that failed (EFBIG past the limit).
int readWholeFile(const std::string& path, std::string& bytes) {
  const OwnedFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return errno;
  std::array<char, 65536> block{};
  errno = 0;
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    bytes.append(block.data(), got);
    if (bytes.size() > largestPaletteFile) return EFBIG;
    if (got < block.size()) return std::ferror(file.get()) ? (errno != 0 ? errno : EIO) : 0;
  }
}

// What the rows of a PNG read as a palette leave behind.
struct PngPalette {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::array<Colour, 256> indexColours{};
  // The strip's pixels, kept only for an image of its size.
  std::vector<Colour> strip;
};

bool startPng(void* context, std::int32_t width, std::int32_t height, Failure&) {
  auto& png = *static_cast<PngPalette*>(context);
  png.width = width;
  png.height = height;
  if (width == stripWidth && height == stripHeight)
    png.strip.resize(static_cast<std::size_t>(stripWidth) * stripHeight);
  return true;
}

void takePngColours(void* context, const std::uint8_t (*pixels)[4]) {
  auto& png = *static_cast<PngPalette*>(context);
  for (std::size_t i = 0; i < png.indexColours.size(); ++i) png.indexColours[i] = loadLe32(pixels[i]);
}

void takePngRow(void* context, std::int32_t y, const std::uint8_t* pixels) {
  auto& png = *static_cast<PngPalette*>(context);
  if (png.strip.empty()) return;
  for (std::size_t x = 0; x < static_cast<std::size_t>(stripWidth); ++x)
    png.strip[static_cast<std::size_t>(y) * stripWidth + x] = loadLe32(pixels + 4 * x);
}

void takePngIndexRow(void* context, std::int32_t y, const std::uint8_t* indices) {
  auto& png = *static_cast<PngPalette*>(context);
  if (png.strip.empty()) return;
  for (std::size_t x = 0; x < static_cast<std::size_t>(stripWidth); ++x)
    png.strip[static_cast<std::size_t>(y) * stripWidth + x] = png.indexColours[indices[x]];
}

// The colour type and the PLTE entry count of a file the reader has already
// accepted, so the chunk layout is known to be sound.
void pngPaletteFacts(std::string_view bytes, std::uint8_t& colourType, std::size_t& paletteEntries) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The signature, then IHDR's length and type, then width, height and depth.
  colourType = data[pngSignature.size() + 8 + 9];
  paletteEntries = 0;
  for (std::size_t at = pngSignature.size(); at + 8 <= bytes.size();) {
    const std::uint32_t length = loadBe32(data + at);
    const std::uint32_t type = loadBe32(data + at + 4);
    if (type == chunkTypeCode("PLTE")) {
      paletteEntries = length / 3;
      return;
    }
    if (type == chunkTypeCode("IDAT")) return;
    at += std::size_t{12} + length;
  }
}

std::string swatchMistake(std::size_t swatch) {
  return "swatch " + std::to_string(swatch) + " of the 128x8 strip (columns " + std::to_string(8 * swatch) +
         " to " + std::to_string(8 * swatch + 7) + ") is not of one colour";
}

// The 16 colours of a PNG: a strip's swatches when every swatch is of one
// colour (an indexed strip's palette may be in any order), else an indexed
// image's first 16 palette entries.
PaletteFileColours pngColours(std::string_view bytes, Failure& failure) {
  PaletteFileColours result;
  PngPalette png;
  const PngRowSink sink{.context = &png,
                        .start = startPng,
                        .row = takePngRow,
                        .colours = takePngColours,
                        .indexRow = takePngIndexRow};
  failure = decodePngRows(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), sink);
  if (failure) return result;
  std::uint8_t colourType = 0;
  std::size_t paletteEntries = 0;
  pngPaletteFacts(bytes, colourType, paletteEntries);
  std::size_t mixedSwatch = 16;
  if (!png.strip.empty()) {
    for (std::size_t swatch = 0; swatch < 16 && mixedSwatch == 16; ++swatch) {
      const Colour first = png.strip[8 * swatch] & 0xFFFFFFu;
      for (std::size_t y = 0; y < 8; ++y) {
        for (std::size_t x = 8 * swatch; x < 8 * swatch + 8; ++x) {
          if ((png.strip[y * 128 + x] & 0xFFFFFFu) != first) mixedSwatch = swatch;
        }
      }
      result.colours[swatch] = 0xFF000000u | first;
    }
    if (mixedSwatch == 16) return result;
  }
  if (colourType == indexedColourType) {
    if (paletteEntries < 16) {
      result.mistake = "its PLTE chunk holds " + std::to_string(paletteEntries) +
                       (paletteEntries == 1 ? " colour" : " colours") + " and a palette needs 16";
      return result;
    }
    for (std::size_t i = 0; i < 16; ++i) result.colours[i] = 0xFF000000u | (png.indexColours[i] & 0xFFFFFFu);
    return result;
  }
  if (!png.strip.empty()) {
    result.mistake = swatchMistake(mixedSwatch);
  } else {
    result.mistake = "a " + std::to_string(png.width) + "x" + std::to_string(png.height) +
                     " image that is not indexed; a palette is read from an indexed PNG's PLTE chunk or "
                     "from a 128x8 swatch strip";
  }
  return result;
}

}  // namespace

bool isPaletteFileArgument(std::string_view argument) {
  if (withoutLineEnd(argument).size() == paletteStringLength) return false;
  return paletteFileFormat(argument) != PaletteFileFormat::None || startsAsPng(std::string(argument));
}

std::optional<int> readPaletteFile(std::string_view program, ExpansionVariant variant,
                                   const std::string& path, PaletteCodes& codes) {
  const std::string step = "cannot read palette '" + quotePath(path) + "': ";
  std::string bytes;
  if (const int error = readWholeFile(path, bytes)) {
    if (error == EFBIG) {
      printError(program, step + "the file is larger than 16 MiB, far more than a palette file holds");
      return usageStatus;
    }
    printError(program, step + describeFailure({.code = FailureCode::System, .osError = error}));
    return unreadableStatus;
  }
  PaletteFileFormat format = paletteFileFormat(path);
  const bool png = bytes.size() >= pngSignature.size() &&
                   std::equal(pngSignature.begin(), pngSignature.end(), bytes.begin(),
                              [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  if (format == PaletteFileFormat::None || png) format = PaletteFileFormat::Png;
  PaletteFileColours read;
  if (format == PaletteFileFormat::Png) {
    Failure failure;
    read = pngColours(bytes, failure);
    if (failure) {
      printError(program, step + describeFailure(failure));
      const bool unreadable = failure.code == FailureCode::System ||
                              failure.code == FailureCode::OutOfMemory ||
                              failure.code == FailureCode::FileShrank;
      return unreadable ? unreadableStatus : usageStatus;
    }
  } else {
    read = parsePaletteFile(format, bytes);
  }
  if (!read.mistake.empty()) {
    printError(program, step + read.mistake);
    return usageStatus;
  }
  const SnappedPalette snapped = snapPalette(read.colours, variant, path);
  for (const std::string& warning : snapped.warnings) printError(program, warning);
  codes = snapped.codes;
  return std::nullopt;
}

std::optional<int> readPaletteArgument(const ProgramInfo& info, std::vector<std::string_view>& arguments,
                                       std::string& digits) {
  if (info.arguments.empty() || arguments.size() < info.arguments.size()) return std::nullopt;
  const std::size_t paletteAt = info.arguments.size() - 1;
  // A palette string given in a file name's place is the mistake the usage
  // check names, and the name in the palette's place is then no palette.
  for (std::size_t i = 0; i < paletteAt; ++i) {
    if (isPaletteString(arguments[i])) return std::nullopt;
  }
  std::string_view& palette = arguments[paletteAt];
  if (!isPaletteFileArgument(palette)) return std::nullopt;
  PaletteCodes codes{};
  if (const auto status = readPaletteFile(info.program, info.variant, std::string(palette), codes))
    return status;
  digits = formatPaletteString(codes);
  palette = digits;
  return std::nullopt;
}

}  // namespace kivex
