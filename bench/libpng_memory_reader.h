#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kivex::bench {

// Lets libpng read a PNG that is already in memory: png_set_read_fn(png, &reader, readFromMemory).
struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

inline void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (count > reader->size - reader->at) png_error(png, "read past the end");
  std::memcpy(out, reader->data + reader->at, count);
  reader->at += count;
}

}  // namespace kivex::bench
