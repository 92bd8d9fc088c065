#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kivex::bench {

// What the benchmarks need to know of a PNG file without decoding it: the
// header fields, the image data of all IDAT chunks joined, and the size that
// data inflates to. Chunk CRCs are not checked; the inputs are known files.
struct PngFacts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int interlace = 0;
  std::vector<std::uint8_t> idat;
  std::size_t inflatedSize = 0;
};

// The whole file, or an empty vector when it cannot be read.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path);

// False when the bytes do not start with a signature and an IHDR, or a chunk
// runs past the end.
bool readPngFacts(const std::vector<std::uint8_t>& file, PngFacts& facts);

// The sorted middle value (mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> values);

// Seconds on a monotonic clock, for differences only.
inline double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The PNG files of a folder in name order; with `validOnly` those whose name
// does not start with 'x', the conformance suite's mark of a broken file.
std::vector<std::filesystem::path> pngFilesIn(const std::filesystem::path& dir, bool validOnly);

// "12.3", "0.85": a number with `digits` places after the point.
std::string fixed(double value, int digits);

}  // namespace kivex::bench
