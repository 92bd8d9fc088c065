/*
 * Turns defiltered PNG rows of each permitted colour type and bit depth into four-byte pixels at
 * their final place in the output image. prepareRowConversion has to run after the header, palette
 * and transparency are read, because it picks the converters and bakes those colours into a
 * lookup. startImage allocates the block and sets where image row 0 lies. After both, placeRow
 * maps a row of a pass to its image row, and the chosen converter spreads its pixels over the
 * pass's columns. The conversion keeps a pointer to the state, which must outlive it.
 */
#include <cassert>
#include <cstring>

#include "bytes.h"
#include "png_read_internal.h"

namespace kivex {
namespace {

// Bytes are stored one by one, so the order in memory is the same on any machine. Colour is not
// multiplied by alpha: a pixel made clear by a key keeps its colour values.
inline void putPixel(std::uint8_t* d, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                     std::uint8_t alpha) {
  d[0] = blue;
  d[1] = green;
  d[2] = red;
  d[3] = alpha;
}

// Packed rows (step 1) get their own instantiation so the compiler sees a
// constant stride and can vectorise the loop.
template <bool Packed>
inline std::uint8_t* destPixel(std::uint8_t* destRow, std::int32_t firstColumn, std::int32_t step,
                               std::int32_t i) {
  // Widened before multiplying, since a column times 4 can pass the 32-bit range. With first
  // column 4 and step 8, pixel 2 goes to column 20, byte 80.
  const std::size_t column = static_cast<std::size_t>(firstColumn) +
                             static_cast<std::size_t>(i) * static_cast<std::size_t>(Packed ? 1 : step);
  return destRow + column * 4;
}

// Samples below 8 bits fill their last byte with padding that lies past the
// right edge; only the pass's own columns are written.
template <int Depth, bool Packed>
void convertPacked(const RowConversion& c, const std::uint8_t* row, std::int32_t first, std::int32_t step,
                   std::uint8_t* dest, std::int32_t rowBytes) {
  constexpr int perByte = 8 / Depth;
  constexpr unsigned mask = (1u << Depth) - 1;
  const std::int32_t width = c.state->width;
  // Rounds up to the number of columns the pass has in this width: width 10, first 4, step 8 gives
  // 13 / 8 = 1. A width that ends before the first column gives 0. The sum is 64-bit because a
  // width near 2^31 plus the step would overflow.
  const std::int64_t inRow = (std::int64_t{width} - first + step - 1) / step;
  // rowBytes also counts the filter byte, though `row` points past it. At depth 1, 2^28 data bytes
  // hold 2^31 samples, one more than an int32 can hold.
  const std::int64_t inBytes = std::int64_t{rowBytes - 1} * perByte;
  const auto count = static_cast<std::int32_t>(inRow < inBytes ? inRow : inBytes);
  for (std::int32_t i = 0; i < count; ++i) {
    const unsigned byte = row[i / perByte];
    // The leftmost sample sits in the highest bits. At depth 2, sample 1 is shifted down by 8 - 2
    // * 2 = 4, which leaves bits 5 and 4 after the mask.
    const unsigned sample = (byte >> (8 - Depth * (i % perByte + 1))) & mask;
    std::memcpy(destPixel<Packed>(dest, first, step, i), c.lookup[sample], 4);
  }
}

template <bool Packed>
void convertLookup8(const RowConversion& c, const std::uint8_t* row, std::int32_t first, std::int32_t step,
                    std::uint8_t* dest, std::int32_t rowBytes) {
  // One byte is one pixel, so the count comes from rowBytes without the width. It has to be the
  // length of this pass's row, not of a full image row.
  const std::int32_t count = rowBytes - 1;
  for (std::int32_t i = 0; i < count; ++i)
    std::memcpy(destPixel<Packed>(dest, first, step, i), c.lookup[row[i]], 4);
}

template <bool Keyed, bool Packed>
void convertGrey16(const RowConversion& c, const std::uint8_t* row, std::int32_t first, std::int32_t step,
                   std::uint8_t* dest, std::int32_t rowBytes) {
  const std::int32_t count = (rowBytes - 1) / 2;
  const std::uint16_t key = c.state->greyKey;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* s = row + 2 * i;
    // The key is compared before the sample is cut to its high byte. With key 0x1234, a sample of
    // 0x1235 stays opaque although both are drawn as grey 0x12.
    const std::uint8_t alpha = Keyed && loadBe16(s) == key ? 0 : 255;
    putPixel(destPixel<Packed>(dest, first, step, i), s[0], s[0], s[0], alpha);
  }
}

template <int Bytes, bool Packed>
void convertGreyAlpha(const RowConversion&, const std::uint8_t* row, std::int32_t first, std::int32_t step,
                      std::uint8_t* dest, std::int32_t rowBytes) {
  const std::int32_t count = (rowBytes - 1) / (2 * Bytes);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* s = row + 2 * Bytes * i;
    // Samples are big-endian, so at two bytes each s[0] and s[2] are the high bytes of grey and
    // alpha; the low bytes are dropped.
    putPixel(destPixel<Packed>(dest, first, step, i), s[0], s[0], s[0], s[Bytes]);
  }
}

// An 8-bit sample is compared with the full 16-bit key, so a key above 255 never matches.
template <bool Keyed, bool Packed>
void convertRgb8(const RowConversion& c, const std::uint8_t* row, std::int32_t first, std::int32_t step,
                 std::uint8_t* dest, std::int32_t rowBytes) {
  const std::int32_t count = (rowBytes - 1) / 3;
  const PngReadState& st = *c.state;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* s = row + 3 * i;
    const bool clear = Keyed && s[0] == st.redKey && s[1] == st.greenKey && s[2] == st.blueKey;
    putPixel(destPixel<Packed>(dest, first, step, i), s[0], s[1], s[2], clear ? 0 : 255);
  }
}

template <bool Keyed, bool Packed>
void convertRgb16(const RowConversion& c, const std::uint8_t* row, std::int32_t first, std::int32_t step,
                  std::uint8_t* dest, std::int32_t rowBytes) {
  const std::int32_t count = (rowBytes - 1) / 6;
  const PngReadState& st = *c.state;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* s = row + 6 * i;
    // All three samples must match in both bytes, including the low bytes that the output drops.
    const bool clear =
        Keyed && loadBe16(s) == st.redKey && loadBe16(s + 2) == st.greenKey && loadBe16(s + 4) == st.blueKey;
    putPixel(destPixel<Packed>(dest, first, step, i), s[0], s[2], s[4], clear ? 0 : 255);
  }
}

template <int Bytes, bool Packed>
void convertRgba(const RowConversion&, const std::uint8_t* row, std::int32_t first, std::int32_t step,
                 std::uint8_t* dest, std::int32_t rowBytes) {
  const std::int32_t count = (rowBytes - 1) / (4 * Bytes);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* s = row + 4 * Bytes * i;
    putPixel(destPixel<Packed>(dest, first, step, i), s[0], s[Bytes], s[2 * Bytes], s[3 * Bytes]);
  }
}

// One row of the converter table. The first three fields are the search key; both converters give
// the same pixels and differ only in how far apart they write them.
struct ConverterEntry {
  std::uint8_t colourType;
  std::uint8_t bitDepth;
  bool keyed;  // a tRNS colour key is present
  RowConverter packed;
  RowConverter strided;
};

// clang-format off
// Grey below 16 bits and palette images go through the lookup, which already
// holds the key's transparency, so they need no keyed variant.
constexpr ConverterEntry converters[] = {
  { colourTypeGrey,      1,  false, convertPacked<1, true>,      convertPacked<1, false> },
  { colourTypeGrey,      2,  false, convertPacked<2, true>,      convertPacked<2, false> },
  { colourTypeGrey,      4,  false, convertPacked<4, true>,      convertPacked<4, false> },
  { colourTypeGrey,      8,  false, convertLookup8<true>,        convertLookup8<false> },
  { colourTypeGrey,      16, false, convertGrey16<false, true>,  convertGrey16<false, false> },
  { colourTypeGrey,      16, true,  convertGrey16<true, true>,   convertGrey16<true, false> },
  { colourTypePalette,   1,  false, convertPacked<1, true>,      convertPacked<1, false> },
  { colourTypePalette,   2,  false, convertPacked<2, true>,      convertPacked<2, false> },
  { colourTypePalette,   4,  false, convertPacked<4, true>,      convertPacked<4, false> },
  { colourTypePalette,   8,  false, convertLookup8<true>,        convertLookup8<false> },
  { colourTypeGreyAlpha, 8,  false, convertGreyAlpha<1, true>,   convertGreyAlpha<1, false> },
  { colourTypeGreyAlpha, 16, false, convertGreyAlpha<2, true>,   convertGreyAlpha<2, false> },
  { colourTypeRgb,       8,  false, convertRgb8<false, true>,    convertRgb8<false, false> },
  { colourTypeRgb,       8,  true,  convertRgb8<true, true>,     convertRgb8<true, false> },
  { colourTypeRgb,       16, false, convertRgb16<false, true>,   convertRgb16<false, false> },
  { colourTypeRgb,       16, true,  convertRgb16<true, true>,    convertRgb16<true, false> },
  { colourTypeRgba,      8,  false, convertRgba<1, true>,        convertRgba<1, false> },
  { colourTypeRgba,      16, false, convertRgba<2, true>,        convertRgba<2, false> },
};
// clang-format on

void convertRow(const RowConversion& conversion, const std::uint8_t* row, std::int32_t firstColumn,
                std::int32_t columnStep, std::uint8_t* destRow, std::int32_t rowBytes) {
  // The packed converter ignores the step it is given, so it may only be chosen when that step is
  // 1. This also covers the last Adam7 pass, which fills whole rows.
  const RowConverter converter = columnStep == 1 ? conversion.packed : conversion.strided;
  converter(conversion, row, firstColumn, columnStep, destRow, rowBytes);
}

}  // namespace

void prepareRowConversion(const PngReadState& state, RowConversion& conversion) {
  conversion = RowConversion{};
  conversion.state = &state;
  // Set only where the key is tested per pixel. For 8-bit grey with a tRNS chunk it stays false,
  // which is what the table lists for that depth.
  const bool keyed = state.hasTransparency && ((state.colourType == colourTypeGrey && state.bitDepth == 16) ||
                                               state.colourType == colourTypeRgb);
  for (const ConverterEntry& entry : converters) {
    if (entry.colourType == state.colourType && entry.bitDepth == state.bitDepth && entry.keyed == keyed) {
      conversion.packed = entry.packed;
      conversion.strided = entry.strided;
    }
  }
  // The table has an entry for each pair of colour type and depth that readHeader accepts, so a
  // state that passed it finds one.
  assert(conversion.packed != nullptr);
  if (state.colourType == colourTypeGrey && state.bitDepth <= 8) {
    const unsigned maxSample = (1u << state.bitDepth) - 1;
    // Divides exactly for depths 1, 2, 4 and 8, giving 255, 85, 17 and 1, so the largest sample
    // becomes full white. At depth 2, sample 2 becomes 170.
    const unsigned scale = 255 / maxSample;
    for (unsigned s = 0; s <= maxSample; ++s) {
      const auto grey = static_cast<std::uint8_t>(s * scale);
      // Compared with the whole 16-bit key, so a key above the largest sample makes nothing clear.
      const bool clear = state.hasTransparency && s == state.greyKey;
      putPixel(conversion.lookup[s], grey, grey, grey, clear ? 0 : 255);
    }
  } else if (state.colourType == colourTypePalette) {
    // All 256 entries are filled whatever the depth or palette count, so an index past the palette
    // still finds a defined colour.
    for (int i = 0; i < 256; ++i) {
      // Entries at or past the palette count are black.
      const std::uint8_t* rgb = state.palette[i];
      const bool inPalette = i < state.paletteCount;
      // readTransparency pads the alphas with 255, so entries beyond a short tRNS chunk are
      // opaque.
      const std::uint8_t alpha = state.hasTransparency ? state.paletteAlpha[i] : 255;
      putPixel(conversion.lookup[i], inPalette ? rgb[0] : 0, inPalette ? rgb[1] : 0, inPalette ? rgb[2] : 0,
               alpha);
    }
  }
}

// Converts between blue-first and red-first pixels in place; a second call restores the first
// order. `block` has to be the first pixel, not a header before it, and bytes between the end of a
// row and the next pitch are left alone.
void swapRedBlue(std::uint8_t* block, std::int32_t width, std::int32_t height, std::int32_t pitch) {
  for (std::int32_t y = 0; y < height; ++y) {
    std::uint8_t* p = block + static_cast<std::size_t>(y) * static_cast<std::size_t>(pitch);
    for (std::int32_t x = 0; x < width; ++x, p += 4) {
      const std::uint8_t first = p[0];
      p[0] = p[2];
      p[2] = first;
    }
  }
}

bool startImage(PngReadState& state, ImageLayout layout, ImageTarget& target) {
  const LayoutGeometry geometry = layoutGeometry(layout, state.width, state.height);
  OwnedImage block = allocAligned(geometry.blockSize);
  // The target is not touched before this point, so a failed allocation leaves it as it was.
  if (!block) return fail(state, {.code = FailureCode::OutOfMemory, .value = geometry.blockSize});
  writeLayoutHeader(block.get(), layout, state.width, state.height);
  // Taken while `block` still owns the memory; the move below hands that ownership to the target.
  target.rowZero = block.get() + geometry.rowZero;
  target.pitch = static_cast<std::ptrdiff_t>(geometry.pitch);
  target.block = std::move(block);
  return true;
}

void placeRow(const RowConversion& conversion, const ImageTarget& target, int pass, std::int32_t k,
              const std::uint8_t* row, std::int32_t rowBytes) {
  // A non-interlaced image is treated as one pass that starts at 0 and steps by 1, and `pass` is
  // then ignored.
  const Adam7Pass whole{0, 0, 1, 1};
  const Adam7Pass& geometry = conversion.state->interlaceMethod == 1 ? adam7Pass(pass) : whole;
  // For a pass with start row 4 and row step 8, k = 1 is image row 12. The caller keeps k within
  // the rows of the pass, as the result is not compared with the height.
  const std::int64_t imageRow = geometry.startRow + std::int64_t{k} * geometry.rowStep;
  convertRow(conversion, row, geometry.startColumn, geometry.columnStep,
             target.rowZero + imageRow * target.pitch, rowBytes);
}

}  // namespace kivex
