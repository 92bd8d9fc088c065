// Writes the synthetic sprite sheets the benchmarks read: 1024x1024 and
// 4096x4096, RGBA and 8-bit palette, each plain and Adam7, all with libpng at
// its default settings, plus palette.txt holding the 32-character palette the
// converter is run with; on request, one plain 8192x8192 RGBA sheet instead.
// The same build always writes the same bytes.
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"

namespace {

// splitmix64: a fixed generator, so the sheets do not depend on the standard
// library's distributions.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  int between(int low, int high) { return low + below(high - low + 1); }
};

struct Rgba {
  std::uint8_t r, g, b, a;
  bool operator<(const Rgba& o) const {
    return std::uint32_t(r << 24 | g << 16 | b << 8 | a) <
           std::uint32_t(o.r << 24 | o.g << 16 | o.b << 8 | o.a);
  }
};

// The art's 16 colours, each the exact colour of a palette code, so most
// pixels sit on a palette entry and the noise pixels sit near one.
// clang-format off
constexpr std::uint8_t paletteCodes[16] = {
    0x00, 0x49, 0x92, 0xDB, 0xFF, 0xE0, 0xF4, 0xFC,
    0x1C, 0x10, 0x03, 0x0B, 0x8C, 0x6D, 0xA4, 0xE9,
};
// clang-format on
constexpr int outline = 0;
constexpr int transparentIndex = -1;

Rgba codeColour(std::uint8_t code) {
  return Rgba{static_cast<std::uint8_t>(code & 0xE0), static_cast<std::uint8_t>((code & 0x1C) << 3),
              static_cast<std::uint8_t>((code & 0x03) << 6), 255};
}

struct Sheet {
  int width, height;
  std::vector<Rgba> pixels;
  Rgba& at(int x, int y) {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// A symmetric outlined figure in the box (x0, y0, w, h): a body whose
// half-width wanders row by row, a band of a second colour, a highlight
// and two eye pixels, all flat colours.
void drawSprite(Sheet& sheet, Random& random, int x0, int y0, int w, int h) {
  const int body = random.between(1, 15);
  const int band = random.between(1, 15);
  const int highlight = random.between(1, 15);
  const int centre = w / 2;
  std::vector<int> halfWidth(static_cast<std::size_t>(h), 0);
  int half = random.between(2, w / 3);
  for (int y = 1; y < h - 1; ++y) {
    half += random.between(-1, 1);
    if (half < 2) half = 2;
    if (half > centre - 1) half = centre - 1;
    halfWidth[static_cast<std::size_t>(y)] = half;
  }
  auto inside = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    const int dx = x >= centre ? x - centre : centre - 1 - x;
    return dx < halfWidth[static_cast<std::size_t>(y)];
  };
  const int bandTop = random.between(h / 3, h / 2);
  const int bandBottom = bandTop + random.between(1, 4);
  const int eyeY = random.between(2, h / 3);
  const int eyeDx = random.between(1, 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int colour = transparentIndex;
      if (inside(x, y)) {
        colour = y >= bandTop && y < bandBottom ? band : body;
        const int dx = x >= centre ? x - centre : centre - 1 - x;
        if (y == eyeY && dx == eyeDx) colour = outline;
        if (x < centre && dx == halfWidth[static_cast<std::size_t>(y)] - 2 && y < bandTop) colour = highlight;
      } else if (inside(x - 1, y) || inside(x + 1, y) || inside(x, y - 1) || inside(x, y + 1)) {
        colour = outline;
      }
      if (colour != transparentIndex) sheet.at(x0 + x, y0 + y) = codeColour(paletteCodes[colour]);
    }
  }
}

// Bricks of 16x8 with one-pixel mortar, every other course shifted by half a
// brick; two shades per wall and a speckle of darker and lighter pixels.
void drawBricks(Sheet& sheet, Random& random, int x0, int y0, int size) {
  const int mortar = random.between(1, 3);
  const int shadeA = random.between(5, 15);
  const int shadeB = random.between(5, 15);
  const int speckle = random.between(1, 15);
  for (int course = 0; course < size / 8; ++course) {
    const int shift = course % 2 == 1 ? 8 : 0;
    for (int brick = -1; brick < size / 16 + 1; ++brick) {
      const int shade = random.below(3) == 0 ? shadeB : shadeA;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
          const int px = brick * 16 + shift + x;
          if (px < 0 || px >= size) continue;
          int colour = (y == 7 || x == 15) ? mortar : shade;
          if (colour != mortar && random.below(20) == 0) colour = speckle;
          sheet.at(x0 + px, y0 + course * 8 + y) = codeColour(paletteCodes[colour]);
        }
      }
    }
  }
}

Sheet drawSheet(int size, std::uint64_t seed) {
  Sheet sheet{
      size, size,
      std::vector<Rgba>(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), Rgba{0, 0, 0, 0})};
  Random random{seed};
  constexpr int block = 128;
  constexpr int slot = 32;
  for (int by = 0; by < size; by += block) {
    for (int bx = 0; bx < size; bx += block) {
      if (random.below(10) < 3) {
        drawBricks(sheet, random, bx, by, block);
        continue;
      }
      for (int sy = 0; sy < block; sy += slot) {
        for (int sx = 0; sx < block; sx += slot) {
          if (random.below(100) >= 85) continue;
          const int w = random.between(16, 32);
          const int h = random.between(16, 32);
          drawSprite(sheet, random, bx + sx + random.between(0, slot - w),
                     by + sy + random.between(0, slot - h), w, h);
        }
      }
    }
  }
  // A little noise off the palette, from a fixed set of near colours so the
  // palette version still needs fewer than 256 entries.
  std::vector<Rgba> noise;
  for (int i = 0; i < 64; ++i) {
    Rgba colour = codeColour(paletteCodes[random.below(16)]);
    auto nudge = [&](std::uint8_t& channel) {
      const int value = channel + random.between(-12, 12);
      channel = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    };
    nudge(colour.r);
    nudge(colour.g);
    nudge(colour.b);
    noise.push_back(colour);
  }
  for (Rgba& pixel : sheet.pixels) {
    if (pixel.a != 0 && random.below(400) == 0) pixel = noise[static_cast<std::size_t>(random.below(64))];
  }
  return sheet;
}

bool writePng(const std::filesystem::path& path, const Sheet& sheet, bool palette, bool adam7) {
  kivex::OwnedFile file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> bytes;
  std::vector<png_color> entries;
  std::vector<png_byte> alphas;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  const auto width = static_cast<png_uint_32>(sheet.width);
  const auto height = static_cast<png_uint_32>(sheet.height);
  const int interlace = adam7 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  std::size_t rowBytes = 0;
  if (palette) {
    // Index 0 is the transparent background, so tRNS needs one entry.
    std::map<Rgba, std::uint8_t> index{{Rgba{0, 0, 0, 0}, 0}};
    entries.push_back(png_color{0, 0, 0});
    alphas.push_back(0);
    for (const Rgba& pixel : sheet.pixels) {
      if (index.emplace(pixel, static_cast<std::uint8_t>(entries.size())).second) {
        entries.push_back(png_color{pixel.r, pixel.g, pixel.b});
      }
    }
    if (entries.size() > 256) return false;
    rowBytes = width;
    bytes.reserve(sheet.pixels.size());
    for (const Rgba& pixel : sheet.pixels) bytes.push_back(index[pixel]);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
    png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  } else {
    rowBytes = std::size_t{width} * 4;
    bytes.resize(sheet.pixels.size() * 4);
    for (std::size_t i = 0; i < sheet.pixels.size(); ++i) {
      bytes[4 * i] = sheet.pixels[i].r;
      bytes[4 * i + 1] = sheet.pixels[i].g;
      bytes[4 * i + 2] = sheet.pixels[i].b;
      bytes[4 * i + 3] = sheet.pixels[i].a;
    }
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
  }
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = bytes.data() + std::size_t{y} * rowBytes;
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fflush(file.get()) == 0;
}

}  // namespace

// A chunk framed with its length and CRC.
std::string chunkBytes(const char* type, const std::string& data) {
  std::string chunk;
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(length >> shift);
  chunk += std::string(type, 4) + data;
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4));
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(crc >> shift);
  return chunk;
}

// A 64x64 grey sheet whose zlib stream begins with `mebibytes` MiB of empty
// stored blocks in IDAT chunks of 1 MiB: memory that follows the compressed
// size shows at once.
bool writeStoredSheet(const std::filesystem::path& path, int mebibytes) {
  std::string rows;
  for (int y = 0; y < 64; ++y) {
    rows += '\0';
    for (int x = 0; x < 64; ++x) rows += static_cast<char>((x / 8 + y / 8) % 2 * 255);
  }
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  std::string deflated(rows.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(rows.data());
  z.avail_in = static_cast<uInt>(rows.size());
  z.next_out = reinterpret_cast<Bytef*>(deflated.data());
  z.avail_out = static_cast<uInt>(deflated.size());
  const bool ended = deflate(&z, Z_FINISH) == Z_STREAM_END;
  deflated.resize(z.total_out);
  deflateEnd(&z);
  if (!ended) return false;
  const uLong adler = adler32(1, reinterpret_cast<const Bytef*>(rows.data()), static_cast<uInt>(rows.size()));
  for (int shift = 24; shift >= 0; shift -= 8) deflated += static_cast<char>(adler >> shift);
  std::string header;
  for (const std::uint32_t value : {64u, 64u}) {
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(value >> shift);
  }
  header += std::string("\x08\x00\x00\x00\x00", 5);
  std::string block;
  while (block.size() + 5 <= (std::size_t{1} << 20)) block += std::string("\0\0\0\xFF\xFF", 5);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  std::string head = "\x89PNG\r\n\x1A\n" + chunkBytes("IHDR", header) + chunkBytes("IDAT", "\x78\x01");
  bool written = std::fwrite(head.data(), 1, head.size(), out) == head.size();
  const std::string blockChunk = chunkBytes("IDAT", block);
  for (int i = 0; i < mebibytes && written; ++i)
    written = std::fwrite(blockChunk.data(), 1, blockChunk.size(), out) == blockChunk.size();
  const std::string tail = chunkBytes("IDAT", deflated) + chunkBytes("IEND", "");
  written = written && std::fwrite(tail.data(), 1, tail.size(), out) == tail.size();
  return std::fclose(out) == 0 && written;
}

int main(int argc, char** argv) {
  const std::string option = argc == 3 ? argv[2] : "";
  const bool large = option == "--large";
  if (argc != 2 && !large && option != "--huge" && option != "--stored" && option != "--stored-1g") {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [--large | --huge | --stored | --stored-1g]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  // The memory benchmarks' sheets: 16384x16384 RGBA, and the small sheet of
  // empty stored blocks.
  if (option == "--huge") {
    const Sheet sheet = drawSheet(16384, 0x5EED0000u + 16384u);
    return writePng(folder / "sheet-16384-rgba.png", sheet, false, false) ? 0 : 1;
  }
  if (option == "--stored") return writeStoredSheet(folder / "sheet-64-stored.png", 50) ? 0 : 1;
  // The same with 1 GiB of them, for the pipe's peak memory.
  if (option == "--stored-1g") return writeStoredSheet(folder / "sheet-64-stored-1g.png", 1024) ? 0 : 1;
  // The 8192x8192 sheet goes to a folder of its own: only the converter
  // comparison needs it, and the reader tables would take minutes longer.
  if (large) {
    const Sheet sheet = drawSheet(8192, 0x5EED0000u + 8192u);
    return writePng(folder / "sheet-8192-rgba.png", sheet, false, false) ? 0 : 1;
  }
  for (const int size : {1024, 4096}) {
    const Sheet sheet = drawSheet(size, 0x5EED0000u + static_cast<unsigned>(size));
    for (const bool palette : {false, true}) {
      for (const bool adam7 : {false, true}) {
        const std::string name = "sheet-" + std::to_string(size) + (palette ? "-palette" : "-rgba") +
                                 (adam7 ? "-adam7" : "") + ".png";
        if (!writePng(folder / name, sheet, palette, adam7)) {
          std::fprintf(stderr, "%s: cannot write %s\n", argv[0], (folder / name).c_str());
          return 1;
        }
      }
    }
  }
  std::FILE* text = std::fopen((folder / "palette.txt").c_str(), "wb");
  if (!text) return 1;
  for (const std::uint8_t code : paletteCodes) std::fprintf(text, "%02X", code);
  std::fprintf(text, "\n");
  return std::fclose(text) == 0 ? 0 : 1;
}
