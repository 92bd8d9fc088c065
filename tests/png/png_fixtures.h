#pragma once

// Test-only PNG builders: a chunk writer that checks nothing, so it can make
// broken files, and libpng as the reference encoder and decoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "png_read.h"

namespace kivex::test {

using Bytes = std::string;

struct RawChunk {
  std::string type;  // 4 characters
  Bytes data;
  bool badCrc = false;
};

// Big-endian helpers for building chunk data.
Bytes be32(std::uint32_t value);
Bytes be16(std::uint16_t value);

// Signature then each chunk framed with length and CRC.
Bytes pngFile(const std::vector<RawChunk>& chunks);
Bytes ihdrData(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, int interlace = 0);
Bytes zlibCompress(const Bytes& raw);

// The project's decoder over a file held in memory.
PngResult decodeBytes(const Bytes& file, ImageLayout layout = ImageLayout::Full);

// A valid file: IHDR, optional PLTE and tRNS, one IDAT of the given filtered rows, IEND.
struct SimplePng {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int bitDepth = 8;
  int colourType = 0;
  int interlace = 0;
  Bytes palette;       // PLTE data, written when not empty
  Bytes transparency;  // tRNS data, written when hasTransparency
  bool hasTransparency = false;
  Bytes rows;  // filtered scanlines, filter bytes included
};
std::vector<RawChunk> simpleChunks(const SimplePng& png);
Bytes simplePngFile(const SimplePng& png);

// RGBA pixels, 4 bytes each, top row first.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// libpng's decode with the transforms that match the reader's conversion
// rules: expand, tRNS to alpha, 16 bits stripped to the high byte, grey to
// RGB, opaque filler. False when libpng rejects the file.
bool libpngDecode(const Bytes& file, Rgba& out);

// libpng's encode of rows already packed at the bit depth (16-bit samples
// big-endian). filter: -1 leaves libpng's choice, 0 to 4 forces one type.
struct EncodeRequest {
  int width = 1;
  int height = 1;
  int bitDepth = 8;
  int colourType = 0;
  int interlace = 0;
  int filter = -1;
  std::vector<std::uint8_t> palette;       // RGB triples
  std::vector<std::uint8_t> paletteAlpha;  // tRNS for palette images
  bool hasKey = false;
  std::uint16_t keys[3] = {0, 0, 0};  // grey, or red green blue
  std::vector<std::vector<std::uint8_t>> rows;
};
Bytes libpngEncode(const EncodeRequest& request);

// Our full-header image as RGBA, for comparison with libpngDecode.
Rgba fullLayoutPixels(const std::uint8_t* image);

// A 64x64 8-bit grey image whose zlib stream begins with at least `padding`
// bytes of empty stored blocks, in IDAT chunks of at most 1 MiB: image data
// far larger than the image, all of which is inflated.
Bytes storedPaddingPng(std::size_t padding);

// How loadsWithin16MiB hands the file to the reader: by its name, or through
// a pipe that a second child fills from it.
enum class LoadFrom { File, Pipe };

// Loads the file with loadPng in a child limited to 16 MiB of address space
// beyond what it holds already; true when the image came back, the same as
// the file gives without a limit. The child's end is checked as part of the
// calling test.
bool loadsWithin16MiB(const std::string& path, LoadFrom from = LoadFrom::File);

}  // namespace kivex::test
