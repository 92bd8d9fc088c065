#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kivex {

// Why an operation gave nothing. One flat list for the reader, the writer and
// the output files, each value with one fixed text (describeFailure), so a
// caller tells failures apart by their code alone.
enum class FailureCode : std::uint8_t {
  None,
  System,       // an operating-system call failed; osError holds its errno
  OutOfMemory,  // an allocation failed; value holds its size where known

  // The PNG reader: the file.
  FileEmpty,   // the file holds no bytes
  FileShrank,  // the file held fewer bytes when read than when measured
  TooShort,    // value: the input's size, 48 bytes or fewer
  Signature,   // the first 8 bytes are not the PNG signature
  // The chunk walk.
  TruncatedFile,     // value: bytes left at offset, too few for a chunk's length and type
  TruncatedChunk,    // chunk, offset; value: its declared length
  CrcMismatch,       // chunk, offset
  BytesAfterIend,    // value: stray bytes at offset after the final IEND; expected: 1 when only a lower bound
  TooFewChunks,      // value: the chunk count, below 3
  LastChunkNotIend,  // chunk, offset: the last chunk
  // The header.
  IhdrNotFirst,          // chunk: the first chunk's type
  IhdrLength,            // value: the first chunk's length
  BadWidth,              // value: the width field
  BadHeight,             // value: the height field
  BadColourType,         // value: the colour type field
  BadBitDepth,           // value: the bit depth; expected: the colour type
  BadCompressionMethod,  // value: the field
  BadFilterMethod,       // value: the field
  BadInterlaceMethod,    // value: the field
  ImageTooLarge,         // value x expected: width and height
  // Palette and transparency.
  PaletteMissing,         // a palette image without PLTE
  PaletteTooLong,         // offset; value: the entry count
  TransparencyLength,     // offset; value: the tRNS length; expected: the colour type
  TransparencyForbidden,  // offset; expected: the colour type
  // The image data.
  NoImageData,           // no IDAT chunk with data
  CompressedTooShort,    // value: compressed bytes; expected: the inflated size the header implies
  InflatesTooLong,       // expected: the inflated size the header implies
  InflatedSizeMismatch,  // value: the inflated size; expected: the size the header implies
  ZlibError,             // value: zlib's status
  BadFilterType,         // value: the filter type; row, pass
  // The image data of an input of unknown size (a pipe) could not be held in
  // a temporary file: name (the folder), osError.
  SpoolFailed,
  // The PNG writer.
  NoImage,             // no image, or a header whose first word is 0
  EmptyPath,           // the file name is the empty text
  BytesPerPixel,       // value: the image's bytes per pixel, not 4
  EmptyImage,          // value x expected: width and height, one of them below 1
  CompressFailed,      // value: zlib's status
  CompressedTooLarge,  // the compressed data does not fit one chunk
  // The sheet tools.
  NoWholeCell,      // the sheet is narrower or lower than one 8x8 cell
  PictureTooLarge,  // value x expected: the width and height a picture would have, one beyond the PNG limit
  // The listing reader. value: the line's number, counted from 1; expected:
  // what the line should have been, a ListingExpectation.
  ListingLine,         // name: the line found, without its line end
  ListingEnded,        // the listing ended where that line was due
  ListingEmpty,        // the listing holds no sprite, and a PNG holds at least one pixel
  ListingSpoolFailed,  // the sprites cannot be held in a temporary file: name (the folder), osError
  // The output files.
  FolderRefused,  // the file may be written but its folder refuses the replacement: name, osError
};

// What a line of a listing should have been, for ListingLine and ListingEnded.
// A label's sprite number follows from its line: the opening takes two lines
// and every sprite ten.
enum class ListingExpectation : std::uint8_t { Asm, Blank, Label, Data, End };

// A chunk type as one big-endian 4-byte value, so "IDAT" compares as one number.
constexpr std::uint32_t chunkTypeCode(const char (&name)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

// The step of a tool's work a failure ends: reading the sheet, checking what
// was read, or writing the output. Each has its own opening in the tool's line.
enum class FailureStage : std::uint8_t { Read, Check, Write };

// The code plus whatever the code's text prints; fields a code does not use
// keep their defaults. Ignoring one is a fault, so the type says so.
struct [[nodiscard]] Failure {
  FailureCode code = FailureCode::None;
  int osError = 0;     // errno, for System, SpoolFailed and FolderRefused
  std::string name{};  // the folder concerned, for SpoolFailed and FolderRefused; the line, for ListingLine
  std::uint32_t chunk = 0;    // the chunk type concerned, as chunkTypeCode gives it
  std::int64_t offset = -1;   // file offset of that chunk, or of the damage
  std::int64_t value = 0;     // the bad value: a length, a field value, a filter type
  std::int64_t expected = 0;  // what the value should have been, where that helps
  std::int64_t row = -1;      // row within its pass, for a bad filter type
  int pass = 0;               // Adam7 pass 1 to 7, or 0 for a non-interlaced image
  // zlib's own text for its status, for ZlibError: the library that met the
  // status names it, so the texts here need no zlib.
  std::string_view zlibMessage{};
  // The reader's failures keep the default; a later step marks its own (atStage).
  FailureStage stage = FailureStage::Read;

  explicit operator bool() const { return code != FailureCode::None; }
};

// One line a user can act on, for example "CRC mismatch in chunk IDAT at offset 1234".
std::string describeFailure(const Failure& failure);

// `failure` as the failure of `stage`.
inline Failure atStage(Failure failure, FailureStage stage) {
  failure.stage = stage;
  return failure;
}

// Records `reason` in `failure` unless an earlier step already did (the first
// failure wins) and gives false, so a failing step can `return fail(...)`.
inline bool fail(Failure& failure, Failure reason) {
  if (failure.code == FailureCode::None) failure = std::move(reason);
  return false;
}

}  // namespace kivex
