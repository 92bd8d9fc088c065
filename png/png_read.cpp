/*
 * Turns a path or a block of bytes into a ByteSource and runs one shared decode over it, so files
 * and memory meet the same checks. The result carries either an image or a failure; the row-by-row
 * entry passes on only the failure, since its pixels go to the sink.
 */
#include "png_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "bytes.h"
#include "png_read_internal.h"

namespace kivex {
namespace {

// Opens the file at `path` as a byte source; the descriptor stays in `file`.
Failure openSource(const std::string& path, OwnedDescriptor& file, ByteSource& source) {
  if (path.empty()) return {.code = FailureCode::System, .osError = ENOENT};
  file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return {.code = FailureCode::System, .osError = errno};
  int osError = 0;
  if (!fileSource(file.fd, source, osError)) return {.code = FailureCode::System, .osError = osError};
  return {};
}

}  // namespace

PngResult decodeSource(ByteSource& source, ImageLayout layout, const PngRowSink* sink,
                       std::int64_t parallelMinimum) {
  PngResult result;
  // The reader's own allocations report OutOfMemory; this catches any
  // allocation of the library beneath it, so none ends the program.
  try {
    PngReadState state;
    initPngState(state, source);
    if (!decodeStreamed(state, layout, sink, parallelMinimum, result.image)) {
      // Whatever the decode had put in the image by the time it failed is freed, so callers can
      // test either field.
      result.image.reset();
      result.failure = std::move(state.failure);
    }
  } catch (const std::bad_alloc&) {
    // The state went out of scope with the throw, so the failure is made afresh, without a byte
    // count.
    result.image.reset();
    result.failure = Failure{.code = FailureCode::OutOfMemory};
  }
  return result;
}

Failure loadPngRows(const std::string& path, const PngRowSink& sink) {
  // Must outlive the decode: the source reads through this descriptor's number.
  OwnedDescriptor file;
  ByteSource source;
  if (Failure failure = openSource(path, file, source)) return failure;
  return decodeSource(source, ImageLayout::Full, &sink).failure;
}

PngResult decodePng(const std::uint8_t* bytes, std::size_t size, ImageLayout layout) {
  // The bytes are used in place, so they must stay unchanged until the decode returns.
  ByteSource source = memorySource(bytes, size);
  return decodeSource(source, layout);
}

PngResult loadPng(const std::string& path, ImageLayout layout) {
  OwnedDescriptor file;
  ByteSource source;
  if (Failure failure = openSource(path, file, source)) {
    PngResult result;
    result.failure = std::move(failure);
    return result;
  }
  return decodeSource(source, layout);
}

}  // namespace kivex
