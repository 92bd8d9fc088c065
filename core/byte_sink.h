#pragma once

#include <cstddef>

#include "bytes.h"
#include "failure.h"

namespace kivex {

// Where a writer puts the bytes it makes: an output file (output_file.h),
// a growing block of memory (MemoryBytes), or nowhere. The listing's and
// the PNG writers know only this, so a program with no file system to
// write takes the same bytes from memory.
struct ByteSink {
  // Takes all `size` bytes, or fails: with System and the errno of a file's
  // failed write, OutOfMemory for memory. Null drops the bytes.
  Failure (*write)(void* context, const void* bytes, std::size_t size) = nullptr;
  void* context = nullptr;
};

[[nodiscard]] inline Failure writeBytes(const ByteSink& sink, const void* bytes, std::size_t size) {
  if (sink.write == nullptr) return {};
  return sink.write(sink.context, bytes, size);
}

// The bytes written so far, the first `size` of a block of `capacity`.
struct MemoryBytes {
  OwnedBytes bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

// Appends to `memory`, growing its block as needed; a block that cannot
// grow fails with OutOfMemory, the size wanted in its value, and keeps
// what it held.
ByteSink memorySink(MemoryBytes& memory);

}  // namespace kivex
