#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "png_read_internal.h"

namespace kivex {
namespace {

// Reads until `size` bytes arrived or the input ended; -1 with errno set when
// a read fails.
ssize_t readFully(int fd, std::uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Fills `buffer` from the descriptor, never past a sized input's end. A sized
// input that ends early shrank after it was measured.
bool fetch(PngReadState& state, std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  ByteSource& source = state.source;
  got = 0;
  if (size == 0) return true;
  std::size_t wanted = size;
  if (source.sized)
    wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, source.size - source.fetched));
  const ssize_t n = readFully(source.fd, buffer, wanted);
  if (n < 0) return fail(state, {.code = FailureCode::System, .osError = errno != 0 ? errno : EIO});
  got = static_cast<std::size_t>(n);
  source.fetched += got;
  if (got < wanted && source.sized) return fail(state, {.code = FailureCode::FileShrank});
  if (got < size) source.ended = true;
  return true;
}

}  // namespace

ByteSource memorySource(const std::uint8_t* bytes, std::size_t size) {
  ByteSource source;
  source.memory = bytes;
  source.sized = true;
  source.size = bytes != nullptr ? size : 0;
  return source;
}

bool fileSource(int fd, ByteSource& source, int& osError) {
  source = ByteSource{};
  source.fd = fd;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    osError = errno;
    return false;
  }
  // Opening a folder for reading succeeds on Linux; it is refused with the
  // folder's own error.
  if (S_ISDIR(info.st_mode)) {
    osError = EISDIR;
    return false;
  }
  // Only a regular file can be measured up front; a pipe, a device or a file
  // the kernel reports as empty without being so (those in /proc) is read to
  // its end instead.
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    source.sized = true;
    source.size = static_cast<std::uint64_t>(info.st_size);
  }
  return true;
}

const std::uint8_t* takeBytes(PngReadState& state, std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  ByteSource& source = state.source;
  got = 0;
  if (source.fd < 0) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(size, source.size - source.position));
    // An empty memory input may have no address; any valid one serves.
    const std::uint8_t* at = source.memory != nullptr ? source.memory + source.position : source.ahead;
    source.position += got;
    source.fetched = source.position;
    if (got < size) source.ended = true;
    return at;
  }
  const std::size_t early = std::min(size, source.aheadEnd - source.aheadStart);
  if (early > 0) std::memcpy(buffer, source.ahead + source.aheadStart, early);
  source.aheadStart += early;
  got = early;
  if (early < size && !source.ended) {
    std::size_t more = 0;
    if (!fetch(state, buffer + early, size - early, more)) return nullptr;
    got += more;
  }
  if (got < size) source.ended = true;
  source.position += got;
  return buffer;
}

const std::uint8_t* peekBytes(PngReadState& state, std::size_t size, std::size_t& got) {
  ByteSource& source = state.source;
  size = std::min(size, sizeof source.ahead);
  if (source.fd < 0) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(size, source.size - source.position));
    return source.memory != nullptr ? source.memory + source.position : source.ahead;
  }
  // Only the input's first bytes are ever peeked, so the buffer is empty here.
  if (source.aheadEnd == 0 && !source.ended) {
    if (!fetch(state, source.ahead, size, source.aheadEnd)) return nullptr;
  }
  got = std::min(size, source.aheadEnd);
  return source.ahead;
}

}  // namespace kivex
