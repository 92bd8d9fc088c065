#pragma once

// One fuzz input for the converter run end to end, shared by the libFuzzer
// target and its replay program. The first byte picks the palette (bits 0-1:
// one of three fixed strings, or 3 for the 32 bytes that follow it), the
// adjusted expansion (bit 2) and whether the chunk CRCs are recomputed
// (bit 3); the rest is the sheet file. The steps are the converter's own:
// the sheet is read by name from a file, as a user's sheet is, and the
// listing goes through the output module.

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "image.h"
#include "output_file.h"
#include "palette.h"
#include "png_fuzz_input.h"
#include "png_read.h"
#include "sprite_listing.h"
#include "sprite_listing_image.h"

namespace kivex::fuzz {

// clang-format off
constexpr const char* fixedPalettes[3] = {
    "0002080A1012181A8082888A9092989A",  // the default palette
    "00000000000000000000000000000000",  // one colour sixteen times: every pixel ties
    "fFe01c0392 1G Z9-0x12F7f80E3. 4a",  // lower case, lone digits, bytes that are no digit
};
// clang-format on

// The file the sheet is written to: memory-backed, so no run touches the
// disk, and named through /proc so the reader opens it by path. Made once;
// each input empties it first.
inline int sheetFile() {
  static const int fd = ::memfd_create("kivex-fuzz-sheet", MFD_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "fuzz: cannot create the sheet file: %s\n", std::strerror(errno));
    std::abort();
  }
  return fd;
}

inline std::string writeSheet(const std::vector<std::uint8_t>& bytes) {
  const int fd = sheetFile();
  check(::ftruncate(fd, 0) == 0, "the sheet file can be emptied");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    check(written > 0, "the sheet file takes the input");
    done += static_cast<std::size_t>(written);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

inline bool sameImage(const std::uint8_t* a, const std::uint8_t* b) {
  const ImageInfo left = imageInfo(a);
  const ImageInfo right = imageInfo(b);
  return left.width == right.width && left.height == right.height && left.size == right.size &&
         std::memcmp(a, b, static_cast<std::size_t>(left.size)) == 0;
}

inline void convertFuzzInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t selector = data[0];
  ++data;
  --size;
  std::string paletteText;
  if ((selector & 3) == 3) {
    if (size < paletteStringLength) return;
    paletteText.assign(reinterpret_cast<const char*>(data), paletteStringLength);
    data += paletteStringLength;
    size -= paletteStringLength;
  } else {
    paletteText = fixedPalettes[selector & 3];
  }
  const ExpansionVariant variant = (selector & 4) != 0 ? ExpansionVariant::Adjusted : ExpansionVariant::Plain;
  std::vector<std::uint8_t> file(data, data + size);
  if ((selector & 8) != 0) fixChunkCrcs(file);

  const Palette palette = buildPalette(paletteText, variant);
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);

  const std::string sheetPath = writeSheet(file);
  const PngResult sheet = loadPng(sheetPath, ImageLayout::Full);
  check((sheet.image != nullptr) == (sheet.failure.code == FailureCode::None),
        "an image exactly when there is no failure");
  // Reading the file by name must come to what decoding its bytes comes to:
  // the same first failure, or the same pixels.
  const PngResult inMemory = decodePng(file.data(), file.size(), ImageLayout::Full);
  check(sheet.failure.code == inMemory.failure.code, "the file and its bytes fail alike");
  if (!sheet.image) {
    check(!describeFailure(sheet.failure).empty(), "every failure has a text");
    SheetSize cells;
    check(describeFailure(convertSheet(sheetPath, palette, ByteSink{}, cells)) ==
              describeFailure(sheet.failure),
          "the row-by-row read fails as the whole image does");
    return;
  }
  check(sameImage(sheet.image.get(), inMemory.image.get()), "the file and its bytes give the same pixels");

  const ImageInfo info = imageInfo(sheet.image.get());
  check(info.ok && info.bytesPerPixel == 4 && info.width > 0 && info.height > 0, "a readable header");
  const std::int32_t columns = info.width / 8;
  const std::int32_t rows = info.height / 8;

  // kivex itself reads the sheet row by row: the same cells as the whole image.
  SheetSize streamed;
  check(convertSheet(sheetPath, palette, ByteSink{}, streamed).code == FailureCode::None,
        "a sheet that decodes whole decodes row by row");
  check(streamed.columns == columns && streamed.rows == rows, "the cells of the whole image");

  // Not a regular file, so the output module holds it aside and writes it
  // directly on commit, as it does for a user's /dev/null.
  OutputFile listing;
  Failure failure = openOutput(listing, "/dev/null");
  if (!failure)
    failure = test::writeSpriteListing(outputSink(listing), sheet.image.get(), palette, columns, rows);
  if (!failure) failure = commitOutput(listing);
  if (failure) std::fprintf(stderr, "fuzz: %s\n", describeFailure(failure).c_str());
  check(!failure, "the listing reaches /dev/null");
}

}  // namespace kivex::fuzz
