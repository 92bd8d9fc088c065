// A pipe's image data beyond what is kept in memory goes to a temporary file
// that has no name, so that nothing is left behind however the process ends.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "png_read_internal.h"

namespace kivex {
namespace {

bool failSpool(PngReadState& state, const JoinedImageData& joined, int osError) {
  return fail(state, {.code = FailureCode::SpoolFailed,
                      .osError = osError != 0 ? osError : EIO,
                      .name = joined.spoolFolder});
}

// Where temporary files go: $TMPDIR when it is set, else /tmp.
std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// An unnamed file in `folder` open for reading and writing, or -1 with errno.
// Where the file system cannot make one, a named file is made and its name
// removed at once.
int openUnnamedFile(const std::string& folder) {
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
  // Every signal that can wait does until the name is gone, so that no
  // handler ends the process while the file has one.
  sigset_t all;
  sigset_t saved;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &saved);
  std::string name = folder + "/.kivex-XXXXXX";
  int named = ::mkostemp(name.data(), O_CLOEXEC);
  int osError = errno;
  if (named >= 0 && ::unlink(name.c_str()) != 0) {
    osError = errno;
    ::close(named);
    named = -1;
  }
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = osError;
  return named;
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size, int& osError) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      osError = n < 0 ? errno : ENOSPC;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool startSpool(PngReadState& state, JoinedImageData& joined) {
  joined.spoolFolder = temporaryFolder();
  joined.spool.reset(openUnnamedFile(joined.spoolFolder));
  if (joined.spool.fd < 0) return failSpool(state, joined, errno);
  int osError = 0;
  if (!writeAll(joined.spool.fd, joined.block.get(), joined.size, osError))
    return failSpool(state, joined, osError);
  joined.spooled = joined.size;
  joined.block.reset(static_cast<std::uint8_t*>(std::malloc(spoolBufferSize)));
  joined.capacity = joined.block ? spoolBufferSize : 0;
  if (!joined.block)
    return fail(state,
                {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(spoolBufferSize)});
  return true;
}

bool flushSpool(PngReadState& state, JoinedImageData& joined) {
  int osError = 0;
  if (!writeAll(joined.spool.fd, joined.block.get(), joined.size - joined.spooled, osError))
    return failSpool(state, joined, osError);
  joined.spooled = joined.size;
  return true;
}

bool finishJoin(PngReadState& state, JoinedImageData& joined) {
  if (joined.spool.fd < 0) return true;
  if (!flushSpool(state, joined)) return false;
  joined.block.reset();
  joined.capacity = 0;
  return true;
}

bool readSpool(PngReadState& state, const JoinedImageData& joined, std::size_t offset, std::uint8_t* buffer,
               std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::pread(joined.spool.fd, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // The file is this process's alone, so it cannot end early.
    if (n <= 0) return failSpool(state, joined, n < 0 ? errno : EIO);
    buffer += n;
    offset += static_cast<std::size_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace kivex
