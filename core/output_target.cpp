#include "output_target.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

namespace kivex {
namespace {

// The kernel's own bound on links followed in one path walk.
constexpr int maxSymlinkHops = 40;

// The descriptor a path names that the shell or the program already holds
// open, or -1: such a path stands for that open file, at its offset.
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

// A folder anyone may write but only an entry's owner may remove from, such
// as /tmp: there another user can plant a name for the run to meet.
bool sharedStickyFolder(const struct stat& folder) {
  return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

// Whether what another user owns in `folder` may be used: not where it was
// planted in a shared sticky folder, unless that folder is the owner's. The
// kernel applies this to links on every open (fs.protected_symlinks) and to
// FIFOs opened to create (fs.protected_fifos), where those are switched on;
// a walk made by hand, and a FIFO opened without O_CREAT, would skip it.
int refusePlanted(int folder, const struct stat& entry) {
  struct stat facts {};
  // AT_EMPTY_PATH takes AT_FDCWD for the working folder too.
  if (::fstatat(folder, "", &facts, AT_EMPTY_PATH) != 0) return errno;
  if (!sharedStickyFolder(facts)) return 0;
  return entry.st_uid == ::geteuid() || entry.st_uid == facts.st_uid ? 0 : EACCES;
}

// The text of the link `name` in `folder`, or an errno value.
int readLink(int folder, const std::string& name, std::string& link) {
  link.assign(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(folder, name.c_str(), link.data(), link.size());
  if (length < 0) return errno;
  if (static_cast<std::size_t>(length) >= link.size()) return ENAMETOOLONG;
  link.resize(static_cast<std::size_t>(length));
  return link.empty() ? ENOENT : 0;
}

// Opens the folder `path` names, from `from`, a component at a time, so
// that every link on the way meets the planted-entry rule, as the kernel's
// own walk would with that rule on. `hops` counts the links followed.
int openFolder(int from, const std::string& path, int& hops, OwnedDescriptor& folder) {
  // Most folders are reached without a link: one call then, and the walk by
  // hand only where the kernel's meets one, or cannot be asked to stop there.
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long opened = ::syscall(SYS_openat2, from, path.c_str(), &how, sizeof how);
  if (opened >= 0) {
    folder.reset(static_cast<int>(opened));
    return 0;
  }
  if (errno != ELOOP && errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG) return errno;

  OwnedDescriptor at;  // the folder reached; none is still `from`
  std::string rest = path;
  // An absolute path, the start's or a link's, goes on from the root.
  const auto fromRoot = [&] {
    at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    rest.erase(0, rest.find_first_not_of('/'));
    return at.fd >= 0 ? 0 : errno;
  };
  if (!rest.empty() && rest.front() == '/') {
    if (const int error = fromRoot(); error != 0) return error;
  }
  while (!rest.empty()) {
    const std::size_t end = rest.find('/');
    const std::string name = rest.substr(0, end);
    rest.erase(0, end == std::string::npos ? rest.size() : end + 1);
    if (name.empty() || name == ".") continue;
    const int dir = at.fd >= 0 ? at.fd : from;
    const int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next >= 0) {
      at.reset(next);
      continue;
    }
    const int error = errno;
    struct stat facts {};
    if ((error != ENOTDIR && error != ELOOP) ||
        ::fstatat(dir, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(facts.st_mode))
      return error;
    if (++hops > maxSymlinkHops) return ELOOP;
    if (const int refused = refusePlanted(dir, facts); refused != 0) return refused;
    std::string link;
    if (const int unread = readLink(dir, name, link); unread != 0) return unread;
    // The link's text takes its place; a relative one goes on from the
    // folder that holds it, where the walk stands.
    rest = link + "/" + rest;
    if (link.front() == '/') {
      if (const int failed = fromRoot(); failed != 0) return failed;
    }
  }
  if (at.fd < 0) at.reset(::openat(from, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.fd < 0) return errno;
  folder = std::move(at);
  return 0;
}

// The checks of a descriptor the path names: it must be open for writing
// and not a folder.
int checkDescribed(const OutputTarget& target) {
  struct stat facts {};
  if (::fstat(target.described.fd, &facts) != 0) return errno;
  if (S_ISDIR(facts.st_mode)) return EISDIR;
  const int flags = ::fcntl(target.described.fd, F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0) return EBADF;
  return 0;
}

bool appendOnlyFolder(int folder) {
  struct statx facts {};
  if (::statx(folder, "", AT_EMPTY_PATH, 0, &facts) != 0) return false;
  return (facts.stx_attributes_mask & STATX_ATTR_APPEND) != 0 &&
         (facts.stx_attributes & STATX_ATTR_APPEND) != 0;
}

// Follows `path` through any links to the folder and name of the file it
// ends at, or to the open descriptor it names.
int findTarget(const std::string& path, OutputTarget& target) {
  std::string current = path;
  std::string shown = path;  // `current` as a path from where the user stands, for messages
  OwnedDescriptor base;      // the folder `current` is relative to; none is the working folder
  int hops = 0;
  for (;;) {
    if (const int named = namedDescriptor(current); named >= 0) {
      target.kind = OutputKind::Direct;
      target.described.reset(::fcntl(named, F_DUPFD_CLOEXEC, 0));
      return target.described.fd >= 0 ? 0 : errno == EBADF ? ENOENT : errno;
    }
    const int from = base.fd >= 0 ? base.fd : AT_FDCWD;
    const std::size_t slash = current.rfind('/');
    if (slash + 1 == current.size()) {
      // A name ending in '/' can only be a folder, which open would refuse too.
      struct stat facts {};
      return ::fstatat(from, current.c_str(), &facts, 0) != 0 && errno != ENOENT ? errno : EISDIR;
    }
    OwnedDescriptor folder;
    if (const int error =
            openFolder(from, slash == std::string::npos ? "." : current.substr(0, slash + 1), hops, folder);
        error != 0)
      return error;
    std::string name = current.substr(slash == std::string::npos ? 0 : slash + 1);
    target.exists = ::fstatat(folder.fd, name.c_str(), &target.facts, AT_SYMLINK_NOFOLLOW) == 0;
    if (!target.exists && errno != ENOENT) return errno;
    if (!target.exists || !S_ISLNK(target.facts.st_mode)) {
      target.folder = std::move(folder);
      target.name = std::move(name);
      const std::size_t shownSlash = shown.rfind('/');
      target.folderName = shownSlash == std::string::npos ? "."
                          : shownSlash == 0               ? "/"
                                                          : shown.substr(0, shownSlash);
      return 0;
    }
    if (++hops > maxSymlinkHops) return ELOOP;
    if (const int error = refusePlanted(folder.fd, target.facts); error != 0) return error;
    std::string link;
    if (const int error = readLink(folder.fd, name, link); error != 0) return error;
    const std::size_t shownSlash = shown.rfind('/');
    shown = link.front() == '/' || shownSlash == std::string::npos ? link
                                                                   : shown.substr(0, shownSlash + 1) + link;
    current = std::move(link);
    base = std::move(folder);
  }
}

}  // namespace

int resolveOutputTarget(const std::string& path, OutputTarget& target) {
  if (const int error = findTarget(path, target); error != 0) return error;
  if (target.described.fd >= 0) return checkDescribed(target);
  if (target.exists && S_ISDIR(target.facts.st_mode)) return EISDIR;
  // Devices, FIFOs and terminals cannot be replaced, only written.
  if (target.exists && !S_ISREG(target.facts.st_mode)) {
    target.kind = OutputKind::Direct;
    if (S_ISFIFO(target.facts.st_mode)) {
      if (const int error = refusePlanted(target.folder.fd, target.facts); error != 0) return error;
    }
  }
  // A file the user has made read-only stays refused, as writing it in place
  // would be, although its folder would let it be replaced.
  if (target.exists && ::faccessat(target.folder.fd, target.name.c_str(), W_OK, AT_EACCESS) != 0)
    return errno;
  if (target.kind == OutputKind::Replace) target.folderAppendOnly = appendOnlyFolder(target.folder.fd);
  return 0;
}

}  // namespace kivex
