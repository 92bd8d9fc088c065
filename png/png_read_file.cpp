#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "png_read_internal.h"

namespace kivex {
namespace {

// Reads until at least `minimum` bytes arrived, at most `maximum`, or the
// input ended (`ended`); -1 with errno set when a read fails. A pipe is never
// waited on for more than the reader needs.
ssize_t readAtLeast(int fd, std::uint8_t* buffer, std::size_t minimum, std::size_t maximum, bool& ended) {
  std::size_t done = 0;
  while (done < minimum) {
    const ssize_t n = ::read(fd, buffer + done, maximum - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Fetches at least `minimum` bytes into `buffer` (at most `maximum`), never
// past a sized input's end; fewer only at the end of the input. A sized input
// that ends early shrank after it was measured.
bool fetch(PngReadState& state, std::uint8_t* buffer, std::size_t minimum, std::size_t maximum,
           std::size_t& got) {
  ByteSource& source = *state.source;
  got = 0;
  if (source.sized) {
    const std::uint64_t left = source.size - source.fetched;
    minimum = static_cast<std::size_t>(std::min<std::uint64_t>(minimum, left));
    maximum = static_cast<std::size_t>(std::min<std::uint64_t>(maximum, left));
    if (left == 0) source.ended = true;
  }
  if (minimum == 0 || source.ended) return true;
  bool ended = false;
  const ssize_t n = readAtLeast(source.fd, buffer, minimum, maximum, ended);
  if (n < 0) return fail(state, {.code = FailureCode::System, .osError = errno != 0 ? errno : EIO});
  got = static_cast<std::size_t>(n);
  source.fetched += got;
  if (ended && source.sized) return fail(state, {.code = FailureCode::FileShrank});
  if (ended || (source.sized && source.fetched == source.size)) source.ended = true;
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
  ByteSource& source = *state.source;
  got = 0;
  if (source.fd < 0) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(size, source.size - source.position));
    // An empty memory input may have no address; any valid one serves.
    const std::uint8_t* at = source.memory != nullptr ? source.memory + source.position : source.buffer;
    source.position += got;
    source.fetched = source.position;
    if (got < size) source.ended = true;
    return at;
  }
  got = std::min(size, source.bufferEnd - source.bufferStart);
  if (got > 0) std::memcpy(buffer, source.buffer + source.bufferStart, got);
  source.bufferStart += got;
  const std::size_t rest = size - got;
  if (rest > 0 && !source.ended) {
    std::size_t more = 0;
    if (rest >= sizeof source.buffer) {
      // Large data goes straight to its place.
      if (!fetch(state, buffer + got, rest, rest, more)) return nullptr;
      got += more;
    } else {
      if (!fetch(state, source.buffer, rest, sizeof source.buffer, more)) return nullptr;
      source.bufferStart = std::min(rest, more);
      source.bufferEnd = more;
      std::memcpy(buffer + got, source.buffer, source.bufferStart);
      got += source.bufferStart;
    }
  }
  source.position += got;
  return buffer;
}

const std::uint8_t* peekBytes(PngReadState& state, std::size_t size, std::size_t& got) {
  ByteSource& source = *state.source;
  if (source.fd < 0) {
    got = static_cast<std::size_t>(std::min<std::uint64_t>(size, source.size - source.position));
    return source.memory != nullptr ? source.memory + source.position : source.buffer;
  }
  // Only the input's first bytes are peeked, before anything else was read,
  // and no more of them than asked: a file that is no PNG costs no more.
  size = std::min(size, sizeof source.buffer);
  if (source.bufferEnd < size && !source.ended) {
    std::size_t more = 0;
    if (!fetch(state, source.buffer + source.bufferEnd, size - source.bufferEnd, size - source.bufferEnd,
               more))
      return nullptr;
    source.bufferEnd += more;
  }
  got = std::min(size, source.bufferEnd);
  return source.buffer;
}

}  // namespace kivex
