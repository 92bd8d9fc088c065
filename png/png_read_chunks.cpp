#include <zlib.h>

#include <cstring>

#include "bytes.h"
#include "png_read_internal.h"

namespace kivex {
namespace {

constexpr std::uint8_t pngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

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
                      .chunk = "IHDR",
                      .offset = static_cast<std::int64_t>(ihdr.offset),
                      .value = value,
                      .expected = state.colourType});
}

}  // namespace

// Printable form of a chunk type; bytes outside printable ASCII show as \\xNN.
static std::string chunkTypeName(std::uint32_t type) {
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(type >> shift);
    if (c >= 0x20 && c < 0x7F) {
      name += static_cast<char>(c);
    } else {
      name += "\\x";
      name += upperHexDigits[c >> 4];
      name += upperHexDigits[c & 15];
    }
  }
  return name;
}

bool fail(PngReadState& state, Failure failure) {
  (void)fail(state.failure, std::move(failure));
  return false;
}

void initPngState(PngReadState& state, const std::uint8_t* bytes, std::size_t size) {
  state = PngReadState{};
  state.fileData = bytes;
  state.fileSize = size;
}

static bool readChunk(PngReadState& state, PngChunk& chunk) {
  const std::size_t at = state.readPosition;
  const std::size_t left = state.fileSize - at;
  chunk = PngChunk{};
  chunk.offset = at;
  if (left < 8) {
    // A few stray bytes after the final IEND are the common way a file gets
    // this wrong; say so rather than call it a truncated chunk.
    if (!state.chunks.empty() && state.chunks.back().type == typeIend) {
      return fail(state, {.code = FailureCode::BytesAfterIend,
                          .offset = static_cast<std::int64_t>(at),
                          .value = static_cast<std::int64_t>(left)});
    }
    return fail(state, {.code = FailureCode::TruncatedFile,
                        .offset = static_cast<std::int64_t>(at),
                        .value = static_cast<std::int64_t>(left)});
  }
  const std::uint8_t* p = state.fileData + at;
  chunk.length = loadBe32(p);
  chunk.type = loadBe32(p + 4);
  chunk.data = p + 8;
  // Compared against what is left, so a declared length near 2^32 cannot wrap.
  if (left < chunkFrame || chunk.length > left - chunkFrame) {
    return fail(state, {.code = FailureCode::TruncatedChunk,
                        .chunk = chunkTypeName(chunk.type),
                        .offset = static_cast<std::int64_t>(at),
                        .value = chunk.length,
                        .expected = static_cast<std::int64_t>(left >= chunkFrame ? left - chunkFrame : 0)});
  }
  chunk.crc = loadBe32(chunk.data + chunk.length);
  uLong computed = crc32(0L, p + 4, 4);
  computed = crc32_z(computed, chunk.data, chunk.length);
  state.readPosition = at + chunk.length + chunkFrame;
  if (computed != chunk.crc) {
    return fail(state, {.code = FailureCode::CrcMismatch,
                        .chunk = chunkTypeName(chunk.type),
                        .offset = static_cast<std::int64_t>(at)});
  }
  return true;
}

static bool readChunkList(PngReadState& state) {
  while (state.readPosition < state.fileSize) {
    PngChunk chunk;
    if (!readChunk(state, chunk)) return false;
    state.chunks.push_back(chunk);
  }
  const std::size_t count = state.chunks.size();
  if (count < 3) {
    return fail(state, {.code = FailureCode::TooFewChunks, .value = static_cast<std::int64_t>(count)});
  }
  const PngChunk& last = state.chunks.back();
  if (last.type != typeIend) {
    return fail(state, {.code = FailureCode::LastChunkNotIend,
                        .chunk = chunkTypeName(last.type),
                        .offset = static_cast<std::int64_t>(last.offset)});
  }
  return true;
}

int findChunk(const PngReadState& state, std::uint32_t type, int startIndex) {
  const auto count = static_cast<int>(state.chunks.size());
  for (int i = startIndex < 0 ? 0 : startIndex; i < count; ++i) {
    if (state.chunks[static_cast<std::size_t>(i)].type == type) return i;
  }
  return -1;
}

static bool readHeader(PngReadState& state) {
  const PngChunk& first = state.chunks.front();
  if (findChunk(state, typeIhdr, 0) != 0) {
    return fail(state, {.code = FailureCode::IhdrNotFirst,
                        .chunk = chunkTypeName(first.type),
                        .offset = static_cast<std::int64_t>(first.offset)});
  }
  if (first.length != 13) {
    return fail(state, {.code = FailureCode::IhdrLength,
                        .chunk = "IHDR",
                        .offset = static_cast<std::int64_t>(first.offset),
                        .value = first.length,
                        .expected = 13});
  }
  const std::uint8_t* d = first.data;
  const std::uint32_t width = loadBe32(d);
  const std::uint32_t height = loadBe32(d + 4);
  state.bitDepth = d[8];
  state.colourType = d[9];
  state.compressionMethod = d[10];
  state.filterMethod = d[11];
  state.interlaceMethod = d[12];
  if (width == 0) return failHeaderValue(state, FailureCode::BadWidth, 0, first);
  if (height == 0) return failHeaderValue(state, FailureCode::BadHeight, 0, first);
  // The signed 32-bit fields cannot hold 2^31 or more.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
    return fail(state, {.code = FailureCode::ImageTooLarge, .value = width, .expected = height});
  }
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

bool readStructure(PngReadState& state) {
  if (state.fileData == nullptr || state.fileSize < minimumInputSize) {
    return fail(state, {.code = FailureCode::TooShort, .value = static_cast<std::int64_t>(state.fileSize)});
  }
  if (std::memcmp(state.fileData, pngSignature, sizeof pngSignature) != 0) {
    return fail(state, {.code = FailureCode::Signature, .offset = 0});
  }
  state.readPosition = sizeof pngSignature;
  return readChunkList(state) && readHeader(state);
}

bool readPalette(PngReadState& state) {
  const int index = findChunk(state, typePlte, 0);
  if (index < 0) return fail(state, {.code = FailureCode::PaletteMissing});
  const PngChunk& plte = state.chunks[static_cast<std::size_t>(index)];
  const std::uint32_t count = plte.length / 3;
  if (count > 256) {
    return fail(state, {.code = FailureCode::PaletteTooLong,
                        .chunk = "PLTE",
                        .offset = static_cast<std::int64_t>(plte.offset),
                        .value = count});
  }
  state.paletteCount = static_cast<std::int32_t>(count);
  if (count > 0) std::memcpy(state.palette, plte.data, count * 3);
  return true;
}

bool readTransparency(PngReadState& state) {
  const int index = findChunk(state, typeTrns, 0);
  if (index < 0) return true;
  const PngChunk& trns = state.chunks[static_cast<std::size_t>(index)];
  Failure bad{.code = FailureCode::TransparencyLength,
              .chunk = "tRNS",
              .offset = static_cast<std::int64_t>(trns.offset),
              .value = trns.length,
              .expected = state.colourType};
  state.hasTransparency = true;
  switch (state.colourType) {
    case colourTypeGrey:
      if (trns.length != 2) return fail(state, bad);
      state.greyKey = loadBe16(trns.data);
      return true;
    case colourTypeRgb:
      if (trns.length != 6) return fail(state, bad);
      state.redKey = loadBe16(trns.data);
      state.greenKey = loadBe16(trns.data + 2);
      state.blueKey = loadBe16(trns.data + 4);
      return true;
    case colourTypePalette:
      if (trns.length > 256) return fail(state, bad);
      std::memcpy(state.paletteAlpha, trns.data, trns.length);
      std::memset(state.paletteAlpha + trns.length, 255, 256 - trns.length);
      return true;
    default:
      bad.code = FailureCode::TransparencyForbidden;
      return fail(state, bad);
  }
}

void releasePngState(PngReadState& state) { std::vector<PngChunk>().swap(state.chunks); }

}  // namespace kivex
