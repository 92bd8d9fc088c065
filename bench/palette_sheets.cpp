// Writes the sheets the palette chooser's and the checker's benchmarks run
// on, into FOLDER: photo-256.png, a 256x256 piece of a photograph (about
// 24,000 colours); photo-1024.png, four 512x512 pieces of the photographs
// side by side; pixel-art-256.png, 256x256 of sprites in a dozen colours,
// none of them a palette code's own colour; pixel-art-64.png, 64x64 of
// sprites in 20 such colours; and the sheets of many colours: noise-316.png
// (about 100,000 colours), noise-1024.png (about 660,000) and
// colours-4096.png, every 24-bit colour once, in a scrambled order. The
// same inputs always give the same bytes.
//
// Usage: kivex_bench_palette_sheets FOLDER PHOTO.png [PHOTO.png]...
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool writeRgb(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

bool photoPiece(const std::string& source, const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, source.c_str()) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> whole(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, whole.data(), 0, nullptr) == 0) return false;
  constexpr int side = 256;
  if (image.width < side || image.height < side) return false;
  // The middle of the picture, where a photograph has most of its detail.
  const std::size_t left = (image.width - side) / 2, top = (image.height - side) / 2;
  std::vector<std::uint8_t> piece(std::size_t{side} * side * 3);
  for (std::size_t y = 0; y < side; ++y)
    for (std::size_t x = 0; x < side * 3; ++x)
      piece[y * side * 3 + x] = whole[((top + y) * image.width + left) * 3 + x];
  return writeRgb(path, side, side, piece);
}

bool readRgb(const std::string& source, png_image& image, std::vector<std::uint8_t>& rgb) {
  image = png_image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, source.c_str()) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

// The middle 512x512 of each of up to four photographs, in a 2x2 square;
// fewer photographs are used again.
bool photoSquare(const std::vector<std::string>& sources, const std::string& path) {
  constexpr int piece = 512, side = 1024;
  std::vector<std::uint8_t> out(std::size_t{side} * side * 3);
  for (std::size_t k = 0; k < 4; ++k) {
    png_image image{};
    std::vector<std::uint8_t> whole;
    if (!readRgb(sources[k % sources.size()], image, whole)) return false;
    if (image.width < piece || image.height < piece) return false;
    const std::size_t left = (image.width - piece) / 2, top = (image.height - piece) / 2;
    const std::size_t x0 = k % 2 * piece, y0 = k / 2 * piece;
    for (std::size_t y = 0; y < piece; ++y)
      for (std::size_t x = 0; x < piece * 3; ++x)
        out[((y0 + y) * side + x0) * 3 + x] = whole[((top + y) * image.width + left) * 3 + x];
  }
  return writeRgb(path, side, side, out);
}

// Colours drawn at random, `side` by `side`.
bool noise(const std::string& path, int side) {
  std::vector<std::uint8_t> rgb(std::size_t(side) * std::size_t(side) * 3);
  std::uint64_t state = 99;
  for (std::uint8_t& byte : rgb) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<std::uint8_t>(state >> 56);
  }
  return writeRgb(path, side, side, rgb);
}

// Every 24-bit colour once: pixel i has colour i times an odd number, a
// permutation of the colours that puts neighbours far apart.
bool everyColour(const std::string& path) {
  constexpr int side = 4096;
  std::vector<std::uint8_t> rgb(std::size_t{side} * side * 3);
  for (std::uint32_t i = 0; i < std::uint32_t{side} * side; ++i) {
    const std::uint32_t colour = i * 0x9E3779u & 0xFFFFFFu;
    rgb[3 * i] = static_cast<std::uint8_t>(colour >> 16);
    rgb[3 * i + 1] = static_cast<std::uint8_t>(colour >> 8);
    rgb[3 * i + 2] = static_cast<std::uint8_t>(colour);
  }
  return writeRgb(path, side, side, rgb);
}

// 64x64 of 4x4 blocks in 20 colours, none a code's own.
bool fewColours(const std::string& path) {
  constexpr int side = 64;
  std::vector<std::uint8_t> rgb(std::size_t{side} * side * 3);
  std::uint64_t state = 777;
  std::uint8_t colours[20][3];
  for (auto& colour : colours) {
    for (std::uint8_t& channel : colour) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      // Odd values of 1 to 253 but the odd levels of the Adjusted
      // expansion: no code of either build has such a channel.
      int value = static_cast<int>(state >> 57) * 2 + 1;
      while (value == 73 || value == 85 || value == 109) value += 2;
      channel = static_cast<std::uint8_t>(value);
    }
  }
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      const std::size_t c = (x / 4 + y / 4 * 3 + (x / 16) * (y / 16)) % 20;
      const std::size_t at = (std::size_t(y) * side + std::size_t(x)) * 3;
      for (std::size_t k = 0; k < 3; ++k) rgb[at + k] = colours[c][k];
    }
  }
  return writeRgb(path, side, side, rgb);
}

bool pixelArt(const std::string& path) {
  // clang-format off
  constexpr std::uint8_t colours[12][3] = {
      { 20,  12,  28}, { 68,  36,  52}, { 48,  52, 109}, { 78,  74,  78},
      {133,  76,  48}, { 52, 101,  36}, {208,  70,  72}, {117, 113,  97},
      { 89, 125, 206}, {210, 125,  44}, {109, 170,  44}, {222, 238, 214},
  };
  // clang-format on
  constexpr int side = 256;
  std::vector<std::uint8_t> rgb(std::size_t{side} * side * 3);
  std::uint64_t state = 12345;
  for (int cy = 0; cy < side / 16; ++cy) {
    for (int cx = 0; cx < side / 16; ++cx) {
      // One 16x16 sprite per block: a background, a body, an outline and a few spots.
      state = state * 6364136223846793005u + 1442695040888963407u;
      const int body = static_cast<int>(state >> 60) % 11 + 1;
      const int spot = static_cast<int>(state >> 52 & 15) % 11 + 1;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          const int dx = 2 * x - 15, dy = 2 * y - 15, r = dx * dx + dy * dy;
          int c = 0;
          if (r < 120) c = body;
          if (r >= 120 && r < 170) c = 3;
          if (r < 120 && ((x * 7 + y * 3) % 11 == 0)) c = spot;
          const std::size_t at = (std::size_t(cy * 16 + y) * side + std::size_t(cx * 16 + x)) * 3;
          for (int k = 0; k < 3; ++k) rgb[at + std::size_t(k)] = colours[c][k];
        }
      }
    }
  }
  return writeRgb(path, side, side, rgb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: kivex_bench_palette_sheets FOLDER PHOTO.png [PHOTO.png]...\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  if (!photoPiece(argv[2], folder + "/photo-256.png")) {
    std::fprintf(stderr, "cannot make a 256x256 piece of %s\n", argv[2]);
    return 1;
  }
  const std::vector<std::string> photos(argv + 2, argv + argc);
  if (!photoSquare(photos, folder + "/photo-1024.png")) {
    std::fputs("cannot make a 1024x1024 sheet of the photographs\n", stderr);
    return 1;
  }
  if (!pixelArt(folder + "/pixel-art-256.png") || !fewColours(folder + "/pixel-art-64.png")) {
    std::fputs("cannot write the pixel art sheets\n", stderr);
    return 1;
  }
  if (!noise(folder + "/noise-316.png", 316) || !noise(folder + "/noise-1024.png", 1024) ||
      !everyColour(folder + "/colours-4096.png")) {
    std::fputs("cannot write the sheets of many colours\n", stderr);
    return 1;
  }
  return 0;
}
