#include "output_release.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "output_file.h"
#include "run_program.h"
#include "writer_content.h"

namespace kivex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Whether the read end of a pipe sees its end, that is whether every copy
// of the write end, the child's included, has been closed, within `wait`.
bool seesEnd(int readEnd, std::chrono::milliseconds wait) {
  pollfd watch{readEnd, POLLIN, 0};
  if (::poll(&watch, 1, static_cast<int>(wait.count())) != 1) return false;
  char byte;
  return ::read(readEnd, &byte, 1) == 0;
}

// A pipe's write end stands for the replaced file: the child holds the last
// reference, and the reader sees the end once the child has dropped it.
TEST(OutputReleaseTest, TheCallersReferenceGoesAtOnceAndTheLastOneSoonAfter) {
  // More releases than there are children at once: the rest are dropped in
  // place, and every one of them ends.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    releaseInBackground(ends[1]);
    errno = 0;
    EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(seesEnd(ends[0], std::chrono::seconds(10)));
    ::close(ends[0]);
  }
  reapReleasers();
}

// The child that releases a replaced file shares the caller's memory, errno
// included: a failed call in it must not change the caller's errno, which
// the caller may be about to read after a failure of its own (a missing
// output's lstat, say).
TEST(OutputReleaseTest, ReleasingTheOldFileLeavesTheCallersErrnoAlone) {
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    const fs::path target = dir.path() / "listing";
    test::writeFileBytes(target, test::writerContent(1, 200000));
    {
      OutputFile output;
      const std::string content = test::writerContent(2, 1000);
      ASSERT_FALSE(openOutput(output, target.string()));
      ASSERT_FALSE(writeOutput(output, content.data(), content.size()));
      ASSERT_FALSE(commitOutput(output));
    }
    errno = 0;
    // Long enough for the child to have run; a sleep that is not interrupted sets no errno.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(errno, 0) << std::strerror(errno) << " in round " << round;
  }
}

TEST(OutputReleaseTest, OnlyAFileWithBlocksAndOneLinkIsHeld) {
  TempDir dir;
  test::writeFileBytes(dir.path() / "full", test::writerContent(1, 100000));
  test::writeFileBytes(dir.path() / "linked", test::writerContent(1, 100000));
  fs::create_hard_link(dir.path() / "linked", dir.path() / "other");
  test::writeFileBytes(dir.path() / "empty", "");
  fs::create_symlink("full", dir.path() / "link");
  const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  struct Case {
    const char* name;
    bool held;
  };
  for (const Case& c : {Case{"full", true}, Case{"linked", false}, Case{"empty", false}, Case{"link", false},
                        Case{"missing", false}}) {
    SCOPED_TRACE(c.name);
    const int fd = holdReplacedFile(folder, c.name);
    EXPECT_EQ(fd >= 0, c.held);
    if (fd >= 0) releaseInBackground(fd);
  }
  ::close(folder);
}

}  // namespace
}  // namespace kivex
