#pragma once

// The reader's state and the steps its files share; the tests include it too.
// Every step that can fail gives false and records why in the state, the
// first failure winning.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bytes.h"
#include "pipeline.h"
#include "png_adler32.h"
#include "png_format.h"
#include "png_read.h"

namespace kivex {

// A filtered byte plus its predictor, modulo 256 as the filters are defined.
inline std::uint8_t addModulo256(std::uint8_t a, int b) { return static_cast<std::uint8_t>(a + b); }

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
  std::size_t bufferStart = 0;
  std::size_t bufferEnd = 0;
  std::uint64_t lookAheadReads = 0;  // read calls the look-ahead for a late palette made
  // Left unset: only the bytes fetched into it are read, and a small file
  // then touches no more of its pages than it fills.
  std::uint8_t buffer[sourceBufferSize];
};

// The look-ahead for a late palette reads a file's chunk frames through a
// window of this size.
inline constexpr std::size_t lookAheadWindowSize = 4096;

// The caller's `size` bytes; null bytes count as an empty input.
ByteSource memorySource(const std::uint8_t* bytes, std::size_t size);
// An open descriptor, read until its end, into a `source` not yet used; a
// regular file's size is taken from fstat and no byte past it is read. False with the errno when fstat fails,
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

// Where the chunk walk stands in the image data: an IDAT chunk whose frame
// was read is open until its data is taken or skipped and its CRC checked.
struct ImageDataWalk {
  bool open = false;
  bool afterIend = false;   // the open chunk follows an IEND
  bool truncated = false;   // the input ended inside the open chunk's data
  bool ended = false;       // the walk met the input's end or a fault
  PngChunk chunk;           // the open chunk
  std::uint32_t left = 0;   // its data bytes not yet taken
  std::uint32_t taken = 0;  // its data bytes taken
  unsigned long crc = 0;    // its CRC so far
};

// An input of unknown size keeps its image data in memory up to this size,
// and beyond it all of it in an unnamed temporary file, so that a pipe costs
// no more memory than a file whatever its image data holds. The file is
// written and read back in pieces of spoolBufferSize.
inline constexpr std::size_t joinedMemoryLimit = std::size_t{1} << 20;
inline constexpr std::size_t spoolBufferSize = 128 * 1024;

// Every IDAT chunk's data joined in file order, for an input whose size is
// not known before it is read: in `block`, or once it outgrew the memory
// limit in `spool`, whose last bytes wait in `block` until it is full.
struct JoinedImageData {
  OwnedBytes block;
  std::size_t size = 0;  // every byte joined so far
  std::size_t capacity = 0;
  OwnedDescriptor spool;
  std::size_t spooled = 0;  // bytes already in the file
  std::string spoolFolder;  // where the file is, for messages
};
// The spool (png_read_spool.cpp); each step gives false with SpoolFailed
// recorded in the state. Moves the joined data into a new unnamed file in
// $TMPDIR, or /tmp, and makes `block` the spool's buffer.
struct PngReadState;
[[nodiscard]] bool startSpool(PngReadState& state, JoinedImageData& joined);
// Writes what waits in the buffer to the file.
[[nodiscard]] bool flushSpool(PngReadState& state, JoinedImageData& joined);
// Once the walk has joined the last bytes: flushes the spool, if there is one.
[[nodiscard]] bool finishJoin(PngReadState& state, JoinedImageData& joined);
// `size` bytes of the spooled data from `offset` into `buffer`.
[[nodiscard]] bool readSpool(PngReadState& state, const JoinedImageData& joined, std::size_t offset,
                             std::uint8_t* buffer, std::size_t size);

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
  ByteSource* source = nullptr;  // the caller's, left where the reader stopped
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
  ImageDataWalk walk;
  std::uint64_t imageDataSize = 0;    // IDAT data bytes walked so far
  JoinedImageData* joined = nullptr;  // where the walk keeps the image data, if anywhere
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

// Chunk walk, header, palette and transparency (png_read_chunks.cpp). The
// state refers to `source` until the decode ends.
void initPngState(PngReadState& state, ByteSource& source);
// The input's size and signature; the walk then stands before the first chunk.
[[nodiscard]] bool startWalk(PngReadState& state);
// Walks on until the source stands inside an IDAT chunk's data (true) or the
// walk is over (false, with any fault recorded and walk.ended set).
[[nodiscard]] bool walkToImageData(PngReadState& state);
// The next bytes of image data, up to `size`: in place in a memory input,
// else copied to `buffer`. None (got 0) once the walk is over.
const std::uint8_t* nextImageData(PngReadState& state, std::uint8_t* buffer, std::size_t size,
                                  std::size_t& got);
// Walks every chunk left, skipping what is left of the image data, and checks
// the list of chunks; false with the walk's fault.
[[nodiscard]] bool finishWalk(PngReadState& state);
// The header from the first chunk; false with its fault.
[[nodiscard]] bool readHeader(PngReadState& state);
// For an input of known size, standing in the image data: finds the first
// PLTE and tRNS chunks that follow when none came before, so that the rows
// can be converted as they are inflated. Their CRCs are the walk's to check.
void lookAheadForColours(PngReadState& state);
[[nodiscard]] bool readPalette(PngReadState& state);
[[nodiscard]] bool readTransparency(PngReadState& state);

// The whole decode from a source, into an image in `layout`, or into `sink`
// when it is given (with a second thread from `parallelMinimum` inflated
// bytes); the source is left where the reader stopped, so a caller can see
// how much of it was read.
PngResult decodeSource(ByteSource& source, ImageLayout layout, const PngRowSink* sink = nullptr,
                       std::int64_t parallelMinimum = parallelInflateMinimum);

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
std::int32_t passColumns(const PngReadState& state, int pass);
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

// Inflation and its checks (png_read_inflate.cpp), in the terms of one
// uncompress call over the joined IDAT data into inflateCapacity bytes, so that
// the streamed decode reports exactly what such a call would.
std::int64_t inflateCapacity(std::int64_t expected);
// False with NoImageData when the walk met no IDAT data.
[[nodiscard]] bool checkImageDataSize(PngReadState& state);
// False with CompressedTooShort when data of this size cannot inflate to the header's size.
[[nodiscard]] bool checkCompressedSize(PngReadState& state, std::uint64_t compressedSize);
// Maps how inflation ended (zlib `status`, `produced` bytes) to the image data's failure.
[[nodiscard]] bool checkInflateResult(PngReadState& state, int status, std::int64_t produced);

// The image data fed to inflate: from `joined` when it is given, else taken
// from the chunk walk piece by piece, through `window` for a file. Inflate's
// outcome is kept in the terms of uncompress over the joined data into a
// buffer of `capacity` bytes. zlib is told not to check the stream's
// checksum: it is computed here with vector sums, and compared with the last
// 4 bytes inflate consumed.
struct InflateFeed {
  z_stream stream{};
  bool open = false;
  PngReadState* state = nullptr;
  const JoinedImageData* joined = nullptr;
  std::size_t joinedAt = 0;  // bytes of `joined` fed so far
  OwnedBytes window;
  std::size_t windowBytes = 0;
  bool inputEnded = false;  // no piece after the current one
  std::int64_t capacity = 0;
  bool finished = false;
  int status = Z_OK;
  std::uint32_t adler = 1;
  const std::uint8_t* pieceStart = nullptr;
  std::uint32_t lastBytes = 0;  // the last 4 bytes of the pieces already consumed

  InflateFeed() = default;
  InflateFeed(const InflateFeed&) = delete;
  InflateFeed& operator=(const InflateFeed&) = delete;
  ~InflateFeed();
};
// False when inflate cannot start, with its status kept as the outcome, or
// (OutOfMemory recorded) when the window cannot be had.
[[nodiscard]] bool startFeed(InflateFeed& feed, PngReadState& state, const JoinedImageData* joined);
// Inflates up to `size` bytes into `out` and gives how many it wrote; fewer
// only once the stream has ended or failed, which `finished` and `status` then say.
std::size_t pull(InflateFeed& feed, std::uint8_t* out, std::size_t size);
// Runs the stream to its end, within the capacity, to learn how it ends.
void drain(InflateFeed& feed, std::uint8_t* scratch, std::size_t scratchSize);
inline std::int64_t inflatedSoFar(const InflateFeed& feed) {
  return static_cast<std::int64_t>(feed.stream.total_out);
}

// Unfiltering in place (png_read_unfilter.cpp). `row` points just past the
// filter byte; the previous row of the pass, already unfiltered, ends just
// before that filter byte. Row index 0 treats the previous row as zero.
// Gives false for a filter type above 4 and leaves the row as it was.
[[nodiscard]] bool unfilterRow(std::uint8_t* row, int filterType, std::int32_t rowIndex,
                               std::int32_t rowBytes, std::int32_t bytesPerPixel);
// Paeth unfiltering of the `n` bytes of `row` against the row above, `up`,
// in pixels of `bytesPerPixel` bytes (png_read_paeth.cpp).
void unfilterPaeth(std::uint8_t* row, const std::uint8_t* up, std::int32_t n, std::int32_t bytesPerPixel);
// Two Paeth rows at once, `second` just below `first`, both of `n` bytes
// after the row `up`; false, with nothing done, for pixel widths that have
// no such form.
[[nodiscard]] bool unfilterPaethPair(std::uint8_t* first, std::uint8_t* second, const std::uint8_t* up,
                                     std::int32_t n, std::int32_t bytesPerPixel);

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

// Where the decode's rows go (png_read_deliver.cpp): converted into an image
// block, or converted one at a time into `pixelRow` and handed to a sink.
// Rows of a palette or low-depth grey image can go to the sink as one index
// per pixel; 8-bit rows then go straight from the band.
struct RowDelivery {
  RowConversion conversion;
  ImageTarget target;
  const PngRowSink* sink = nullptr;
  bool indexed = false;
  bool prepared = false;
  OwnedBytes pixelRow;
};
// The image block or the sink's start, once the header is known; false with
// the reason (OutOfMemory when a sink refuses without one).
[[nodiscard]] bool startDelivery(PngReadState& state, ImageLayout layout, const PngRowSink* sink,
                                 RowDelivery& delivery);
// Once the palette and transparency are known and the delivery has started.
void prepareDelivery(const PngReadState& state, RowDelivery& delivery);
// Row k of the pass, unfiltered, to the image or the sink; the sink's
// failure, when it takes no more rows.
[[nodiscard]] Failure deliverRow(RowDelivery& delivery, int pass, std::int32_t k, const std::uint8_t* row,
                                 std::int32_t rowBytes);
// A finished image's rows to a sink that could not take them as they came;
// false with the sink's failure when it stops them.
[[nodiscard]] bool deliverImage(PngReadState& state, const ImageTarget& image, const PngRowSink& sink);

// The band driver (png_read_stream.cpp): walks the chunks, inflates the image
// data a band of rows at a time as the walk reaches it, and unfilters and
// delivers each band while it is in cache. An image in `layout`, or the rows
// handed to `sink` when it is given; false with the reason in the state. A
// non-interlaced image of at least `parallelMinimum` inflated bytes going to
// a sink is inflated on a second thread.
[[nodiscard]] bool decodeStreamed(PngReadState& state, ImageLayout layout, const PngRowSink* sink,
                                  std::int64_t parallelMinimum, OwnedImage& image);

}  // namespace kivex
