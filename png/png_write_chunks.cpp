/*
 * Frames PNG chunks in the caller's buffer, which must have room for them: the head goes before
 * the data, and after it a CRC of type and data, but not length.
 */
#include "png_write_chunks.h"

#include <zlib.h>

#include <cstring>

#include "bytes.h"

namespace kivex {

std::uint32_t chunkCrc(const char* type, const std::uint8_t* data, std::size_t size) {
  uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(type), 4);
  // For a null buffer zlib gives back 0, whatever CRC it was passed, so an empty chunk's null data
  // would lose the type's share.
  if (size > 0) crc = crc32_z(crc, data, size);
  return static_cast<std::uint32_t>(crc);
}

void storeChunkHead(std::uint8_t* p, std::uint32_t length, const char* type) {
  storeBe32(p, length);
  std::memcpy(p + 4, type, 4);
}

std::uint8_t* finishChunk(std::uint8_t* p, const char* type, std::size_t size) {
  storeChunkHead(p, static_cast<std::uint32_t>(size), type);
  storeBe32(p + 8 + size, chunkCrc(type, p + 8, size));
  return p + chunkFrameBytes + size;
}

std::uint8_t* storeIhdr(std::uint8_t* p, std::size_t width, std::size_t height, std::uint8_t depth,
                        std::uint8_t colourType) {
  storeChunkHead(p, 13, "IHDR");
  storeBe32(p + 8, static_cast<std::uint32_t>(width));
  storeBe32(p + 12, static_cast<std::uint32_t>(height));
  p[16] = depth;
  p[17] = colourType;
  p[18] = 0;  // compression method
  p[19] = 0;  // filter method
  p[20] = 0;  // interlace method
  // Comes last because it reads the 13 bytes just stored, p + 8 to p + 20.
  storeBe32(p + 21, chunkCrc("IHDR", p + 8, 13));
  return p + ihdrChunkSize;
}

}  // namespace kivex
