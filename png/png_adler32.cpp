// zlib's adler32, with the sums of 16 bytes at a time in vector lanes where
// SSE2 is there: the streamed decode checks the image data with it while each
// band is in cache, and the quick coder sums what it codes, instead of with
// zlib's byte loop.

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "png_adler32.h"

namespace kivex {
namespace {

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

}  // namespace kivex
