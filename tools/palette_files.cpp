/*
 * Turns a palette file, or a palette file named on the command line, into the codes and digits the
 * programs work with. The file is read whole, taken as a PNG or as one of the other palette
 * formats, and its 16 colours are snapped to codes. What is wrong with the contents travels as a
 * sentence beside the colours, while a decoder's failure travels apart from it, because the two
 * can end in different exit statuses. The public readers return a status only after printing the
 * error; an empty result tells the caller to go on.
 */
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
#include "image.h"
#include "palette_file.h"
#include "png_read.h"

namespace kivex {
namespace {

// For a file the system could not deliver; a file that was read but holds no usable palette ends
// in usageStatus instead.
constexpr int unreadableStatus = 1;
constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Far above any palette file; a larger file is refused before it fills memory.
constexpr std::size_t largestPaletteFile = std::size_t{16} << 20;
// Sixteen swatches of 8 x 8 pixels side by side, one for each palette entry.
constexpr std::int32_t stripWidth = 128;
constexpr std::int32_t stripHeight = 8;
constexpr std::uint8_t indexedColourType = 3;

bool isPaletteString(std::string_view argument) {
  const std::string_view text = withoutLineEnd(argument);
  return text.size() == paletteStringLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return hexDigitValue(c) >= 0; });
}

// Any trouble here just means "not a PNG"; a file shorter than the signature fails on the count
// read.
bool startsAsPng(const std::string& path) {
  struct stat facts {};
  // Checked before opening, since opening a named pipe for reading can block until someone writes
  // to it.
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
  // Cleared so that a read error that sets no errno is reported as EIO and not as some earlier
  // error.
  errno = 0;
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    bytes.append(block.data(), got);
    // Tested after each block, so memory never holds more than one block past the limit. A file of
    // exactly 16 MiB still passes.
    if (bytes.size() > largestPaletteFile) return EFBIG;
    // A short block means the end or an error, and only ferror tells them apart. A file of exactly
    // 65536 bytes takes a second read, which gets nothing.
    if (got < block.size()) return std::ferror(file.get()) ? (errno != 0 ? errno : EIO) : 0;
  }
}

// The colour type and the PLTE entries of a file the reader has already
// accepted, so the chunk layout is known to be sound.
struct PngFacts {
  std::uint8_t colourType = 0;
  std::vector<Colour> palette;
};

// Must run only after decodePng has accepted the same bytes: the colour type is read at byte 25
// without a check of the size, and a PLTE chunk's length is trusted to lie within the file.
PngFacts pngFacts(std::string_view bytes) {
  PngFacts facts;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The signature, then IHDR's length and type, then width, height and depth.
  facts.colourType = data[pngSignature.size() + 8 + 9];
  for (std::size_t at = pngSignature.size(); at + 8 <= bytes.size();) {
    const std::uint32_t length = loadBe32(data + at);
    const std::uint32_t type = loadBe32(data + at + 4);
    // A PLTE chunk has to come before the image data, so there is nothing left to find.
    if (type == chunkTypeCode("IDAT")) break;
    if (type == chunkTypeCode("PLTE")) {
      for (std::size_t i = 0; i + 3 <= length; i += 3) {
        const std::uint8_t* entry = data + at + 8 + i;
        facts.palette.push_back(0xFF000000u | Colour{entry[0]} << 16 | Colour{entry[1]} << 8 | entry[2]);
      }
      break;
    }
    // Length, type and checksum take 12 bytes around the data: from IHDR at 8, with its 13 bytes
    // of data, the next chunk is at 33.
    at += std::size_t{12} + length;
  }
  return facts;
}

// The swatch that is not of one colour (alpha aside), or 16 when each is.
std::size_t mixedSwatch(const ImageInfo& strip) {
  for (std::size_t swatch = 0; swatch < 16; ++swatch) {
    // A swatch is 8 pixels of 4 bytes wide, so its top left pixel is 32 bytes after the previous
    // one's. The caller must have checked that the image is 128 x 8.
    const Colour first = loadLe32(strip.pixels + 32 * swatch) & 0xFFFFFFu;
    for (std::size_t y = 0; y < static_cast<std::size_t>(stripHeight); ++y) {
      const std::uint8_t* row = strip.pixels + y * static_cast<std::size_t>(strip.pitch);
      for (std::size_t x = 8 * swatch; x < 8 * swatch + 8; ++x) {
        if ((loadLe32(row + 4 * x) & 0xFFFFFFu) != first) return swatch;
      }
    }
  }
  return 16;
}

// The 16 colours of a PNG: a strip's swatches when every swatch is of one
// colour (an indexed strip's palette may list them in any order), else an
// indexed image's first 16 palette entries.
PaletteFileColours pngColours(std::string_view bytes, Failure& failure) {
  // A file that cannot be decoded sets `failure`; one that decodes but holds no palette sets
  // `mistake`. The colours count only when neither is set.
  PaletteFileColours result;
  PngResult png =
      decodePng(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), ImageLayout::Compact);
  failure = std::move(png.failure);
  if (failure) return result;
  const ImageInfo image = imageInfo(png.image.get());
  const PngFacts facts = pngFacts(bytes);
  const bool strip = image.width == stripWidth && image.height == stripHeight;
  const std::size_t mixed = strip ? mixedSwatch(image) : 16;
  // `mixed` is also 16 for an image of another size, so the size has to be tested as well.
  if (strip && mixed == 16) {
    for (std::size_t swatch = 0; swatch < 16; ++swatch)
      result.colours[swatch] = 0xFF000000u | loadLe32(image.pixels + 32 * swatch);
    return result;
  }
  // An indexed strip with a mixed swatch comes here too and is read by its palette. Entries past
  // the sixteenth are ignored.
  if (facts.colourType == indexedColourType) {
    const std::size_t entries = facts.palette.size();
    if (entries < 16) {
      result.mistake = "its PLTE chunk holds " + std::to_string(entries) +
                       (entries == 1 ? " colour" : " colours") + " and a palette needs 16";
      return result;
    }
    std::copy_n(facts.palette.begin(), 16, result.colours.begin());
    return result;
  }
  // The strip is not indexed here, so `mixed` names a real swatch: swatch 3 covers columns 24 to
  // 31.
  if (strip) {
    result.mistake = "swatch " + std::to_string(mixed) + " of the 128x8 strip (columns " +
                     std::to_string(8 * mixed) + " to " + std::to_string(8 * mixed + 7) +
                     ") is not of one colour";
  } else {
    result.mistake = "a " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                     " image that is not indexed; a palette is read from an indexed PNG's PLTE chunk or "
                     "from a 128x8 swatch strip";
  }
  return result;
}

}  // namespace

bool isPaletteFileArgument(std::string_view argument) {
  // Anything as long as a palette string is left to be read as one, even if a file has that name.
  // The file itself is opened only when its name tells no format.
  if (withoutLineEnd(argument).size() == paletteStringLength) return false;
  return paletteFileFormat(argument) != PaletteFileFormat::None || startsAsPng(std::string(argument));
}

// `codes` is written only on success; after an error it keeps what the caller put there.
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
  // The contents win over the name, so a PNG named like another palette format is still decoded as
  // a PNG. The cast matters because char may be signed, and 0x89 would then compare as a negative
  // number.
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
      // Trouble in getting at the file, as opposed to a file that is no valid PNG.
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
  // Warnings do not stop the reading; the snapped codes are used all the same.
  for (const std::string& warning : snapped.warnings) printError(program, warning);
  codes = snapped.codes;
  return std::nullopt;
}

// `digits` must outlive `arguments` and stay unchanged, because the palette argument ends up as a
// view into it.
std::optional<int> readPaletteArgument(const ProgramInfo& info, std::vector<std::string_view>& arguments,
                                       std::string& digits) {
  // With too few arguments the last one may not be the palette, so nothing is replaced and the
  // usage check sees them as given.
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
  // `palette` refers to the element in the list, so later code finds a palette string there as if
  // it had been typed.
  palette = digits;
  return std::nullopt;
}

}  // namespace kivex
