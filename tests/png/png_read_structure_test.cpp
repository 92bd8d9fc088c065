// Broken and unusual files built chunk by chunk: each must be accepted or
// rejected with its reason.

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "png_fixtures.h"
#include "png_read.h"
#include "png_read_internal.h"
#include "png_sources.h"

namespace kivex::test {
namespace {

// 2x2 8-bit grey, filter type 0.
const Bytes baseRows("\0\x10\x20\0\x30\x40", 6);

// Gives IHDR, IDAT and IEND in that order, and the cases below index into it: chunks[0] is the
// header and chunks[1] the image data. Each call builds a fresh vector, so a case may alter its
// copy freely. In the finished file IHDR starts at offset 8 and takes 12 + 13 bytes, which puts
// the next chunk at offset 33, the number several expected texts quote.
std::vector<RawChunk> baseChunks() {
  SimplePng png;
  png.width = 2;
  png.height = 2;
  png.rows = baseRows;
  return simpleChunks(png);
}

Bytes withChunks(std::vector<RawChunk> chunks) { return pngFile(chunks); }

// The PLTE chunk is written even when empty.
Bytes plteImage(const Bytes& palette) {
  // The two pixels use palette entries 0 and 1. An empty palette is still expected to decode, as
  // is one of 10 bytes, which is no multiple of 3; 771 bytes make 257 entries and are refused.
  SimplePng png;
  png.width = 2;
  png.height = 1;
  png.colourType = 3;
  png.rows = Bytes("\0\x00\x01", 3);
  auto chunks = simpleChunks(png);
  // Inserted by hand because simpleChunks writes no PLTE for an empty palette, and an absent chunk
  // is a different case (PaletteMissing) from an empty one. Index 1 puts it right after IHDR, at
  // offset 33.
  chunks.insert(chunks.begin() + 1, RawChunk{"PLTE", palette});
  return pngFile(chunks);
}

// A 1x1 image with a tRNS chunk of `length` bytes, whether or not that length suits the colour
// type. paletteEntries counts only for colour type 3.
Bytes trnsImage(int colourType, int bitDepth, std::size_t length, int paletteEntries = 2) {
  SimplePng png;
  png.width = 1;
  png.height = 1;
  png.colourType = colourType;
  png.bitDepth = bitDepth;
  const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  // One filter byte and one pixel: RGB at 16 bits gives 1 + 3 * 16 / 8 = 7 bytes. The division
  // drops part bytes, so this holds for depths of 8 and 16 but not for packed ones.
  png.rows = Bytes(1 + static_cast<std::size_t>(channels * bitDepth / 8), '\0');
  if (colourType == 3) png.palette = Bytes(static_cast<std::size_t>(3 * paletteEntries), '\x7f');
  // Set separately from the bytes, since a tRNS of length 0 is one of the cases.
  png.hasTransparency = true;
  png.transparency = Bytes(length, '\x01');
  return simplePngFile(png);
}

// Replaces the header alone; the image data stays that of the 2x2 grey image. It therefore suits
// headers that must be refused before the data is inflated. For 8192 x 65535 at 1 bit the header
// implies (1 + 1024) * 65535 = 67173375 bytes, far more than this small IDAT can give.
Bytes headerImage(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
                  int interlace = 0) {
  std::vector<RawChunk> chunks = baseChunks();
  chunks[0].data = ihdrData(width, height, bitDepth, colourType, interlace);
  return pngFile(chunks);
}

// 3x3 Adam7 8-bit grey: passes 1, 4 (column 2), 5 (row 2), 6 and 7 hold rows.
// `badPass` gets filter type 5 in its first row.
Bytes adam7Image(int badPass) {
  // One entry per pass that holds pixels. At 8-bit grey, `columns` is also the number of data
  // bytes in a row.
  struct PassRows {
    int pass;
    int rows;
    int columns;
  };
  // Passes 2 and 3 start at column 4 and row 4, outside a 3x3 image, so they add nothing, not even
  // a filter byte. The rest sum to 2 + 2 + 3 + 4 + 4 = 15 bytes.
  const PassRows passes[] = {{1, 1, 1}, {4, 1, 1}, {5, 1, 2}, {6, 2, 1}, {7, 1, 3}};
  Bytes raw;
  for (const PassRows& p : passes) {
    for (int r = 0; r < p.rows; ++r) {
      // A badPass of 0 matches no entry and gives the intact image. In pass 6, which has two rows,
      // only row 0 is spoilt, so the reason must name row 0 of that pass.
      raw += static_cast<char>(p.pass == badPass && r == 0 ? 5 : 0);
      raw += Bytes(static_cast<std::size_t>(p.columns), '\x55');
    }
  }
  SimplePng png;
  png.width = 3;
  png.height = 3;
  png.interlace = 1;
  png.rows = raw;
  return simplePngFile(png);
}

// `build` is a function so that a file is made only when its case runs. For a case that must
// decode, `text` is left empty and is not looked at.
struct StructureCase {
  const char* name;
  std::function<Bytes()> build;
  FailureCode code;  // None when the file must decode
  const char* text;  // part of the reason's text
};

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<StructureCase>& structureCases() {
  static const std::vector<StructureCase> cases = {
      {"the plain base file", [] { return withChunks(baseChunks()); }, FailureCode::None, ""},
      {"empty input", [] { return Bytes(); }, FailureCode::FileEmpty, "empty"},
      {"48 bytes", [] { return withChunks(baseChunks()).substr(0, 48); }, FailureCode::TooShort, "too short"},
      {"49 bytes are parsed", [] { return withChunks(baseChunks()).substr(0, 49); },
       FailureCode::TruncatedChunk, "truncated"},
      {"bad signature",
       [] {
         Bytes file = withChunks(baseChunks());
         // Byte 7 is the last of the 8-byte signature, so a comparison that stopped short would
         // miss this.
         file[7] = 'x';
         return file;
       },
       FailureCode::Signature, "signature"},
      {"one byte after IEND", [] { return withChunks(baseChunks()) + '\0'; }, FailureCode::BytesAfterIend,
       "IEND"},
      {"zeros after IEND", [] { return withChunks(baseChunks()) + Bytes(20, '\0'); },
       FailureCode::BytesAfterIend, "20 stray bytes at offset"},
      {"a chunk after IEND that runs past the end",
       [] { return withChunks(baseChunks()) + be32(1000) + "tEXtabc"; }, FailureCode::BytesAfterIend,
       "11 stray bytes"},
      {"a damaged chunk after IEND",
       [] {
         auto chunks = baseChunks();
         // The third member spoils the CRC. The 13 stray bytes are the entire chunk: length 4,
         // type 4, data 1, CRC 4. The same chunk with a good CRC counts as part of the file and
         // gives LastChunkNotIend instead.
         chunks.push_back({"tEXt", "a", true});
         return withChunks(chunks);
       },
       FailureCode::BytesAfterIend, "13 stray bytes"},
      {"a sound chunk whose type is no letters after IEND",
       [] {
         auto chunks = baseChunks();
         // The CRC is right but the type is not made of letters, so the chunk walk does not go on
         // past the first IEND. The IEND added after it does not rescue the file: both chunks of
         // 12 bytes count as stray, 24 in all.
         chunks.push_back({"\x01\x02\x03\x04", ""});
         chunks.push_back({"IEND", ""});
         return withChunks(chunks);
       },
       FailureCode::BytesAfterIend, "24 stray bytes"},
      {"a sound chunk after IEND, then too few bytes for a chunk",
       [] {
         auto chunks = baseChunks();
         // A sound chunk carries the walk on past IEND. The 7 bytes that follow are fewer than the
         // 12 that the smallest chunk needs, so the fault is a truncated file and not stray bytes.
         chunks.push_back({"tEXt", "a"});
         return withChunks(chunks) + "1234567";
       },
       FailureCode::TruncatedFile, "truncated file: 7 bytes"},
      {"a whole chunk after IEND",
       [] {
         auto chunks = baseChunks();
         chunks.push_back({"tEXt", "a"});
         return withChunks(chunks);
       },
       FailureCode::LastChunkNotIend, "last chunk is tEXt at offset"},
      {"IEND in the middle",
       [] {
         auto chunks = baseChunks();
         // An IEND does not end the file while sound chunks follow it; what counts is that the
         // last chunk is IEND.
         chunks.insert(chunks.begin() + 1, RawChunk{"IEND", ""});
         return withChunks(chunks);
       },
       FailureCode::None, ""},
      {"only two chunks",
       [] {
         // The 12 bytes in IEND are padding. Without them the file would be 8 + 25 + 12 = 45 bytes
         // and fail as too short before its chunks were counted; with them it is 57.
         return withChunks({baseChunks()[0], RawChunk{"IEND", Bytes(12, 'z')}});
       },
       FailureCode::TooFewChunks, "only 2 chunks"},
      {"IDAT split, with other chunks and an empty IDAT between",
       [] {
         auto chunks = baseChunks();
         // A copy, because the next line cuts the chunk's own data and the last IDAT still needs
         // the rest.
         const Bytes data = chunks[1].data;
         // Three bytes hold the 2-byte zlib header and one byte of deflate data, so the stream has
         // to be carried on across the other chunks and the empty IDAT.
         chunks[1].data = data.substr(0, 3);
         chunks.insert(chunks.begin() + 2,
                       {{"tEXt", "note"}, {"IDAT", ""}, {"zzZZ", "?"}, {"IDAT", data.substr(3)}});
         return withChunks(chunks);
       },
       FailureCode::None, ""},
      {"unknown critical chunk",
       [] {
         auto chunks = baseChunks();
         // The capital first letter marks the chunk as critical in PNG terms. The reader is
         // expected to pass over it all the same.
         chunks.insert(chunks.begin() + 1, RawChunk{"QUUX", "1234"});
         return withChunks(chunks);
       },
       FailureCode::None, ""},
      {"CRC of IDAT",
       [] {
         auto chunks = baseChunks();
         // The offset in the reason, 33, is where the chunk's length field starts, not its data or
         // its CRC.
         chunks[1].badCrc = true;
         return withChunks(chunks);
       },
       FailureCode::CrcMismatch, "CRC mismatch in chunk IDAT at offset 33"},
      {"CRC of an ancillary chunk",
       [] {
         auto chunks = baseChunks();
         chunks.insert(chunks.begin() + 1, RawChunk{"tEXt", "x", true});
         return withChunks(chunks);
       },
       FailureCode::CrcMismatch, "CRC mismatch in chunk tEXt"},
      {"chunk length near 2^32",
       [] {
         Bytes file = withChunks(baseChunks());
         // Overwrites the length field of IDAT. In 32 bits 0xFFFFFFF8 + 12 wraps round to 4, which
         // would seem to fit in the file, so this catches a bounds check done in 32-bit
         // arithmetic.
         file.replace(33, 4, be32(0xFFFFFFF8u));
         return file;
       },
       FailureCode::TruncatedChunk, "truncated chunk IDAT at offset 33"},
      {"IHDR not first",
       [] {
         auto chunks = baseChunks();
         chunks.insert(chunks.begin(), RawChunk{"tEXt", "hello"});
         return withChunks(chunks);
       },
       FailureCode::IhdrNotFirst, "the first chunk is tEXt, not IHDR"},
      {"IHDR of length 12",
       [] {
         auto chunks = baseChunks();
         // Drops the last header byte, the interlace method. The chunk's length and CRC agree with
         // the shortened data, so the length of IHDR is the only fault.
         chunks[0].data.pop_back();
         return withChunks(chunks);
       },
       FailureCode::IhdrLength, "IHDR chunk has length 12"},
      {"IHDR of length 14",
       [] {
         auto chunks = baseChunks();
         chunks[0].data += '\0';
         return withChunks(chunks);
       },
       FailureCode::IhdrLength, "IHDR chunk has length 14"},
      {"width 0", [] { return headerImage(0, 2, 8, 0); }, FailureCode::BadWidth, "IHDR: width 0"},
      {"height 0", [] { return headerImage(2, 0, 8, 0); }, FailureCode::BadHeight, "IHDR: height 0"},
      {"colour type 5", [] { return headerImage(2, 2, 8, 5); }, FailureCode::BadColourType,
       "IHDR: colour type 5"},
      {"palette of 16 bits", [] { return headerImage(2, 2, 16, 3); }, FailureCode::BadBitDepth,
       "bit depth 16 is not allowed for colour type 3"},
      {"RGB of 4 bits", [] { return headerImage(2, 2, 4, 2); }, FailureCode::BadBitDepth, "bit depth 4"},
      {"interlace method 2", [] { return headerImage(2, 2, 8, 0, 2); }, FailureCode::BadInterlaceMethod,
       "IHDR: interlace method 2"},
      {"compression method 1",
       [] {
         auto chunks = baseChunks();
         // Byte 10 of IHDR is the compression method, after width (0-3), height (4-7), bit depth
         // (8) and colour type (9).
         chunks[0].data[10] = 1;
         return withChunks(chunks);
       },
       FailureCode::BadCompressionMethod, "IHDR: compression method 1"},
      {"filter method 1",
       [] {
         auto chunks = baseChunks();
         // Byte 11 of IHDR is the filter method.
         chunks[0].data[11] = 1;
         return withChunks(chunks);
       },
       FailureCode::BadFilterMethod, "IHDR: filter method 1"},
      // The header's fields are checked before its size: a width or height
      // beyond the bound is a fault of IHDR, whatever else it holds.
      {"width 2^31", [] { return headerImage(0x80000000u, 1, 8, 0); }, FailureCode::BadWidth,
       "invalid IHDR: width 2147483648 is above 2^31-1"},
      {"width 2^31, filter method 1",
       [] {
         auto chunks = baseChunks();
         chunks[0].data = ihdrData(0x80000000u, 1, 8, 0, 0);
         // A second fault in the same header: the width must still be the one reported.
         chunks[0].data[11] = 1;
         return withChunks(chunks);
       },
       FailureCode::BadWidth, "invalid IHDR: width 2147483648 is above 2^31-1"},
      {"height 2^32-1, colour type 5", [] { return headerImage(1, 0xFFFFFFFFu, 8, 5); },
       FailureCode::BadHeight, "invalid IHDR: height 4294967295 is above 2^31-1"},
      {"width 2^31, height 0", [] { return headerImage(0x80000000u, 0, 8, 0); }, FailureCode::BadWidth,
       "invalid IHDR: width 2147483648 is above 2^31-1"},
      {"2^31-1 squared", [] { return headerImage(0x7FFFFFFFu, 0x7FFFFFFFu, 1, 0); },
       FailureCode::ImageTooLarge, "too large: 2147483647 x 2147483647"},
      {"no IDAT",
       [] {
         auto chunks = baseChunks();
         // Put in place of IDAT rather than removing it, so that the file keeps three chunks and
         // 66 bytes and passes the checks on size and chunk count.
         chunks[1] = {"tEXt", "no pixels"};
         return withChunks(chunks);
       },
       FailureCode::NoImageData, "IDAT"},
      {"only empty IDAT",
       [] {
         auto chunks = baseChunks();
         // An IDAT chunk is present but holds nothing, and the failure is the same as with no IDAT
         // at all.
         chunks[1].data.clear();
         chunks.insert(chunks.begin() + 1, RawChunk{"tEXt", "padding for size"});
         return withChunks(chunks);
       },
       FailureCode::NoImageData, "IDAT"},
      {"not a zlib stream",
       [] {
         auto chunks = baseChunks();
         // The first two bytes, "th", read as 0x7468 = 29800, which leaves 9 when divided by 31. A
         // zlib header must leave 0, so the stream fails at its header.
         chunks[1].data = "this is not deflate";
         return withChunks(chunks);
       },
       FailureCode::ZlibError, "image data"},
      {"inflates one byte short",
       [] {
         auto chunks = baseChunks();
         // Leaving out the first byte also shifts the rows, so that 0x10 stands where row 0's
         // filter type belongs. The size mismatch must be reported ahead of that bad filter type.
         chunks[1].data = zlibCompress(baseRows.substr(1));
         return withChunks(chunks);
       },
       FailureCode::InflatedSizeMismatch, "image data: it inflates to 5 bytes, the IHDR implies 6"},
      {"inflates one byte long",
       [] {
         auto chunks = baseChunks();
         // One byte too many still fits the inflate capacity, so the exact count, 7, can be
         // reported.
         chunks[1].data = zlibCompress(baseRows + '\0');
         return withChunks(chunks);
       },
       FailureCode::InflatedSizeMismatch, "image data: it inflates to 7 bytes"},
      {"inflates far beyond the header",
       [] {
         auto chunks = baseChunks();
         // 1000 bytes go past the capacity for a 6-byte image. This has a failure code of its own,
         // and the reason gives the expected size as a bound.
         chunks[1].data = zlibCompress(Bytes(1000, '\0'));
         return withChunks(chunks);
       },
       FailureCode::InflatesTooLong, "more than the 6 bytes"},
      {"a header far larger than its data can inflate to", [] { return headerImage(8192, 65535, 1, 0); },
       FailureCode::CompressedTooShort, "cannot inflate to the 67173375 bytes"},
      {"zlib's best ratio still decodes",
       [] {
         SimplePng png;
         png.width = 2048;
         png.height = 2048;
         // Each row is a filter byte and 2048 pixels, 4196352 zero bytes in all. Deflate packs
         // them close to its limit of about 1032 to 1, so a check for too little compressed data
         // that was stricter than this limit would refuse a valid file.
         png.rows = Bytes(2049 * 2048, '\0');
         return simplePngFile(png);
       },
       FailureCode::None, ""},
      {"filter type 5 in row 1",
       [] {
         auto chunks = baseChunks();
         Bytes rows = baseRows;
         // A row is 3 bytes, a filter type and two pixels, so index 3 is the filter type of row 1.
         rows[3] = 5;
         chunks[1].data = zlibCompress(rows);
         return withChunks(chunks);
       },
       FailureCode::BadFilterType, "invalid filter type 5 in row 1"},
      {"Adam7 intact", [] { return adam7Image(0); }, FailureCode::None, ""},
      {"filter type 5 in Adam7 pass 6", [] { return adam7Image(6); }, FailureCode::BadFilterType,
       "filter type 5 in row 0 of Adam7 pass 6"},
      {"filter type 5 in Adam7 pass 7", [] { return adam7Image(7); }, FailureCode::BadFilterType, "pass 7"},
      {"Adam7 1x1 holds one row of pass 1",
       [] {
         SimplePng png;
         png.interlace = 1;
         // A filter byte and one pixel. The six other passes are empty and have no filter bytes.
         png.rows = Bytes("\0\x80", 2);
         return simplePngFile(png);
       },
       FailureCode::None, ""},
      {"PLTE of 0 bytes", [] { return plteImage(""); }, FailureCode::None, ""},
      {"PLTE of 10 bytes", [] { return plteImage(Bytes(10, '\x40')); }, FailureCode::None, ""},
      {"PLTE of 768 bytes", [] { return plteImage(Bytes(768, '\x40')); }, FailureCode::None, ""},
      {"PLTE of 771 bytes", [] { return plteImage(Bytes(771, '\x40')); }, FailureCode::PaletteTooLong,
       "PLTE chunk at offset 33 holds 257 entries"},
      {"palette image without PLTE",
       [] {
         SimplePng png;
         png.colourType = 3;
         // The palette is left unset, so the file has no PLTE chunk. The data is otherwise right
         // for one pixel.
         png.rows = Bytes("\0\0", 2);
         return simplePngFile(png);
       },
       FailureCode::PaletteMissing, "PLTE"},
      {"grey image with a PLTE",
       [] {
         auto chunks = baseChunks();
         // Seven bytes would not be whole palette entries, but a grey image does not need the
         // palette and must decode.
         chunks.insert(chunks.begin() + 1, RawChunk{"PLTE", Bytes(7, '\x01')});
         return withChunks(chunks);
       },
       FailureCode::None, ""},
      {"grey tRNS of 2", [] { return trnsImage(0, 8, 2); }, FailureCode::None, ""},
      {"grey tRNS of 1", [] { return trnsImage(0, 8, 1); }, FailureCode::TransparencyLength,
       "tRNS chunk at offset"},
      {"grey tRNS of 3", [] { return trnsImage(0, 16, 3); }, FailureCode::TransparencyLength,
       "length 3; a grey image needs 2"},
      {"RGB tRNS of 6", [] { return trnsImage(2, 8, 6); }, FailureCode::None, ""},
      {"RGB tRNS of 5", [] { return trnsImage(2, 8, 5); }, FailureCode::TransparencyLength,
       "an RGB image needs 6"},
      {"RGB tRNS of 2", [] { return trnsImage(2, 16, 2); }, FailureCode::TransparencyLength, "tRNS"},
      {"palette tRNS of 0", [] { return trnsImage(3, 8, 0); }, FailureCode::None, ""},
      {"palette tRNS longer than the palette", [] { return trnsImage(3, 8, 200, 2); }, FailureCode::None, ""},
      {"palette tRNS of 256", [] { return trnsImage(3, 8, 256, 256); }, FailureCode::None, ""},
      {"palette tRNS of 257", [] { return trnsImage(3, 8, 257, 256); }, FailureCode::TransparencyLength,
       "at most 256"},
      {"grey-alpha tRNS", [] { return trnsImage(4, 8, 2); }, FailureCode::TransparencyForbidden,
       "not allowed in a colour type 4 image"},
      {"RGBA tRNS", [] { return trnsImage(6, 16, 6); }, FailureCode::TransparencyForbidden, "colour type 6"},
  };
  return cases;
}

TEST(Structure, EachFileIsAcceptedOrRejectedWithItsReason) {
  for (const StructureCase& c : structureCases()) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.build();
    // Decoding gives one result, against which code, image and text are checked.
    const PngResult result = decodeFromEverySource(file);
    EXPECT_EQ(result.failure.code, c.code) << describeFailure(result.failure);
    if (c.code == FailureCode::None) {
      EXPECT_TRUE(result.image);
    } else {
      // A failed decode must not hand back an image, even when the fault is found late, as with a
      // bad filter type in the last pass.
      EXPECT_FALSE(result.image);
      const std::string text = describeFailure(result.failure);
      // A substring is enough here, so a case can leave out details such as an offset; the full
      // reason is printed when it does not match.
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
  }
}

// The bound on sizes is drawn where the full-header block stops fitting a signed
// 32-bit size; inflated sizes and row bytes hit their limits on other formats.
TEST(Structure, SizesThatWouldOverflowAreRefusedBeforeAllocation) {
  // The cases straddle separate limits. At 8192 x 65535 the pixels take 2147450880 bytes, 32767
  // below 2^31-1, and another row reaches 2^31. At 1000 x 448000 the pixels would fit, at
  // 1792000000 bytes, but 1.2 times the inflated size of 1792448000 does not.
  struct SizeCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    int bitDepth;
    int colourType;
    int interlace;
    bool fits;
  };
  // clang-format off
  const SizeCase cases[] = {
    {"largest full-header block",             8192,     65535,  1, 0, 0, true },
    {"one row more",                       8192,     65536,  1, 0, 0, false},
    {"widest full-header row",           536870896,         1,  1, 0, 0, true },
    {"two pixels wider",              536870904,         1,  1, 0, 0, false},
    {"tallest one-pixel column",              1,  67108862,  1, 0, 0, true },
    {"one row taller",                        1,  67108863,  1, 0, 0, false},
    {"RGBA inflate capacity just fits",    1000,    447000,  8, 6, 0, true },
    {"RGBA inflate capacity past 2^31",    1000,    448000,  8, 6, 0, false},
    {"RGBA 16 rows past 2^31 bytes",  268435456,         1, 16, 6, 0, false},
    {"RGBA 16 inflated size fits, capacity does not", 16000, 16000, 16, 6, 0, false},
    {"interlaced at the bound",            8192,     65535,  1, 0, 1, true },
    {"interlaced past the bound",          8192,     65536,  1, 0, 1, false},
  };
  // clang-format on
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is filled in directly, so no file of such a size is needed. The widths and heights
    // in the table are below 2^31, so the casts to signed keep their values.
    PngReadState state;
    state.width = static_cast<std::int32_t>(c.width);
    state.height = static_cast<std::int32_t>(c.height);
    state.bitDepth = static_cast<std::uint8_t>(c.bitDepth);
    state.colourType = static_cast<std::uint8_t>(c.colourType);
    state.interlaceMethod = static_cast<std::uint8_t>(c.interlace);
    EXPECT_EQ(checkImageSizes(state), c.fits);
    // The return value and the stored failure must agree: an accepted size leaves the failure at
    // None.
    EXPECT_EQ(state.failure.code, c.fits ? FailureCode::None : FailureCode::ImageTooLarge);
    if (c.fits) {
      // Confirms that an accepted size really meets the bound, apart from what checkImageSizes
      // says.
      EXPECT_LE(layoutGeometry(ImageLayout::Full, state.width, state.height).blockSize,
                std::int64_t{0x7FFFFFFF});
      // Six fifths of the inflated size, rounded, plus 12. For 1000 x 447000 RGBA the raw size is
      // 4001 * 447000 = 1788447000 and this gives 2146136412, just under 2^31. The product before
      // the division is over 10^10, so it needs 64-bit arithmetic.
      EXPECT_LE((6 * rawImageSize(state) + 2) / 5 + 12, std::int64_t{0x7FFFFFFF});
    }
  }
}

TEST(Structure, ExpectedSizesFollowThePassGeometry) {
  struct GeometryCase {
    std::uint32_t width;
    std::uint32_t height;
    int bitDepth;
    int colourType;
    int interlace;
    // Filter bytes and row data, summed over the passes that hold pixels. An interlaced 8x8 RGB
    // image has 192 data bytes and 1 + 1 + 1 + 2 + 2 + 4 + 4 = 15 pass rows, each with a filter
    // byte, hence 207.
    std::int64_t rawSize;
  };
  // clang-format off
  const GeometryCase cases[] = {
    {3, 5, 1, 0, 0, 10},   // one data byte per row
    {9, 1, 2, 0, 0, 4},    // 18 bits round up to 3 bytes
    {2, 2, 16, 6, 0, 34},
    {1, 1, 8, 0, 1, 2},    // pass 1 only
    {3, 3, 8, 0, 1, 15},   // passes 1, 4, 5, 6 (two rows), 7
    {8, 8, 8, 2, 1, 8 * 8 * 3 + 15},
    {5, 1, 1, 0, 1, 8},    // passes 1, 2, 4 and 6 each one row of one byte
  };
  // clang-format on
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    PngReadState state;
    state.width = static_cast<std::int32_t>(c.width);
    state.height = static_cast<std::int32_t>(c.height);
    state.bitDepth = static_cast<std::uint8_t>(c.bitDepth);
    state.colourType = static_cast<std::uint8_t>(c.colourType);
    state.interlaceMethod = static_cast<std::uint8_t>(c.interlace);
    // Row bytes are rounded up per row and per pass, not over the whole image: 3x5 at 1 bit is 15
    // bits of pixels but takes 5 * (1 + 1) = 10 bytes.
    EXPECT_EQ(rawImageSize(state), c.rawSize);
  }
}

// How inflation ended, mapped to the image data's failure; zlib running out
// of memory is the reader's out of memory, not corrupt data.
TEST(Structure, InflateResultsNameTheirFault) {
  struct InflateCase {
    const char* name;
    int status;
    std::int64_t produced;  // bytes, against the 10 the image needs
    FailureCode code;
    const char* text;  // zlib's own words for its status included
  };
  // The status ranks above the byte count: the last two cases also produce fewer than 10 bytes,
  // yet must not be reported as a size mismatch.
  const InflateCase cases[] = {
      {"whole", Z_OK, 10, FailureCode::None, "no failure"},
      {"short", Z_OK, 9, FailureCode::InflatedSizeMismatch,
       "corrupt image data: it inflates to 9 bytes, the IHDR implies 10"},
      {"corrupt", Z_DATA_ERROR, 4, FailureCode::ZlibError, "corrupt image data: zlib error -3 (data error)"},
      {"no memory for zlib", Z_MEM_ERROR, 0, FailureCode::OutOfMemory, "out of memory"},
  };
  for (const InflateCase& c : cases) {
    SCOPED_TRACE(c.name);
    PngReadState state;
    state.width = 3;
    state.height = 5;
    state.bitDepth = 1;
    state.colourType = 0;
    // The table's counts are set against 10 bytes, so the test stops here if the image chosen
    // above needs another number. Three 1-bit pixels round up to one byte, plus the filter byte,
    // times 5 rows.
    ASSERT_EQ(rawImageSize(state), 10);
    EXPECT_EQ(checkInflateResult(state, c.status, c.produced), c.code == FailureCode::None);
    EXPECT_EQ(state.failure.code, c.code);
    // The whole text is compared here, not a part of it, and the case without a failure has a text
    // as well.
    EXPECT_EQ(describeFailure(state.failure), c.text);
  }
}

}  // namespace
}  // namespace kivex::test
