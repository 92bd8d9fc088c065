#pragma once

// The reader's state and the steps its files share; the tests include it too.
// Every step that can fail gives false and records why in the state, the
// first failure winning.

#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "pipeline.h"
#include "png_format.h"
#include "png_read.h"

namespace kivex {

// A chunk type as one big-endian 4-byte value, so "IDAT" compares as one number.
constexpr std::uint32_t chunkTypeCode(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}
inline constexpr std::uint32_t chunkTypeIdat = chunkTypeCode("IDAT");

// Inputs this short cannot hold a signature, IHDR, IDAT and IEND.
inline constexpr std::size_t minimumInputSize = 49;

// Where the reader takes the input's bytes from, front to back: the caller's
// memory, or a file descriptor it does not own, read through a buffer so that
// a chunk's small fields cost no call each. The first read takes only enough
// to judge the input's size and signature.
inline constexpr std::size_t sourceBufferSize = 16 * 1024;
struct ByteSource {
  const std::uint8_t* memory = nullptr;  // the whole input, for a memory source
  int fd = -1;                           // for a file source
  bool sized = false;                    // the input's size is known before it is read
  std::uint64_t size = 0;                // that size, when sized
  std::uint64_t position = 0;            // bytes handed to the reader so far
  std::uint64_t fetched = 0;             // bytes taken from the memory or the descriptor
  bool ended = false;                    // nothing is left to fetch
  std::uint8_t buffer[sourceBufferSize] = {};
  std::size_t bufferStart = 0;
  std::size_t bufferEnd = 0;
};

// The caller's `size` bytes; null bytes count as an empty input.
ByteSource memorySource(const std::uint8_t* bytes, std::size_t size);
// An open descriptor, read until its end; a regular file's size is taken from
// fstat and no byte past it is read. False with the errno when fstat fails,
// EISDIR for a folder.
[[nodiscard]] bool fileSource(int fd, ByteSource& source, int& osError);

// What the reader keeps of a chunk once its CRC matched.
struct PngChunk {
  std::uint32_t length = 0;
  std::uint32_t type = 0;
  std::uint32_t crc = 0;
  std::uint64_t offset = 0;  // where the chunk's length field starts, for messages
};

// The data the decode needs of the first PLTE and tRNS chunks; more cannot be
// used, since a longer palette or transparency chunk is refused.
inline constexpr std::size_t paletteDataLimit = 256 * 3;
inline constexpr std::size_t transparencyDataLimit = 256;
inline constexpr std::size_t headerDataSize = 13;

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
  bool hasTransparency = false;
  std::uint8_t paletteAlpha[256] = {};
  std::uint16_t greyKey = 0;
  std::uint16_t redKey = 0;
  std::uint16_t greenKey = 0;
  std::uint16_t blueKey = 0;
  ByteSource source;
  std::int32_t bytesPerPixel = 0;
  // The chunk walk keeps only what the decode and its messages use, so that
  // its memory follows the image, not the number or size of other chunks.
  std::uint64_t chunkCount = 0;
  PngChunk firstChunk;
  PngChunk lastChunk;
  std::uint8_t firstChunkData[headerDataSize] = {};  // the first chunk's leading bytes
  bool hasPaletteChunk = false;
  PngChunk paletteChunk;
  std::uint8_t paletteData[paletteDataLimit] = {};
  bool hasTransparencyChunk = false;
  PngChunk transparencyChunk;
  std::uint8_t transparencyData[transparencyDataLimit] = {};
  // Every IDAT chunk's data joined in file order: inside the caller's memory
  // while a memory input has one such chunk, else in imageDataBlock.
  const std::uint8_t* imageData = nullptr;
  std::size_t imageDataSize = 0;
  OwnedBytes imageDataBlock;
  std::size_t imageDataCapacity = 0;
  Failure failure;
};

// Records the reason unless an earlier step already did, and gives false.
bool fail(PngReadState& state, Failure failure);

// Up to `size` bytes at the source's position, and advances past them: copied
// into `buffer` from a descriptor, in place from memory (`buffer` may then be
// null). `got` is below `size` only at the end of the input. Null when a read
// fails (System) or a sized file ends early (FileShrank), recorded in the state.
const std::uint8_t* takeBytes(PngReadState& state, std::uint8_t* buffer, std::size_t size, std::size_t& got);
// True once every byte of the input was taken.
inline bool sourceExhausted(const ByteSource& source) {
  return source.fd < 0 ? source.position >= source.size
                       : source.ended && source.bufferStart == source.bufferEnd;
}
// The input's first bytes, up to `size`, without advancing; only before any
// takeBytes. Null as for takeBytes.
const std::uint8_t* peekBytes(PngReadState& state, std::size_t size, std::size_t& got);

// Chunk walk, header, palette and transparency (png_read_chunks.cpp).
void initPngState(PngReadState& state, const ByteSource& source);
void initPngState(PngReadState& state, const std::uint8_t* bytes, std::size_t size);
// The input's size and signature, every chunk with its CRC, and the header.
[[nodiscard]] bool readStructure(PngReadState& state);
[[nodiscard]] bool readPalette(PngReadState& state);
[[nodiscard]] bool readTransparency(PngReadState& state);
void releasePngState(PngReadState& state);

// The whole decode from a source; the source is left where the reader
// stopped, so a caller can see how much of it was read.
PngResult decodeSource(ByteSource& source, ImageLayout layout);

// Geometry (png_read_geometry.cpp). The Adam7 passes of the PNG standard,
// numbered 1 to 7; a non-interlaced image is pass 1 covering everything.
struct Adam7Pass {
  std::int32_t startRow;
  std::int32_t startColumn;
  std::int32_t rowStep;
  std::int32_t columnStep;
};
const Adam7Pass& adam7Pass(int pass);
std::int32_t passRows(const PngReadState& state, int pass);
// Bytes of one filtered row of the pass, filter byte included; 0 for an empty
// pass. Only valid once checkImageSizes accepted the header.
std::int32_t passRowBytes(const PngReadState& state, int pass);
// The size the inflated data must have.
std::int64_t rawImageSize(const PngReadState& state);
// Every size the decode derives from the header (row bytes, inflated size,
// inflate capacity, the image block of any layout) must fit a signed 32-bit
// value; false with ImageTooLarge otherwise.
[[nodiscard]] bool checkImageSizes(PngReadState& state);
void bytesPerPixel(PngReadState& state);

// Checks around inflation (png_read_inflate.cpp), in the terms of one
// uncompress call over the joined IDAT data into inflateCapacity bytes, so that
// the streamed decode reports exactly what such a call would.
std::int64_t inflateCapacity(std::int64_t expected);
// The total of the IDAT chunks' data; false with NoImageData when there is none.
[[nodiscard]] bool checkImageDataSize(PngReadState& state, std::size_t& total);
// False with CompressedTooShort when data of this size cannot inflate to the header's size.
[[nodiscard]] bool checkCompressedSize(PngReadState& state, std::size_t compressedSize);
// Maps how inflation ended (zlib `status`, `produced` bytes) to the image data's failure.
[[nodiscard]] bool checkInflateResult(PngReadState& state, int status, std::int64_t produced);

// zlib's adler32, continued over `size` more bytes; adler32Update(1, ...)
// starts a stream (png_read_adler32.cpp).
std::uint32_t adler32Update(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

// Unfiltering in place (png_read_unfilter.cpp). `row` points just past the
// filter byte; the previous row of the pass, already unfiltered, ends just
// before that filter byte. Row index 0 treats the previous row as zero.
// Gives false for a filter type above 4 and leaves the row as it was.
[[nodiscard]] bool unfilterRow(std::uint8_t* row, int filterType, std::int32_t rowIndex,
                               std::int32_t rowBytes, std::int32_t bytesPerPixel);
// Paeth unfiltering of the `n` bytes of `row` against the row above, `up`,
// in pixels of `bytesPerPixel` bytes (png_read_paeth.cpp).
void unfilterPaeth(std::uint8_t* row, const std::uint8_t* up, std::int32_t n, std::int32_t bytesPerPixel);

// Row conversion into 0xAARRGGBB pixels stored little-endian
// (png_read_convert.cpp). The converter is chosen once per image for its
// colour type and bit depth.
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
void swapRedBlue(std::uint8_t* block, std::int32_t width, std::int32_t height, std::int32_t pitch);

// The image block of a decode and where its row 0 starts; the headerless
// layout runs bottom-up, so its pitch is negative.
struct ImageTarget {
  OwnedImage block;
  std::uint8_t* rowZero = nullptr;
  std::ptrdiff_t pitch = 0;
};
// Allocates the block and writes its header; false with OutOfMemory.
[[nodiscard]] bool startImage(PngReadState& state, ImageLayout layout, ImageTarget& target);
// Row k of the pass, unfiltered, converted into the image block.
void placeRow(const RowConversion& conversion, const ImageTarget& target, int pass, std::int32_t k,
              const std::uint8_t* row, std::int32_t rowBytes);

// The decode's path (png_read_stream.cpp): reads the structure, then inflates
// the joined IDAT data a band of rows at a time, unfilters and converts each band while it
// is in cache. The image, or none with the reason in the state.
OwnedImage decodeStreamed(PngReadState& state, ImageLayout layout);
// The same decode handing the rows to `sink`; false with the reason in the
// state. A non-interlaced image of at least `parallelMinimum` inflated bytes
// is inflated on a second thread.
[[nodiscard]] bool decodeStreamedRows(PngReadState& state, const PngRowSink& sink,
                                      std::int64_t parallelMinimum);

}  // namespace kivex
