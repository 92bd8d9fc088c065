#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kivex {
namespace {

bool systemFailure(Failure& failure, int osError) {
  return fail(failure, {.code = FailureCode::System, .osError = osError});
}

// The file is written over from its start rather than emptied on opening:
// emptying a file that is there already makes the kernel free its pages and
// blocks only to take them again, which costs more than the whole write of
// a large listing and several times the encoding of a small image. What is
// left of an older, longer file is cut off here, so the file ends up as if it
// had been emptied. Gives 0 or an errno value.
int cutOldTail(int fd) {
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return errno;
  if (!S_ISREG(facts.st_mode)) return 0;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0) return errno;
  if (end < facts.st_size && ::ftruncate(fd, end) != 0) return errno;
  return 0;
}

}  // namespace

// Also after a failed write the file holds exactly the part that got there,
// with nothing of an older file after it.
OutputFile::~OutputFile() {
  if (fd < 0) return;
  if (!direct) (void)cutOldTail(fd);
  ::close(fd);
}

bool openOutput(OutputFile& output, const std::string& path, Failure& failure) {
  output.targetPath = path;
  output.committed = false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return systemFailure(failure, errno);
  struct stat facts {};
  // Devices and pipes are written as they are; there is no tail to cut.
  output.direct = ::fstat(fd, &facts) == 0 && !S_ISREG(facts.st_mode);
  output.fd = fd;
  return true;
}

bool writeOutput(OutputFile& output, const void* bytes, std::size_t size, Failure& failure) {
  const auto* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = ::write(output.fd, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return systemFailure(failure, errno);
    }
    // A write that takes nothing of a non-empty request would repeat forever.
    if (written == 0) return systemFailure(failure, EIO);
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool commitOutput(OutputFile& output, Failure& failure) {
  const int fd = output.fd;
  output.fd = -1;
  const int cut = output.direct ? 0 : cutOldTail(fd);
  // Some file systems report a failed write only when the file is closed.
  const bool closed = ::close(fd) == 0;
  const int closeError = errno;
  if (cut != 0) return systemFailure(failure, cut);
  if (!closed) return systemFailure(failure, closeError);
  output.committed = true;
  return true;
}

}  // namespace kivex
