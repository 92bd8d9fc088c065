// Times savePng against its limit, one zlib compress call on rows already
// prepared in the PNG's byte order, on the palette tools' 128x8 strip and on
// a 4096x4096 sheet. Interleaved rounds, medians.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "default_palette.h"
#include "image.h"
#include "libpng_memory_reader.h"
#include "palette.h"
#include "png_write_file.h"
#include "swatch_strip.h"

namespace {

using kivex::bench::fixed;
using kivex::bench::MemoryReader;
using kivex::bench::readFromMemory;

// A case carries one image through the whole run. Its name, image and target are set when it is
// built, prepareRows then fills raw and sizes compressed, and main's timing loop writes the three
// times, each in seconds per single call. The target is the largest savePng / compress ratio that
// still counts as met.
struct Case {
  std::string name;
  kivex::OwnedImage image;
  std::vector<std::uint8_t> raw;         // filter byte 0 and RGBA, row by row
  std::vector<std::uint8_t> compressed;  // compressBound of the raw size
  double target;
  double savePngSeconds = 0;
  double compressSeconds = 0;
  double compressFileSeconds = 0;
};

// The sheet as an image of our own, decoded by libpng so that this benchmark
// does not rest on our reader.
kivex::OwnedImage loadSheet(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = kivex::bench::readWholeFile(path);
  if (bytes.empty()) return nullptr;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{bytes.data(), bytes.size(), 0};
  // Both vectors are declared before setjmp, so the early return after a libpng error still
  // destroys them.
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
  // libpng reports a decoding error by jumping back to this point, where the read struct is freed
  // and the caller gets a null image.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return nullptr;
  }
  png_set_read_fn(png, &reader, readFromMemory);
  png_read_info(png, info);
  // Together these settings turn every PNG colour type and bit depth into four 8-bit samples per
  // pixel. The filler adds an opaque alpha only where the image has none. The buffer size below
  // relies on those 4 bytes.
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_strip_16(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  pixels.resize(std::size_t{width} * 4 * height);
  rows.resize(height);
  // The row pointers point into pixels, so they are taken only after its final resize.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + std::size_t{y} * width * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  kivex::OwnedImage image =
      kivex::createImage(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 0, 0);
  if (!image) return nullptr;
  const kivex::ImageInfo layout = kivex::imageInfo(image.get());
  // png_set_bgr gives blue, green, red, alpha: a Colour's bytes in memory.
  for (png_uint_32 y = 0; y < height; ++y) {
    // Rows are copied one at a time because the image's pitch need not equal width * 4.
    std::memcpy(layout.pixels + static_cast<std::ptrdiff_t>(y) * layout.pitch, rows[y],
                std::size_t{width} * 4);
  }
  return image;
}

// The rows exactly as the PNG holds them before compression.
void prepareRows(Case& c) {
  const kivex::ImageInfo info = kivex::imageInfo(c.image.get());
  // A row is its filter byte plus 4 bytes per pixel, so the 128-pixel strip has rows of 513 bytes
  // and 8 * 513 = 4104 raw bytes.
  const std::size_t rowBytes = 1 + 4 * static_cast<std::size_t>(info.width);
  c.raw.assign(rowBytes * static_cast<std::size_t>(info.height), 0);
  for (std::int32_t y = 0; y < info.height; ++y) {
    const std::uint8_t* in = info.pixels + static_cast<std::ptrdiff_t>(y) * info.pitch;
    // Writing starts one byte into the row, which leaves the zero from assign as the filter byte,
    // filter type None.
    std::uint8_t* out = c.raw.data() + static_cast<std::size_t>(y) * rowBytes + 1;
    for (std::int32_t x = 0; x < info.width; ++x, in += 4, out += 4) {
      // The image holds blue first and PNG wants red first, so bytes 0 and 2 change places.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
    }
  }
  // compressBound is zlib's worst case for this input size, so compress cannot run out of room
  // even on data that does not shrink.
  c.compressed.assign(compressBound(static_cast<uLong>(c.raw.size())), 0);
}

bool compressOnce(Case& c) {
  // compress reads size as the room available and overwrites it with the bytes used, so each call
  // starts again from the full buffer size.
  uLongf size = static_cast<uLongf>(c.compressed.size());
  return compress(c.compressed.data(), &size, c.raw.data(), static_cast<uLong>(c.raw.size())) == Z_OK;
}

// The limit with the file included: compress, then create the file and
// write as many bytes as the PNG holds (57 more than the compressed data) in
// one call. On a small image the file's creation outweighs the compression.
bool compressAndWrite(Case& c, const std::string& path) {
  uLongf size = static_cast<uLongf>(c.compressed.size());
  if (compress(c.compressed.data(), &size, c.raw.data(), static_cast<uLong>(c.raw.size())) != Z_OK)
    return false;
  // Only the number of bytes matters here, not their content. The cap keeps write from reading
  // past the end of the buffer.
  const std::size_t fileSize = std::min<std::size_t>(size + 57, c.compressed.size());
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return false;
  // A short write counts as a failure, since the comparison needs the whole file in one call.
  const bool wrote = ::write(file, c.compressed.data(), fileSize) == static_cast<ssize_t>(fileSize);
  // close comes first in the condition so that the descriptor is released even when the write
  // failed.
  return ::close(file) == 0 && wrote;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SHEET_4096_RGBA.png WORK_FOLDER [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[2];
  // atoi gives 0 for text that is not a number, and max turns that or a negative count into one
  // round.
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;
  std::filesystem::create_directories(work);
  kivex::openScreen(640, 480, 32, 1, kivex::ScreenMode::Hidden);

  std::vector<Case> cases;
  const kivex::Palette palette =
      kivex::buildPalette(kivex::defaultPaletteString(), kivex::ExpansionVariant::Plain);
  cases.push_back(Case{"128x8 strip", kivex::drawSwatchStrip(palette), {}, {}, 1.2});
  kivex::OwnedImage sheet = loadSheet(argv[1]);
  if (sheet) {
    cases.push_back(Case{std::filesystem::path(argv[1]).filename().string(), std::move(sheet), {}, {}, 1.1});
  } else {
    // An unreadable sheet is not fatal: the strip is still measured and the table has one row.
    std::fprintf(stderr, "write_bench: cannot read '%s'; the sheet is skipped\n", argv[1]);
  }
  for (Case& c : cases) {
    // The sheet was checked before it was added, so only the strip can be missing here.
    if (!c.image) {
      std::fprintf(stderr, "write_bench: no image for %s\n", c.name.c_str());
      return 1;
    }
    prepareRows(c);
    const std::string path = (work / "written.png").string();
    // savePng's result is true on failure and compressOnce's on success, hence the single
    // negation. This trial run is the only check, as the timed calls below ignore their results.
    if (kivex::savePng(path, c.image.get()) || !compressOnce(c)) {
      std::fprintf(stderr, "write_bench: %s cannot be written\n", c.name.c_str());
      return 1;
    }
    const double begin = kivex::bench::nowSeconds();
    compressOnce(c);
    // One timed compression sets how many calls make a sample of about 20 ms: 0.3 ms gives 66
    // repeats, 100 ms gives 1. The floor of 1e-7 s avoids dividing by zero and holds the count to
    // about 200,000.
    const int repeats =
        std::max(1, static_cast<int>(0.02 / std::max(kivex::bench::nowSeconds() - begin, 1e-7)));
    std::vector<double> samples[3];
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < 3; ++k) {
        // The starting point moves on each round, giving the orders 0 1 2, then 1 2 0, then 2 0 1,
        // so that no contender always runs first.
        const int which = (round + k) % 3;
        const double start = kivex::bench::nowSeconds();
        for (int r = 0; r < repeats; ++r) {
          if (which == 0)
            static_cast<void>(kivex::savePng(path, c.image.get()));
          else if (which == 1)
            compressOnce(c);
          else
            compressAndWrite(c, path);
        }
        // Dividing by the repeats makes samples comparable between cases with different repeat
        // counts.
        samples[which].push_back((kivex::bench::nowSeconds() - start) / repeats);
      }
    }
    c.savePngSeconds = kivex::bench::median(samples[0]);
    c.compressSeconds = kivex::bench::median(samples[1]);
    c.compressFileSeconds = kivex::bench::median(samples[2]);
    std::filesystem::remove(path);
  }

  std::printf("### Writer: savePng against one compress call (median of %d interleaved rounds)\n\n", rounds);
  std::printf(
      "| image | raw MB | compress ms | compress + file ms | savePng ms | savePng / compress | target | "
      "verdict | "
      "savePng / (compress + file) |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---|---:|\n");
  for (const Case& c : cases) {
    // The verdict rests on this ratio to compression alone, unrounded. The last column, which
    // includes the file, is only shown.
    const double ratio = c.savePngSeconds / c.compressSeconds;
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", c.name.c_str(),
                fixed(static_cast<double>(c.raw.size()) / 1e6, 3).c_str(),
                fixed(c.compressSeconds * 1e3, 3).c_str(), fixed(c.compressFileSeconds * 1e3, 3).c_str(),
                fixed(c.savePngSeconds * 1e3, 3).c_str(), fixed(ratio, 2).c_str(), fixed(c.target, 2).c_str(),
                ratio <= c.target ? "met" : "not met",
                fixed(c.savePngSeconds / c.compressFileSeconds, 2).c_str());
  }
  std::printf("\n");
  // The status is 0 even when a target is not met; the verdict is in the table only.
  return 0;
}
