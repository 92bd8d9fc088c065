/*
 * Makes named temporary files in scratch folders and checks their names, their removal and how
 * they fare under signals. The signal tests fork, because a raised signal is meant to kill the
 * process that raises it. The child reports a failed step through exit codes 100 to 102, and the
 * parent reads the wait status and, where a file was made, looks into the folder.
 */
#include "output_temp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "run_program.h"

namespace kivex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Dot files are listed too, while "." and ".." are skipped by the iterator, so an empty set means
// that nothing is left behind.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(OutputTempTest, NamedTemporaryFilesAreHiddenDistinctAndShortEnough) {
  TempDir dir;
  const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const std::string longName(255, 'n');
  std::set<std::string> seen;
  // The first "out.h" file is dropped before the second is opened, so the repeated name must
  // differ even though the earlier one is free again.
  for (const std::string& name : {std::string("out.h"), std::string("out.h"), longName}) {
    std::string temp;
    const int fd = openNamedTemp(folder, name, temp);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    // With the 255-character name the prefix takes 1 + 200 + 1 = 202 characters, which leaves at
    // most 53 for the rest.
    EXPECT_EQ(temp.rfind("." + name.substr(0, 200) + ".", 0), 0u) << temp;
    EXPECT_LE(temp.size(), 255u);
    EXPECT_TRUE(seen.insert(temp).second) << temp;
    dropTemp(folder, temp);
    EXPECT_TRUE(temp.empty());
  }
  EXPECT_TRUE(namesIn(dir.path()).empty());
  ::close(folder);
}

// A run ended by a signal it does not ignore removes its named temporary
// file and dies of that signal; an ignored one changes nothing.
TEST(OutputTempTest, AFatalSignalRemovesTheNamedTemporaryFileAndStillKills) {
  struct Case {
    const char* name;
    int signalNumber;
    bool ignored;
  };
  const Case cases[] = {
      {"SIGINT", SIGINT, false},   {"SIGTERM", SIGTERM, false},        {"SIGHUP", SIGHUP, false},
      {"SIGPIPE", SIGPIPE, false}, {"SIGPIPE ignored", SIGPIPE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Set before openNamedTemp, so that call already finds the signal ignored.
      if (c.ignored) ::signal(c.signalNumber, SIG_IGN);
      const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      std::string temp;
      // _exit runs no destructors, so the child's copy of dir leaves the folder for the parent to
      // inspect.
      if (folder < 0 || openNamedTemp(folder, "out.h", temp) < 0) ::_exit(100);
      ::raise(c.signalNumber);
      ::_exit(namesIn(dir.path()).size() == 1 ? 0 : 101);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(namesIn(dir.path()).size(), 1u);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << status;
      EXPECT_TRUE(namesIn(dir.path()).empty());
    }
  }
}

// Between naming a finished file and renaming it the signals wait, so a
// run ends with the new file in place rather than under its temporary name.
TEST(OutputTempTest, BlockedSignalsWaitUntilTheBlockEnds) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    {
      // The pending SIGTERM kills the child when this scope closes; reaching the exit with 0 would
      // fail the parent's check.
      const TempSignalBlock block;
      ::raise(SIGTERM);
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGTERM) != 1) ::_exit(102);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
}  // namespace kivex
