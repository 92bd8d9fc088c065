#pragma once

// The framing every chunk the writers make shares: length, type, data, CRC.

#include <cstddef>
#include <cstdint>

namespace kivex {

// The PNG standard caps a chunk's length at 2^31 - 1.
inline constexpr std::uint64_t maxChunkLength = 0x7FFFFFFFu;

// Bytes of a chunk around its data: length and type before it, CRC after.
inline constexpr std::size_t chunkFrameBytes = 12;

std::uint32_t chunkCrc(const char* type, const std::uint8_t* data, std::size_t size);

// Length and type of a chunk: the 8 bytes before its data.
void storeChunkHead(std::uint8_t* p, std::uint32_t length, const char* type);

// Completes a chunk of `size` data bytes already placed after its 8-byte head
// at `p`: fills in the head and the CRC, and gives the byte after the CRC.
std::uint8_t* finishChunk(std::uint8_t* p, const char* type, std::size_t size);

// The whole IHDR chunk, head and CRC included, at `p`; gives the byte after it.
inline constexpr std::size_t ihdrChunkSize = chunkFrameBytes + 13;
std::uint8_t* storeIhdr(std::uint8_t* p, std::size_t width, std::size_t height, std::uint8_t depth,
                        std::uint8_t colourType);

}  // namespace kivex
