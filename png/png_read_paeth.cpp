// Paeth unfiltering: the PNG standard's predictor, and fixed-width and
// vector forms for rows of whole 3, 4, 6 and 8-byte pixels.

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "png_read_internal.h"

namespace kivex {
namespace {

// The standard's predictor; ties go to left, then up, as the PNG standard orders them.
inline std::uint8_t paethPredictor(int left, int up, int upperLeft) {
  const int p = left + up - upperLeft;
  const int pa = std::abs(p - left);
  const int pb = std::abs(p - up);
  const int pc = std::abs(p - upperLeft);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
  if (pb <= pc) return static_cast<std::uint8_t>(up);
  return static_cast<std::uint8_t>(upperLeft);
}

// A fixed pixel width lets the compiler keep the left pixel in registers.
template <int Bpp>
void paethFixed(std::uint8_t* row, const std::uint8_t* up, std::int32_t n) {
  int left[Bpp];
  int upperLeft[Bpp];
  for (int c = 0; c < Bpp; ++c) {
    row[c] = addModulo256(row[c], up[c]);
    left[c] = row[c];
    upperLeft[c] = up[c];
  }
  for (std::int32_t x = Bpp; x < n; x += Bpp) {
    for (int c = 0; c < Bpp; ++c) {
      const int above = up[x + c];
      const std::uint8_t value = addModulo256(row[x + c], paethPredictor(left[c], above, upperLeft[c]));
      row[x + c] = value;
      left[c] = value;
      upperLeft[c] = above;
    }
  }
}

#if defined(__SSE2__)
// One pixel's samples widened to 16-bit lanes, so sums and differences of
// three bytes cannot wrap.
template <int Bpp>
inline __m128i loadPixel(const std::uint8_t* p) {
  std::uint64_t bytes = 0;
  std::memcpy(&bytes, p, Bpp);
  return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(bytes)), _mm_setzero_si128());
}

template <int Bpp>
inline void storePixel(std::uint8_t* p, __m128i lanes) {
  const auto bytes = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(lanes, lanes)));
  std::memcpy(p, &bytes, Bpp);
}

// A pixel unfiltered, `raw` plus the predictor, for every sample at once and
// without branches. With
// p = left + up - upperLeft the distances are pa = |up - upperLeft|,
// pb = |left - upperLeft| and pc = |up + left - 2 upperLeft|; left wins unless
// pa exceeds pb or pc, then up unless pb exceeds pc, as the PNG standard orders
// ties. The work that needs the left pixel, the previous result, is kept short
// because it is the chain that runs along the row.
// Left and upper left start at zero, which makes the first pixel's predictor
// its up sample, as the standard has it. Every lane's high byte stays zero,
// so a byte-wise add gives the sum modulo 256 one step sooner than a 16-bit
// add and a mask.
inline __m128i paethLanes(__m128i raw, __m128i left, __m128i above, __m128i upperLeft) {
  const __m128i fromUp = _mm_sub_epi16(above, upperLeft);
  const __m128i pa = _mm_max_epi16(fromUp, _mm_sub_epi16(upperLeft, above));
  // up + left - 2 upper left and its negation, each one step from left.
  const __m128i upPast = _mm_sub_epi16(fromUp, upperLeft);
  const __m128i upShort = _mm_sub_epi16(upperLeft, fromUp);
  const __m128i fromLeft = _mm_sub_epi16(left, upperLeft);
  const __m128i toLeft = _mm_sub_epi16(upperLeft, left);
  const __m128i pb = _mm_max_epi16(fromLeft, toLeft);
  const __m128i pc = _mm_max_epi16(_mm_add_epi16(left, upPast), _mm_sub_epi16(upShort, left));
  const __m128i notUp = _mm_cmpgt_epi16(pb, pc);
  const __m128i pastB = _mm_cmpgt_epi16(pa, pb);
  const __m128i pastC = _mm_cmpgt_epi16(pa, pc);
  // Upper left wins when pb > pc and pa > pc, up when pb <= pc and pa > pb,
  // left otherwise: three disjoint masks over the three sums, each sum made
  // before the choice so that the add is off the chain.
  const __m128i notLeft = _mm_or_si128(pastB, pastC);
  const __m128i takeCorner = _mm_and_si128(notUp, pastC);
  const __m128i takeUp = _mm_andnot_si128(notUp, pastB);
  const __m128i withLeft = _mm_andnot_si128(notLeft, _mm_add_epi8(raw, left));
  const __m128i withCorner = _mm_and_si128(takeCorner, _mm_add_epi8(raw, upperLeft));
  const __m128i withUp = _mm_and_si128(takeUp, _mm_add_epi8(raw, above));
  return _mm_or_si128(_mm_or_si128(withCorner, withUp), withLeft);
}

// Where the row above is flat, each of its pixels equal to the one before,
// pa is 0 and the predictor is left, so those pixels are the Sub filter's:
// 16 bytes at a time the raw bytes are summed along the row within the
// vector, off the chain, and the chain is the one add of the left pixel.
template <int Bpp>
inline __m128i prefixPixels(__m128i v) {
  v = _mm_add_epi8(v, _mm_slli_si128(v, Bpp));
  if constexpr (Bpp < 8) v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * Bpp));
  return v;
}

template <int Bpp>
inline __m128i broadcastPixel(__m128i lanes) {
  const __m128i bytes = _mm_packus_epi16(lanes, lanes);
  if constexpr (Bpp == 4) return _mm_shuffle_epi32(bytes, 0x00);
  return _mm_unpacklo_epi64(bytes, bytes);
}

// A row's place in a vector unfiltering: the next byte to unfilter and the
// left and upper-left pixels in lanes.
struct PaethCursor {
  std::uint8_t* row;
  const std::uint8_t* up;
  std::int32_t x = 0;
  __m128i left = _mm_setzero_si128();
  __m128i upperLeft = _mm_setzero_si128();
};

template <int Bpp>
inline void paethStep(PaethCursor& at) {
  const __m128i above = loadPixel<Bpp>(at.up + at.x);
  const __m128i raw = loadPixel<Bpp>(at.row + at.x);
  at.left = paethLanes(raw, at.left, above, at.upperLeft);
  storePixel<Bpp>(at.row + at.x, at.left);
  at.upperLeft = above;
  at.x += Bpp;
}

// The next piece of a row: its first pixel, which has no upper left, then
// 16 bytes at a time, then the pixels left over. Two rows that take their
// pieces in turn, the second one piece behind, have only finished pixels
// above them.
constexpr std::int32_t paethBlock = 16;
template <int Bpp>
inline void paethPiece(PaethCursor& at, std::int32_t n) {
  if (at.x == 0) {
    paethStep<Bpp>(at);
    return;
  }
  if (at.x + paethBlock > n) {
    while (at.x < n) paethStep<Bpp>(at);
    return;
  }
  const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at.up + at.x));
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at.up + at.x - Bpp));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(above, before)) != 0xFFFF) {
    for (int i = 0; i < paethBlock / Bpp; ++i) paethStep<Bpp>(at);
    return;
  }
  const __m128i sums = prefixPixels<Bpp>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at.row + at.x)));
  const __m128i out = _mm_add_epi8(sums, broadcastPixel<Bpp>(at.left));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at.row + at.x), out);
  at.left = _mm_unpacklo_epi8(_mm_srli_si128(out, paethBlock - Bpp), _mm_setzero_si128());
  at.upperLeft = loadPixel<Bpp>(at.up + at.x + paethBlock - Bpp);
  at.x += paethBlock;
}

template <int Bpp>
void paethVector(std::uint8_t* row, const std::uint8_t* up, std::int32_t n) {
  PaethCursor at{.row = row, .up = up};
  while (at.x < n) paethPiece<Bpp>(at, n);
}

// Two Paeth rows, `first` and the `second` just below it, each as
// paethVector has it, the second one piece behind the first: the two rows'
// chains are independent within a turn and overlap.
template <int Bpp>
void paethPairPieces(std::uint8_t* first, std::uint8_t* second, const std::uint8_t* up, std::int32_t n) {
  PaethCursor upper{.row = first, .up = up};
  PaethCursor lower{.row = second, .up = first};
  paethPiece<Bpp>(upper, n);
  while (upper.x < n) {
    paethPiece<Bpp>(upper, n);
    paethPiece<Bpp>(lower, n);
  }
  while (lower.x < n) paethPiece<Bpp>(lower, n);
}

// Two Paeth rows, `first` and the `second` just below it, unfiltered as one
// staggered wavefront: each step takes pixel t of the first row in the low
// half of the lanes and pixel t - 2 of the second in the high half. The only
// value carried from step to step is the left pixel, so the two rows' chains
// overlap; the second row's up and upper-left pixels are the first row's,
// finished two and three steps before. `pixels` is at least 3.
template <int Bpp>
void paethPairVector(std::uint8_t* first, std::uint8_t* second, const std::uint8_t* up, std::int32_t pixels) {
  // The first two pixels of the first row, alone.
  __m128i left = _mm_setzero_si128();
  __m128i upperLeft = _mm_setzero_si128();
  for (std::int32_t t = 0; t < 2; ++t) {
    const __m128i above = loadPixel<Bpp>(up + t * Bpp);
    const __m128i raw = loadPixel<Bpp>(first + t * Bpp);
    left = paethLanes(raw, left, above, upperLeft);
    storePixel<Bpp>(first + t * Bpp, left);
    upperLeft = above;
  }
  // Left and upper left of the second row's pixel 0 are zero.
  upperLeft = _mm_unpacklo_epi64(upperLeft, _mm_setzero_si128());
  left = _mm_unpacklo_epi64(left, _mm_setzero_si128());
  for (std::int32_t t = 2; t < pixels; ++t) {
    const std::int32_t x = t * Bpp;
    const __m128i above = _mm_unpacklo_epi64(loadPixel<Bpp>(up + x), loadPixel<Bpp>(first + x - 2 * Bpp));
    const __m128i raw = _mm_unpacklo_epi64(loadPixel<Bpp>(first + x), loadPixel<Bpp>(second + x - 2 * Bpp));
    left = paethLanes(raw, left, above, upperLeft);
    storePixel<Bpp>(first + x, left);
    storePixel<Bpp>(second + x - 2 * Bpp, _mm_unpackhi_epi64(left, left));
    upperLeft = above;
  }
  // The second row's last two pixels, alone, in the high lanes' place.
  left = _mm_unpackhi_epi64(left, left);
  upperLeft = _mm_unpackhi_epi64(upperLeft, upperLeft);
  for (std::int32_t t = pixels - 2; t < pixels; ++t) {
    const __m128i above = loadPixel<Bpp>(first + t * Bpp);
    const __m128i raw = loadPixel<Bpp>(second + t * Bpp);
    left = paethLanes(raw, left, above, upperLeft);
    storePixel<Bpp>(second + t * Bpp, left);
    upperLeft = above;
  }
}
#endif

// Rows of whole pixels of 3, 4, 6 or 8 bytes take the fixed-width forms.
// Pixels of 4 and 8 bytes load and store as one vector lane each; 3 and 6
// bytes would need pieced-together loads, so they keep the scalar form
// (bench/RESULTS.md has the measurement).
bool paethWholePixels(std::uint8_t* row, const std::uint8_t* up, std::int32_t n, std::int32_t bpp) {
  if (n % bpp != 0) return false;
  switch (bpp) {
    case 3:
      paethFixed<3>(row, up, n);
      return true;
    case 6:
      paethFixed<6>(row, up, n);
      return true;
#if defined(__SSE2__)
    case 4:
      paethVector<4>(row, up, n);
      return true;
    case 8:
      paethVector<8>(row, up, n);
      return true;
#else
    case 4:
      paethFixed<4>(row, up, n);
      return true;
#endif
    default:
      return false;
  }
}

}  // namespace

void unfilterPaeth(std::uint8_t* row, const std::uint8_t* up, std::int32_t n, std::int32_t bytesPerPixel) {
  if (paethWholePixels(row, up, n, bytesPerPixel)) return;
  const std::int32_t bpp = bytesPerPixel < n ? bytesPerPixel : n;
  for (std::int32_t x = 0; x < bpp; ++x) row[x] = addModulo256(row[x], up[x]);
  for (std::int32_t x = bpp; x < n; ++x)
    row[x] = addModulo256(row[x], paethPredictor(row[x - bpp], up[x], up[x - bpp]));
}

bool unfilterPaethPair(std::uint8_t* first, std::uint8_t* second, const std::uint8_t* up, std::int32_t n,
                       std::int32_t bytesPerPixel) {
#if defined(__SSE2__)
  if (n % bytesPerPixel != 0 || n / bytesPerPixel < 2) return false;
  switch (bytesPerPixel) {
    case 3:
      paethPairVector<3>(first, second, up, n / 3);
      return true;
    case 4:
      paethPairPieces<4>(first, second, up, n);
      return true;
    default:
      return false;
  }
#else
  (void)first;
  (void)second;
  (void)up;
  (void)n;
  (void)bytesPerPixel;
  return false;
#endif
}

}  // namespace kivex
