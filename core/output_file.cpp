#include "output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "output_release.h"
#include "output_temp.h"

namespace kivex {
namespace {

// From this size on, the new file gets the old one's size allocated ahead.
constexpr std::int64_t preallocateBytes = std::int64_t{1} << 20;
// The piece in which held-aside bytes are copied where sendfile cannot go.
constexpr std::size_t copyPieceBytes = std::size_t{1} << 16;

Failure systemFailure(int osError) { return {.code = FailureCode::System, .osError = osError}; }

// A refusal of the folder's, named as such: the file itself may be written,
// so a bare "Permission denied" would point at the wrong thing.
Failure folderFailure(const OutputFile& output, int osError) {
  if (osError != EACCES && osError != EPERM) return systemFailure(osError);
  return {.code = FailureCode::FolderRefused, .osError = osError, .name = output.target.folderName};
}

// A direct target's output is held aside in memory, not written as it
// comes: a conversion that fails half way must leave nothing in a pipe or
// on a terminal, and console lines printed before the commit must come
// before it.
Failure openDirect(OutputFile& output) {
  output.written.reset(::memfd_create("kivex-output", MFD_CLOEXEC));
  return output.written.fd >= 0 ? Failure{} : systemFailure(errno);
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

Failure commitDirect(OutputFile& output) {
  const OwnedDescriptor held(output.written.release());
  OutputTarget& target = output.target;
  // A FIFO is opened only now, so that no reader waits on a run that fails.
  OwnedDescriptor into(target.described.fd >= 0 ? target.described.release()
                                                : ::openat(target.folder.fd, target.name.c_str(),
                                                           O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (into.fd < 0) return systemFailure(errno);
  const int error = copyHeld(held.fd, into.fd);
  if (::close(into.release()) != 0 && error == 0) return systemFailure(errno);
  return error == 0 ? Failure{} : systemFailure(error);
}

// The new file takes the old one's owner where that is permitted (so only
// as a bonus) and its permission bits, which must hold. Ownership first:
// changing it may clear the set-user-ID and set-group-ID bits.
int copyOwnerAndMode(int fd, const struct stat& old) {
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    // The group alone, where the owner cannot be given; a failure of that
    // too leaves the new file the writer's, which is no failure of the write.
    // (A cast to void does not quiet the result check of fortified headers.)
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    }
  }
  if (::fchmod(fd, old.st_mode & 07777) != 0) return errno;
  return 0;
}

// Blocks allocated ahead of a shorter new content are cut off: the file
// must end where the writing ended. Gives 0 or an errno value.
int cutToWritten(const OutputFile& output) {
  if (output.reservedBytes == 0) return 0;
  const off_t end = ::lseek(output.written.fd, 0, SEEK_CUR);
  if (end < 0) return errno;
  if (end < output.reservedBytes && ::ftruncate(output.written.fd, end) != 0) return errno;
  return 0;
}

// Closes the file being written and removes its temporary name, if any.
void dropWritten(OutputFile& output) {
  output.written.reset();
  dropTemp(output.target.folder.fd, output.tempName);
}

Failure discard(OutputFile& output, int error) {
  dropWritten(output);
  return systemFailure(error);
}

Failure openReplaced(OutputFile& output) {
  const OutputTarget& target = output.target;
  const int folder = target.folder.fd;
  // An append-only folder takes new names but lets none go: a file there
  // cannot be replaced, and a temporary name made for it could never be
  // removed again, so it is refused before anything is made.
  if (target.folderAppendOnly && target.exists) return folderFailure(output, EPERM);

  output.written.reset(openUnnamedTemp(folder));
  if (output.written.fd >= 0) {
    output.unnamed = true;
  } else {
    const int error = errno;
    if (!unnamedUnsupported(error))
      return target.exists ? folderFailure(output, error) : systemFailure(error);
    // Only a file without a name can go straight to the final one there.
    if (target.folderAppendOnly) return systemFailure(EPERM);
    output.written.reset(openNamedTemp(folder, target.name, output.tempName));
    if (output.written.fd < 0) return target.exists ? folderFailure(output, errno) : systemFailure(errno);
  }
  if (target.exists) {
    if (const int error = copyOwnerAndMode(output.written.fd, target.facts); error != 0)
      return discard(output, error);
    // A new output is mostly as long as the one it replaces. Its blocks are
    // taken in one call up front, not page by page while writing, which
    // also spares rename an early flush of the new file on ext4; a file
    // system that cannot do this simply goes without.
    if (target.facts.st_size >= preallocateBytes &&
        ::fallocate(output.written.fd, 0, 0, target.facts.st_size) == 0) {
      output.reservedBytes = target.facts.st_size;
    }
  }
  return {};
}

Failure commitReplaced(OutputFile& output) {
  const int folder = output.target.folder.fd;
  const std::string& name = output.target.name;
  if (const int error = cutToWritten(output); error != 0) return discard(output, error);
  // In an append-only folder the file without a name is linked straight to
  // the final one, which did not exist: there is nothing to rename.
  if (output.target.folderAppendOnly) {
    if (const int error = linkUnnamedTemp(output.written.fd, folder, name); error != 0)
      return discard(output, error);
    return ::close(output.written.release()) == 0 ? Failure{} : systemFailure(errno);
  }
  // From naming the file to renaming it, a signal that would remove the
  // temporary name waits: the run then ends with the new file in place.
  const TempSignalBlock block;
  // An O_TMPFILE file is named while still open: closing it would free it.
  if (output.unnamed) {
    if (const int error = nameUnnamedTemp(output.written.fd, folder, name, output.tempName); error != 0)
      return discard(output, error);
  }
  if (::close(output.written.release()) != 0) return discard(output, errno);
  const int held = holdReplacedFile(folder, name);
  if (::renameat(folder, output.tempName.c_str(), folder, name.c_str()) != 0) {
    const int error = errno;
    if (held >= 0) ::close(held);
    dropWritten(output);
    return folderFailure(output, error);
  }
  forgetTemp(folder, output.tempName);
  output.tempName.clear();
  if (held >= 0) releaseInBackground(held);
  return {};
}

Failure writeToOutput(void* context, const void* bytes, std::size_t size) {
  return writeOutput(*static_cast<OutputFile*>(context), bytes, size);
}

}  // namespace

OutputFile::~OutputFile() {
  written.reset();
  dropTemp(target.folder.fd, tempName);
}

Failure openOutput(OutputFile& output, const std::string& path) {
  // The same wording as every other tool's empty name, not open's ENOENT.
  if (path.empty()) return {.code = FailureCode::EmptyPath};
  reapReleasers();
  if (const int error = resolveOutputTarget(path, output.target); error != 0) return systemFailure(error);
  return output.target.kind == OutputKind::Direct ? openDirect(output) : openReplaced(output);
}

Failure writeOutput(OutputFile& output, const void* bytes, std::size_t size) {
  if (output.writeError != 0) return systemFailure(output.writeError);
  if (output.written.fd < 0) return systemFailure(EBADF);
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = ::write(output.written.fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // write gives 0 only where no byte can go; it names no reason then.
      output.writeError = written < 0 ? errno : EIO;
      // Discarded at once, not when the output is dropped: the caller
      // reports the failure first, and nothing may be left by then.
      return discard(output, output.writeError);
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

Failure commitOutput(OutputFile& output) {
  if (output.writeError != 0) return systemFailure(output.writeError);
  if (output.written.fd < 0) return systemFailure(EBADF);
  return output.target.kind == OutputKind::Direct ? commitDirect(output) : commitReplaced(output);
}

ByteSink outputSink(OutputFile& output) { return {.write = writeToOutput, .context = &output}; }

}  // namespace kivex
