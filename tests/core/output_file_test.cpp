#include "output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "append_only_folder.h"
#include "run_program.h"
#include "unnamed_folder.h"
#include "writer_content.h"

// Declared outside any namespace so that it names the C library's variable; startWriter hands it
// to the child as its environment.
extern char** environ;

// The test is linked with --wrap for the system calls below, so each of them
// can be made to fail, or to write short, at a chosen call.
namespace {

// The counters run down as matching calls arrive. With {"write", EFBIG, 3, 1} three writes
// succeed, the fourth fails with EFBIG and the fifth succeeds again.
struct Fault {
  const char* call = nullptr;  // the call that misbehaves, or null for none
  int osError = 0;             // the errno it gives; 0 makes a write short instead
  int skip = 0;                // calls that behave first
  int times = 1;               // calls that then misbehave
};

// Shared by all the wrappers, so a test arms it after its own setup, which could otherwise use up
// the fault, and resets it to {} before reading the target back.
Fault armed;
// Unlike armed this is not counted down: it holds for every O_TMPFILE open until a test clears it.
bool refuseUnnamed = false;  // O_TMPFILE refused, as on a file system without it

bool trips(const char* call) {
  // The name is compared first, so calls of other kinds change no counter. Once times has reached
  // 0 the fault is spent and calls behave again.
  if (armed.call == nullptr || std::strcmp(armed.call, call) != 0 || armed.times == 0) return false;
  if (armed.skip > 0) {
    --armed.skip;
    return false;
  }
  --armed.times;
  return true;
}

}  // namespace

extern "C" {
// With --wrap=write the linker sends calls of write to __wrap_write, and __real_write to the
// original. C linkage keeps these names exactly as the linker expects them.
ssize_t __real_write(int fd, const void* bytes, size_t size);
int __real_close(int fd);
int __real_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int __real_renameat(int fromFolder, const char* from, int toFolder, const char* to);
int __real_fchmod(int fd, mode_t mode);
int __real_ftruncate(int fd, off_t length);
int __real_openat(int folder, const char* path, int flags, ...);

ssize_t __wrap_write(int fd, const void* bytes, size_t size) {
  if (!trips("write")) return __real_write(fd, bytes, size);
  // Half the bytes are really written and their count is returned, so the caller must continue
  // from there. Rounding up keeps a write of 1 byte at 1, since a result of 0 would make no
  // progress.
  if (armed.osError == 0) return __real_write(fd, bytes, (size + 1) / 2);
  errno = armed.osError;
  return -1;
}

int __wrap_close(int fd) {
  if (!trips("close")) return __real_close(fd);
  __real_close(fd);  // Linux frees the descriptor even when close reports an error
  errno = armed.osError;
  return -1;
}

int __wrap_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  // linkat is the call that gives an O_TMPFILE file a name, so a fault here hits an output whose
  // data is already written.
  if (!trips("linkat")) return __real_linkat(fromFolder, from, toFolder, to, flags);
  errno = armed.osError;
  return -1;
}

int __wrap_renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  // The fault is called "rename" although the wrapped call is renameat; a table entry has to use
  // the shorter word to match.
  if (!trips("rename")) return __real_renameat(fromFolder, from, toFolder, to);
  errno = armed.osError;
  return -1;
}

int __wrap_fchmod(int fd, mode_t mode) {
  if (!trips("fchmod")) return __real_fchmod(fd, mode);
  errno = armed.osError;
  return -1;
}

int __wrap_ftruncate(int fd, off_t length) {
  if (!trips("ftruncate")) return __real_ftruncate(fd, length);
  errno = armed.osError;
  return -1;
}

int __wrap_openat(int folder, const char* path, int flags, ...) {
  mode_t mode = 0;
  // On Linux O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; testing for
  // any common bit would also match a plain open of a folder.
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  // The mode argument is passed only when a file may be created. Reading it with va_arg when the
  // caller gave none is undefined behaviour.
  if ((flags & O_CREAT) != 0 || unnamed) {
    va_list rest;
    va_start(rest, flags);
    mode = va_arg(rest, mode_t);
    va_end(rest);
  }
  // This comes before trips, so a refused O_TMPFILE does not use up an armed fault.
  if (unnamed && refuseUnnamed) {
    errno = EOPNOTSUPP;
    return -1;
  }
  // O_EXCL marks the creation of a named temporary file, so a fault can aim at that and leave
  // other opens alone.
  if (trips((flags & O_EXCL) != 0 ? "open named" : "open")) {
    errno = armed.osError;
    return -1;
  }
  // For an open that creates nothing the mode is 0 here, and openat ignores it.
  return __real_openat(folder, path, flags, mode);
}
}

namespace kivex {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;
using test::writerContent;

// Declared early because a test that forks its own child needs it before the definition beside
// startWriter.
int waitStatus(pid_t pid);

// Every name under `folder`, folders included, relative to it.
std::set<std::string> entriesUnder(const fs::path& folder) {
  std::set<std::string> names;
  // The iterator does not descend through symbolic links by default, so a link to a folder is
  // listed as one name and a link loop is harmless.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The relative path is worked out on the text alone; resolving it would replace a link's name
    // with that of its target.
    names.insert(entry.path().lexically_relative(folder).string());
  }
  return names;
}

mode_t modeOf(const fs::path& path) {
  struct stat facts {};
  // stat follows links, so this is the mode of the file behind one. The 0 for a failed call equals
  // no mode the tests expect.
  if (::stat(path.c_str(), &facts) != 0) return 0;
  // The mask keeps the setuid, setgid and sticky bits along with the permissions.
  return facts.st_mode & 07777;
}

// Writes `content` to `path` in pieces of `piece` bytes and commits; gives
// the first failure's errno, or 0.
int writeWhole(const std::string& path, const std::string& content, std::size_t piece = 7000) {
  OutputFile output;
  Failure failure = openOutput(output, path);
  for (std::size_t at = 0; !failure && at < content.size(); at += piece) {
    failure = writeOutput(output, content.data() + at, std::min(piece, content.size() - at));
  }
  if (!failure) failure = commitOutput(output);
  if (!failure) return 0;
  EXPECT_EQ(failure.code, FailureCode::System);
  return failure.osError;
}

// The umask belongs to the whole process. Restoring it in the destructor also covers a failed
// ASSERT, which returns from the test early; a copy would restore it a second time.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(saved_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t saved_;
};

// By default a write to a pipe without readers kills the process with SIGPIPE. While the signal is
// ignored, the write fails with EPIPE instead, which a test can check.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved_);
  }
  ~IgnoreSigpipe() { sigaction(SIGPIPE, &saved_, nullptr); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  struct sigaction saved_ {};
};

// Rows with expectedError 0 are faults the output has to overcome: short writes are continued,
// EINTR is retried, a taken temporary name gives way to another, and one refused linkat is
// followed by a different way of naming. In the other rows the fault's errno must reach the caller
// unchanged.
struct FaultCase {
  const char* name;
  bool named;  // O_TMPFILE refused, so the named temporary file is used
  Fault fault;
  int expectedError;  // 0: the output is committed in spite of the fault
};

// clang-format off
const FaultCase faultCases[] = {
  {"first write fails",         false, {"write",      ENOSPC, 0, 1},    ENOSPC},
  {"later write fails",         false, {"write",      EFBIG,  3, 1},    EFBIG},
  {"every write is short",      false, {"write",      0,      0, 1000}, 0},
  {"writes interrupted",        false, {"write",      EINTR,  1, 3},    0},
  {"close fails",               false, {"close",      EIO,    0, 1},    EIO},
  {"naming fails",              false, {"linkat",     EIO,    0, 1},    EIO},
  {"temporary names taken",     false, {"linkat",     EEXIST, 0, 2},    0},
  {"first way of naming refused", false, {"linkat",   ENOENT, 0, 1},    0},
  {"rename fails",              false, {"rename",     EXDEV,  0, 1},    EXDEV},
  {"mode copy fails",           false, {"fchmod",     EPERM,  0, 1},    EPERM},
  {"cut to length fails",       false, {"ftruncate",  EIO,    0, 1},    EIO},
  {"named: later write fails",  true,  {"write",      ENOSPC, 3, 1},    ENOSPC},
  {"named: close fails",        true,  {"close",      EIO,    0, 1},    EIO},
  {"named: rename fails",       true,  {"rename",     EIO,    0, 1},    EIO},
  {"named: mode copy fails",    true,  {"fchmod",     EPERM,  0, 1},    EPERM},
  {"named: cut to length fails", true, {"ftruncate",  EIO,    0, 1},    EIO},
  {"named: names taken",        true,  {"open named", EEXIST, 0, 2},    0},
  {"named: folder refuses",     true,  {"open named", EACCES, 0, 1},    EACCES},
};
// clang-format on

TEST(OutputFileTest, AFailedStepKeepsTheOldFileAndLeavesNothingBehind) {
  // The old file is large enough to have its size allocated ahead for the
  // new one, which must then be cut to the shorter new content.
  const std::string oldContent = writerContent(7, 3 << 20);
  const std::string newContent = writerContent(8, 100000);
  for (const FaultCase& c : faultCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.path() / "out.h";
    writeFileBytes(target, oldContent);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    armed = c.fault;
    refuseUnnamed = c.named;
    int error = 0;
    {
      OutputFile output;
      Failure failure = openOutput(output, target.string());
      for (std::size_t at = 0; !failure && at < newContent.size(); at += 7000) {
        failure =
            writeOutput(output, newContent.data() + at, std::min<std::size_t>(7000, newContent.size() - at));
      }
      if (!failure) failure = commitOutput(output);
      const bool ok = !failure;
      error = failure.osError;
      // Checked before the output is dropped: the caller reports the failure
      // at once, and nothing may be left in the folder by then.
      if (!ok) {
        EXPECT_EQ(entriesUnder(dir.path()), std::set<std::string>{"out.h"}) << "at the failure";
      }
    }
    const int unusedFaults = armed.times;
    armed = {};
    refuseUnnamed = false;

    EXPECT_LT(unusedFaults, c.fault.times) << "the fault was never reached";
    EXPECT_EQ(error, c.expectedError) << std::strerror(error);
    EXPECT_TRUE(readFileBytes(target) == (c.expectedError == 0 ? newContent : oldContent));
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(entriesUnder(dir.path()), std::set<std::string>{"out.h"});
  }
}

TEST(OutputFileTest, AnOutputDroppedWithoutCommitIsDiscarded) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary file" : "O_TMPFILE");
    TempDir dir;
    const fs::path target = dir.path() / "out.h";
    writeFileBytes(target, "old\n");
    refuseUnnamed = named;
    {
      OutputFile output;
      ASSERT_FALSE(openOutput(output, target.string()));
      ASSERT_FALSE(writeOutput(output, "new\n", 4));
      EXPECT_EQ(output.tempName.empty(), !named);
    }
    refuseUnnamed = false;
    EXPECT_EQ(readFileBytes(target), "old\n");
    EXPECT_EQ(entriesUnder(dir.path()), std::set<std::string>{"out.h"});
  }
}

TEST(OutputFileTest, TargetsThatCannotBeReplacedAreRefusedOrWrittenDirectly) {
  struct Case {
    const char* name;
    std::string path;   // relative to the folder unless absolute
    int expectedError;  // of the first step that fails, or 0
  };
  // clang-format off
  const Case cases[] = {
    {"missing folder",             "missing/out.h",     ENOENT},
    {"folder",                     "folder",            EISDIR},
    {"new name ending in a slash", "new/",              EISDIR},
    {"folder through a link",      "folder-link",       EISDIR},
    {"symlink loop",               "loop-a",            ELOOP},
    {"a file used as a folder",    "plain/out.h",       ENOTDIR},
    {"full device",                "/dev/full",         ENOSPC},
    {"null device",                "/dev/null",         0},
  };
  // clang-format on
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  fs::create_directory_symlink("folder", dir.path() / "folder-link");
  fs::create_symlink("loop-b", dir.path() / "loop-a");
  fs::create_symlink("loop-a", dir.path() / "loop-b");
  writeFileBytes(dir.path() / "plain", "plain\n");
  const std::set<std::string> before = entriesUnder(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path.empty() || c.path[0] == '/' ? c.path : (dir.path() / c.path).string();
    const int error = writeWhole(path, "new content\n");
    EXPECT_EQ(error, c.expectedError) << std::strerror(error);
    EXPECT_EQ(entriesUnder(dir.path()), before);
    EXPECT_EQ(readFileBytes(dir.path() / "plain"), "plain\n");
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  OutputFile output;
  EXPECT_EQ(openOutput(output, "").code, FailureCode::EmptyPath);
}

TEST(OutputFileTest, ASymlinkStaysALinkAndTheFileItNamesIsReplaced) {
  struct Link {
    const char* name;
    const char* target;
  };
  // The links have to be followed before the temporary file is made, because a rename onto the
  // given path would replace the link itself. Each link counts from its own folder: sub/out.h with
  // the target ../other/real.h leads to other/real.h, wherever the process runs.
  struct Case {
    const char* name;
    std::vector<Link> links;
    const char* path;      // given to openOutput
    const char* replaced;  // the file that must hold the new content
    bool replacedExisted;
  };
  const Case cases[] = {
      {"relative link", {{"out.h", "real.h"}}, "out.h", "real.h", true},
      {"chain of links", {{"out.h", "mid.h"}, {"mid.h", "sub/real.h"}}, "out.h", "sub/real.h", true},
      {"link relative to its own folder",
       {{"sub/out.h", "../other/real.h"}},
       "sub/out.h",
       "other/real.h",
       true},
      {"dangling link", {{"out.h", "sub/new.h"}}, "out.h", "sub/new.h", false},
      {"absolute link", {{"out.h", ""}}, "out.h", "other/real.h", true},
  };
  // Fixes the mode of the file that the dangling link creates: 0666 without the bits of 022 is
  // 0644.
  const UmaskGuard mask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir.path() / "sub");
    fs::create_directory(dir.path() / "other");
    if (c.replacedExisted) {
      writeFileBytes(dir.path() / c.replaced, "old\n");
      // 0600 differs from that 0644, so the mode check can tell a kept mode from a new one.
      ASSERT_EQ(::chmod((dir.path() / c.replaced).c_str(), 0600), 0);
    }
    for (const Link& link : c.links) {
      // An empty target stands for the absolute path of the replaced file.
      const fs::path to = *link.target != '\0' ? fs::path(link.target) : dir.path() / c.replaced;
      fs::create_symlink(to, dir.path() / link.name);
    }
    const std::set<std::string> before = entriesUnder(dir.path());

    EXPECT_EQ(writeWhole((dir.path() / c.path).string(), "new\n"), 0);

    for (const Link& link : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir.path() / link.name)) << link.name;
    }
    EXPECT_EQ(readFileBytes(dir.path() / c.replaced), "new\n");
    EXPECT_EQ(modeOf(dir.path() / c.replaced), c.replacedExisted ? 0600u : 0644u);
    std::set<std::string> expected = before;
    // Changes nothing if the file existed; for the dangling link it adds the one new name.
    expected.insert(c.replaced);
    EXPECT_EQ(entriesUnder(dir.path()), expected);
  }
}

TEST(OutputFileTest, AnExistingFileKeepsItsModeAndANewOneFollowsTheUmask) {
  // A new file gets 0666 less the umask, so 027 gives 0640. An old mode is kept whole: 0755
  // survives a umask of 077, which would have removed the bits for group and others, and 02775
  // keeps its setgid bit.
  struct Case {
    const char* name;
    bool named;
    mode_t umask;
    mode_t oldMode;  // 0: no old file
    mode_t expected;
  };
  // clang-format off
  const Case cases[] = {
    {"new, umask 022",           false, 022, 0,     0644},
    {"new, umask 077",           false, 077, 0,     0600},
    {"named new, umask 027",     true,  027, 0,     0640},
    {"old 0600, umask 022",      false, 022, 0600,  0600},
    {"old 0755, umask 077",      false, 077, 0755,  0755},
    {"named old 0751, umask 0",  true,  0,   0751,  0751},
    {"old 02775, umask 022",     false, 022, 02775, 02775},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.path() / "out.h";
    if (c.oldMode != 0) {
      writeFileBytes(target, "old\n");
      // chmod sets the mode exactly, whereas a mode given at creation would be cut by the umask in
      // force.
      ASSERT_EQ(::chmod(target.c_str(), c.oldMode), 0);
    }
    // Set after the old file is ready and restored at the end of each round, so one case's umask
    // does not reach the next.
    const UmaskGuard mask(c.umask);
    refuseUnnamed = c.named;
    EXPECT_EQ(writeWhole(target.string(), "new\n"), 0);
    refuseUnnamed = false;
    EXPECT_EQ(readFileBytes(target), "new\n");
    EXPECT_EQ(modeOf(target), c.expected);
  }
}

TEST(OutputFileTest, AnExistingFileKeepsItsOwnerWherePermitted) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged user may give a file to someone else";
  TempDir dir;
  const fs::path target = dir.path() / "out.h";
  writeFileBytes(target, "old\n");
  // The replacement is a new file owned by the writer, so the old owner and group survive only if
  // they are set on it explicitly.
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  EXPECT_EQ(writeWhole(target.string(), "new\n"), 0);
  struct stat facts {};
  ASSERT_EQ(::stat(target.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_uid, 65534u);
  EXPECT_EQ(facts.st_gid, 65534u);
}

TEST(OutputFileTest, AReadOnlyFileIsRefusedThoughItsFolderIsWritable) {
  TempDir dir;
  const fs::path target = dir.path() / "out.h";
  writeFileBytes(target, "old\n");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  // Renaming over a file needs write permission on the folder, not on the file. With the folder
  // open to everyone, the refusal can only come from a check of the file itself.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  // A privileged user may write any file, so the write runs as nobody.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group is changed first, because after setuid the process may no longer change it. The
    // code 100 marks a failed setup. The child leaves through _exit, so it does not run the
    // parent's destructors, which would include that of TempDir.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    ::_exit(writeWhole(target.string(), "new\n"));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // An exit status keeps only 8 bits, which is enough for EACCES, 13 on Linux.
  EXPECT_EQ(WEXITSTATUS(status), EACCES);
  EXPECT_EQ(readFileBytes(target), "old\n");
  EXPECT_EQ(entriesUnder(dir.path()), std::set<std::string>{"out.h"});
}

// A file the user may write whose folder refuses the replacement: the
// reason names the folder, not only the errno.
TEST(OutputFileTest, AFolderThatRefusesTheReplacementIsNamed) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only a privileged user may set up folders another user cannot change";
  struct Case {
    const char* name;
    mode_t folderMode;  // the folder is root's, the file root's and writable by all
    const char* text;
  };
  const Case cases[] = {
      {"folder not writable", 0755, "the folder 'st' does not allow replacing it (Permission denied)"},
      {"sticky folder, another user's file", 01777,
       "the folder 'st' does not allow replacing it (Operation not permitted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    fs::create_directory(dir.path() / "st");
    writeFileBytes(dir.path() / "st" / "shared.h", "old\n");
    ASSERT_EQ(::chmod((dir.path() / "st" / "shared.h").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir.path() / "st").c_str(), c.folderMode), 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ends[0]);
      if (::chdir(dir.path().c_str()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      OutputFile output;
      Failure failure = openOutput(output, "st/shared.h");
      if (!failure) failure = writeOutput(output, "new\n", 4);
      if (!failure) failure = commitOutput(output);
      const std::string text = failure ? describeFailure(failure) : "written";
      (void)!::write(ends[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    EXPECT_EQ(waitStatus(pid), 0);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(readFileBytes(dir.path() / "st" / "shared.h"), "old\n");
    EXPECT_EQ(entriesUnder(dir.path() / "st"), std::set<std::string>{"shared.h"});
  }
}

// An append-only folder takes a new name but lets none go: a new target is
// linked straight to its name, an existing one cannot be replaced and is
// refused before anything is made, and no step leaves a file the folder
// would keep for good.
TEST(OutputFileTest, AnAppendOnlyFolderGetsANewFileOrNothing) {
  struct Case {
    const char* name;
    bool exists;  // the target is there before
    bool named;   // O_TMPFILE refused
    Fault fault;
    int expectedError;
  };
  // clang-format off
  const Case cases[] = {
    {"new target",                   false, false, {},                    0},
    {"existing target",              true,  false, {},                    EPERM},
    {"new target, no O_TMPFILE",     false, true,  {},                    EPERM},
    {"new target, a write fails",    false, false, {"write", ENOSPC, 0, 1}, ENOSPC},
    {"new target, linking fails",    false, false, {"linkat", EIO, 0, 2},   EIO},
  };
  // clang-format on
  const std::string content = writerContent(4, 100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.path() / "out.h";
    if (c.exists) writeFileBytes(target, "old\n");
    const test::AppendOnlyFolder appendOnly(dir.path());
    if (!appendOnly.marked()) GTEST_SKIP() << "this file system or user cannot make a folder append-only";
    armed = c.fault;
    refuseUnnamed = c.named;
    OutputFile output;
    Failure failure = openOutput(output, target.string());
    if (!failure) failure = writeOutput(output, content.data(), content.size());
    if (!failure) failure = commitOutput(output);
    armed = {};
    refuseUnnamed = false;
    const int error = failure.osError;
    EXPECT_EQ(error, c.expectedError) << std::strerror(error);
    // The refusal of an existing file names the folder: the file itself may be written.
    EXPECT_EQ(failure.code, !failure   ? FailureCode::None
                            : c.exists ? FailureCode::FolderRefused
                                       : FailureCode::System);
    EXPECT_EQ(entriesUnder(dir.path()),
              c.exists || error == 0 ? std::set<std::string>{"out.h"} : std::set<std::string>{});
    if (c.exists) {
      EXPECT_EQ(readFileBytes(target), "old\n");
    } else if (error == 0) {
      EXPECT_TRUE(readFileBytes(target) == content);
    }
  }
}

TEST(OutputFileTest, AFifoIsWrittenDirectlyAndAReaderLeavingIsBrokenPipe) {
  const IgnoreSigpipe noSigpipe;
  TempDir dir;
  const fs::path fifo = dir.path() / "out.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string content = writerContent(3, 300000);

  std::string received;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[65536];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
    if (fd >= 0) ::close(fd);
  });
  EXPECT_EQ(writeWhole(fifo.string(), content), 0);
  reader.join();
  EXPECT_TRUE(received == content);
  EXPECT_TRUE(fs::is_fifo(fifo));

  // The FIFO is opened only on commit, so a reader waits for no output that
  // fails first. Here the reader opens and leaves at once; the writer must
  // hear EPIPE, not die.
  OutputFile output;
  ASSERT_FALSE(openOutput(output, fifo.string()));
  EXPECT_EQ(output.target.kind, OutputKind::Direct);
  ASSERT_FALSE(writeOutput(output, content.data(), content.size()));
  std::thread leaver([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  const Failure failure = commitOutput(output);
  leaver.join();
  EXPECT_EQ(failure.osError, EPIPE);
  EXPECT_EQ(entriesUnder(dir.path()), std::set<std::string>{"out.fifo"});
}

// A path that names a descriptor already open is that open file: written at
// its offset after what it holds, never replaced, and only on commit.
TEST(OutputFileTest, APathNamingAnOpenDescriptorIsWrittenThroughIt) {
  enum class Behind { Pipe, File, AppendFile, ReadOnly, Closed };
  struct Case {
    const char* name;
    const char* form;  // the path, with %d for the descriptor
    Behind behind;
    int expectedError;
  };
  // clang-format off
  const Case cases[] = {
    {"/dev/fd, pipe",             "/dev/fd/%d",       Behind::Pipe,       0},
    {"/proc/self/fd, pipe",       "/proc/self/fd/%d", Behind::Pipe,       0},
    {"/dev/fd, file",             "/dev/fd/%d",       Behind::File,       0},
    {"/proc/self/fd, file",       "/proc/self/fd/%d", Behind::File,       0},
    {"/dev/fd, appending file",   "/dev/fd/%d",       Behind::AppendFile, 0},
    {"/dev/fd, read-only file",   "/dev/fd/%d",       Behind::ReadOnly,   EBADF},
    {"/dev/fd, closed",           "/dev/fd/%d",       Behind::Closed,     ENOENT},
    {"link to /dev/fd, file",     "link",             Behind::File,       0},
  };
  // clang-format on
  const IgnoreSigpipe noSigpipe;
  const std::string content = writerContent(4, 200000);  // more than a pipe holds
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "file";
    writeFileBytes(file, "before\n");
    int ends[2] = {-1, -1};
    int fd = -1;
    switch (c.behind) {
      case Behind::Pipe:
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        fd = ends[1];
        break;
      case Behind::File:
        fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::lseek(fd, 0, SEEK_END), 7);
        break;
      case Behind::AppendFile:
        fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        break;
      case Behind::ReadOnly:
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        break;
      case Behind::Closed:
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ::close(fd);
        break;
    }
    char path[64];
    std::snprintf(path, sizeof path, c.form, fd);
    if (std::string(c.form) == "link") {
      fs::create_symlink("/dev/fd/" + std::to_string(fd), dir.path() / "link");
      std::snprintf(path, sizeof path, "%s", (dir.path() / "link").c_str());
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    std::string received;
    std::thread reader;
    if (c.behind == Behind::Pipe) {
      reader = std::thread([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
          received.append(buffer, static_cast<std::size_t>(n));
      });
    }
    {
      OutputFile output;
      Failure failure = openOutput(output, path);
      if (!failure) failure = writeOutput(output, content.data(), content.size());
      if (!failure) {
        EXPECT_EQ(output.target.kind, OutputKind::Direct);
        EXPECT_EQ(readFileBytes(file), "before\n") << "written before the commit";
      }
      if (!failure) failure = commitOutput(output);
      EXPECT_EQ(failure.osError, c.expectedError) << std::strerror(failure.osError);
    }
    if (c.behind != Behind::Closed) ::close(fd);
    if (reader.joinable()) reader.join();
    if (ends[0] >= 0) ::close(ends[0]);

    if (c.behind == Behind::Pipe) {
      EXPECT_TRUE(received == content);
      continue;
    }
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_TRUE(readFileBytes(file) == (c.expectedError == 0 ? "before\n" + content : "before\n"));
  }
}

// The rule the kernel applies to open: in a sticky folder that anyone may
// write, a link is followed only for its owner or the folder's owner.
// In a sticky folder anyone may write, such as /tmp, another user can plant
// a name for the run to meet: a link, as the output or as a folder on the
// way to it, or a FIFO whose reader would get the output (or, with no
// reader, keep the run waiting for ever). Such an entry is used only by its
// owner or the folder's, as the kernel's protected_symlinks and
// protected_fifos rules have it where they are switched on.
TEST(OutputFileTest, WhatAnotherUserPlantedInAStickyFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged user may make files owned by another user";
  constexpr uid_t nobody = 65534;
  constexpr uid_t someone = 4321;  // a folder's owner other than the caller
  enum class Owner { Caller, Folder, Other };
  enum class Planted { Link, DanglingLink, FolderLink, Fifo };
  struct Case {
    const char* name;
    Planted planted;
    mode_t folderMode;
    uid_t folderOwner;
    Owner owner;  // of the planted entry
    int expectedError;
  };
  // clang-format off
  const Case cases[] = {
    {"sticky shared, other's link",            Planted::Link,         01777, 0,       Owner::Other,  EACCES},
    {"sticky shared, other's dangling link",   Planted::DanglingLink, 01777, 0,       Owner::Other,  EACCES},
    {"sticky shared, caller's link",           Planted::Link,         01777, 0,       Owner::Caller, 0},
    {"sticky shared, caller's dangling link",  Planted::DanglingLink, 01777, 0,       Owner::Caller, 0},
    {"sticky shared, folder owner's link",     Planted::Link,         01777, someone, Owner::Folder, 0},
    {"sticky shared, folder owner's dangling", Planted::DanglingLink, 01777, someone, Owner::Folder, 0},
    {"someone's sticky shared, other's link",  Planted::Link,         01777, someone, Owner::Other,  EACCES},
    {"shared, not sticky, other's link",       Planted::Link,         00777, 0,       Owner::Other,  0},
    {"sticky, not shared, other's link",       Planted::DanglingLink, 01755, 0,       Owner::Other,  0},
    {"sticky shared, other's folder link",     Planted::FolderLink,   01777, 0,       Owner::Other,  EACCES},
    {"sticky shared, caller's folder link",    Planted::FolderLink,   01777, 0,       Owner::Caller, 0},
    {"sticky shared, folder owner's folder link", Planted::FolderLink, 01777, someone, Owner::Folder, 0},
    {"shared, not sticky, other's folder link", Planted::FolderLink,  00777, 0,       Owner::Other,  0},
    {"sticky shared, other's FIFO",            Planted::Fifo,         01777, 0,       Owner::Other,  EACCES},
    {"someone's sticky shared, other's FIFO",  Planted::Fifo,         01777, someone, Owner::Other,  EACCES},
    {"sticky shared, caller's FIFO",           Planted::Fifo,         01777, 0,       Owner::Caller, 0},
    {"sticky shared, folder owner's FIFO",     Planted::Fifo,         01777, someone, Owner::Folder, 0},
    {"shared, not sticky, other's FIFO",       Planted::Fifo,         00777, 0,       Owner::Other,  0},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path shared = dir.path() / "shared";
    const fs::path secret = dir.path() / "secret";  // where a link leads
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    const uid_t owner = c.owner == Owner::Caller   ? ::geteuid()
                        : c.owner == Owner::Folder ? c.folderOwner
                                                   : nobody;
    fs::path planted = shared / "out.h";
    fs::path target = planted;  // the path given to the output
    fs::path reached = secret;  // the file a followed link writes
    switch (c.planted) {
      case Planted::Link:
        writeFileBytes(secret, "secret\n");
        [[fallthrough]];
      case Planted::DanglingLink:
        fs::create_symlink(secret, planted);
        break;
      case Planted::FolderLink:
        fs::create_directory(secret);
        writeFileBytes(secret / "out.h", "secret\n");
        planted = shared / "folder";
        fs::create_directory_symlink(secret, planted);
        target = planted / "out.h";
        reached = secret / "out.h";
        break;
      case Planted::Fifo:
        ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
        break;
    }
    ASSERT_EQ(::lchown(planted.c_str(), owner, owner), 0);

    // A reader for the FIFO, let go by an empty write where nothing comes.
    std::string received;
    std::atomic<bool> done{false};
    std::thread reader;
    if (c.planted == Planted::Fifo) {
      reader = std::thread([&] {
        received = readFileBytes(planted);
        done = true;
      });
    }
    EXPECT_EQ(writeWhole(target.string(), "new\n"), c.expectedError);
    if (reader.joinable()) {
      while (!done) {
        const int fd = ::open(planted.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      reader.join();
      EXPECT_EQ(received, c.expectedError == 0 ? "new\n" : "");
      EXPECT_TRUE(fs::is_fifo(planted));
      continue;
    }
    EXPECT_TRUE(fs::is_symlink(planted));
    if (c.expectedError != 0) {
      EXPECT_EQ(fs::exists(reached), c.planted != Planted::DanglingLink);
      if (c.planted != Planted::DanglingLink) {
        EXPECT_EQ(readFileBytes(reached), "secret\n");
      }
    } else {
      EXPECT_EQ(readFileBytes(reached), "new\n");
    }
  }
}

// Every step works relative to the target's folder, so a path as long as
// open accepts has room for the temporary name beside it.
TEST(OutputFileTest, APathNearTheLongestOpenAcceptsIsWritten) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary file" : "O_TMPFILE");
    TempDir dir;
    fs::path folder = dir.path();
    // File systems commonly limit a single name to 255 bytes, so the length is built from folders
    // of 200 characters. Starting from a folder path of 20 characters, 19 parts of 201 with their
    // slashes give 3839, and a final name of 160 after one more slash makes exactly 4000.
    const std::string part(200, 'd');
    while (4000 - folder.string().size() - 1 > 250) folder /= part;
    fs::create_directories(folder);
    const fs::path target = folder / std::string(4000 - folder.string().size() - 1, 'f');
    ASSERT_EQ(target.string().size(), 4000u);
    refuseUnnamed = named;
    // The first write creates the file and the second replaces it, since the two may take
    // different steps.
    EXPECT_EQ(writeWhole(target.string(), "first\n"), 0);
    EXPECT_EQ(writeWhole(target.string(), "second\n"), 0);
    refuseUnnamed = false;
    EXPECT_EQ(readFileBytes(target), "second\n");
    EXPECT_EQ(entriesUnder(folder).size(), 1u);
  }
}

TEST(OutputFileTest, AReaderOfTheOldFileKeepsReadingItWhileItIsReplaced) {
  struct Case {
    const char* name;
    std::size_t oldSize;
  };
  // The large old file is released by a child process after the rename.
  const Case cases[] = {{"small old file", 20000}, {"large old file", std::size_t{12} << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.path() / "sheet";
    const std::string oldContent = writerContent(1, c.oldSize);
    const std::string newContent = writerContent(2, 30000);
    writeFileBytes(target, oldContent);

    const int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Half is read before the replacement and the rest after it, so the open descriptor spans the
    // rename. The old file's data stays alive until that descriptor is closed.
    std::string seen(oldContent.size() / 2, '\0');
    ASSERT_EQ(::read(reader, seen.data(), seen.size()), static_cast<ssize_t>(seen.size()));

    EXPECT_EQ(writeWhole(target.string(), newContent), 0);

    // The buffer is twice what should remain, so bytes added to the old file would be seen and not
    // cut off.
    std::string rest(oldContent.size(), '\0');
    const ssize_t restSize = ::read(reader, rest.data(), rest.size());
    ::close(reader);
    ASSERT_GE(restSize, 0);
    seen.append(rest, 0, static_cast<std::size_t>(restSize));
    EXPECT_TRUE(seen == oldContent);
    EXPECT_TRUE(readFileBytes(target) == newContent);
    EXPECT_EQ(entriesUnder(dir.path()), std::set<std::string>{"sheet"});
  }
}

// output_writer runs as its own process: the tests below kill it, or run
// many at once.
pid_t startWriter(const fs::path& target, int tag, std::size_t size, std::size_t piece,
                  int pauseMicroseconds) {
  const std::string program = (test::programDir() / "output_writer").string();
  std::vector<std::string> args = {program,
                                   target.string(),
                                   std::to_string(tag),
                                   std::to_string(size),
                                   std::to_string(piece),
                                   std::to_string(pauseMicroseconds)};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here on. The closing null
  // pointer marks the end of the list.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int waitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // The raw status is returned, so a caller can tell death by a signal from an exit code; 0 is a
  // normal exit with code 0.
  return status;
}

// Killed at any moment, a writer leaves the old file or the new one, whole.
// A signal it can catch leaves nothing else, also where the temporary file
// has a name from the start; SIGKILL may leave the temporary file. Only the
// file after each kill is checked, not how many kills landed late, which
// depends on how busy the machine is.
TEST(OutputFileProcessTest, AKilledWriterLeavesTheOldFileOrTheNewOneAndNeverAMix) {
  struct Case {
    const char* name;
    int signalNumber;
    bool withoutUnnamed;  // on a file system without O_TMPFILE
    std::size_t oldSize;
    int kills;
  };
  // Without O_TMPFILE the temporary file has its name from the start, so
  // every signal that ends a run must find it; a few kills of each show one
  // that is not handled. A fault's signal stands for the six (SIGILL here:
  // AddressSanitizer keeps SIGSEGV, SIGBUS and SIGFPE for itself).
  // clang-format off
  const Case cases[] = {
    {"SIGKILL, old file longer",            SIGKILL,   false, std::size_t{3} << 19, 24},
    {"SIGKILL, old file shorter",           SIGKILL,   false, 1 << 16,              24},
    {"SIGTERM",                             SIGTERM,   false, 1 << 16,              24},
    {"SIGUSR1",                             SIGUSR1,   false, 1 << 16,              24},
    {"no O_TMPFILE, SIGTERM",               SIGTERM,   true,  std::size_t{3} << 19, 24},
    {"no O_TMPFILE, SIGKILL",               SIGKILL,   true,  1 << 16,              24},
    {"no O_TMPFILE, SIGINT",                SIGINT,    true,  1 << 16,              6},
    {"no O_TMPFILE, SIGHUP",                SIGHUP,    true,  1 << 16,              6},
    {"no O_TMPFILE, SIGQUIT",               SIGQUIT,   true,  1 << 16,              6},
    {"no O_TMPFILE, SIGALRM",               SIGALRM,   true,  1 << 16,              6},
    {"no O_TMPFILE, SIGUSR1",               SIGUSR1,   true,  1 << 16,              6},
    {"no O_TMPFILE, SIGUSR2",               SIGUSR2,   true,  1 << 16,              6},
    {"no O_TMPFILE, SIGXCPU",               SIGXCPU,   true,  1 << 16,              6},
    {"no O_TMPFILE, SIGXFSZ",               SIGXFSZ,   true,  1 << 16,              6},
    {"no O_TMPFILE, SIGVTALRM",             SIGVTALRM, true,  1 << 16,              6},
    {"no O_TMPFILE, SIGPROF",               SIGPROF,   true,  1 << 16,              6},
    {"no O_TMPFILE, SIGPIPE",               SIGPIPE,   true,  1 << 16,              6},
    {"no O_TMPFILE, SIGIO",                 SIGIO,     true,  1 << 16,              6},
    {"no O_TMPFILE, SIGPWR",                SIGPWR,    true,  1 << 16,              6},
    {"no O_TMPFILE, SIGSTKFLT",             SIGSTKFLT, true,  1 << 16,              6},
    {"no O_TMPFILE, SIGABRT",               SIGABRT,   true,  1 << 16,              6},
    {"no O_TMPFILE, SIGILL sent",           SIGILL,    true,  1 << 16,              6},
    {"no O_TMPFILE, the first real-time signal", SIGRTMIN, true, 1 << 16,           6},
    {"no O_TMPFILE, the last real-time signal",  SIGRTMAX, true, 1 << 16,           6},
  };
  // clang-format on
  constexpr std::size_t newSize = 1 << 20;
  constexpr std::size_t piece = 8192;
  constexpr int pause = 300;
  const std::string newContent = writerContent(1, newSize);
  test::NoUnnamedFolder noUnnamed;
  if (!noUnnamed.skip().empty())
    std::cerr << "[ SKIPPED  ] the cases without O_TMPFILE: " << noUnnamed.skip() << "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.withoutUnnamed && !noUnnamed.skip().empty()) continue;
    TempDir here;
    if (c.withoutUnnamed) {
      ASSERT_TRUE(noUnnamed.mounted()) << "bindfs could not mount a folder; it is in Debian's package bindfs";
      const int probe = ::open(noUnnamed.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      if (probe >= 0) ::close(probe);
      ASSERT_LT(probe, 0) << "the mounted folder takes O_TMPFILE";
    }
    const fs::path folder = c.withoutUnnamed ? noUnnamed.path() : here.path();
    for (const std::string& name : entriesUnder(folder)) fs::remove_all(folder / name);
    const fs::path target = folder / "out.h";
    const std::string oldContent = writerContent(999, c.oldSize);

    // One run to the end sets the span over which the kills are spread.
    writeFileBytes(target, oldContent);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(waitStatus(startWriter(target, 1, newSize, piece, pause)), 0);
    const auto span = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(readFileBytes(target) == newContent);

    const int kills = c.kills;
    for (int i = 0; i < kills; ++i) {
      writeFileBytes(target, oldContent);
      const pid_t pid = startWriter(target, 1, newSize, piece, pause);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(span * 1.3 * i / kills);
      ::kill(pid, c.signalNumber);
      const int status = waitStatus(pid);
      EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) || status == 0) << status;

      const std::string left = readFileBytes(target);
      EXPECT_TRUE(left == oldContent || left == newContent)
          << "kill " << i << " left " << left.size() << " bytes that are neither file";
      for (const std::string& name : entriesUnder(folder)) {
        if (name == "out.h") continue;
        // Only SIGKILL leaves a temporary file: part of the new file where it
        // had a name from the start, else the whole of it, named in the
        // instant before the rename.
        EXPECT_EQ(c.signalNumber, SIGKILL) << "kill " << i << " left " << name;
        EXPECT_EQ(name.rfind(".out.h.", 0), 0u) << name;
        if (!c.withoutUnnamed) {
          EXPECT_TRUE(readFileBytes(folder / name) == newContent) << name;
        }
        fs::remove(folder / name);
      }
    }
  }
}

TEST(OutputFileProcessTest, ManyWritersOfOnePathLeaveExactlyOneWholeOutput) {
  constexpr int writers = 64;
  // Sizes run from 41500 for tag 1 to 136000 for tag 64, so each writer's output has its own
  // length and a mixture cannot pass for a whole one.
  const auto sizeFor = [](int tag) { return static_cast<std::size_t>(40000 + tag * 1500); };
  TempDir dir;
  const fs::path target = dir.path() / "out.h";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round == 0 ? "no old file" : "over an old file");
    std::vector<pid_t> pids;
    // All writers are started before the first is waited for, so their runs overlap.
    for (int tag = 1; tag <= writers; ++tag) pids.push_back(startWriter(target, tag, sizeFor(tag), 4096, 0));
    for (const pid_t pid : pids) {
      ASSERT_GT(pid, 0);
      EXPECT_EQ(waitStatus(pid), 0);
    }
    const std::string left = readFileBytes(target);
    // The tag's digits start at the fifth byte of the content. The min keeps the pointer inside a
    // shorter file, where atoi finds no number and gives 0, which the range check rejects.
    const int tag = std::atoi(left.c_str() + std::min<std::size_t>(4, left.size()));
    ASSERT_TRUE(tag >= 1 && tag <= writers) << left.substr(0, 16);
    // Any writer may come last, so the expected content is rebuilt from the tag found in the file.
    EXPECT_TRUE(left == writerContent(tag, sizeFor(tag))) << "the file is not run " << tag << "'s output";
    EXPECT_EQ(entriesUnder(dir.path()), std::set<std::string>{"out.h"});
  }
}

}  // namespace
}  // namespace kivex
