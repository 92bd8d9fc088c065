#include "output_file.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

namespace kivex {
namespace {

// The kernel's own bound on symlinks followed in one path walk.
constexpr int maxSymlinkHops = 40;
// Tries at a free temporary name before giving up; a clash needs the same
// random suffix in the same folder at the same moment, so a few suffice.
constexpr int maxNameAttempts = 64;
// The temporary name is ".STEM.SUFFIX"; the stem is cut so that the whole
// stays within the 255 bytes a file name may have.
constexpr std::size_t maxTempStem = 200;
constexpr std::size_t suffixLength = 10;
// The stack of a child that releases an old file: it makes three system
// calls, so one page would do; the rest is room, and costs nothing untouched.
constexpr std::size_t releaserStackBytes = std::size_t{64} << 10;
// From this size on, the new file gets the old one's size allocated ahead.
constexpr std::int64_t preallocateBytes = std::int64_t{1} << 20;

// clang-format off
constexpr char suffixAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// clang-format on
constexpr std::size_t suffixAlphabetSize = sizeof suffixAlphabet - 1;

bool fail(Failure& failure, int osError) {
  if (!failure) {
    failure.code = FailureCode::System;
    failure.osError = osError;
  }
  return false;
}

// The folder part of `path`, ending in '/', or "" for a name alone.
std::string folderPrefix(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string folderOf(const std::string& path) {
  const std::string prefix = folderPrefix(path);
  return prefix.empty() ? std::string(".") : prefix;
}

// Follows `path` through any symlinks to the name whose file is replaced, so
// that a link stays a link. `exists` tells whether that name holds anything
// (a dangling link's target is created). Gives 0 or an errno value.
int resolveTarget(const std::string& path, std::string& resolved, struct stat& facts, bool& exists) {
  std::string current = path;
  for (int hop = 0;; ++hop) {
    if (::lstat(current.c_str(), &facts) != 0) {
      if (errno != ENOENT) return errno;
      // A name ending in '/' can only be a folder, which open would refuse too.
      if (current.back() == '/') return EISDIR;
      exists = false;
      resolved = std::move(current);
      return 0;
    }
    if (!S_ISLNK(facts.st_mode)) {
      exists = true;
      resolved = std::move(current);
      return 0;
    }
    if (hop == maxSymlinkHops) return ELOOP;
    std::string link(PATH_MAX, '\0');
    const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= link.size()) return ENAMETOOLONG;
    link.resize(static_cast<std::size_t>(length));
    if (link.empty()) return ENOENT;
    current = link.front() == '/' ? link : folderPrefix(current) + link;
  }
}

// A suffix that other runs writing the same folder at the same moment do not
// pick: random bytes, or the process id and the clock if those are missing.
std::string randomSuffix() {
  std::uint8_t bytes[suffixLength];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t mix = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^
                        static_cast<std::uint64_t>(now.tv_nsec) ^ (counter++ << 40);
    for (std::uint8_t& byte : bytes) {
      byte = static_cast<std::uint8_t>(mix);
      mix = mix * 6364136223846793005u + 1442695040888963407u;
    }
  }
  std::string suffix;
  for (const std::uint8_t byte : bytes) suffix += suffixAlphabet[byte % suffixAlphabetSize];
  return suffix;
}

// ".NAME.SUFFIX" beside `resolved`: hidden from a plain listing, and in the
// same folder, so the final rename stays on one file system.
std::string tempPathFor(const std::string& resolved) {
  const std::string prefix = folderPrefix(resolved);
  const std::string name = resolved.substr(prefix.size());
  return prefix + "." + name.substr(0, maxTempStem) + "." + randomSuffix();
}

// Whether linkat may name a file by its descriptor alone (AT_EMPTY_PATH),
// which takes CAP_DAC_READ_SEARCH. Looking the file up through /proc instead
// costs a process its first walk of its own /proc folder, a good part of a
// small run.
bool mayLinkByDescriptor() {
  static const bool may = [] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective & CAP_TO_MASK(CAP_DAC_READ_SEARCH)) != 0;
  }();
  return may;
}

// A file nobody can see yet: O_TMPFILE where the file system has it, so that
// a killed run leaves nothing behind. Gives the descriptor, or -1 with errno.
int openUnnamed(const std::string& folder) {
  // Linking such a file by name needs the capability or /proc; without
  // either, the named way.
  if (!mayLinkByDescriptor() && ::access("/proc/self/fd", X_OK) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// The errors by which open says it cannot make an O_TMPFILE file here,
// rather than that the folder cannot take a file at all. Kernels without it
// read the flag as O_DIRECTORY and give EISDIR.
bool unnamedUnsupported(int osError) {
  return osError == EOPNOTSUPP || osError == EISDIR || osError == EINVAL || osError == ENOSYS;
}

int openNamed(const std::string& resolved, std::string& tempPath) {
  for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
    std::string candidate = tempPathFor(resolved);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tempPath = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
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

// Gives the finished O_TMPFILE file a temporary name in its folder. Gives 0
// or an errno value.
int nameUnnamed(OutputFile& output) {
  const std::string procPath = "/proc/self/fd/" + std::to_string(output.fd);
  for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
    std::string candidate = tempPathFor(output.resolvedPath);
    const auto byDescriptor = [&] {
      return ::linkat(output.fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH);
    };
    const auto byProc = [&] {
      return ::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
    };
    const bool descriptorFirst = mayLinkByDescriptor();
    int linked = descriptorFirst ? byDescriptor() : byProc();
    // Refused one way, the other: the kernel gives ENOENT both for a missing
    // capability and for a missing /proc.
    if (linked != 0 && (errno == ENOENT || errno == EPERM))
      linked = descriptorFirst ? byProc() : byDescriptor();
    if (linked == 0) {
      output.tempPath = std::move(candidate);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Children still releasing old files, each with the stack it runs on; a
// slot's pid is 0 when it is free.
constexpr int releaserSlots = 8;
struct Releaser {
  std::atomic<pid_t> pid{0};
  void* stack = nullptr;
};
Releaser releasers[releaserSlots];

void reapReleasers() {
  for (Releaser& slot : releasers) {
    const pid_t pid = slot.pid.load();
    if (pid <= 0 || ::waitpid(pid, nullptr, WNOHANG) == 0) continue;
    ::munmap(slot.stack, releaserStackBytes);
    slot.stack = nullptr;
    slot.pid.store(0);
  }
}

// What the child is given, at the base of its stack.
struct ReleaseJob {
  int fd;
  int gate[2];
};

// The child runs on the caller's thread-local storage, errno included, and
// the C library's syscall() stores a failure there: a failed close in the
// child would change the caller's errno at a moment of the child's choosing,
// say between a failed lstat and the check of its error. So the child's
// calls are bare, and where they cannot be the old file is freed in place.
#if defined(__x86_64__)
constexpr bool bareCallsAvailable = true;
[[gnu::always_inline]] inline long bareCall(long number, long first = 0, long second = 0, long third = 0) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(first), "S"(second), "d"(third)
               : "rcx", "r11", "memory");
  return result;
}
#elif defined(__aarch64__)
constexpr bool bareCallsAvailable = true;
[[gnu::always_inline]] inline long bareCall(long number, long first = 0, long second = 0, long third = 0) {
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = first;
  register long x1 asm("x1") = second;
  register long x2 asm("x2") = third;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
}
#else
constexpr bool bareCallsAvailable = false;
inline long bareCall(long, long = 0, long = 0, long = 0) { return -ENOSYS; }
#endif

// The child shares the caller's memory but has its own copy of the
// descriptors. It makes bare system calls only: it has no thread of its own
// in the C library, and every signal is blocked in it. It keeps nothing but
// the old file and the gate, so no pipe the caller writes waits for it, then
// waits for the caller to drop its own reference and drops the last one.
__attribute__((no_sanitize("address", "undefined"))) int releaseOldFile(void* argument) {
  const ReleaseJob* job = static_cast<const ReleaseJob*>(argument);
  const int fd = job->fd;
  const int gate = job->gate[0];
  bareCall(SYS_close, job->gate[1]);
  const long low = fd < gate ? fd : gate;
  const long high = fd < gate ? gate : fd;
  if (low > 0) bareCall(SYS_close_range, 0, low - 1, 0);
  if (high > low + 1) bareCall(SYS_close_range, low + 1, high - 1, 0);
  bareCall(SYS_close_range, high + 1, static_cast<long>(~0u), 0);
  char ignored;
  bareCall(SYS_read, gate, reinterpret_cast<long>(&ignored), 1);
  bareCall(SYS_close, fd);
  bareCall(SYS_exit, 0);
  return 0;
}

// Drops `fd`, the last reference to a replaced file, in a child process.
// The kernel frees a file's blocks when its last reference goes, and on a
// file system mounted with online discard it waits for the device on every
// freed extent: longer than a small run takes to write its output, and for
// a listing of tens of megabytes longer than writing it. Holding the file
// open across the rename moves that cost out of rename, and the child takes
// it off the caller entirely. The child shares the caller's memory, so
// starting it copies no page tables. It is reaped on a later call, or by
// init once the program has ended. Without a child (no pipe, stack or
// clone), the file is freed here, only more slowly.
void releaseInBackground(int fd) {
  reapReleasers();
  Releaser* slot = nullptr;
  for (Releaser& candidate : releasers)
    if (candidate.pid.load() == 0 && candidate.stack == nullptr) slot = &candidate;
  int gate[2];
  if (!bareCallsAvailable || slot == nullptr || ::pipe2(gate, O_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  void* stack = ::mmap(nullptr, releaserStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  pid_t pid = -1;
  if (stack != MAP_FAILED) {
    auto* job = static_cast<ReleaseJob*>(stack);
    *job = {fd, {gate[0], gate[1]}};
    // The child's stack grows down from the top of the block, away from its job.
    char* top = static_cast<char*>(stack) + releaserStackBytes;
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pid = ::clone(releaseOldFile, top, CLONE_VM | SIGCHLD, job);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ::close(gate[0]);
  ::close(fd);
  ::close(gate[1]);
  if (pid > 0) {
    slot->stack = stack;
    slot->pid.store(pid);
  } else if (stack != MAP_FAILED) {
    ::munmap(stack, releaserStackBytes);
  }
}

// A reference to the file about to be replaced, held across the rename, or
// -1 where the file has no blocks to free, has other links or is not there.
int holdReplacedFile(const std::string& resolved) {
  struct stat facts {};
  if (::lstat(resolved.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_nlink != 1) return -1;
  if (facts.st_blocks == 0) return -1;
  return ::open(resolved.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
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

// Removes the named temporary file after a failed commit.
void dropTemp(OutputFile& output) {
  if (output.tempPath.empty()) return;
  ::unlink(output.tempPath.c_str());
  output.tempPath.clear();
}

}  // namespace

OutputFile::~OutputFile() {
  if (fd >= 0) ::close(fd);
  if (!tempPath.empty()) ::unlink(tempPath.c_str());
}

bool openOutput(OutputFile& output, const std::string& path, Failure& failure) {
  if (path.empty()) return fail(failure, ENOENT);
  reapReleasers();

  struct stat facts {};
  bool exists = false;
  if (const int error = resolveTarget(path, output.resolvedPath, facts, exists); error != 0) {
    return fail(failure, error);
  }
  if (exists && S_ISDIR(facts.st_mode)) return fail(failure, EISDIR);
  if (exists && !S_ISREG(facts.st_mode)) {
    // Devices, FIFOs and terminals cannot be replaced, only written.
    output.fd = ::open(output.resolvedPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (output.fd < 0) return fail(failure, errno);
    output.direct = true;
    return true;
  }
  // A file the user has made read-only stays refused, as writing it in place
  // would be, although its folder would let it be replaced.
  if (exists && ::faccessat(AT_FDCWD, output.resolvedPath.c_str(), W_OK, AT_EACCESS) != 0) {
    return fail(failure, errno);
  }

  output.fd = openUnnamed(folderOf(output.resolvedPath));
  if (output.fd >= 0) {
    output.unnamed = true;
  } else {
    if (!unnamedUnsupported(errno)) return fail(failure, errno);
    output.fd = openNamed(output.resolvedPath, output.tempPath);
    if (output.fd < 0) return fail(failure, errno);
  }
  if (exists) {
    if (const int error = copyOwnerAndMode(output.fd, facts); error != 0) {
      ::close(std::exchange(output.fd, -1));
      dropTemp(output);
      return fail(failure, error);
    }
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
      ::close(std::exchange(output.fd, -1));
      dropTemp(output);
      return fail(failure, output.writeError);
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool commitOutput(OutputFile& output, Failure& failure) {
  if (output.writeError != 0) return fail(failure, output.writeError);
  if (output.fd < 0) return fail(failure, EBADF);
  if (output.direct) {
    if (::close(std::exchange(output.fd, -1)) != 0) return fail(failure, errno);
    return true;
  }
  if (const int error = cutToWritten(output); error != 0) {
    ::close(std::exchange(output.fd, -1));
    dropTemp(output);
    return fail(failure, error);
  }
  // An O_TMPFILE file is named while still open: closing it would free it.
  if (output.unnamed) {
    if (const int error = nameUnnamed(output); error != 0) return fail(failure, error);
  }
  if (::close(std::exchange(output.fd, -1)) != 0) {
    const int error = errno;
    dropTemp(output);
    return fail(failure, error);
  }
  const int held = holdReplacedFile(output.resolvedPath);
  if (::rename(output.tempPath.c_str(), output.resolvedPath.c_str()) != 0) {
    const int error = errno;
    if (held >= 0) ::close(held);
    dropTemp(output);
    return fail(failure, error);
  }
  output.tempPath.clear();
  if (held >= 0) releaseInBackground(held);
  return true;
}

}  // namespace kivex
