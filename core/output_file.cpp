#include "output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "output_release.h"
#include "output_temp.h"

namespace kivex {
namespace {

// The kernel's own bound on symlinks followed in one path walk.
constexpr int maxSymlinkHops = 40;
// From this size on, the new file gets the old one's size allocated ahead.
constexpr std::int64_t preallocateBytes = std::int64_t{1} << 20;
// The piece in which held-aside bytes are copied where sendfile cannot go.
constexpr std::size_t copyPieceBytes = std::size_t{1} << 16;

bool fail(Failure& failure, int osError) {
  if (!failure) {
    failure.code = FailureCode::System;
    failure.osError = osError;
  }
  return false;
}

// A refusal of the folder's, named as such: the file itself may be written,
// so a bare "Permission denied" would point at the wrong thing.
bool failInFolder(OutputFile& output, Failure& failure, int osError) {
  if (osError != EACCES && osError != EPERM) return fail(failure, osError);
  return fail(failure, {.code = FailureCode::FolderRefused, .osError = osError, .name = output.folderName});
}

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int owned) : fd(owned) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// The descriptor a path names that the shell or the program already holds
// open, or -1: such a path stands for that open file, at its offset, and
// reopening it would start it over or, for a pipe, name nothing.
int namedDescriptor(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = path.substr(prefix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
  }
  return -1;
}

// The rule the kernel applies to open (fs.protected_symlinks), which a link
// followed by hand would skip: in a sticky folder that anyone may write,
// such as /tmp, a link is followed only for its owner or the folder's.
int refuseForeignLink(int folder, const struct stat& link) {
  struct stat facts {};
  if (::fstat(folder, &facts) != 0) return errno;
  if ((facts.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return 0;
  return link.st_uid == ::geteuid() || link.st_uid == facts.st_uid ? 0 : EACCES;
}

// Follows `path` through any symlinks to the folder and name whose file is
// replaced, so that a link stays a link, or to the open descriptor it names.
// `exists` tells whether that name holds anything (a dangling link's target
// is created). Gives 0 or an errno value.
int resolveTarget(const std::string& path, OutputFile& output, struct stat& facts, bool& exists) {
  std::string current = path;
  std::string shown = path;  // `current` as a path from where the user stands, for messages
  Descriptor base;           // the folder `current` is relative to; none is the working folder
  for (int hop = 0;; ++hop) {
    if (const int named = namedDescriptor(current); named >= 0) {
      output.stream = ::fcntl(named, F_DUPFD_CLOEXEC, 0);
      return output.stream >= 0 ? 0 : errno == EBADF ? ENOENT : errno;
    }
    const int from = base.fd >= 0 ? base.fd : AT_FDCWD;
    const std::size_t slash = current.rfind('/');
    if (slash + 1 == current.size()) {
      // A name ending in '/' can only be a folder, which open would refuse too.
      return ::fstatat(from, current.c_str(), &facts, 0) != 0 && errno != ENOENT ? errno : EISDIR;
    }
    const std::string folderPart = slash == std::string::npos ? "." : current.substr(0, slash + 1);
    Descriptor folder(::openat(from, folderPart.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd < 0) return errno;
    std::string name = current.substr(slash == std::string::npos ? 0 : slash + 1);
    exists = ::fstatat(folder.fd, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return errno;
    if (!exists || !S_ISLNK(facts.st_mode)) {
      output.folder = folder.release();
      output.name = std::move(name);
      const std::size_t shownSlash = shown.rfind('/');
      output.folderName = shownSlash == std::string::npos ? "."
                          : shownSlash == 0               ? "/"
                                                          : shown.substr(0, shownSlash);
      return 0;
    }
    if (hop == maxSymlinkHops) return ELOOP;
    if (const int error = refuseForeignLink(folder.fd, facts); error != 0) return error;
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(folder.fd, name.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= link.size()) return ENAMETOOLONG;
    link.resize(static_cast<std::size_t>(length));
    if (link.empty()) return ENOENT;
    const std::size_t shownSlash = shown.rfind('/');
    shown = link.front() == '/' || shownSlash == std::string::npos ? link
                                                                   : shown.substr(0, shownSlash + 1) + link;
    current = std::move(link);
    base = std::move(folder);
  }
}

// A direct target's output is held aside in memory, not written as it
// comes: a conversion that fails half way must leave nothing in a pipe or
// on a terminal, and console lines printed before the commit must come
// before it.
bool openDirect(OutputFile& output, Failure& failure) {
  output.direct = true;
  if (output.stream >= 0) {
    struct stat facts {};
    if (::fstat(output.stream, &facts) != 0) return fail(failure, errno);
    if (S_ISDIR(facts.st_mode)) return fail(failure, EISDIR);
    const int flags = ::fcntl(output.stream, F_GETFL);
    if (flags < 0) return fail(failure, errno);
    if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0) return fail(failure, EBADF);
  } else if (::faccessat(output.folder, output.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return fail(failure, errno);
  }
  output.fd = ::memfd_create("kivex-output", MFD_CLOEXEC);
  if (output.fd < 0) return fail(failure, errno);
  return true;
}

// Copies the held-aside bytes into `target`, with sendfile where the target
// takes it and by reading and writing where it does not (an O_APPEND file).
int copyHeld(int held, int target) {
  const off_t end = ::lseek(held, 0, SEEK_CUR);
  if (end < 0) return errno;
  off_t at = 0;
  bool bySendfile = true;
  char piece[copyPieceBytes];
  while (at < end) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(end - at, 1 << 30));
    if (bySendfile) {
      const ssize_t sent = ::sendfile(target, held, &at, want);
      if (sent > 0) continue;
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) {
        bySendfile = false;
        continue;
      }
      return sent < 0 ? errno : EIO;
    }
    const ssize_t got = ::pread(held, piece, std::min(want, sizeof piece), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    for (ssize_t done = 0; done < got;) {
      const ssize_t written = ::write(target, piece + done, static_cast<std::size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return written < 0 ? errno : EIO;
      done += written;
    }
    at += got;
  }
  return 0;
}

bool commitDirect(OutputFile& output, Failure& failure) {
  const Descriptor held(std::exchange(output.fd, -1));
  // A FIFO is opened only now, so that no reader waits on a run that fails.
  const int target = output.stream >= 0 ? std::exchange(output.stream, -1)
                                        : ::openat(output.folder, output.name.c_str(),
                                                   O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (target < 0) return fail(failure, errno);
  const int error = copyHeld(held.fd, target);
  if (::close(target) != 0 && error == 0) return fail(failure, errno);
  return error == 0 || fail(failure, error);
}

// The new file takes the old one's owner where that is permitted (so only
// as a bonus) and its permission bits, which must hold. Ownership first:
// changing it may clear the set-user-ID and set-group-ID bits.
int copyOwnerAndMode(int fd, const struct stat& old) {
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return errno;
  return 0;
}

// Blocks allocated ahead of a shorter new content are cut off: the file
// must end where the writing ended. Gives 0 or an errno value.
int cutToWritten(const OutputFile& output) {
  if (output.reservedBytes == 0) return 0;
  const off_t end = ::lseek(output.fd, 0, SEEK_CUR);
  if (end < 0) return errno;
  if (end < output.reservedBytes && ::ftruncate(output.fd, end) != 0) return errno;
  return 0;
}

// Closes the file being written and removes its temporary name, if any.
void dropWritten(OutputFile& output) {
  if (output.fd >= 0) ::close(std::exchange(output.fd, -1));
  dropTemp(output.folder, output.tempName);
}

bool discard(OutputFile& output, Failure& failure, int error) {
  dropWritten(output);
  return fail(failure, error);
}

}  // namespace

OutputFile::~OutputFile() {
  if (fd >= 0) ::close(fd);
  if (stream >= 0) ::close(stream);
  dropTemp(folder, tempName);
  if (folder >= 0) ::close(folder);
}

bool openOutput(OutputFile& output, const std::string& path, Failure& failure) {
  // The same wording as every other tool's empty name, not open's ENOENT.
  if (path.empty()) return fail(failure, {.code = FailureCode::EmptyPath});
  reapReleasers();

  struct stat facts {};
  bool exists = false;
  if (const int error = resolveTarget(path, output, facts, exists); error != 0) return fail(failure, error);
  if (output.stream >= 0) return openDirect(output, failure);
  if (exists && S_ISDIR(facts.st_mode)) return fail(failure, EISDIR);
  // Devices, FIFOs and terminals cannot be replaced, only written.
  if (exists && !S_ISREG(facts.st_mode)) return openDirect(output, failure);
  // A file the user has made read-only stays refused, as writing it in place
  // would be, although its folder would let it be replaced.
  if (exists && ::faccessat(output.folder, output.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return fail(failure, errno);
  }

  output.fd = openUnnamedTemp(output.folder);
  if (output.fd >= 0) {
    output.unnamed = true;
  } else {
    if (!unnamedUnsupported(errno))
      return exists ? failInFolder(output, failure, errno) : fail(failure, errno);
    output.fd = openNamedTemp(output.folder, output.name, output.tempName);
    if (output.fd < 0) return exists ? failInFolder(output, failure, errno) : fail(failure, errno);
  }
  if (exists) {
    if (const int error = copyOwnerAndMode(output.fd, facts); error != 0)
      return discard(output, failure, error);
    // A new output is mostly as long as the one it replaces. Its blocks are
    // taken in one call up front, not page by page while writing, which
    // also spares rename an early flush of the new file on ext4; a file
    // system that cannot do this simply goes without.
    if (facts.st_size >= preallocateBytes && ::fallocate(output.fd, 0, 0, facts.st_size) == 0) {
      output.reservedBytes = facts.st_size;
    }
  }
  return true;
}

bool writeOutput(OutputFile& output, const void* bytes, std::size_t size, Failure& failure) {
  if (output.writeError != 0) return fail(failure, output.writeError);
  if (output.fd < 0) return fail(failure, EBADF);
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = ::write(output.fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // write gives 0 only where no byte can go; it names no reason then.
      output.writeError = written < 0 ? errno : EIO;
      // Discarded at once, not when the output is dropped: the caller
      // reports the failure first, and nothing may be left by then.
      return discard(output, failure, output.writeError);
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool commitOutput(OutputFile& output, Failure& failure) {
  if (output.writeError != 0) return fail(failure, output.writeError);
  if (output.fd < 0) return fail(failure, EBADF);
  if (output.direct) return commitDirect(output, failure);
  if (const int error = cutToWritten(output); error != 0) return discard(output, failure, error);
  // From naming the file to renaming it, a signal that would remove the
  // temporary name waits: the run then ends with the new file in place.
  const TempSignalBlock block;
  // An O_TMPFILE file is named while still open: closing it would free it.
  if (output.unnamed) {
    if (const int error = nameUnnamedTemp(output.fd, output.folder, output.name, output.tempName); error != 0)
      return discard(output, failure, error);
  }
  if (::close(std::exchange(output.fd, -1)) != 0) return discard(output, failure, errno);
  const int held = holdReplacedFile(output.folder, output.name);
  if (::renameat(output.folder, output.tempName.c_str(), output.folder, output.name.c_str()) != 0) {
    const int error = errno;
    if (held >= 0) ::close(held);
    dropWritten(output);
    return failInFolder(output, failure, error);
  }
  forgetTemp(output.folder, output.tempName);
  output.tempName.clear();
  if (held >= 0) releaseInBackground(held);
  return true;
}

}  // namespace kivex
