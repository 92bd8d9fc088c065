/*
 * Checks how text reaches the console: paths made printable by quotePath, and output, failures and
 * exceptions turned into one error line and an exit status. The output tests run in a forked
 * child, because they redirect or close descriptors 1 and 2 and change signals and limits that the
 * test process must keep. The child first points standard output somewhere, then prints, then
 * finishes; its exit status and its standard error file are what the parent compares. Statuses 99
 * and 127 mean that the set-up failed, and no case expects them.
 */
#include "console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "run_program.h"

namespace kivex {
namespace {

TEST(QuotePathTest, ControlsAndInvalidUtf8AreEscapedAndTheRestKept) {
  struct Case {
    const char* name;
    // A string with its own length, so that the NUL case keeps all three bytes.
    std::string path;
    std::string expected;
  };
  // clang-format off
  const Case cases[] = {
    {"plain name",             "art/sheet.png",              "art/sheet.png"},
    {"spaces and punctuation", "my sheet (v2)'s.png",        "my sheet (v2)'s.png"},
    {"backslash doubled",      "a\\b.png",                   "a\\\\b.png"},
    {"backslash before x41",   "bs\\x41",                    "bs\\\\x41"},
    {"right-to-left override", "a\xe2\x80\xaegnp.exe",        "a\\u202Egnp.exe"},
    {"first and last embedding", "\xe2\x80\xaa\xe2\x80\xac", "\\u202A\\u202C"},
    {"isolates",               "\xe2\x81\xa6x\xe2\x81\xa9",     "\\u2066x\\u2069"},
    {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
    {"neighbours kept",        "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
    {"empty",                  "",                           ""},
    {"newline",                "no\nsuch.png",               "no\\nsuch.png"},
    {"tab and return",         "a\tb\r",                     "a\\tb\\r"},
    {"other controls",         "\x01x\x1b[0m\x7f",              "\\x01x\\x1b[0m\\x7f"},
    {"NUL byte",               std::string("a\0b", 3),       "a\\x00b"},
    {"two-byte letters",       "caf\xc3\xa9-\xc3\x9f.png",   "caf\xc3\xa9-\xc3\x9f.png"},
    {"three- and four-byte",   "\xe6\x97\xa5\xf0\x9f\x8e\xa8", "\xe6\x97\xa5\xf0\x9f\x8e\xa8"},
    {"C1 control as UTF-8",    "a\xc2\x9b" "b",              "a\\xc2\\x9bb"},
    {"lone continuation byte", "a\x80z",                     "a\\x80z"},
    {"Latin-1 byte",           "caf\xe9.png",                "caf\\xe9.png"},
    {"cut sequence at end",    "a\xe6\x97",                  "a\\xe6\\x97"},
    {"cut sequence mid-name",  "\xe6\x97z",                  "\\xe6\\x97z"},
    {"overlong slash",         "\xc0\xaf",                   "\\xc0\\xaf"},
    {"overlong three-byte",    "\xe0\x80\xaf",               "\\xe0\\x80\\xaf"},
    {"surrogate",              "\xed\xa0\x80",               "\\xed\\xa0\\x80"},
    {"past U+10FFFF",          "\xf4\x90\x80\x80",           "\\xf4\\x90\\x80\\x80"},
    {"last code point",        "\xf4\x8f\xbf\xbf",           "\xf4\x8f\xbf\xbf"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(quotePath(c.path), c.expected) << c.name;
  }
}

// The default value is also the result when fork or waitpid fails; its -1 matches no expected
// status.
struct ChildRun {
  int status = -1;  // exit status, or -1 if the child did not exit normally
  std::string err;
};

// Runs `body` in a child whose standard error goes to a file; its return
// value is the child's exit status.
ChildRun runInChild(const std::function<int()>& body) {
  test::TempDir dir;
  const std::string errPath = (dir.path() / "stderr").string();
  // Text still buffered here would be copied into the child and written a second time when the
  // child flushes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  // The child leaves through _exit, which runs no destructors and flushes no streams: `dir` stays
  // the parent's to destroy, and output that `body` has not flushed is lost.
  if (pid == 0) {
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    ::_exit(body());
  }
  int wstatus = 0;
  // Waiting comes before reading the file, so the child's text is complete. A child killed by a
  // signal gives -1, not an exit status.
  if (::waitpid(pid, &wstatus, 0) != pid) return {};
  ChildRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.err = test::readFileBytes(errPath);
  return run;
}

// Takes the result of open directly: a failed open gives false and leaves descriptor 1 alone. The
// stdout stream itself stays the same, so printLine writes to the new target.
bool redirectStandardOutput(int fd) { return fd >= 0 && ::dup2(fd, 1) == 1; }

TEST(FinishStandardOutputTest, AFailedLineIsReportedOnceAndGivesFalse) {
  struct Case {
    const char* name;
    std::function<bool()> setUp;  // points standard output somewhere
    std::string expectedErr;      // empty: finishing succeeds
  };
  // Longer than the 4096-byte file limit below, so that case fails while the output is being
  // written.
  const std::string longLine(100000, 'x');
  const Case cases[] = {
      {"null device", [] { return redirectStandardOutput(::open("/dev/null", O_WRONLY)); }, ""},
      {"full device", [] { return redirectStandardOutput(::open("/dev/full", O_WRONLY)); },
       "prog: cannot write standard output: No space left on device\n"},
      {"failure seen by an earlier write",
       [] {
         // Unbuffered, so printLine itself fails and the reason must be kept.
         return redirectStandardOutput(::open("/dev/full", O_WRONLY)) &&
                std::setvbuf(stdout, nullptr, _IONBF, 0) == 0;
       },
       "prog: cannot write standard output: No space left on device\n"},
      {"pipe whose reader left",
       [] {
         // With the default action SIGPIPE would end the child at the first write; ignored, the
         // write fails with EPIPE and can be reported.
         ignoreOutputSignals();
         int ends[2];
         if (::pipe(ends) != 0) return false;
         ::close(ends[0]);
         return redirectStandardOutput(ends[1]);
       },
       "prog: cannot write standard output: Broken pipe\n"},
      {"file size limit",
       [] {
         ignoreOutputSignals();
         // Soft and hard limit in bytes. It also holds for the child's standard error file, which
         // the short message stays well below.
         const rlimit limit{4096, 4096};
         return redirectStandardOutput(::open("/dev/shm", O_TMPFILE | O_WRONLY, 0600)) &&
                ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       "prog: cannot write standard output: File too large\n"},
      {"closed standard output", [] { return ::close(1) == 0; },
       "prog: cannot write standard output: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assertions made in the child would not reach the parent's test result, so the outcome
    // travels as the exit status.
    const ChildRun run = runInChild([&] {
      if (!c.setUp()) return 99;
      printLine("Converting 4 sprites.");
      printLine(longLine);
      printLine("DONE!");
      return finishStandardOutput("prog") ? 0 : 1;
    });
    EXPECT_EQ(run.status, c.expectedErr.empty() ? 0 : 1);
    EXPECT_EQ(run.err, c.expectedErr);
  }
}

TEST(FinishStandardOutputTest, ErrorLinesStillFollowTheOutputInOrder) {
  test::TempDir dir;
  const std::string outPath = (dir.path() / "both").string();
  const ChildRun run = runInChild([&] {
    const int both = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptors 1 and 2 now share one open file and one offset, so the file shows the order of
    // the writes. The error line comes second only if the buffered output line is written out
    // before it. This also replaces the error file set up by runInChild.
    if (!redirectStandardOutput(both) || ::dup2(both, 2) != 2) return 99;
    printLine("Converting 4 sprites.");
    printError("prog", "cannot write 'x.h': No space left on device");
    return finishStandardOutput("prog") ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(test::readFileBytes(outPath),
            "Converting 4 sprites.\r\nprog: cannot write 'x.h': No space left on device\n");
}

// The line is made of the program name, the current step if one was set, and the reason. For the
// runtime_error the reason is its own text, not the second argument of setFailureStep. A failing
// standard output turns status 0 into 1 but leaves the 2 of a usage mistake as it is.
TEST(RunToolTest, AnEscapingExceptionIsOneLineAndTheFirstFailureKeepsItsStatus) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    int (*body)(int, char**);
    bool fullStandardOutput;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"allocation failure in a named step",
       [](int, char**) -> int {
         setFailureStep("cannot read sprite sheet 'a.png'", "out of memory");
         throw std::bad_alloc();
       },
       false, 1, "prog: cannot read sprite sheet 'a.png': out of memory\n"},
      {"allocation failure before any step", [](int, char**) -> int { throw std::bad_alloc(); }, false, 1,
       "prog: out of memory\n"},
      {"another exception",
       [](int, char**) -> int {
         setFailureStep("cannot write 'x.h'", "Cannot allocate memory");
         throw std::runtime_error("the reason");
       },
       false, 1, "prog: cannot write 'x.h': the reason\n"},
      {"success, then standard output fails",
       [](int, char**) {
         printLine("DONE!");
         return 0;
       },
       true, 1, "prog: cannot write standard output: No space left on device\n"},
      {"usage text, then standard output fails",
       [](int, char**) {
         printLine("usage");
         return 2;
       },
       true, 2, "prog: cannot write standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = runInChild([&] {
      if (c.fullStandardOutput && !redirectStandardOutput(::open("/dev/full", O_WRONLY))) return 99;
      if (!c.fullStandardOutput && !redirectStandardOutput(::open("/dev/null", O_WRONLY))) return 99;
      char* argv[] = {nullptr};
      return runTool("prog", c.body, 0, argv);
    });
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace kivex
