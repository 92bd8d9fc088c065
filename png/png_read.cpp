#include "png_read.h"

#include "png_read_internal.h"

namespace kivex {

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

Failure decodePngRows(const std::uint8_t* bytes, std::size_t size, const PngRowSink& sink) {
  if (bytes == nullptr || size == 0) return {.code = FailureCode::FileEmpty};
  if (size < minimumInputSize)
    return {.code = FailureCode::TooShort, .value = static_cast<std::int64_t>(size)};
  PngReadState state;
  initPngState(state, bytes, size);
  const bool decoded = decodeStreamedRows(state, sink, parallelInflateMinimum);
  releasePngState(state);
  if (decoded) return {};
  return std::move(state.failure);
}

Failure loadPngRows(const std::string& path, const PngRowSink& sink) {
  WholeFile file = readWholeFile(path);
  if (!file.bytes) return std::move(file.failure);
  return decodePngRows(file.bytes.get(), file.size, sink);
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
