#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "png_read_internal.h"

namespace kivex {
namespace {

constexpr std::uint32_t typeIhdr = chunkTypeCode("IHDR");
constexpr std::uint32_t typePlte = chunkTypeCode("PLTE");
constexpr std::uint32_t typeTrns = chunkTypeCode("tRNS");
constexpr std::uint32_t typeIend = chunkTypeCode("IEND");

// Bytes of a chunk around its data: length, type and CRC.
constexpr std::size_t chunkFrame = 12;

// Bit d of `depths` is set when the PNG standard allows bit depth d.
constexpr std::uint32_t depthBit(int depth) { return std::uint32_t{1} << depth; }
// clang-format off
constexpr struct { std::uint8_t colourType; std::uint32_t depths; } permittedDepths[] = {
  { colourTypeGrey,    depthBit(1) | depthBit(2) | depthBit(4) | depthBit(8) | depthBit(16) },
  { colourTypeRgb,                                           depthBit(8) | depthBit(16) },
  { colourTypePalette, depthBit(1) | depthBit(2) | depthBit(4) | depthBit(8)                },
  { colourTypeGreyAlpha,                                     depthBit(8) | depthBit(16) },
  { colourTypeRgba,                                          depthBit(8) | depthBit(16) },
};
// clang-format on

// 0 when the colour type is unknown, else the mask of its permitted depths.
std::uint32_t permittedDepthsOf(std::uint8_t colourType) {
  for (const auto& entry : permittedDepths) {
    if (entry.colourType == colourType) return entry.depths;
  }
  return 0;
}

bool failHeaderValue(PngReadState& state, FailureCode field, std::int64_t value, const PngChunk& ihdr) {
  return fail(state, {.code = field,
                      .chunk = typeIhdr,
                      .offset = static_cast<std::int64_t>(ihdr.offset),
                      .value = value,
                      .expected = state.colourType});
}

}  // namespace

bool fail(PngReadState& state, Failure failure) {
  (void)fail(state.failure, std::move(failure));
  return false;
}

void initPngState(PngReadState& state, ByteSource& source) {
  state = PngReadState{};
  state.source = &source;
}

// The PNG standard makes every chunk type four ASCII letters.
static bool isLetterType(std::uint32_t type) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(type >> shift);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// What follows an IEND and is not a sound chunk is stray; from `at` on every
// byte counts. An input of unknown size is read on only this far to count them.
constexpr std::uint64_t strayCountLimit = 64 * 1024;

static bool failStray(PngReadState& state, std::uint64_t at) {
  ByteSource& source = *state.source;
  Failure stray{.code = FailureCode::BytesAfterIend, .offset = static_cast<std::int64_t>(at)};
  if (!source.sized) {
    std::uint8_t scratch[4096];
    while (!sourceExhausted(source) && source.position - at < strayCountLimit) {
      const std::uint64_t room = strayCountLimit - (source.position - at);
      std::size_t got = 0;
      if (takeBytes(state, scratch, static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof scratch)),
                    got) == nullptr)
        return false;
    }
    stray.value = static_cast<std::int64_t>(source.position - at);
    // Not met the end: the count is only a lower bound.
    if (!sourceExhausted(source)) stray.expected = 1;
  } else {
    stray.value = static_cast<std::int64_t>(source.size - at);
  }
  return fail(state, std::move(stray));
}

// `left`: the bytes from the chunk's start to the end of the input.
static bool failTruncatedChunk(PngReadState& state, const PngChunk& chunk, std::uint64_t left,
                               bool afterIend) {
  if (afterIend) return failStray(state, chunk.offset);
  return fail(state, {.code = FailureCode::TruncatedChunk,
                      .chunk = chunk.type,
                      .offset = static_cast<std::int64_t>(chunk.offset),
                      .value = chunk.length,
                      .expected = static_cast<std::int64_t>(left >= chunkFrame ? left - chunkFrame : 0)});
}

// Makes room for `size` bytes of joined image data, growing by half at
// least so that many small IDAT chunks cost few copies.
static bool reserveImageData(PngReadState& state, JoinedImageData& joined, std::size_t size) {
  if (size <= joined.capacity) return true;
  const std::size_t capacity = std::max(size, joined.capacity + joined.capacity / 2);
  void* grown = std::realloc(joined.block.get(), capacity);
  if (grown == nullptr)
    return fail(state, {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(capacity)});
  (void)joined.block.release();
  joined.block.reset(static_cast<std::uint8_t*>(grown));
  joined.capacity = capacity;
  return true;
}

// Up to `size` bytes of the open IDAT chunk's data, continuing its CRC; got
// 0 only once the chunk's data is all taken or the input ended inside it.
static const std::uint8_t* takeChunkData(PngReadState& state, std::uint8_t* buffer, std::size_t size,
                                         std::size_t& got) {
  ImageDataWalk& walk = state.walk;
  size = std::min<std::size_t>(size, walk.left);
  const std::uint8_t* data = takeBytes(state, buffer, size, got);
  if (data == nullptr) return nullptr;
  walk.crc = crc32_z(walk.crc, data, got);
  walk.left -= static_cast<std::uint32_t>(got);
  walk.taken += static_cast<std::uint32_t>(got);
  state.imageDataSize += got;
  if (got < size) walk.truncated = true;
  return data;
}

// Appends what is left of the open IDAT chunk's data to the joined data. An
// input of unknown size gets room only as fast as bytes arrive, so that a
// false length cannot claim memory, and beyond the memory limit its data
// goes to the spool.
static bool joinChunkData(PngReadState& state, JoinedImageData& joined) {
  constexpr std::size_t firstStep = 64 * 1024;
  ImageDataWalk& walk = state.walk;
  while (walk.left > 0 && !walk.truncated) {
    std::size_t step = walk.left;
    std::uint8_t* to = nullptr;
    if (joined.spool.fd >= 0) {
      if (joined.size - joined.spooled == joined.capacity && !flushSpool(state, joined)) return false;
      step = std::min(step, joined.capacity - (joined.size - joined.spooled));
      to = joined.block.get() + (joined.size - joined.spooled);
    } else {
      if (!state.source->sized) {
        step = std::min(step, std::max(firstStep, joined.size));
        if (joined.size + step > joinedMemoryLimit) {
          if (!startSpool(state, joined)) return false;
          continue;
        }
      }
      if (!reserveImageData(state, joined, joined.size + step)) return false;
      to = joined.block.get() + joined.size;
    }
    std::size_t got = 0;
    const std::uint8_t* data = takeChunkData(state, to, step, got);
    if (data == nullptr) return false;
    // A memory input gives its bytes in place.
    if (data != to) std::memcpy(to, data, got);
    joined.size += got;
  }
  return true;
}

// Continues `crc` over a chunk's `length` data bytes that are not kept, and
// copies the first `keepSize` of them to `keep`. Not inlined, nor is the
// skip below, so that their buffers are not on the frame of every chunk's
// read and close: the sanitized build marks a frame's buffers on each call,
// and a file of many small IDAT chunks reads and closes one after another.
[[gnu::noinline]] static bool readOtherData(PngReadState& state, std::uint32_t length, uLong& crc,
                                            std::size_t& got, std::uint8_t* keep, std::size_t keepSize) {
  std::uint8_t scratch[16 * 1024];
  got = 0;
  while (got < length) {
    const std::size_t step = std::min<std::size_t>(length - got, sizeof scratch);
    std::size_t arrived = 0;
    const std::uint8_t* data = takeBytes(state, scratch, step, arrived);
    if (data == nullptr) return false;
    crc = crc32_z(crc, data, arrived);
    if (got < keepSize) std::memcpy(keep + got, data, std::min(keepSize - got, arrived));
    got += arrived;
    if (arrived < step) break;
  }
  return true;
}

static bool finishChunk(PngReadState& state, PngChunk chunk, uLong crc, std::size_t dataGot, bool afterIend);

// Reads the chunk at the source's position; `end` when the input ended
// exactly before it. An IDAT chunk is left open after its frame.
static bool readChunk(PngReadState& state, bool& end) {
  ByteSource& source = *state.source;
  const std::uint64_t at = source.position;
  // An input may hold an IEND in its middle; only what cannot be a chunk after
  // one is called stray.
  const bool afterIend = state.chunkCount > 0 && state.lastChunk.type == typeIend;
  std::uint8_t frameBytes[8];
  std::size_t got = 0;
  const std::uint8_t* frame = takeBytes(state, frameBytes, sizeof frameBytes, got);
  if (frame == nullptr) return false;
  if (got == 0 && !source.sized) {
    end = true;
    return true;
  }
  if (got < 8) {
    if (afterIend) return failStray(state, at);
    return fail(state, {.code = FailureCode::TruncatedFile,
                        .offset = static_cast<std::int64_t>(at),
                        .value = static_cast<std::int64_t>(got)});
  }
  PngChunk chunk{.length = loadBe32(frame), .type = loadBe32(frame + 4), .offset = at};
  if (afterIend && !isLetterType(chunk.type)) return failStray(state, at);
  // Compared against what is left, so a declared length near 2^32 cannot wrap
  // and nothing is read of a chunk that cannot fit.
  if (source.sized) {
    const std::uint64_t left = source.size - at;
    if (left < chunkFrame || chunk.length > left - chunkFrame)
      return failTruncatedChunk(state, chunk, left, afterIend);
  }
  uLong crc = crc32(0L, frame + 4, 4);
  if (chunk.type == chunkTypeIdat) {
    // Left open: its data is taken as the decode needs it.
    state.walk.open = true;
    state.walk.afterIend = afterIend;
    state.walk.truncated = false;
    state.walk.chunk = chunk;
    state.walk.left = chunk.length;
    state.walk.taken = 0;
    state.walk.crc = crc;
    return true;
  }
  std::uint8_t* keep = nullptr;
  std::size_t keepSize = 0;
  if (state.chunkCount == 0) {
    keep = state.firstChunkData;
    keepSize = sizeof state.firstChunkData;
  } else if (chunk.type == typePlte && !state.hasPaletteChunk) {
    keep = state.paletteData;
    keepSize = sizeof state.paletteData;
  } else if (chunk.type == typeTrns && !state.hasTransparencyChunk) {
    keep = state.transparencyData;
    keepSize = sizeof state.transparencyData;
  }
  std::size_t dataGot = 0;
  if (!readOtherData(state, chunk.length, crc, dataGot, keep, keepSize)) return false;
  return finishChunk(state, chunk, crc, dataGot, afterIend);
}

// Checks the CRC after a chunk's `dataGot` data bytes and keeps what the
// decode uses of the chunk.
static bool finishChunk(PngReadState& state, PngChunk chunk, uLong crc, std::size_t dataGot, bool afterIend) {
  const std::uint64_t at = chunk.offset;
  std::uint8_t crcBytes[4];
  std::size_t crcGot = 0;
  const std::uint8_t* stored = nullptr;
  if (dataGot == chunk.length) {
    stored = takeBytes(state, crcBytes, sizeof crcBytes, crcGot);
    if (stored == nullptr) return false;
  }
  if (crcGot < sizeof crcBytes)
    return failTruncatedChunk(state, chunk, chunkFrame - 4 + dataGot + crcGot, afterIend);
  chunk.crc = loadBe32(stored);
  if (crc != chunk.crc) {
    if (afterIend) return failStray(state, at);
    return fail(
        state,
        {.code = FailureCode::CrcMismatch, .chunk = chunk.type, .offset = static_cast<std::int64_t>(at)});
  }
  if (state.chunkCount == 0) state.firstChunk = chunk;
  if (chunk.type == typePlte && !state.hasPaletteChunk) {
    state.hasPaletteChunk = true;
    state.paletteChunk = chunk;
  }
  if (chunk.type == typeTrns && !state.hasTransparencyChunk) {
    state.hasTransparencyChunk = true;
    state.transparencyChunk = chunk;
  }
  state.lastChunk = chunk;
  ++state.chunkCount;
  return true;
}

// Takes the rest of the open IDAT chunk's data: joined where the whole
// data is gathered, else read and dropped.
[[gnu::noinline]] static bool skipImageChunkData(PngReadState& state) {
  ImageDataWalk& walk = state.walk;
  std::uint8_t scratch[16 * 1024];
  while (walk.left > 0 && !walk.truncated) {
    if (state.joined != nullptr) {
      if (!joinChunkData(state, *state.joined)) return false;
      continue;
    }
    std::size_t got = 0;
    if (takeChunkData(state, scratch, sizeof scratch, got) == nullptr) return false;
  }
  return true;
}

// Checks the CRC of the open IDAT chunk once its data is taken or skipped.
static bool closeImageChunk(PngReadState& state) {
  ImageDataWalk& walk = state.walk;
  if (walk.left > 0 && !walk.truncated && !skipImageChunkData(state)) return false;
  walk.open = false;
  return finishChunk(state, walk.chunk, walk.crc, walk.taken, walk.afterIend);
}

bool walkToImageData(PngReadState& state) {
  ImageDataWalk& walk = state.walk;
  const ByteSource& source = *state.source;
  while (!walk.ended) {
    bool stepped = true;
    if (walk.open) {
      if (walk.left > 0 && !walk.truncated) return true;
      stepped = closeImageChunk(state);
    } else if (source.sized && source.position >= source.size) {
      walk.ended = true;
    } else {
      bool end = false;
      stepped = readChunk(state, end);
      if (end) walk.ended = true;
    }
    if (!stepped) walk.ended = true;
  }
  return false;
}

const std::uint8_t* nextImageData(PngReadState& state, std::uint8_t* buffer, std::size_t size,
                                  std::size_t& got) {
  got = 0;
  while (walkToImageData(state)) {
    const std::uint8_t* data = takeChunkData(state, buffer, size, got);
    if (data == nullptr) {
      state.walk.ended = true;
      return nullptr;
    }
    if (got > 0) return data;
  }
  return nullptr;
}

bool finishWalk(PngReadState& state) {
  while (walkToImageData(state)) {
    if (!closeImageChunk(state)) state.walk.ended = true;
  }
  if (state.failure) return false;
  if (state.chunkCount < 3) {
    return fail(state,
                {.code = FailureCode::TooFewChunks, .value = static_cast<std::int64_t>(state.chunkCount)});
  }
  const PngChunk& last = state.lastChunk;
  if (last.type != typeIend) {
    return fail(state, {.code = FailureCode::LastChunkNotIend,
                        .chunk = last.type,
                        .offset = static_cast<std::int64_t>(last.offset)});
  }
  return true;
}

bool readHeader(PngReadState& state) {
  const PngChunk& first = state.firstChunk;
  if (first.type != typeIhdr) {
    return fail(state, {.code = FailureCode::IhdrNotFirst,
                        .chunk = first.type,
                        .offset = static_cast<std::int64_t>(first.offset)});
  }
  if (first.length != 13) {
    return fail(state, {.code = FailureCode::IhdrLength,
                        .chunk = typeIhdr,
                        .offset = static_cast<std::int64_t>(first.offset),
                        .value = first.length,
                        .expected = 13});
  }
  const std::uint8_t* d = state.firstChunkData;
  const std::uint32_t width = loadBe32(d);
  const std::uint32_t height = loadBe32(d + 4);
  state.bitDepth = d[8];
  state.colourType = d[9];
  state.compressionMethod = d[10];
  state.filterMethod = d[11];
  state.interlaceMethod = d[12];
  // The PNG standard bounds width and height by 2^31-1, as a rule of the
  // header like the others: such a header is invalid before its size is.
  constexpr std::uint32_t maxDimension = 0x7FFFFFFFu;
  if (width == 0 || width > maxDimension) return failHeaderValue(state, FailureCode::BadWidth, width, first);
  if (height == 0 || height > maxDimension)
    return failHeaderValue(state, FailureCode::BadHeight, height, first);
  state.width = static_cast<std::int32_t>(width);
  state.height = static_cast<std::int32_t>(height);
  const std::uint32_t depths = permittedDepthsOf(state.colourType);
  if (depths == 0) return failHeaderValue(state, FailureCode::BadColourType, state.colourType, first);
  if (state.bitDepth > 16 || (depths & depthBit(state.bitDepth)) == 0) {
    return failHeaderValue(state, FailureCode::BadBitDepth, state.bitDepth, first);
  }
  if (state.compressionMethod != 0)
    return failHeaderValue(state, FailureCode::BadCompressionMethod, state.compressionMethod, first);
  if (state.filterMethod != 0)
    return failHeaderValue(state, FailureCode::BadFilterMethod, state.filterMethod, first);
  if (state.interlaceMethod > 1)
    return failHeaderValue(state, FailureCode::BadInterlaceMethod, state.interlaceMethod, first);
  return checkImageSizes(state);
}

bool startWalk(PngReadState& state) {
  // The size is judged before the signature, so at most this much of a file
  // that is not a PNG is ever read.
  std::size_t got = 0;
  const std::uint8_t* head = peekBytes(state, minimumInputSize, got);
  if (head == nullptr) return false;
  if (got == 0) return fail(state, {.code = FailureCode::FileEmpty});
  if (got < minimumInputSize)
    return fail(state, {.code = FailureCode::TooShort, .value = static_cast<std::int64_t>(got)});
  if (std::memcmp(head, pngSignature, sizeof pngSignature) != 0) {
    return fail(state, {.code = FailureCode::Signature, .offset = 0});
  }
  std::uint8_t signature[sizeof pngSignature];
  return takeBytes(state, signature, sizeof signature, got) != nullptr;
}

namespace {

// The look-ahead's view of an input of known size: the frames of a run of
// small chunks come from one read of a file, not one each.
struct LookAheadWindow {
  ByteSource* source = nullptr;
  std::uint8_t bytes[lookAheadWindowSize] = {};
  std::uint64_t start = 0;
  std::size_t size = 0;
};

// `size` bytes at `offset`, at most a window's worth, without moving the
// input's position; null when they cannot all be had.
const std::uint8_t* lookAt(LookAheadWindow& window, std::uint64_t offset, std::size_t size) {
  ByteSource& source = *window.source;
  if (offset > source.size || size > source.size - offset || size > sizeof window.bytes) return nullptr;
  if (source.fd < 0) return source.memory + offset;
  if (offset >= window.start && offset - window.start + size <= window.size)
    return window.bytes + (offset - window.start);
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(sizeof window.bytes, source.size - offset));
  window.start = offset;
  window.size = 0;
  while (window.size < size) {
    ++source.lookAheadReads;
    const ssize_t n = ::pread(source.fd, window.bytes + window.size, wanted - window.size,
                              static_cast<off_t>(offset + window.size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    window.size += static_cast<std::size_t>(n);
  }
  return window.bytes;
}

// Copies a late PLTE or tRNS chunk's leading data for the decode.
bool lookAtData(LookAheadWindow& window, const PngChunk& chunk, std::uint8_t* keep, std::size_t keepSize) {
  const std::size_t size = std::min<std::size_t>(chunk.length, keepSize);
  const std::uint8_t* data = lookAt(window, chunk.offset + 8, size);
  if (data == nullptr) return false;
  std::memcpy(keep, data, size);
  return true;
}

}  // namespace

void lookAheadForColours(PngReadState& state) {
  const ByteSource& source = *state.source;
  const bool wantPalette = state.colourType == colourTypePalette && !state.hasPaletteChunk;
  const bool wantTransparency = (state.colourType == colourTypeGrey || state.colourType == colourTypeRgb ||
                                 state.colourType == colourTypePalette) &&
                                !state.hasTransparencyChunk;
  if (!source.sized || !state.walk.open || (!wantPalette && !wantTransparency)) return;
  // The chain of chunk frames the walk will follow; what is found here is
  // only used if the walk then finds every chunk sound. It ends where the
  // walk will find a fault: a frame that does not fit, a chunk small enough
  // to be checked in passing whose CRC is wrong, or right after an IEND a
  // frame the walk calls stray. Padding after the image is one of these
  // from its first byte.
  LookAheadWindow window;
  window.source = state.source;
  bool needPalette = wantPalette;
  bool needTransparency = wantTransparency;
  bool afterIend = false;
  std::uint64_t at = state.walk.chunk.offset + chunkFrame + state.walk.chunk.length;
  const std::uint8_t* frame = nullptr;
  while ((needPalette || needTransparency) && (frame = lookAt(window, at, 8)) != nullptr) {
    const PngChunk chunk{.length = loadBe32(frame), .type = loadBe32(frame + 4), .offset = at};
    const std::uint64_t left = source.size - at;
    if (left < chunkFrame || chunk.length > left - chunkFrame) break;
    if (afterIend && !isLetterType(chunk.type)) break;
    if (chunkFrame + chunk.length <= lookAheadWindowSize) {
      const std::uint8_t* whole = lookAt(window, at, chunkFrame + chunk.length);
      if (whole == nullptr) break;
      if (crc32_z(0, whole + 4, 4 + chunk.length) != loadBe32(whole + 8 + chunk.length)) break;
    }
    if (chunk.type == typePlte && needPalette) {
      needPalette = false;
      if (lookAtData(window, chunk, state.paletteData, paletteDataLimit)) {
        state.hasPaletteChunk = true;
        state.paletteChunk = chunk;
      }
    } else if (chunk.type == typeTrns && needTransparency) {
      needTransparency = false;
      if (lookAtData(window, chunk, state.transparencyData, transparencyDataLimit)) {
        state.hasTransparencyChunk = true;
        state.transparencyChunk = chunk;
      }
    }
    afterIend = chunk.type == typeIend;
    at += chunkFrame + chunk.length;
  }
}

bool readPalette(PngReadState& state) {
  if (!state.hasPaletteChunk) return fail(state, {.code = FailureCode::PaletteMissing});
  const PngChunk& plte = state.paletteChunk;
  const std::uint32_t count = plte.length / 3;
  if (count > 256) {
    return fail(state, {.code = FailureCode::PaletteTooLong,
                        .chunk = typePlte,
                        .offset = static_cast<std::int64_t>(plte.offset),
                        .value = count});
  }
  state.paletteCount = static_cast<std::int32_t>(count);
  if (count > 0) std::memcpy(state.palette, state.paletteData, count * 3);
  return true;
}

bool readTransparency(PngReadState& state) {
  if (!state.hasTransparencyChunk) return true;
  const PngChunk& trns = state.transparencyChunk;
  const std::uint8_t* data = state.transparencyData;
  Failure bad{.code = FailureCode::TransparencyLength,
              .chunk = typeTrns,
              .offset = static_cast<std::int64_t>(trns.offset),
              .value = trns.length,
              .expected = state.colourType};
  state.hasTransparency = true;
  switch (state.colourType) {
    case colourTypeGrey:
      if (trns.length != 2) return fail(state, bad);
      state.greyKey = loadBe16(data);
      return true;
    case colourTypeRgb:
      if (trns.length != 6) return fail(state, bad);
      state.redKey = loadBe16(data);
      state.greenKey = loadBe16(data + 2);
      state.blueKey = loadBe16(data + 4);
      return true;
    case colourTypePalette:
      if (trns.length > 256) return fail(state, bad);
      std::memcpy(state.paletteAlpha, data, trns.length);
      std::memset(state.paletteAlpha + trns.length, 255, 256 - trns.length);
      return true;
    default:
      bad.code = FailureCode::TransparencyForbidden;
      return fail(state, bad);
  }
}

}  // namespace kivex
