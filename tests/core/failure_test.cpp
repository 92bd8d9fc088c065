/*
 * Pins the exact wording describeFailure gives for each failure code, and the rule that fail keeps
 * the first reason it is given. One table pairs Failure values with their texts; the first test
 * walks it, compares each text and gathers the codes it met. That set is then checked against the
 * numeric range of the enum, so a code without a row is noticed, and a value just past the range
 * must give the fallback text. The second test needs no table: it reports two failures in turn to
 * one Failure object and looks at what remains.
 */
#include "failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

namespace kivex {
namespace {

// The programs print these texts after the file name; the golden cases pin
// some of them, this table pins them all.
struct TextCase {
  // Fields a row leaves out keep their defaults, and those it names must follow the declaration
  // order of Failure, as designated initializers require. What value and expected carry depends on
  // the code: for BadBitDepth they are the depth and the colour type, for TransparencyLength
  // expected is a colour type that picks the wording, for BytesAfterIend an expected of 1 turns
  // the count into "at least", and for ListingLine value is the line number while expected selects
  // what was due there. Values run from -3 to 4294967295, so value needs a signed type wider than
  // 32 bits.
  Failure failure;
  // The complete text, compared character for character. Bytes that cannot be printed appear
  // escaped, so a doubled backslash here stands for one real backslash in the output: the chunk
  // code 0x7F494441 is read from its high byte down as 7F, I, D, A and gives \x7FIDA, while a
  // newline inside a folder name comes out as a backslash and an n.
  const char* text;
};

// clang-format off
const TextCase textCases[] = {
  {{.code = FailureCode::None},                                     "no failure"},
  {{.code = FailureCode::System, .osError = ENOENT},                "No such file or directory"},
  {{.code = FailureCode::OutOfMemory, .value = 64},                 "out of memory (64 bytes)"},
  // Without a size the text says no number rather than "0 bytes".
  {{.code = FailureCode::OutOfMemory},                              "out of memory"},
  {{.code = FailureCode::FileEmpty},                                "the file is empty"},
  {{.code = FailureCode::FileShrank},                               "the file shrank while it was read"},
  {{.code = FailureCode::TooShort, .value = 12},                    "the file is too short to be a PNG (12 bytes, a PNG needs more than 48)"},
  {{.code = FailureCode::Signature, .offset = 0},                   "not a PNG file: the signature in the first 8 bytes is wrong"},
  {{.code = FailureCode::TruncatedFile, .offset = 90, .value = 5},  "truncated file: 5 bytes at offset 90 are too few for a chunk"},
  {{.code = FailureCode::TruncatedChunk, .chunk = chunkTypeCode("IDAT"), .offset = 33, .value = 70},
                                                                    "truncated chunk IDAT at offset 33: its 70 data bytes run past the end of the file"},
  {{.code = FailureCode::CrcMismatch, .chunk = chunkTypeCode("IDAT"), .offset = 1234}, "CRC mismatch in chunk IDAT at offset 1234"},
  {{.code = FailureCode::BytesAfterIend, .offset = 70, .value = 3}, "3 stray bytes at offset 70 after the IEND chunk"},
  {{.code = FailureCode::BytesAfterIend, .offset = 70, .value = 65536, .expected = 1}, "at least 65536 stray bytes at offset 70 after the IEND chunk"},
  {{.code = FailureCode::TooFewChunks, .value = 2},                 "the file holds only 2 chunks and must end with an IEND chunk"},
  {{.code = FailureCode::LastChunkNotIend, .chunk = chunkTypeCode("tEXt"), .offset = 80}, "the last chunk is tEXt at offset 80, not IEND"},
  {{.code = FailureCode::IhdrNotFirst, .chunk = chunkTypeCode("tEXt")},            "the first chunk is tEXt, not IHDR"},
  // A type byte outside printable ASCII is shown as its hex value.
  {{.code = FailureCode::IhdrNotFirst, .chunk = 0x7F494441u}, "the first chunk is \\x7FIDA, not IHDR"},
  {{.code = FailureCode::IhdrLength, .value = 12},                  "the IHDR chunk has length 12, not 13"},
  {{.code = FailureCode::BadWidth, .value = 0},                     "invalid IHDR: width 0"},
  {{.code = FailureCode::BadHeight, .value = 0},                    "invalid IHDR: height 0"},
  {{.code = FailureCode::BadWidth, .value = 2147483648},            "invalid IHDR: width 2147483648 is above 2^31-1"},
  {{.code = FailureCode::BadHeight, .value = 4294967295},           "invalid IHDR: height 4294967295 is above 2^31-1"},
  {{.code = FailureCode::BadColourType, .value = 5},                "invalid IHDR: colour type 5"},
  {{.code = FailureCode::BadBitDepth, .value = 16, .expected = 3},  "invalid IHDR: bit depth 16 is not allowed for colour type 3"},
  {{.code = FailureCode::BadCompressionMethod, .value = 1},         "invalid IHDR: compression method 1"},
  {{.code = FailureCode::BadFilterMethod, .value = 1},              "invalid IHDR: filter method 1"},
  {{.code = FailureCode::BadInterlaceMethod, .value = 2},           "invalid IHDR: interlace method 2"},
  {{.code = FailureCode::ImageTooLarge, .value = 70000, .expected = 80000}, "image too large: 70000 x 80000 pixels"},
  {{.code = FailureCode::PaletteMissing},                           "palette image without a PLTE chunk"},
  {{.code = FailureCode::PaletteTooLong, .offset = 33, .value = 257}, "the PLTE chunk at offset 33 holds 257 entries, more than 256"},
  {{.code = FailureCode::TransparencyLength, .offset = 40, .value = 3, .expected = 0}, "the tRNS chunk at offset 40 has length 3; a grey image needs 2"},
  {{.code = FailureCode::TransparencyLength, .offset = 40, .value = 5, .expected = 2}, "the tRNS chunk at offset 40 has length 5; an RGB image needs 6"},
  {{.code = FailureCode::TransparencyLength, .offset = 40, .value = 257, .expected = 3}, "the tRNS chunk at offset 40 has length 257; a palette image allows at most 256"},
  {{.code = FailureCode::TransparencyForbidden, .offset = 40, .expected = 4}, "a tRNS chunk at offset 40 is not allowed in a colour type 4 image"},
  {{.code = FailureCode::NoImageData},                              "no image data: the file has no IDAT chunk with data"},
  {{.code = FailureCode::CompressedTooShort, .value = 10, .expected = 67173375}, "corrupt image data: 10 compressed bytes cannot inflate to the 67173375 bytes the IHDR implies"},
  {{.code = FailureCode::InflatesTooLong, .expected = 6},           "corrupt image data: it inflates to more than the 6 bytes the IHDR implies"},
  {{.code = FailureCode::InflatedSizeMismatch, .value = 5, .expected = 6}, "corrupt image data: it inflates to 5 bytes, the IHDR implies 6"},
  {{.code = FailureCode::ZlibError, .value = -3, .zlibMessage = "data error"}, "corrupt image data: zlib error -3 (data error)"},
  {{.code = FailureCode::ZlibError, .value = -3},                   "corrupt image data: zlib error -3"},
  {{.code = FailureCode::BadFilterType, .value = 9, .row = 3},      "invalid filter type 9 in row 3"},
  {{.code = FailureCode::BadFilterType, .value = 5, .row = 0, .pass = 6}, "invalid filter type 5 in row 0 of Adam7 pass 6"},
  {{.code = FailureCode::SpoolFailed, .osError = ENOSPC, .name = "/tmp"},
                                                                    "its image data cannot be held in a temporary file in '/tmp' (No space left on device)"},
  {{.code = FailureCode::NoImage},                                  "there is no image to write"},
  {{.code = FailureCode::EmptyPath},                                "the file name is empty"},
  {{.code = FailureCode::BytesPerPixel, .value = 2},                "the image has 2 bytes per pixel; only 4 can be written"},
  {{.code = FailureCode::EmptyImage, .value = 0, .expected = 8},    "the image is 0x8 pixels; both sides must be at least 1"},
  {{.code = FailureCode::CompressFailed, .value = -2},              "zlib could not compress the image (status -2)"},
  {{.code = FailureCode::CompressedTooLarge},                       "the compressed image is larger than one PNG chunk can hold"},
  {{.code = FailureCode::NoWholeCell},                              "the sheet has no whole 8x8 cell"},
  {{.code = FailureCode::PictureTooLarge, .value = 2164260866, .expected = 1033},
                                                                    "the picture would be 2164260866 x 1033 pixels, more than the 2147483647 a PNG allows across or down"},
  {{.code = FailureCode::ListingLine, .name = "#ASM", .value = 1, .expected = 0}, "line 1: expected '#asm', found '#ASM'"},
  {{.code = FailureCode::ListingLine, .name = "x", .value = 2, .expected = 1}, "line 2: expected a line of one space, found 'x'"},
  // The sprite a label line is due for follows from the line's number.
  {{.code = FailureCode::ListingLine, .name = "._a_4", .value = 23, .expected = 2}, "line 23: expected a label '._NAME_2' or '#endasm', found '._a_4'"},
  {{.code = FailureCode::ListingLine, .name = "  defb\t0x1", .value = 12, .expected = 3}, "line 12: expected 'defb' with 4 bytes, found '  defb\\t0x1'"},
  {{.code = FailureCode::ListingLine, .name = "\x01", .value = 9, .expected = 4}, "line 9: expected nothing after '#endasm', found '\\x01'"},
  {{.code = FailureCode::ListingEnded, .value = 8, .expected = 3},  "line 8: expected 'defb' with 4 bytes, found the end of the listing"},
  {{.code = FailureCode::ListingEmpty},                             "it holds no sprite to draw"},
  {{.code = FailureCode::ListingSpoolFailed, .osError = ENOSPC, .name = "/tmp"}, "its sprites cannot be held in a temporary file in '/tmp' (No space left on device)"},
  {{.code = FailureCode::FolderRefused, .osError = EACCES, .name = "st\nx"},
                                                                    "the folder 'st\\nx' does not allow replacing it (Permission denied)"},
};
// clang-format on

TEST(Failure, EveryCodeHasItsText) {
  // A set, because several codes have more than one row: TransparencyLength has three and must
  // still count once.
  std::set<FailureCode> covered;
  for (const TextCase& c : textCases) {
    // All rows fail at the same source line, so the trace is what tells which one it was. It ends
    // with each pass of the loop.
    SCOPED_TRACE(c.text);
    // EXPECT rather than ASSERT, so one wrong text does not hide the rows after it. The comparison
    // is by content as long as one side is a string class; were both sides plain char pointers,
    // EXPECT_EQ would compare addresses.
    EXPECT_EQ(describeFailure(c.failure), c.text);
    // Recorded whether or not the text matched, so the count below speaks only about missing rows
    // and not about wrong wording.
    covered.insert(c.failure.code);
  }
  // A code added after the last one here needs its row in the table.
  const auto last = static_cast<int>(FailureCode::FolderRefused);
  // Holds when the codes are numbered from 0 without gaps and each has a row. The table names 47
  // different codes, so FolderRefused has to be 46. A code inserted before it without a row raises
  // the right side to 48 and leaves the set at 47.
  EXPECT_EQ(covered.size(), static_cast<std::size_t>(last + 1));
  // The count above cannot see a code appended after FolderRefused, since last would not move.
  // This line can: the value last + 1 would then be a real code, and its own text would replace
  // the fallback.
  EXPECT_EQ(describeFailure({.code = static_cast<FailureCode>(last + 1)}), "unknown failure");
}

// The result of fail is false on both calls, whether or not the reason was kept, so a caller can
// return it directly as its own result.
TEST(Failure, FirstReasonWins) {
  Failure failure;
  EXPECT_FALSE(fail(failure, {.code = FailureCode::CrcMismatch, .chunk = chunkTypeCode("IDAT")}));
  // This second reason names no chunk. If it overwrote the first one, wholly or in part, the code
  // or the chunk checked below would change.
  EXPECT_FALSE(fail(failure, {.code = FailureCode::NoImageData}));
  EXPECT_EQ(failure.code, FailureCode::CrcMismatch);
  EXPECT_EQ(failure.chunk, chunkTypeCode("IDAT"));
  // A Failure converts to true once it holds a reason, which is what lets callers write "if
  // (Failure failure = ...)".
  EXPECT_TRUE(failure);
}

}  // namespace
}  // namespace kivex
