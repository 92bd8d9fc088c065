/*
 * Gives the benchmarks their inputs and formats their results. File bytes are loaded whole, then
 * the PNG chunks are walked to collect the header fields and joined IDAT data, from which the
 * inflated size is worked out arithmetically, with nothing decompressed. The remaining helpers
 * list input files, reduce timings to a median and print numbers. No state is kept between calls.
 */
#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "png_read_internal.h"

namespace kivex::bench {

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
  // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of int.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

int channelsOf(int colourType) {
  switch (colourType) {
    case 0:
      return 1;
    case 2:
      return 3;
    case 3:
      // A palette pixel is a single index, whatever its colour.
      return 1;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

std::size_t filteredSize(std::uint32_t width, std::uint32_t height, int bitsPerPixel) {
  // An empty interlace pass has no rows at all, so not even filter bytes may be counted for it.
  if (width == 0 || height == 0) return 0;
  // Rows are padded to whole bytes: 5 pixels of 1 bit take (5 + 7) / 8 = 1 byte, plus the filter
  // byte below.
  const std::size_t rowBytes = (std::size_t{width} * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
  return std::size_t{height} * (1 + rowBytes);
}

}  // namespace

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool readPngFacts(const std::vector<std::uint8_t>& file, PngFacts& facts) {
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // 33 is the 8-byte signature plus an IHDR chunk of 12 + 13 bytes.
  if (file.size() < 33 || !std::equal(signature, signature + 8, file.begin())) return false;
  facts = PngFacts{};
  std::size_t at = 8;
  bool sawHeader = false;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = bigEndian32(&file[at]);
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    // The loop condition keeps this subtraction from wrapping below zero.
    if (length > file.size() - at - 12) return false;
    const std::uint8_t* data = &file[at + 8];
    if (type == "IHDR" && length == 13) {
      facts.width = bigEndian32(data);
      facts.height = bigEndian32(data + 4);
      facts.bitDepth = data[8];
      facts.colourType = data[9];
      facts.interlace = data[12];
      sawHeader = true;
    } else if (type == "IDAT") {
      facts.idat.insert(facts.idat.end(), data, data + length);
    } else if (type == "IEND") {
      break;
    }
    // The 12 covers the length, type and CRC fields, 4 bytes each.
    at += 12 + std::size_t{length};
  }
  if (!sawHeader) return false;
  const int bitsPerPixel = channelsOf(facts.colourType) * facts.bitDepth;
  if (facts.interlace == 0) {
    facts.inflatedSize = filteredSize(facts.width, facts.height, bitsPerPixel);
  } else {
    // The reader's own table of the passes.
    for (int p = 1; p <= 7; ++p) {
      const Adam7Pass& pass = adam7Pass(p);
      const auto xStart = static_cast<std::uint32_t>(pass.startColumn);
      const auto yStart = static_cast<std::uint32_t>(pass.startRow);
      const auto xStep = static_cast<std::uint32_t>(pass.columnStep);
      const auto yStep = static_cast<std::uint32_t>(pass.rowStep);
      // Rounds up, since a partial step still holds a pixel: width 10, start 0, step 8 gives 17 /
      // 8 = 2, columns 0 and 8. The comparison stops the unsigned subtraction from wrapping.
      const std::uint32_t w = facts.width > xStart ? (facts.width - xStart + xStep - 1) / xStep : 0;
      const std::uint32_t h = facts.height > yStart ? (facts.height - yStart + yStep - 1) / yStep : 0;
      facts.inflatedSize += filteredSize(w, h, bitsPerPixel);
    }
  }
  return true;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<std::filesystem::path> pngFilesIn(const std::filesystem::path& dir, bool validOnly) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  // With the error code passed, a folder that cannot be opened gives an empty list instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::filesystem::path& path = entry.path();
    if (!entry.is_regular_file() || path.extension() != ".png") continue;
    if (validOnly && path.filename().string().front() == 'x') continue;
    files.push_back(path);
  }
  // Directory order is unspecified, so sorting keeps runs comparable.
  std::sort(files.begin(), files.end());
  return files;
}

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

}  // namespace kivex::bench
