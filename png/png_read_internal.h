#pragma once

// The reader's state and steps, shared by the png library's files and its tests.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "png_read.h"

namespace kivex {

// A chunk type as one big-endian 4-byte value, so "IDAT" compares as one number.
constexpr std::uint32_t chunkTypeCode(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

// Printable form of a chunk type; bytes outside printable ASCII show as \xNN.
std::string chunkTypeName(std::uint32_t type);

struct PngChunk {
  std::uint32_t length = 0;
  std::uint32_t type = 0;
  const std::uint8_t* data = nullptr;  // inside the caller's file bytes
  std::uint32_t crc = 0;
  std::size_t offset = 0;  // where the chunk's length field starts, for messages
};

struct PngReadState {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint8_t bitDepth = 0;
  std::uint8_t colourType = 0;
  std::uint8_t compressionMethod = 0;
  std::uint8_t filterMethod = 0;
  std::uint8_t interlaceMethod = 0;
  std::uint8_t palette[256][3] = {};
  std::int32_t paletteCount = 0;
  OwnedBytes imageData;
  std::size_t imageDataSize = 0;
  bool hasTransparency = false;
  std::uint8_t paletteAlpha[256] = {};
  std::uint16_t greyKey = 0;
  std::uint16_t redKey = 0;
  std::uint16_t greenKey = 0;
  std::uint16_t blueKey = 0;
  const std::uint8_t* fileData = nullptr;
  std::size_t fileSize = 0;
  std::size_t readPosition = 0;
  std::int32_t bytesPerPixel = 0;
  std::vector<PngChunk> chunks;
  bool parsed = false;
  Failure failure;
};

// Records the reason unless an earlier step already did, and gives 1, so a
// failing step can `return fail(...)` and never fail without a reason.
int fail(PngReadState& state, Failure failure);

// Whole-file read: the bytes in one buffer the caller owns, or none and why.
struct WholeFile {
  OwnedBytes bytes;
  std::size_t size = 0;
  Failure failure;
};
WholeFile readWholeFile(const std::string& path);

// Adam7 pass geometry of the PNG standard, passes numbered 1 to 7.
struct Adam7Pass {
  std::int32_t startRow;
  std::int32_t startColumn;
  std::int32_t rowStep;
  std::int32_t columnStep;
};
const Adam7Pass& adam7Pass(int pass);

// Rows and columns of a pass; a non-interlaced image is pass 1 covering everything.
std::int32_t passRows(const PngReadState& state, int pass);
std::int32_t passColumns(const PngReadState& state, int pass);
// Bytes of one filtered row of the pass, filter byte included; 0 for an empty pass.
// Only valid once checkImageSizes accepted the header.
std::int32_t passRowBytes(const PngReadState& state, int pass);
// The size the inflated data must have.
std::int64_t rawImageSize(const PngReadState& state);
// Every size the decode derives from the header (row bytes, inflated size,
// inflate capacity, the image block of any layout) must fit a signed 32-bit
// value; gives 1 with "too large" otherwise.
int checkImageSizes(PngReadState& state);

void initPngState(PngReadState& state, const std::uint8_t* bytes, std::size_t size);
int readChunk(PngReadState& state, PngChunk& chunk);
int readChunkList(PngReadState& state);
int findChunk(const PngReadState& state, std::uint32_t type, int startIndex);
int readHeader(PngReadState& state);
int gatherImageData(PngReadState& state);
int inflateImageData(PngReadState& state);
void bytesPerPixel(PngReadState& state);
int readPalette(PngReadState& state);
int readTransparency(PngReadState& state);
// The signature, the chunk list and the header.
int readStructure(PngReadState& state);
// Runs the steps above in order and sets `parsed` when all succeed.
void parsePng(PngReadState& state);
void releasePngState(PngReadState& state);

// Unfiltering, in place. `row` points just past the filter byte; the previous
// row of the pass, already unfiltered, ends just before that filter byte.
// Row index 0 treats the previous row as zero.
void unfilterSubUp(std::uint8_t* row, int filterType, std::int32_t rowIndex, std::int32_t rowBytes,
                   std::int32_t bytesPerPixel);
void unfilterAverage(std::uint8_t* row, std::int32_t rowIndex, std::int32_t rowBytes,
                     std::int32_t bytesPerPixel);
void unfilterPaeth(std::uint8_t* row, std::int32_t rowIndex, std::int32_t rowBytes,
                   std::int32_t bytesPerPixel);
// Any filter type: gives false for a type above 4 and leaves the row as it was.
bool unfilterRow(std::uint8_t* row, int filterType, std::int32_t rowIndex, std::int32_t rowBytes,
                 std::int32_t bytesPerPixel);

// Row conversion into 0xAARRGGBB pixels stored little-endian. The converter is
// chosen once per image for its colour type and bit depth.
struct RowConversion;
using RowConverter = void (*)(const RowConversion& conversion, const std::uint8_t* row,
                              std::int32_t firstColumn, std::int32_t columnStep, std::uint8_t* destRow,
                              std::int32_t rowBytes);
struct RowConversion {
  const PngReadState* state = nullptr;
  RowConverter packed = nullptr;     // for column step 1
  RowConverter strided = nullptr;    // for any column step
  std::uint8_t lookup[256][4] = {};  // blue, green, red, alpha per sample or index
};
void prepareRowConversion(const PngReadState& state, RowConversion& conversion);
void convertRow(const RowConversion& conversion, const std::uint8_t* row, std::int32_t firstColumn,
                std::int32_t columnStep, std::uint8_t* destRow, std::int32_t rowBytes);
void swapRedBlue(std::uint8_t* block, std::int32_t width, std::int32_t height, std::int32_t pitch);

// The image block of a decode and where its row 0 starts; the headerless
// layout runs bottom-up, so its pitch is negative.
struct ImageTarget {
  OwnedImage block;
  std::uint8_t* rowZero = nullptr;
  std::ptrdiff_t pitch = 0;
};
// Allocates the block and writes its header; gives 1 with OutOfMemory in the state.
int startImage(PngReadState& state, ImageLayout layout, ImageTarget& target);
// Row k of the pass, unfiltered, into the image block.
void placeRow(const RowConversion& conversion, const ImageTarget& target, int pass, std::int32_t k,
              const std::uint8_t* row, std::int32_t rowBytes);

// Maps the outcome of inflating the whole stream into a capacity of
// (6 * expected + 2) / 5 + 12 bytes to the image data's failure, as
// uncompress reports it: status is uncompress's, produced its output size.
int checkInflateResult(PngReadState& state, int status, std::int64_t produced);
// The inflate capacity: a little above the expected size, so that data
// longer than the header allows is told apart from data that is slightly long.
std::int64_t inflateCapacity(std::int64_t expected);
// The total of the IDAT chunks' data; 1 with the Idat failure when there is none.
int checkImageDataSize(PngReadState& state, std::size_t& total);
// 1 with the "short" image data failure when data of this size cannot
// inflate to the header's size.
int checkCompressedSize(PngReadState& state, std::size_t compressedSize);

// zlib's adler32, continued over `size` more bytes; adler32Update(1, ...) starts a stream.
std::uint32_t adler32Update(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

// decodePng's path: inflates the IDAT data straight from the file a band of
// rows at a time, unfilters and converts each band while it is in cache. Every
// image and failure equals parsePng followed by buildImage.
OwnedImage decodeStreamed(PngReadState& state, ImageLayout layout);

// Builds the image from a parsed state, or none with the reason in the state.
// buildImage leaves the state's data untouched; buildImageInPlace unfilters
// it where it lies and leaves the state unparsed, for callers about to release it.
OwnedImage buildImage(PngReadState& state, ImageLayout layout);
OwnedImage buildImageInPlace(PngReadState& state, ImageLayout layout);

}  // namespace kivex
