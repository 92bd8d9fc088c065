#pragma once

#include <cstddef>
#include <cstdint>

namespace kivex {

// zlib's adler32, continued over `size` more bytes; adler32Update(1, ...)
// starts a stream.
std::uint32_t adler32Update(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

}  // namespace kivex
