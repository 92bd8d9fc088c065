#include "png_read.h"

#include <cstring>

#include "bytes.h"
#include "png_read_internal.h"

namespace kivex {
namespace {

constexpr std::uint8_t pngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Inputs this short cannot hold a signature, IHDR, IDAT and IEND.
constexpr std::size_t minimumInputSize = 49;

// `work` holds the inflated rows and is unfiltered where it lies.
OwnedImage buildFrom(PngReadState& state, ImageLayout layout, std::uint8_t* work) {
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
        return fail(state, {.code = FailureCode::BadFilterType,
                            .value = filterType,
                            .row = k,
                            .pass = interlaced ? pass : 0}),
               nullptr;
      }
      placeRow(conversion, target, pass, k, position + 1, rowBytes);
    }
  }
  if (layout == ImageLayout::Headerless)
    swapRedBlue(target.block.get(), state.width, state.height, state.width * 4);
  return std::move(target.block);
}

}  // namespace

int startImage(PngReadState& state, ImageLayout layout, ImageTarget& target) {
  const LayoutGeometry geometry = layoutGeometry(layout, state.width, state.height);
  OwnedImage block = allocAligned(geometry.blockSize);
  if (!block) return fail(state, {.code = FailureCode::OutOfMemory, .value = geometry.blockSize});
  writeLayoutHeader(block.get(), layout, state.width, state.height);
  target.rowZero = block.get() + geometry.rowZero;
  target.pitch = static_cast<std::ptrdiff_t>(geometry.pitch);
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
    return fail(state, {.code = FailureCode::TooShort, .value = static_cast<std::int64_t>(state.fileSize)});
  }
  if (std::memcmp(state.fileData, pngSignature, sizeof pngSignature) != 0) {
    return fail(state, {.code = FailureCode::Signature, .offset = 0});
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

OwnedImage buildImage(PngReadState& state, ImageLayout layout) {
  if (!state.parsed) return nullptr;
  OwnedBytes work(static_cast<std::uint8_t*>(std::malloc(state.imageDataSize)));
  if (!work) {
    fail(state, {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(state.imageDataSize)});
    return nullptr;
  }
  std::memcpy(work.get(), state.imageData.get(), state.imageDataSize);
  return buildFrom(state, layout, work.get());
}

OwnedImage buildImageInPlace(PngReadState& state, ImageLayout layout) {
  if (!state.parsed) return nullptr;
  // Unfiltering overwrites the inflated data, so the state cannot be built again.
  state.parsed = false;
  return buildFrom(state, layout, state.imageData.get());
}

PngResult decodePng(const std::uint8_t* bytes, std::size_t size, ImageLayout layout) {
  PngResult result;
  if (bytes == nullptr || size == 0) {
    result.failure.code = FailureCode::FileEmpty;
    return result;
  }
  if (size < minimumInputSize) {
    result.failure = {.code = FailureCode::TooShort, .value = static_cast<std::int64_t>(size)};
    return result;
  }
  PngReadState state;
  initPngState(state, bytes, size);
  result.image = decodeStreamed(state, layout);
  releasePngState(state);
  if (!result.image) result.failure = std::move(state.failure);
  return result;
}

PngResult loadPng(const std::string& path, ImageLayout layout) {
  WholeFile file = readWholeFile(path);
  if (!file.bytes) {
    PngResult result;
    result.failure = std::move(file.failure);
    return result;
  }
  return decodePng(file.bytes.get(), file.size, layout);
}

}  // namespace kivex
