#include "output_release.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "pipeline.h"

// ThreadSanitizer cannot follow a child that shares the caller's memory
// without being a thread, and aborts in it; under it the file is dropped
// inline, which is slower but the same on disk.
#if defined(__SANITIZE_THREAD__)
#define KIVEX_RELEASE_INLINE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KIVEX_RELEASE_INLINE 1
#endif
#endif

namespace kivex {
namespace {

// The child makes a handful of system calls, so one page of stack would do;
// the rest is room, and costs nothing untouched. How many children may run
// at once is releaserSlots, in the table of thresholds in pipeline.h.
constexpr std::size_t releaserStackBytes = std::size_t{64} << 10;

// Children still releasing old files, each with the stack it runs on; a
// slot's pid is 0 when it is free.
struct Releaser {
  std::atomic<pid_t> pid{0};
  void* stack = nullptr;
};
Releaser releasers[releaserSlots];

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
#if defined(KIVEX_RELEASE_INLINE)
constexpr bool bareCallsAvailable = false;
inline long bareCall(long, long = 0, long = 0, long = 0) { return -ENOSYS; }
#elif defined(__x86_64__)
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

}  // namespace

void reapReleasers() {
  for (Releaser& slot : releasers) {
    const pid_t pid = slot.pid.load();
    if (pid <= 0 || ::waitpid(pid, nullptr, WNOHANG) == 0) continue;
    ::munmap(slot.stack, releaserStackBytes);
    slot.stack = nullptr;
    slot.pid.store(0);
  }
}

// The kernel frees a file's blocks when its last reference goes, and on a
// file system mounted with online discard it waits for the device on every
// freed extent: longer than a small run takes to write its output, and for
// a listing of tens of megabytes longer than writing it. Holding the file
// open across the rename moves that cost out of rename, and the child takes
// it off the caller entirely. The child shares the caller's memory, so
// starting it copies no page tables. It is reaped on a later call, or by
// init once the program has ended.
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

int holdReplacedFile(int folder, const std::string& name) {
  struct stat facts {};
  if (::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(facts.st_mode) ||
      facts.st_nlink != 1 || facts.st_blocks == 0)
    return -1;
  return ::openat(folder, name.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace kivex
