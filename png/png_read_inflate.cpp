#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "png_read_internal.h"

namespace kivex {
namespace {

constexpr std::uint32_t typeIdat = chunkTypeCode("IDAT");

// Deflate codes at most 258 bytes in 2 bits, so each compressed byte gives at
// most 1032; the slack covers the stream's header, checksum and block codes.
constexpr std::int64_t maxInflateRatio = 1032;
constexpr std::int64_t inflateSlack = 4096;

constexpr std::uint32_t adlerModulus = 65521;
// The most bytes whose sums cannot overflow 32 bits before the modulus is
// taken, as zlib has it; a multiple of 16.
constexpr std::size_t adlerBlock = 5552;

}  // namespace

std::uint32_t adler32Update(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
  std::uint32_t a = adler & 0xFFFF;
  std::uint32_t b = adler >> 16;
#if defined(__SSE2__)
  // Per 16-byte chunk: a grows by the chunk's sum, and b by 16 times a before
  // the chunk plus the bytes weighted 16 down to 1.
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightsHigh = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weightsLow = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (size >= 16) {
    const std::size_t block = std::min(size, adlerBlock) & ~std::size_t{15};
    size -= block;
    __m128i sums = zero;         // a's growth, in two 64-bit lanes
    __m128i earlierSums = zero;  // the sum of `sums` before each chunk
    __m128i weighted = zero;
    for (std::size_t i = 0; i < block; i += 16, data += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
      earlierSums = _mm_add_epi32(earlierSums, sums);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weightsHigh));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weightsLow));
    }
    alignas(16) std::uint32_t lanes[3][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), sums);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), earlierSums);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[2]), weighted);
    const std::uint64_t chunkSums = std::uint64_t{lanes[0][0]} + lanes[0][2];
    const std::uint64_t earlier = std::uint64_t{lanes[1][0]} + lanes[1][2];
    const std::uint64_t weightedSum = std::uint64_t{lanes[2][0]} + lanes[2][1] + lanes[2][2] + lanes[2][3];
    b = static_cast<std::uint32_t>((b + std::uint64_t{a} * block + 16 * earlier + weightedSum) %
                                   adlerModulus);
    a = static_cast<std::uint32_t>((a + chunkSums) % adlerModulus);
  }
#endif
  while (size > 0) {
    const std::size_t block = std::min(size, adlerBlock);
    size -= block;
    for (std::size_t i = 0; i < block; ++i) {
      a += data[i];
      b += a;
    }
    data += block;
    a %= adlerModulus;
    b %= adlerModulus;
  }
  return b << 16 | a;
}

std::int64_t inflateCapacity(std::int64_t expected) { return (6 * expected + 2) / 5 + 12; }

int checkImageDataSize(PngReadState& state, std::size_t& total) {
  // The IDAT chunks lie inside the input, so their total cannot exceed its size.
  total = 0;
  for (int i = findChunk(state, typeIdat, 0); i >= 0; i = findChunk(state, typeIdat, i + 1)) {
    total += state.chunks[static_cast<std::size_t>(i)].length;
  }
  if (total == 0) return fail(state, {.code = FailureCode::NoImageData});
  return 0;
}

int gatherImageData(PngReadState& state) {
  state.imageData.reset();
  state.imageDataSize = 0;
  std::size_t total = 0;
  if (checkImageDataSize(state, total) != 0) return 1;
  OwnedBytes joined(static_cast<std::uint8_t*>(std::malloc(total)));
  if (!joined)
    return fail(state, {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(total)});
  std::uint8_t* out = joined.get();
  for (int i = findChunk(state, typeIdat, 0); i >= 0; i = findChunk(state, typeIdat, i + 1)) {
    const PngChunk& chunk = state.chunks[static_cast<std::size_t>(i)];
    if (chunk.length > 0) std::memcpy(out, chunk.data, chunk.length);
    out += chunk.length;
  }
  state.imageData = std::move(joined);
  state.imageDataSize = total;
  return 0;
}

int checkCompressedSize(PngReadState& state, std::size_t compressedSize) {
  // A header can claim 2 GiB in a 60-byte file; data that cannot inflate that
  // far is refused before anything is allocated from the claim.
  const std::int64_t expected = rawImageSize(state);
  if (expected > static_cast<std::int64_t>(compressedSize) * maxInflateRatio + inflateSlack) {
    return fail(state, {.code = FailureCode::CompressedTooShort,
                        .value = static_cast<std::int64_t>(compressedSize),
                        .expected = expected});
  }
  return 0;
}

int checkInflateResult(PngReadState& state, int status, std::int64_t produced) {
  const std::int64_t expected = rawImageSize(state);
  if (status == Z_BUF_ERROR && produced == inflateCapacity(expected)) {
    // The output filled the whole capacity: the data is longer than the header allows.
    return fail(state, {.code = FailureCode::InflatesTooLong, .expected = expected});
  }
  if (status != Z_OK) {
    return fail(state, {.code = FailureCode::ZlibError, .value = status, .expected = expected});
  }
  if (produced != expected) {
    return fail(state, {.code = FailureCode::InflatedSizeMismatch, .value = produced, .expected = expected});
  }
  return 0;
}

int inflateImageData(PngReadState& state) {
  // checkImageSizes has bounded both figures below 2^31.
  const std::int64_t capacity = inflateCapacity(rawImageSize(state));
  OwnedBytes gathered = std::move(state.imageData);
  const std::size_t gatheredSize = state.imageDataSize;
  state.imageDataSize = 0;
  if (checkCompressedSize(state, gatheredSize) != 0) return 1;
  // Not zero-filled: uncompress writes every byte that is later read, and a
  // short result is refused below.
  OwnedBytes output(static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(capacity))));
  if (!output) return fail(state, {.code = FailureCode::OutOfMemory, .value = capacity});
  uLongf produced = static_cast<uLongf>(capacity);
  const int status = uncompress(output.get(), &produced, gathered.get(), static_cast<uLong>(gatheredSize));
  gathered.reset();
  state.imageData = std::move(output);
  state.imageDataSize = produced;
  return checkInflateResult(state, status, static_cast<std::int64_t>(produced));
}

}  // namespace kivex
