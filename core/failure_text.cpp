// The text of every failure code, in one switch without a default, so that a
// new code without a text does not compile under -Werror.

#include <cstring>

#include "bytes.h"
#include "failure.h"
#include "quote_path.h"

namespace kivex {
namespace {

// Takes 64 bits so that an unsigned 32-bit PNG field prints as its true positive value.
std::string number(std::int64_t value) { return std::to_string(value); }

// Printable form of a chunk type; bytes outside printable ASCII show as \\xNN.
std::string chunkName(std::uint32_t type) {
  std::string name;
  // The bytes come out from the highest down, the order in which chunkTypeCode packs them:
  // 0x49444154 gives 49 44 41 54, "IDAT".
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(type >> shift);
    // Plain range checks keep the result independent of the locale; 0x7F, the delete character, is
    // escaped as well.
    if (c >= 0x20 && c < 0x7F) {
      name += static_cast<char>(c);
    } else {
      name += "\\x";
      // The high four bits give the first digit and the low four the second, so 0x9C becomes 9 and
      // C.
      name += upperHexDigits[c >> 4];
      name += upperHexDigits[c & 15];
    }
  }
  return name;
}

// A negative offset, the default in Failure, means that none is known and gives empty text, while
// 0 is a real offset. The leading space is part of the result, so callers join it directly to the
// word before.
std::string offsetText(std::int64_t offset) {
  return offset >= 0 ? " at offset " + number(offset) : std::string();
}

// The shared opening for a bad header field, such as "invalid IHDR: width 0"; callers may append a
// reason.
std::string headerField(const char* field, std::int64_t value) {
  return std::string("invalid IHDR: ") + field + " " + number(value);
}

// Ends the text for a wrong tRNS length. Grey needs one 2-byte sample and RGB three, while a
// palette image has one alpha byte per entry. Any colour type other than 0 and 2 gets the palette
// text.
std::string colourTypeNeeds(std::int64_t colourType) {
  switch (colourType) {
    case 0:
      return "a grey image needs 2";
    case 2:
      return "an RGB image needs 6";
    default:
      return "a palette image allows at most 256";
  }
}

// "expected ..., found", the part every listing failure shares.
std::string listingExpected(const Failure& f) {
  // For listing failures value is a line number counted from 1, and expected holds a
  // ListingExpectation stored as a number, which the switch casts back.
  std::string text = "line " + number(f.value) + ": expected ";
  switch (static_cast<ListingExpectation>(f.expected)) {
    case ListingExpectation::Asm:
      return text + "'#asm'";
    case ListingExpectation::Blank:
      return text + "a line of one space";
    case ListingExpectation::Label:
      return text + "a label '._NAME_" + number((f.value - 3) / 10) + "' or '#endasm'";
    case ListingExpectation::Data:
      return text + "'defb' with 4 bytes";
    case ListingExpectation::End:
      return text + "nothing after '#endasm'";
  }
  // Reached only when expected holds no ListingExpectation value. The switch has no default, so
  // the compiler can point out an enumerator without a text.
  return text + "another line";
}

}  // namespace

// Each case reads only the fields that its code documents in FailureCode, so a step that reports a
// failure must fill exactly those. The texts carry no file name and no line end.
std::string describeFailure(const Failure& f) {
  switch (f.code) {
    case FailureCode::None:
      return "no failure";
    case FailureCode::System:
      // The system's own text for the errno is the whole message here, so osError must be saved
      // before another call can change errno.
      return std::strerror(f.osError);
    case FailureCode::OutOfMemory:
      // A value of 0, the default, means the size is not known, and it is then left out.
      return f.value > 0 ? "out of memory (" + number(f.value) + " bytes)" : "out of memory";
    case FailureCode::FileEmpty:
      return "the file is empty";
    case FailureCode::FileShrank:
      return "the file shrank while it was read";
    case FailureCode::TooShort:
      return "the file is too short to be a PNG (" + number(f.value) + " bytes, a PNG needs more than 48)";
    case FailureCode::Signature:
      return "not a PNG file: the signature in the first 8 bytes is wrong";
    case FailureCode::TruncatedFile:
      return "truncated file: " + number(f.value) + " bytes" + offsetText(f.offset) +
             " are too few for a chunk";
    case FailureCode::TruncatedChunk:
      return "truncated chunk " + chunkName(f.chunk) + offsetText(f.offset) + ": its " + number(f.value) +
             " data bytes run past the end of the file";
    case FailureCode::CrcMismatch:
      return "CRC mismatch in chunk " + chunkName(f.chunk) + offsetText(f.offset);
    case FailureCode::BytesAfterIend:
      // Here expected is a flag rather than a number to print: nonzero says the count is only a
      // lower bound, as in "at least 5 stray bytes at offset 1234 after the IEND chunk".
      return (f.expected != 0 ? "at least " : "") + number(f.value) + " stray bytes" + offsetText(f.offset) +
             " after the IEND chunk";
    case FailureCode::TooFewChunks:
      return "the file holds only " + number(f.value) + " chunks and must end with an IEND chunk";
    case FailureCode::LastChunkNotIend:
      return "the last chunk is " + chunkName(f.chunk) + offsetText(f.offset) + ", not IEND";
    case FailureCode::IhdrNotFirst:
      return "the first chunk is " + chunkName(f.chunk) + ", not IHDR";
    case FailureCode::IhdrLength:
      return "the IHDR chunk has length " + number(f.value) + ", not 13";
    case FailureCode::BadWidth:
      // Two faults share this code. A width of 0 is printed without a reason, while a positive
      // value can only be here for being above the limit, so the reason is added. Height works the
      // same way.
      return headerField("width", f.value) + (f.value > 0 ? " is above 2^31-1" : "");
    case FailureCode::BadHeight:
      return headerField("height", f.value) + (f.value > 0 ? " is above 2^31-1" : "");
    case FailureCode::BadColourType:
      return headerField("colour type", f.value);
    case FailureCode::BadBitDepth:
      return "invalid IHDR: bit depth " + number(f.value) + " is not allowed for colour type " +
             number(f.expected);
    case FailureCode::BadCompressionMethod:
      return headerField("compression method", f.value);
    case FailureCode::BadFilterMethod:
      return headerField("filter method", f.value);
    case FailureCode::BadInterlaceMethod:
      return headerField("interlace method", f.value);
    case FailureCode::ImageTooLarge:
      // The two sides travel in value and expected, width first; the same pairing serves
      // EmptyImage and PictureTooLarge.
      return "image too large: " + number(f.value) + " x " + number(f.expected) + " pixels";
    case FailureCode::PaletteMissing:
      return "palette image without a PLTE chunk";
    case FailureCode::PaletteTooLong:
      return "the PLTE chunk" + offsetText(f.offset) + " holds " + number(f.value) +
             " entries, more than 256";
    case FailureCode::TransparencyLength:
      // Here expected is the image's colour type, not a length: length 5 with colour type 2 reads
      // "has length 5; an RGB image needs 6".
      return "the tRNS chunk" + offsetText(f.offset) + " has length " + number(f.value) + "; " +
             colourTypeNeeds(f.expected);
    case FailureCode::TransparencyForbidden:
      return "a tRNS chunk" + offsetText(f.offset) + " is not allowed in a colour type " +
             number(f.expected) + " image";
    case FailureCode::NoImageData:
      return "no image data: the file has no IDAT chunk with data";
    case FailureCode::CompressedTooShort:
      return "corrupt image data: " + number(f.value) + " compressed bytes cannot inflate to the " +
             number(f.expected) + " bytes the IHDR implies";
    case FailureCode::InflatesTooLong:
      return "corrupt image data: it inflates to more than the " + number(f.expected) +
             " bytes the IHDR implies";
    case FailureCode::InflatedSizeMismatch:
      return "corrupt image data: it inflates to " + number(f.value) + " bytes, the IHDR implies " +
             number(f.expected);
    case FailureCode::ZlibError:
      // zlib does not give a message for every error, so the brackets appear only when there is
      // one. The view is turned into a string because both arms must have one type and be joined
      // with +.
      return "corrupt image data: zlib error " + number(f.value) +
             (f.zlibMessage.empty() ? std::string() : " (" + std::string(f.zlibMessage) + ")");
    // The braces limit the scope of text; without them the later case labels would jump past its
    // initialisation, which C++ does not allow.
    case FailureCode::BadFilterType: {
      std::string text = "invalid filter type " + number(f.value) + " in row " + number(f.row);
      // The row is counted within its pass, so an interlaced image needs the pass to locate it.
      // Pass 0 means not interlaced and adds nothing.
      if (f.pass > 0) text += " of Adam7 pass " + number(f.pass);
      return text;
    }
    case FailureCode::SpoolFailed:
      // The folder name goes through quotePath because it stands between quotes in the message;
      // ListingSpoolFailed and FolderRefused do the same.
      return "its image data cannot be held in a temporary file in '" + quotePath(f.name) + "' (" +
             std::strerror(f.osError) + ")";
    case FailureCode::NoImage:
      return "there is no image to write";
    case FailureCode::EmptyPath:
      return "the file name is empty";
    case FailureCode::BytesPerPixel:
      return "the image has " + number(f.value) + " bytes per pixel; only 4 can be written";
    case FailureCode::EmptyImage:
      return "the image is " + number(f.value) + "x" + number(f.expected) +
             " pixels; both sides must be at least 1";
    case FailureCode::CompressFailed:
      return "zlib could not compress the image (status " + number(f.value) + ")";
    case FailureCode::CompressedTooLarge:
      return "the compressed image is larger than one PNG chunk can hold";
    case FailureCode::NoWholeCell:
      return "the sheet has no whole 8x8 cell";
    case FailureCode::PictureTooLarge:
      return "the picture would be " + number(f.value) + " x " + number(f.expected) +
             " pixels, more than the 2147483647 a PNG allows across or down";
    case FailureCode::ListingLine:
      return listingExpected(f) + ", found '" + quotePath(f.name) + "'";
    case FailureCode::ListingEnded:
      return listingExpected(f) + ", found the end of the listing";
    case FailureCode::ListingEmpty:
      return "it holds no sprite to draw";
    case FailureCode::ListingSpoolFailed:
      return "its sprites cannot be held in a temporary file in '" + quotePath(f.name) + "' (" +
             std::strerror(f.osError) + ")";
    case FailureCode::FolderRefused:
      return "the folder '" + quotePath(f.name) + "' does not allow replacing it (" +
             std::strerror(f.osError) + ")";
  }
  // Only a value outside the enumeration gets here. Keeping this after the switch, not in a
  // default, lets the compiler notice a code without a case.
  return "unknown failure";
}

}  // namespace kivex
