#include "png_read.h"

#include <zlib.h>

#include <cstring>

#include "png_read_internal.h"

namespace kivex {
namespace {

constexpr std::uint8_t pngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Inputs this short cannot hold a signature, IHDR, IDAT and IEND.
constexpr std::size_t minimumInputSize = 49;

void storeLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::string offsetText(std::int64_t offset) {
  return offset >= 0 ? " at offset " + std::to_string(offset) : std::string();
}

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

// `work` holds the inflated rows and is unfiltered where it lies.
OwnedImage buildFrom(PngReadState& state, int layout, std::uint8_t* work) {
  ImageTarget target;
  if (startImage(state, layout, target) != 0) return nullptr;
  RowConversion conversion;
  prepareRowConversion(state, conversion);
  const bool interlaced = state.interlaceMethod == 1;
  const int passes = interlaced ? 7 : 1;
  // The inflated size was checked against the sum of every pass's rows, so
  // the walk below stays inside `work`.
  std::uint8_t* position = work;
  for (int pass = 1; pass <= passes; ++pass) {
    const std::int32_t rowBytes = passRowBytes(state, pass);
    const std::int32_t rows = passRows(state, pass);
    for (std::int32_t k = 0; k < rows; ++k, position += rowBytes) {
      const int filterType = position[0];
      if (!unfilterRow(position + 1, filterType, k, rowBytes, state.bytesPerPixel)) {
        return fail(state, {.kind = PngFailureKind::Filter,
                            .value = filterType,
                            .row = k,
                            .pass = interlaced ? pass : 0}),
               nullptr;
      }
      placeRow(conversion, target, pass, k, position + 1, rowBytes);
    }
  }
  if (layout == 3) swapRedBlue(target.block.get(), state.width, state.height, state.width * 4);
  return std::move(target.block);
}

}  // namespace

int startImage(PngReadState& state, int layout, ImageTarget& target) {
  const std::int32_t width = state.width;
  const std::int32_t height = state.height;
  const std::int64_t blockSize = imageBlockSize(width, height, layout);
  if (blockSize < 0) return fail(state, {.kind = PngFailureKind::Layout, .value = layout});
  OwnedImage block = allocAligned(blockSize);
  if (!block) return fail(state, {.kind = PngFailureKind::OutOfMemory, .value = blockSize});

  std::uint8_t* record = block.get();
  std::ptrdiff_t pitch = std::ptrdiff_t{width} * 4;
  if (layout == 1) {
    // The compact header's fields are 13 and 16 bits wide; larger sizes are
    // stored truncated while the rows stay complete.
    const auto word0 = static_cast<std::uint16_t>((static_cast<std::uint32_t>(width) & 8191u) * 8 + 4);
    const auto word1 = static_cast<std::uint16_t>(static_cast<std::uint32_t>(height) & 0xFFFFu);
    record[0] = static_cast<std::uint8_t>(word0);
    record[1] = static_cast<std::uint8_t>(word0 >> 8);
    record[2] = static_cast<std::uint8_t>(word1);
    record[3] = static_cast<std::uint8_t>(word1 >> 8);
    target.rowZero = record + compactHeaderSize;
  } else if (layout == 2) {
    pitch = layout2Pitch(width);
    storeLe32(record, fullHeaderType);
    storeLe32(record + 4, 4);
    storeLe32(record + 8, static_cast<std::uint32_t>(width));
    storeLe32(record + 12, static_cast<std::uint32_t>(height));
    storeLe32(record + 16, static_cast<std::uint32_t>(pitch));
    target.rowZero = record + fullHeaderSize;
  } else {
    target.rowZero = record + (std::ptrdiff_t{height} - 1) * pitch;
    pitch = -pitch;
  }
  target.pitch = pitch;
  target.block = std::move(block);
  return 0;
}

void placeRow(const RowConversion& conversion, const ImageTarget& target, int pass, std::int32_t k,
              const std::uint8_t* row, std::int32_t rowBytes) {
  const Adam7Pass whole{0, 0, 1, 1};
  const Adam7Pass& geometry = conversion.state->interlaceMethod == 1 ? adam7Pass(pass) : whole;
  const std::int64_t imageRow = geometry.startRow + std::int64_t{k} * geometry.rowStep;
  convertRow(conversion, row, geometry.startColumn, geometry.columnStep,
             target.rowZero + imageRow * target.pitch, rowBytes);
}

int readStructure(PngReadState& state) {
  if (state.fileData == nullptr || state.fileSize < minimumInputSize) {
    return fail(state,
                {.kind = PngFailureKind::TooShort, .value = static_cast<std::int64_t>(state.fileSize)});
  }
  if (std::memcmp(state.fileData, pngSignature, sizeof pngSignature) != 0) {
    return fail(state, {.kind = PngFailureKind::Signature, .offset = 0});
  }
  state.readPosition = sizeof pngSignature;
  if (readChunkList(state) != 0) return 1;
  return readHeader(state);
}

void parsePng(PngReadState& state) {
  state.parsed = false;
  if (readStructure(state) != 0) return;
  if (gatherImageData(state) != 0 || inflateImageData(state) != 0) return;
  bytesPerPixel(state);
  if (state.colourType == 3 && readPalette(state) != 0) return;
  if (readTransparency(state) != 0) return;
  state.parsed = true;
}

OwnedImage buildImage(PngReadState& state, int layout) {
  if (!state.parsed) return nullptr;
  OwnedBytes work(static_cast<std::uint8_t*>(std::malloc(state.imageDataSize)));
  if (!work) {
    fail(state,
         {.kind = PngFailureKind::OutOfMemory, .value = static_cast<std::int64_t>(state.imageDataSize)});
    return nullptr;
  }
  std::memcpy(work.get(), state.imageData.get(), state.imageDataSize);
  return buildFrom(state, layout, work.get());
}

OwnedImage buildImageInPlace(PngReadState& state, int layout) {
  if (!state.parsed) return nullptr;
  // Unfiltering overwrites the inflated data, so the state cannot be built again.
  state.parsed = false;
  return buildFrom(state, layout, state.imageData.get());
}

std::string describePngFailure(const PngFailure& f) {
  switch (f.kind) {
    case PngFailureKind::None:
      return "no failure";
    case PngFailureKind::System:
      return f.detail.empty() ? "cannot read the file" : f.detail;
    case PngFailureKind::Empty:
      return "the file is empty";
    case PngFailureKind::TooShort:
      return "the file is too short to be a PNG (" + std::to_string(f.value) +
             " bytes, a PNG needs more than 48)";
    case PngFailureKind::Signature:
      return "not a PNG file: the signature in the first 8 bytes is wrong";
    case PngFailureKind::Truncated:
      if (f.chunk.empty()) {
        return "truncated file: " + std::to_string(f.value) + " bytes" + offsetText(f.offset) +
               " are too few for a chunk";
      }
      return "truncated chunk " + f.chunk + offsetText(f.offset) + ": its " + std::to_string(f.value) +
             " data bytes run past the end of the file";
    case PngFailureKind::Crc:
      return "CRC mismatch in chunk " + f.chunk + offsetText(f.offset);
    case PngFailureKind::Iend:
      if (f.detail == "trailing") {
        return std::to_string(f.value) + " stray bytes" + offsetText(f.offset) + " after the IEND chunk";
      }
      if (f.detail == "few") {
        return "the file holds only " + std::to_string(f.value) + " chunks and must end with an IEND chunk";
      }
      return "the last chunk is " + f.chunk + offsetText(f.offset) + ", not IEND";
    case PngFailureKind::Ihdr:
      if (f.detail == "first") return "the first chunk is " + f.chunk + ", not IHDR";
      if (f.detail == "length") return "the IHDR chunk has length " + std::to_string(f.value) + ", not 13";
      if (f.detail == "bit depth") {
        return "invalid IHDR: bit depth " + std::to_string(f.value) + " is not allowed for colour type " +
               std::to_string(f.expected);
      }
      return "invalid IHDR: " + f.detail + " " + std::to_string(f.value);
    case PngFailureKind::Idat:
      return "no image data: the file has no IDAT chunk with data";
    case PngFailureKind::ImageData:
      if (f.detail == "long") {
        return "corrupt image data: it inflates to more than the " + std::to_string(f.expected) +
               " bytes the IHDR implies";
      }
      if (f.detail == "short") {
        return "corrupt image data: " + std::to_string(f.value) + " compressed bytes cannot inflate to the " +
               std::to_string(f.expected) + " bytes the IHDR implies";
      }
      if (f.detail == "zlib") {
        return "corrupt image data: zlib error " + std::to_string(f.value) + " (" +
               zError(static_cast<int>(f.value)) + ")";
      }
      return "corrupt image data: it inflates to " + std::to_string(f.value) + " bytes, the IHDR implies " +
             std::to_string(f.expected);
    case PngFailureKind::Plte:
      if (f.detail == "missing") return "palette image without a PLTE chunk";
      return "the PLTE chunk" + offsetText(f.offset) + " holds " + std::to_string(f.value) +
             " entries, more than 256";
    case PngFailureKind::Trns:
      if (f.detail == "forbidden") {
        return "a tRNS chunk" + offsetText(f.offset) + " is not allowed in a colour type " +
               std::to_string(f.expected) + " image";
      }
      return "the tRNS chunk" + offsetText(f.offset) + " has length " + std::to_string(f.value) + "; " +
             colourTypeNeeds(f.expected);
    case PngFailureKind::Filter: {
      std::string text =
          "invalid filter type " + std::to_string(f.value) + " in row " + std::to_string(f.row);
      if (f.pass > 0) text += " of Adam7 pass " + std::to_string(f.pass);
      return text;
    }
    case PngFailureKind::TooLarge:
      return "image too large: " + std::to_string(f.value) + " x " + std::to_string(f.expected) + " pixels";
    case PngFailureKind::OutOfMemory:
      return "out of memory (" + std::to_string(f.value) + " bytes)";
    case PngFailureKind::Layout:
      return "unknown layout " + std::to_string(f.value) + " (expected 1, 2 or 3)";
  }
  return "unknown failure";
}

PngResult decodePng(const std::uint8_t* bytes, std::size_t size, int layout) {
  PngResult result;
  if (bytes == nullptr || size == 0) {
    result.failure.kind = PngFailureKind::Empty;
    return result;
  }
  if (size < minimumInputSize) {
    result.failure = {.kind = PngFailureKind::TooShort, .value = static_cast<std::int64_t>(size)};
    return result;
  }
  PngReadState state;
  initPngState(state, bytes, size);
  result.image = decodeStreamed(state, layout);
  releasePngState(state);
  if (!result.image) result.failure = std::move(state.failure);
  return result;
}

PngResult loadPng(const std::string& path, int layout) {
  WholeFile file = readWholeFile(path);
  if (!file.bytes) {
    PngResult result;
    result.failure = std::move(file.failure);
    return result;
  }
  return decodePng(file.bytes.get(), file.size, layout);
}

}  // namespace kivex
