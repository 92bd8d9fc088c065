#include "byte_sink.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kivex {
namespace {

// A first block large enough for a swatch strip or a small listing, so that
// most outputs never move.
constexpr std::size_t firstCapacity = std::size_t{64} << 10;

Failure appendToMemory(void* context, const void* bytes, std::size_t size) {
  auto& memory = *static_cast<MemoryBytes*>(context);
  if (size == 0) return {};
  if (size > std::numeric_limits<std::size_t>::max() - memory.size)
    return {.code = FailureCode::OutOfMemory, .value = std::numeric_limits<std::int64_t>::max()};
  const std::size_t wanted = memory.size + size;
  if (wanted > memory.capacity) {
    // Doubling keeps the copies of a long output to about its own size.
    std::size_t capacity = memory.capacity == 0 ? firstCapacity : memory.capacity;
    while (capacity < wanted)
      capacity = capacity > std::numeric_limits<std::size_t>::max() / 2 ? wanted : 2 * capacity;
    void* grown = std::realloc(memory.bytes.get(), capacity);
    if (grown == nullptr) {
      const auto shown = wanted > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
                             ? std::numeric_limits<std::int64_t>::max()
                             : static_cast<std::int64_t>(wanted);
      return {.code = FailureCode::OutOfMemory, .value = shown};
    }
    static_cast<void>(memory.bytes.release());
    memory.bytes.reset(static_cast<std::uint8_t*>(grown));
    memory.capacity = capacity;
  }
  std::memcpy(memory.bytes.get() + memory.size, bytes, size);
  memory.size = wanted;
  return {};
}

}  // namespace

ByteSink memorySink(MemoryBytes& memory) { return {.write = appendToMemory, .context = &memory}; }

}  // namespace kivex
