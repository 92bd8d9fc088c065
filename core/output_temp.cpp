#include "output_temp.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace kivex {
namespace {

// Tries at a free temporary name before giving up; a clash needs the same
// random suffix in the same folder at the same moment, so a few suffice.
constexpr int maxNameAttempts = 64;
// The temporary name is ".STEM.SUFFIX"; the stem is cut so that the whole
// stays within the 255 bytes a file name may have.
constexpr std::size_t maxTempStem = 200;
constexpr std::size_t suffixLength = 10;
constexpr std::size_t maxTempName = 1 + maxTempStem + 1 + suffixLength;

// clang-format off
constexpr char suffixAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// clang-format on
constexpr std::size_t suffixAlphabetSize = sizeof suffixAlphabet - 1;

// Every signal whose default action ends the process and that can be
// caught, from the kernel's list (signal(7)), the real-time ones added when
// the handler is installed. A program that ignores one (the tools ignore
// SIGPIPE and SIGXFSZ, to hear EPIPE and EFBIG from write) keeps it ignored.
constexpr int asynchronousSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGABRT,   SIGUSR1, SIGUSR2,
                                       SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
                                       SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
// These mostly come from a fault of the program itself, but kill can send
// them too. They are handled but never blocked: one raised by a fault while
// blocked would end the process at once.
constexpr int faultSignals[] = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

// The signals blocked while a step must not be cut in two: every handled one
// but the faults.
sigset_t blockedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : asynchronousSignals) sigaddset(&set, signalNumber);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) sigaddset(&set, signalNumber);
  return set;
}

// Named temporary files that exist now, for the signal handler to remove. A
// slot is free while its folder is -1 and being filled while it is -2. The
// handler may run at any moment, so it reads nothing but these.
constexpr int pendingSlots = 8;
constexpr int slotFree = -1;
constexpr int slotFilling = -2;
struct PendingTemp {
  std::atomic<int> folder{slotFree};
  char name[maxTempName + 1] = {};
};
PendingTemp pending[pendingSlots];

[[noreturn]] void removeTempsAndDie(int signalNumber) {
  for (PendingTemp& slot : pending) {
    const int folder = slot.folder.load();
    if (folder >= 0) ::unlinkat(folder, slot.name, 0);
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signalNumber, &fallback, nullptr);
  // Blocked while the handler runs: it arrives, now fatal, once unblocked.
  ::raise(signalNumber);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signalNumber);
}

// Takes over the signals that still have their default action. One the
// program ignores stays ignored (a tool ignores SIGPIPE to hear EPIPE), and
// one with a handler of the program's own keeps it.
void catchCleanupSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction handler {};
    handler.sa_handler = removeTempsAndDie;
    // One handler runs at a time: a second signal waits, and the first ends the run.
    handler.sa_mask = blockedSignals();
    const auto take = [&](int signalNumber) {
      struct sigaction current {};
      if (::sigaction(signalNumber, nullptr, &current) != 0) return;
      if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
      ::sigaction(signalNumber, &handler, nullptr);
    };
    for (const int signalNumber : asynchronousSignals) take(signalNumber);
    for (const int signalNumber : faultSignals) take(signalNumber);
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) take(signalNumber);
  });
}

// Without a free slot the file is simply not removed on a signal, as when a
// run is killed outright.
void rememberTemp(int folder, const std::string& tempName) {
  if (tempName.size() > maxTempName) return;
  catchCleanupSignals();
  for (PendingTemp& slot : pending) {
    int expected = slotFree;
    if (!slot.folder.compare_exchange_strong(expected, slotFilling)) continue;
    std::memcpy(slot.name, tempName.c_str(), tempName.size() + 1);
    slot.folder.store(folder);
    return;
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

// ".NAME.SUFFIX": hidden from a plain listing, and in the target's folder,
// so the final rename stays on one file system.
std::string tempNameFor(const std::string& name) {
  return "." + name.substr(0, maxTempStem) + "." + randomSuffix();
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

}  // namespace

TempSignalBlock::TempSignalBlock() {
  const sigset_t block = blockedSignals();
  ::pthread_sigmask(SIG_BLOCK, &block, &saved);
}

TempSignalBlock::~TempSignalBlock() { ::pthread_sigmask(SIG_SETMASK, &saved, nullptr); }

// Kernels without O_TMPFILE read the flag as O_DIRECTORY and give EISDIR.
bool unnamedUnsupported(int osError) {
  return osError == EOPNOTSUPP || osError == EISDIR || osError == EINVAL || osError == ENOSYS;
}

int openUnnamedTemp(int folder) {
  // Linking such a file by name needs the capability or /proc; without
  // either, the named way.
  if (!mayLinkByDescriptor() && ::access("/proc/self/fd", X_OK) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

int openNamedTemp(int folder, const std::string& name, std::string& tempName) {
  for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
    std::string candidate = tempNameFor(name);
    // Created and remembered in one step, so that no signal falls between.
    const TempSignalBlock block;
    const int fd = ::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      rememberTemp(folder, candidate);
      tempName = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

namespace {

// Links the open file `fd` to `name` in `folder`, by its descriptor or
// through /proc, whichever this process may use. Gives 0 or an errno value.
int linkOpenFile(int fd, int folder, const std::string& name) {
  const auto byDescriptor = [&] { return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH); };
  const auto byProc = [&] {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, procPath.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW);
  };
  const bool descriptorFirst = mayLinkByDescriptor();
  int linked = descriptorFirst ? byDescriptor() : byProc();
  // Refused one way, the other: the kernel gives ENOENT both for a missing
  // capability and for a missing /proc.
  if (linked != 0 && (errno == ENOENT || errno == EPERM))
    linked = descriptorFirst ? byProc() : byDescriptor();
  return linked == 0 ? 0 : errno;
}

}  // namespace

int nameUnnamedTemp(int fd, int folder, const std::string& name, std::string& tempName) {
  for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
    std::string candidate = tempNameFor(name);
    const int error = linkOpenFile(fd, folder, candidate);
    if (error == 0) {
      rememberTemp(folder, candidate);
      tempName = std::move(candidate);
      return 0;
    }
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int linkUnnamedTemp(int fd, int folder, const std::string& name) { return linkOpenFile(fd, folder, name); }

void forgetTemp(int folder, const std::string& tempName) {
  for (PendingTemp& slot : pending) {
    if (slot.folder.load() == folder && tempName == slot.name) {
      slot.folder.store(slotFree);
      return;
    }
  }
}

void dropTemp(int folder, std::string& tempName) {
  if (tempName.empty()) return;
  const TempSignalBlock block;
  ::unlinkat(folder, tempName.c_str(), 0);
  forgetTemp(folder, tempName);
  tempName.clear();
}

}  // namespace kivex
