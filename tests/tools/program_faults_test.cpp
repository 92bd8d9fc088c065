// The tools as processes under faults: killed part-way, writing to links,
// pipes and devices, with a full standard output, under file-size and memory
// limits, with odd names and many at once. The output module's own tests hold
// its steps one by one; these show that every tool writes through it and
// reports what went wrong.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "append_only_folder.h"
#include "image.h"
#include "png_write_file.h"
#include "run_program.h"
#include "test_data.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kivex::test {
namespace {

constexpr char paletteText[] = "0002080A1012181A8082888A9092989A";

fs::path exampleSheet() { return sourceDir() / "examples" / "sprites.png"; }

// A sheet whose cells differ from each other and from those drawn with
// another `seed`, so that listings of two sheets never share a cell's text.
void writeSheet(const fs::path& path, int width, int height, std::uint32_t seed) {
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  OwnedImage sheet = createImage(width, height, 0xFF000000u, 32);
  ASSERT_TRUE(sheet);
  std::mt19937 colours(seed);
  for (int y = 0; y < height; y += 8) {
    for (int x = 0; x < width; x += 8) {
      const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
      fillBox(sheet.get(), fx, fy, fx + 7, fy + 7, 0xFF000000u | (colours() & 0xFFFFFFu));
      fillBox(sheet.get(), fx + 2, fy + 1, fx + 5, fy + 4, 0xFF000000u | (colours() & 0xFFFFFFu));
    }
  }
  ASSERT_FALSE(savePng(path.string(), sheet.get())) << path;
}

// The file `program` writes with `args` when nothing goes wrong.
std::string plainOutput(const std::string& program, const std::vector<std::string>& args,
                        const std::string& output) {
  TempDir work;
  const ProgramRun run = runProgram(program, args, work.path());
  EXPECT_EQ(run.status, 0) << program << ": " << run.err;
  return readFileBytes(work.path() / output);
}

std::string kivexListing(const fs::path& sheet) {
  return plainOutput("kivex", {sheet.string(), "out.h", paletteText}, "out.h");
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sheets of several sizes, written once per test process.
struct Sheets {
  TempDir dir;
  fs::path small = dir.path() / "small.png";    // 32 x 32: 16 cells
  fs::path medium = dir.path() / "medium.png";  // 512 x 256: 2048 cells, a 600 kB listing
  fs::path other = dir.path() / "other.png";    // medium's size, other cells
  fs::path large = dir.path() / "large.png";    // 1024 x 512: 8192 cells
  Sheets() {
    writeSheet(small, 32, 32, 1);
    writeSheet(medium, 512, 256, 2);
    writeSheet(other, 512, 256, 3);
    writeSheet(large, 1024, 512, 4);
  }
};

const Sheets& sheets() {
  static const Sheets made;
  return made;
}

// A run killed at a random moment leaves the old listing or the new one,
// byte for byte. The only other file SIGKILL may leave is the finished new
// listing under its hidden temporary name, named in the instant before the
// rename; every signal the run can catch leaves nothing else, whether a user,
// a timer, a CPU limit or a profiler sends it. What each kill left is checked, not
// how many kills landed before the end, which depends on the machine's load.
TEST(ProgramFaultsTest, AKilledConversionLeavesTheOldListingOrTheNewOne) {
  const std::string fresh = kivexListing(sheets().medium);
  const std::string longer = kivexListing(sheets().large);
  const std::string shorter = kivexListing(sheets().small);
  const std::vector<std::string> args = {sheets().medium.string(), "out.h", paletteText};

  // Kill moments are spread over one uninterrupted run's duration.
  TempDir timing;
  writeFileBytes(timing.path() / "out.h", longer);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runProgram("kivex", args, timing.path()).status, 0);
  const auto runTime =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  struct Case {
    const char* name;
    const std::string* old;
    int signal;
    int rounds;
  };
  const Case cases[] = {
      {"SIGKILL over a longer listing", &longer, SIGKILL, 10},
      {"SIGKILL over a shorter listing", &shorter, SIGKILL, 10},
      {"SIGTERM over a longer listing", &longer, SIGTERM, 10},
      {"SIGTERM over a shorter listing", &shorter, SIGTERM, 10},
      {"SIGINT", &longer, SIGINT, 4},
      {"SIGHUP", &longer, SIGHUP, 4},
      {"SIGQUIT", &longer, SIGQUIT, 4},
      {"SIGALRM", &longer, SIGALRM, 4},
      {"SIGUSR1", &longer, SIGUSR1, 4},
      {"SIGUSR2", &longer, SIGUSR2, 4},
      {"SIGXCPU", &longer, SIGXCPU, 4},
      {"SIGVTALRM", &longer, SIGVTALRM, 4},
      {"SIGPROF", &longer, SIGPROF, 4},
  };
  std::mt19937 random(20240611);
  for (const Case& c : cases) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      TempDir work;
      writeFileBytes(work.path() / "out.h", *c.old);
      RunOptions options;
      // SIGQUIT and SIGXCPU would dump core.
      options.limits = {{RLIMIT_CORE, 0}};
      options.killSignal = c.signal;
      options.killAfter =
          std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, runTime.count())(random));
      const ProgramRun run = runProgram("kivex", args, work.path(), options);
      const std::string left = readFileBytes(work.path() / "out.h");
      EXPECT_TRUE(left == *c.old || left == fresh) << "a mix of " << left.size() << " bytes";
      if (run.status == 0) {
        EXPECT_EQ(left, fresh);
      }
      for (const std::string& name : namesIn(work.path())) {
        if (name == "out.h") continue;
        EXPECT_EQ(c.signal, SIGKILL) << name;
        EXPECT_EQ(name.rfind(".out.h.", 0), 0u) << name;
        EXPECT_EQ(readFileBytes(work.path() / name), fresh) << name;
      }
    }
  }
}

// Outputs a tool cannot replace are written into directly; a link stays a
// link; a replaced file keeps its mode, and a new one follows the umask.
TEST(ProgramFaultsTest, EachKindOfTargetEndsAsItShould) {
  const std::string listing = kivexListing(exampleSheet());
  const std::string bigListing = kivexListing(sheets().medium);  // more than a pipe holds
  const std::string swatches = plainOutput("dormel", {"p.png", paletteText}, "p.png");
  const std::string old = "old content\n";

  struct Case {
    const char* name;
    const char* program;
    std::string target;
    std::function<void(const fs::path&)> setUp;
    std::function<void(const fs::path&, const ProgramRun&)> check;
    fs::path sheet = exampleSheet();
  };
  std::thread reader;
  std::string readThroughFifo;
  const auto makeFifo = [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "out.fifo").c_str(), 0600), 0); };
  const auto succeeded = [](const ProgramRun& run) { EXPECT_EQ(run.status, 0) << run.err; };
  mode_t savedUmask = 0;

  const Case cases[] = {
      {"symlink to a file in another folder", "kivex", "out.h",
       [&](const fs::path& dir) {
         fs::create_directory(dir / "real");
         writeFileBytes(dir / "real" / "out.h", old);
         fs::create_symlink("real/out.h", dir / "out.h");
       },
       [&](const fs::path& dir, const ProgramRun& run) {
         succeeded(run);
         EXPECT_TRUE(fs::is_symlink(dir / "out.h"));
         EXPECT_EQ(fs::read_symlink(dir / "out.h"), "real/out.h");
         EXPECT_EQ(readFileBytes(dir / "real" / "out.h"), listing);
         EXPECT_EQ(namesIn(dir / "real"), std::vector<std::string>{"out.h"});
       }},
      {"dangling symlink", "kivex", "out.h",
       [&](const fs::path& dir) { fs::create_symlink("made.h", dir / "out.h"); },
       [&](const fs::path& dir, const ProgramRun& run) {
         succeeded(run);
         EXPECT_TRUE(fs::is_symlink(dir / "out.h"));
         EXPECT_EQ(readFileBytes(dir / "made.h"), listing);
       }},
      {"existing file keeps its mode", "kivex", "out.h",
       [&](const fs::path& dir) {
         writeFileBytes(dir / "out.h", old);
         ::chmod((dir / "out.h").c_str(), 0640);
       },
       [&](const fs::path& dir, const ProgramRun& run) {
         succeeded(run);
         EXPECT_EQ(fs::status(dir / "out.h").permissions(), fs::perms(0640));
         EXPECT_EQ(readFileBytes(dir / "out.h"), listing);
       }},
      {"new file follows the umask", "kivex", "out.h", [&](const fs::path&) { savedUmask = ::umask(027); },
       [&](const fs::path& dir, const ProgramRun& run) {
         ::umask(savedUmask);
         succeeded(run);
         EXPECT_EQ(fs::status(dir / "out.h").permissions(), fs::perms(0640));
       }},
      {"hard link keeps the old listing", "kivex", "out.h",
       [&](const fs::path& dir) {
         writeFileBytes(dir / "out.h", old);
         fs::create_hard_link(dir / "out.h", dir / "other.h");
       },
       [&](const fs::path& dir, const ProgramRun& run) {
         succeeded(run);
         EXPECT_EQ(readFileBytes(dir / "out.h"), listing);
         EXPECT_EQ(readFileBytes(dir / "other.h"), old);
         EXPECT_EQ(fs::hard_link_count(dir / "out.h"), 1u);
       }},
      {"hard link keeps the old image", "dormel", "p.png",
       [&](const fs::path& dir) {
         writeFileBytes(dir / "p.png", old);
         fs::create_hard_link(dir / "p.png", dir / "other.png");
       },
       [&](const fs::path& dir, const ProgramRun& run) {
         succeeded(run);
         EXPECT_EQ(readFileBytes(dir / "p.png"), swatches);
         EXPECT_EQ(readFileBytes(dir / "other.png"), old);
       }},
      {"sheet and listing the same path: refused", "kivex", "sheet.png",
       [&](const fs::path& dir) { fs::copy_file(exampleSheet(), dir / "sheet.png"); },
       [&](const fs::path& dir, const ProgramRun& run) {
         EXPECT_EQ(run.status, 1);
         EXPECT_EQ(run.err, "kivex: cannot write 'sheet.png': it is the sprite sheet 'sheet.png'\n");
         EXPECT_EQ(readFileBytes(dir / "sheet.png"), readFileBytes(exampleSheet()));
         EXPECT_EQ(namesIn(dir), std::vector<std::string>{"sheet.png"});
       },
       "sheet.png"},
      {"sheet and listing the same FIFO: refused before either is opened", "kivex", "sheet.fifo",
       [&](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "sheet.fifo").c_str(), 0600), 0); },
       [&](const fs::path& dir, const ProgramRun& run) {
         EXPECT_EQ(run.status, 1);
         EXPECT_EQ(run.err, "kivex: cannot write 'sheet.fifo': it is the sprite sheet 'sheet.fifo'\n");
         EXPECT_TRUE(fs::is_fifo(dir / "sheet.fifo"));
         EXPECT_EQ(namesIn(dir), std::vector<std::string>{"sheet.fifo"});
       },
       "sheet.fifo"},
      {"FIFO read to the end", "kivex", "out.fifo",
       [&](const fs::path& dir) {
         makeFifo(dir);
         reader = std::thread([&, dir] { readThroughFifo = readFileBytes(dir / "out.fifo"); });
       },
       [&](const fs::path& dir, const ProgramRun& run) {
         reader.join();
         succeeded(run);
         EXPECT_EQ(readThroughFifo, bigListing);
         EXPECT_TRUE(fs::is_fifo(dir / "out.fifo"));
       },
       sheets().medium},
      {"FIFO whose reader leaves", "kivex", "out.fifo",
       [&](const fs::path& dir) {
         makeFifo(dir);
         reader = std::thread([dir] { ::close(::open((dir / "out.fifo").c_str(), O_RDONLY)); });
       },
       [&](const fs::path&, const ProgramRun& run) {
         reader.join();
         EXPECT_EQ(run.status, 1);
         EXPECT_EQ(run.err, "kivex: cannot write 'out.fifo': Broken pipe\n");
       },
       sheets().medium},
      {"null device", "kivex", "/dev/null", [](const fs::path&) {},
       [&](const fs::path&, const ProgramRun& run) {
         succeeded(run);
         EXPECT_TRUE(fs::is_character_file("/dev/null"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    c.setUp(work.path());
    const std::string program = c.program;
    const std::vector<std::string> args =
        program == "kivex" ? std::vector<std::string>{c.sheet.string(), c.target, paletteText}
                           : std::vector<std::string>{c.target, paletteText};
    c.check(work.path(), runProgram(program, args, work.path()));
  }
}

// A target that names an open stream (/dev/stdout, /dev/fd/N, ...) is that
// stream: the console lines, the output and DONE! reach it in that order,
// whether a pipe or a file is behind it, and a run that fails writes none
// of the output there.
TEST(ProgramFaultsTest, AnOpenStreamGetsTheLinesAndTheOutputInOrder) {
  // The lines a run to a file prints, and the file it writes.
  struct Plain {
    std::string before, file, after;
  };
  const auto plainRun = [](const std::string& program, const std::vector<std::string>& args,
                           const std::string& output) {
    TempDir work;
    const ProgramRun run = runProgram(program, args, work.path());
    EXPECT_EQ(run.status, 0) << run.err;
    const std::size_t done = run.out.rfind("DONE!\r\n");
    const std::size_t split = done == std::string::npos ? run.out.size() : done;
    return Plain{run.out.substr(0, split), readFileBytes(work.path() / output), run.out.substr(split)};
  };
  const std::string sheet = sheets().medium.string();  // a listing larger than a pipe holds
  const Plain kivex = plainRun("kivex", {sheet, "out.h", paletteText}, "out.h");
  const Plain dormel = plainRun("dormel", {"p.png", paletteText}, "p.png");
  const Plain kivexview = plainRun("kivexview", {exampleSheet().string(), "p.png", paletteText}, "p.png");
  const Plain brasko = plainRun("brasko", {}, "brasko.png");
  ASSERT_EQ(kivex.after, "DONE!\r\n");
  ASSERT_EQ(dormel.before + dormel.after, "");

  const std::string bin = programDir().string();
  const std::string bad = (sourceDir() / "README.md").string();
  struct Case {
    const char* name;
    std::string command;  // for bash, in the work folder
    std::string out;      // what standard output receives
    std::string err;
    int status;
  };
  const std::string kivexRun = "'" + bin + "/kivex' '" + sheet + "' ";
  const std::string wholeKivex = kivex.before + kivex.file + kivex.after;
  const Case cases[] = {
      {"kivex, /dev/stdout, a pipe", kivexRun + "/dev/stdout " + paletteText + " | cat", wholeKivex, "", 0},
      {"kivex, /dev/stdout, a file", kivexRun + "/dev/stdout " + paletteText + " >out.txt; cat out.txt",
       wholeKivex, "", 0},
      {"kivex, /dev/fd/1, a pipe", kivexRun + "/dev/fd/1 " + paletteText + " | cat", wholeKivex, "", 0},
      {"kivex, /proc/self/fd/1, a file",
       kivexRun + "/proc/self/fd/1 " + paletteText + " >out.txt; cat out.txt", wholeKivex, "", 0},
      {"kivex, a process substitution",
       kivexRun + ">(cat >sub.h) " + paletteText + " >/dev/null; wait; cat sub.h", kivex.file, "", 0},
      {"kivex, a link to /dev/stdout",
       "ln -s /dev/stdout out.h; " + kivexRun + "out.h " + paletteText + " | cat", wholeKivex, "", 0},
      {"kivex, /dev/stderr", kivexRun + "/dev/stderr " + paletteText + " 2>&1 >/dev/null | cat", kivex.file,
       "", 0},
      {"kivex, a reader that leaves early",
       "set -o pipefail; " + kivexRun + "/dev/stdout " + paletteText + " | head -c 10 >/dev/null", "",
       "kivex: cannot write '/dev/stdout': Broken pipe\n", 1},
      {"kivex, a bad sheet",
       "set -o pipefail; '" + bin + "/kivex' '" + bad + "' /dev/stdout " + paletteText + " | cat", "",
       "kivex: cannot read sprite sheet '" + bad +
           "': not a PNG file: the signature in the first 8 bytes is wrong\n",
       1},
      {"dormel, /dev/stdout, a pipe", "'" + bin + "/dormel' /dev/stdout " + paletteText + " | cat",
       dormel.file, "", 0},
      {"kivexview, /dev/stdout, a file",
       "'" + bin + "/kivexview' '" + exampleSheet().string() + "' /dev/stdout " + paletteText +
           " >out.txt; cat out.txt",
       kivexview.before + kivexview.file + kivexview.after, "", 0},
      {"brasko, its image a link to /dev/stdout", "ln -s /dev/stdout brasko.png; '" + bin + "/brasko' | cat",
       brasko.before + brasko.file, "", 0},
      // Standard output and the output written into it fail together: one
      // line, with the failed write's own reason.
      {"kivex, /dev/stdout, the reader gone before the first line",
       "set -o pipefail; (sleep 0.5; exec " + kivexRun + "/dev/stdout " + paletteText + ") | true", "",
       "kivex: cannot write '/dev/stdout': Broken pipe\n", 1},
      {"kivexview, /dev/stdout, the reader gone before the first line",
       "set -o pipefail; (sleep 0.5; exec '" + bin + "/kivexview' '" + exampleSheet().string() +
           "' /dev/stdout " + paletteText + ") | true",
       "", "kivexview: cannot write '/dev/stdout': Broken pipe\n", 1},
      {"brasko, a link to /dev/stdout, the reader gone before the first line",
       "set -o pipefail; ln -s /dev/stdout brasko.png; (sleep 0.5; exec '" + bin + "/brasko') | true", "",
       "brasko: cannot write 'brasko.png': Broken pipe\n", 1},
      {"kivex, /dev/stdout closed", kivexRun + "/dev/stdout " + paletteText + " >&-", "",
       "kivex: cannot write '/dev/stdout': Bad file descriptor\n", 1},
      {"dormel, /dev/stdout closed", "'" + bin + "/dormel' /dev/stdout " + paletteText + " >&-", "",
       "dormel: cannot write '/dev/stdout': Bad file descriptor\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    RunOptions options;
    options.programDir = "/bin";
    const ProgramRun run = runProgram("bash", {"-c", c.command}, work.path(), options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(run.out == c.out) << run.out.size() << " bytes, not " << c.out.size();
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
  }
}

// Every tool writes its file first and then reports the lost lines; the
// status of a run that failed already stays (2 after the usage text).
TEST(ProgramFaultsTest, AFullStandardOutputIsReported) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* output;   // the file the run still writes, or null
    std::string mistake;  // the usage mistake's line before the usage text
  };
  const std::string sheet = exampleSheet().string();
  const Case cases[] = {
      {"kivex", {sheet, "out.h", paletteText}, 1, "out.h", ""},
      {"kivexad", {sheet, "out.h", paletteText}, 1, "out.h", ""},
      {"kivex", {sheet, "out.h"}, 2, nullptr, "kivex: missing argument: palette after 'out.h'\n"},
      {"dormel", {"p.png"}, 2, nullptr, "dormel: missing argument: palette after 'p.png'\n"},
      {"dormelad",
       {"p.png", "short"},
       2,
       nullptr,
       "dormelad: the palette has 5 characters; it needs 32 hex digits\n"},
      {"brasko", {}, 1, "brasko.png", ""},
      {"braskoad", {}, 1, "braskoad.png", ""},
      {"kivexview", {sheet, "p.png", paletteText}, 1, "p.png", ""},
      {"kivexviewad", {sheet, "p.png", paletteText}, 1, "p.png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + (" with " + std::to_string(c.args.size()) + " arguments"));
    TempDir work;
    RunOptions options;
    options.standardOutput = "/dev/full";
    const ProgramRun run = runProgram(c.program, c.args, work.path(), options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.mistake + std::string(c.program) +
                           ": cannot write standard output: No space left on device\n");
    if (c.output != nullptr) {
      EXPECT_EQ(readFileBytes(work.path() / c.output), plainOutput(c.program, c.args, c.output));
    }
  }
}

// A standard stream the shell closed is held for the run, so no file the
// tool opens takes its number: the console lines never land in the output,
// and lines for a closed standard output are reported lost, once, with the
// reason a closed stream gives. The output is the plain run's, with nothing
// else left beside it.
TEST(ProgramFaultsTest, AClosedStandardStreamTakesNoOutputsPlace) {
  const std::string sheet = exampleSheet().string();
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* output;
    std::vector<int> closed;
    int status;
    bool lostLines;  // the run prints lines, and standard output is closed
  };
  const std::vector<int> inOut = {0, 1};
  const std::vector<int> all = {0, 1, 2};
  const Case cases[] = {
      {"kivex", {sheet, "out.h", paletteText}, "out.h", inOut, 1, true},
      {"kivex", {sheet, "out.h", paletteText}, "out.h", {0}, 0, false},
      {"kivex", {sheet, "out.h", paletteText}, "out.h", {1}, 1, true},
      {"kivex", {sheet, "out.h", paletteText}, "out.h", {2}, 0, false},
      {"kivex", {sheet, "out.h", paletteText}, "out.h", all, 1, false},
      {"kivexad", {sheet, "out.h", paletteText}, "out.h", inOut, 1, true},
      {"kivexview", {sheet, "p.png", paletteText}, "p.png", inOut, 1, true},
      {"kivexview", {sheet, "p.png", paletteText}, "p.png", all, 1, false},
      {"brasko", {}, "brasko.png", inOut, 1, true},
      {"brasko", {}, "brasko.png", all, 1, false},
      {"dormel", {"p.png", paletteText}, "p.png", inOut, 0, false},
      {"dormel", {"p.png", paletteText}, "p.png", all, 0, false},
  };
  for (const Case& c : cases) {
    std::string closed;
    for (const int fd : c.closed) closed += " " + std::to_string(fd);
    SCOPED_TRACE(std::string(c.program) + " with" + closed + " closed");
    TempDir work;
    writeFileBytes(work.path() / c.output, "old content\n");
    RunOptions options;
    options.closed = c.closed;
    const ProgramRun run = runProgram(c.program, c.args, work.path(), options);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.lostLines) {
      EXPECT_EQ(run.err, std::string(c.program) + ": cannot write standard output: Bad file descriptor\n");
    } else {
      EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(readFileBytes(work.path() / c.output) == plainOutput(c.program, c.args, c.output));
    EXPECT_EQ(namesIn(work.path()), std::vector<std::string>{c.output});
  }
}

// Another user can plant names in a sticky folder anyone may write, such as
// /tmp: a FIFO for root's output (whose reader would get it, or with none
// keep the run waiting for ever), or a link used as a folder on the way to
// the output. Each tool refuses them before writing anything.
TEST(ProgramFaultsTest, WhatAnotherUserPlantedInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged user may plant files as another user";
  constexpr uid_t nobody = 65534;
  enum class Planted { Fifo, FolderLink };
  struct Case {
    const char* program;
    Planted planted;
    std::string output;  // relative to the work folder
  };
  const std::string sheet = exampleSheet().string();
  const Case cases[] = {
      {"kivex", Planted::Fifo, "st/out.h"},       {"kivex", Planted::FolderLink, "st/in/out.h"},
      {"kivexview", Planted::Fifo, "st/out.h"},   {"kivexview", Planted::FolderLink, "st/in/out.h"},
      {"dormel", Planted::Fifo, "st/out.h"},      {"dormel", Planted::FolderLink, "st/in/out.h"},
      {"brasko", Planted::Fifo, "st/brasko.png"},
  };
  for (const Case& c : cases) {
    const std::string program = c.program;
    SCOPED_TRACE(program + " writing " + c.output);
    TempDir work;
    const fs::path shared = work.path() / "st";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path elsewhere = work.path() / "elsewhere";  // where the planted link leads
    fs::create_directory(elsewhere);
    writeFileBytes(elsewhere / "out.h", "old content\n");
    const fs::path planted = c.planted == Planted::Fifo ? work.path() / c.output : shared / "in";
    if (c.planted == Planted::Fifo) {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
    } else {
      fs::create_directory_symlink(elsewhere, planted);
    }
    ASSERT_EQ(::lchown(planted.c_str(), nobody, nobody), 0);
    // The planter's reader, let go by an empty write once the run is over.
    std::string received;
    std::atomic<bool> done{false};
    std::thread reader;
    if (c.planted == Planted::Fifo) {
      reader = std::thread([&] {
        received = readFileBytes(planted);
        done = true;
      });
    }

    const std::vector<std::string> args = program == "brasko" ? std::vector<std::string>{}
                                          : program == "dormel"
                                              ? std::vector<std::string>{c.output, paletteText}
                                              : std::vector<std::string>{sheet, c.output, paletteText};
    const ProgramRun run = runProgram(program, args, program == "brasko" ? shared : work.path());
    if (reader.joinable()) {
      while (!done) {
        const int fd = ::open(planted.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(1ms);
      }
      reader.join();
      EXPECT_EQ(received, "");
      EXPECT_TRUE(fs::is_fifo(planted));
    }
    EXPECT_EQ(run.status, 1);
    const std::string shown = program == "brasko" ? "brasko.png" : c.output;
    EXPECT_EQ(run.err, program + ": cannot write '" + shown + "': Permission denied\n");
    EXPECT_EQ(readFileBytes(elsewhere / "out.h"), "old content\n");
    EXPECT_EQ(namesIn(elsewhere), std::vector<std::string>{"out.h"});
    EXPECT_EQ(namesIn(shared), std::vector<std::string>{planted.filename().string()});
  }
}

// An append-only folder (chattr +a) takes a new output under its name, and
// refuses to replace an old one before anything is made, which the folder
// would then keep for good.
TEST(ProgramFaultsTest, AnAppendOnlyFolderGetsANewOutputOrNothing) {
  const std::string sheet = exampleSheet().string();
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* output;
  };
  const Case cases[] = {
      {"kivex", {sheet, "out.h", paletteText}, "out.h"},
      {"kivexview", {sheet, "p.png", paletteText}, "p.png"},
      {"dormel", {"p.png", paletteText}, "p.png"},
      {"brasko", {}, "brasko.png"},
  };
  for (const Case& c : cases) {
    for (const bool exists : {false, true}) {
      SCOPED_TRACE(std::string(c.program) + (exists ? " over an old output" : " to a new output"));
      TempDir work;
      if (exists) writeFileBytes(work.path() / c.output, "old content\n");
      const AppendOnlyFolder appendOnly(work.path());
      if (!appendOnly.marked()) GTEST_SKIP() << "this file system or user cannot make a folder append-only";
      RunOptions options;
      options.standardOutput = "/dev/null";
      const ProgramRun run = runProgram(c.program, c.args, work.path(), options);
      if (exists) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string(c.program) + ": cannot write '" + c.output +
                               "': the folder '.' does not allow replacing it (Operation not permitted)\n");
        EXPECT_EQ(readFileBytes(work.path() / c.output), "old content\n");
      } else {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(readFileBytes(work.path() / c.output) == plainOutput(c.program, c.args, c.output));
      }
      EXPECT_EQ(namesIn(work.path()), std::vector<std::string>{c.output});
    }
  }
}

// Whatever was at the path before, it ends up holding exactly the new output;
// a write past the file-size limit is reported, not a death by SIGXFSZ, and
// the old file stays as it was (or absent), with nothing else left beside it.
TEST(ProgramFaultsTest, AFileSizeLimitIsReportedAndKeepsTheOldOutput) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* output;
    long oldSize;  // bytes of an older file at the path, -1 for none
    rlim_t limit;  // largest file the process may write
  };
  const std::string sheet = exampleSheet().string();
  const std::vector<std::string> kivexArgs = {sheet, "out.h", paletteText};
  const std::string listing = kivexListing(exampleSheet());
  ASSERT_GT(listing.size(), 8192u);
  const rlim_t unlimited = RLIM_INFINITY;
  const long longer = static_cast<long>(listing.size()) + 1;
  const Case cases[] = {
      {"no older file", "kivex", kivexArgs, "out.h", -1, unlimited},
      {"older file far longer", "kivex", kivexArgs, "out.h", 1 << 20, unlimited},
      {"older file one byte longer", "kivex", kivexArgs, "out.h", longer, unlimited},
      {"older file shorter", "kivex", kivexArgs, "out.h", 100, unlimited},
      {"part-way, older file longer", "kivex", kivexArgs, "out.h", 20000, 4096},
      {"part-way, older file shorter", "kivex", kivexArgs, "out.h", 1000, 4096},
      {"part-way, no older file", "kivex", kivexArgs, "out.h", -1, 4096},
      {"at once", "kivex", kivexArgs, "out.h", 3, 64},
      {"at once", "dormel", {"p.png", paletteText}, "p.png", 3, 64},
      {"at once", "brasko", {}, "brasko.png", 3, 64},
      {"at once", "kivexview", {sheet, "p.png", paletteText}, "p.png", 3, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ", " + c.name);
    TempDir work;
    const fs::path out = work.path() / c.output;
    const std::string old = c.oldSize >= 0 ? std::string(static_cast<std::size_t>(c.oldSize), 'x') : "";
    if (c.oldSize >= 0) writeFileBytes(out, old);
    RunOptions options;
    options.standardOutput = "/dev/null";  // the report alone would pass the limit
    if (c.limit != unlimited) options.limits = {{RLIMIT_FSIZE, c.limit}};
    const ProgramRun run = runProgram(c.program, c.args, work.path(), options);
    if (c.limit == unlimited) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(readFileBytes(out), listing);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, std::string(c.program) + ": cannot write '" + c.output + "': File too large\n");
      EXPECT_EQ(fs::exists(out), c.oldSize >= 0);
      if (c.oldSize >= 0) {
        EXPECT_EQ(readFileBytes(out), old);
      }
    }
    EXPECT_EQ(namesIn(work.path()),
              fs::exists(out) ? std::vector<std::string>{c.output} : std::vector<std::string>{});
  }
}

TEST(ProgramFaultsTest, ANameWithControlCharactersStaysOnOneLine) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* err;
  };
  const std::string sheet = exampleSheet().string();
  const Case cases[] = {
      {"kivex",
       {"no\nsuch.png", "out.h", paletteText},
       "kivex: cannot read sprite sheet 'no\\nsuch.png': No such file or directory\n"},
      {"kivex",
       {sheet, "gone\r\n/out.h", paletteText},
       "kivex: cannot write 'gone\\r\\n/out.h': No such file or directory\n"},
      {"dormel",
       {"bad\x01\tdir/p.png", paletteText},
       "dormel: cannot write 'bad\\x01\\tdir/p.png': No such file or directory\n"},
      {"kivexview",
       {"caf\xe9\n.png", "p.png", paletteText},
       "kivexview: cannot read sprite sheet 'caf\\xe9\\n.png': No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    TempDir work;
    const ProgramRun run = runProgram(c.program, c.args, work.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
}

// Runs converting two different sheets onto one path at once: each ends
// well, and the listing left is one of the two, whole.
TEST(ProgramFaultsTest, ManyConversionsOntoOnePathLeaveOneWholeListing) {
  const std::string first = kivexListing(sheets().medium);
  const std::string second = kivexListing(sheets().other);
  ASSERT_EQ(first.size(), second.size());
  ASSERT_NE(first, second);
  TempDir work;
  constexpr int runs = 64;
  std::vector<ProgramRun> results(runs);
  std::vector<std::thread> threads;
  for (int i = 0; i < runs; ++i) {
    const fs::path& sheet = i % 2 == 0 ? sheets().medium : sheets().other;
    threads.emplace_back([&, i, sheet] {
      results[static_cast<std::size_t>(i)] =
          runProgram("kivex", {sheet.string(), "out.h", paletteText}, work.path());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const ProgramRun& run : results) EXPECT_EQ(run.status, 0) << run.err;
  const std::string left = readFileBytes(work.path() / "out.h");
  EXPECT_TRUE(left == first || left == second);
  EXPECT_EQ(namesIn(work.path()), std::vector<std::string>{"out.h"});
}

// A sheet whose chunks are a million empty ancillary ones between the header
// and the image data: 12 MB of file for an 8 x 8 image.
void writeManyChunkSheet(const fs::path& path) {
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);
  const OwnedImage image = createImage(8, 8, 0xFF000000u, 32);
  const fs::path tiny = path.string() + ".tiny";
  ASSERT_FALSE(savePng(tiny.string(), image.get()));
  const std::string png = readFileBytes(tiny);
  constexpr std::size_t afterHeader = 8 + 25;
  // Length 0, type "teXt", and the CRC of the type alone.
  const std::string chunk("\0\0\0\0teXt\xae\x0f\x83\x65", 12);
  std::string many;
  many.reserve(png.size() + 12'000'000);
  many.append(png, 0, afterHeader);
  for (int i = 0; i < 1'000'000; ++i) many += chunk;
  many.append(png, afterHeader);
  writeFileBytes(path, many);
}

// One line naming the step and running out of memory, in the one wording
// every step uses: "out of memory", maybe with the size asked for.
bool isOutOfMemoryLine(const std::string& err, const std::string& program, const std::string& sheet,
                       const std::string& output) {
  for (const std::string& step :
       {"cannot read sprite sheet '" + sheet + "'", "cannot check sprite sheet '" + sheet + "'",
        "cannot write '" + output + "'"}) {
    const std::string start = program + ": " + step + ": ";
    if (err.rfind(start, 0) != 0) continue;
    const std::string reason = err.substr(start.size());
    if (reason == "out of memory\n") return true;
    const std::string sized = "out of memory (";
    const std::size_t digits = reason.find_first_not_of("0123456789", sized.size());
    return reason.rfind(sized, 0) == 0 && digits > sized.size() && reason.substr(digits) == " bytes)\n";
  }
  return false;
}

// Under an address-space limit, a run succeeds or fails with one line naming
// the step and running out of memory; it never aborts. The copies built
// without the sanitizers run here (see tests/tools/CMakeLists.txt).
TEST(ProgramFaultsTest, AMemoryLimitGivesAMessageAndNeverAnAbort) {
  TempDir inputs;
  const fs::path large = inputs.path() / "large.png";  // its image alone takes 16 MB
  writeSheet(large, 2048, 2048, 5);
  const fs::path many = inputs.path() / "many.png";
  writeManyChunkSheet(many);
  RunOptions unsanitized;
  unsanitized.programDir = KIVEX_UNSANITIZED_DIR;

  for (const char* program : {"kivex", "kivexview"}) {
    const std::string output = std::string(program) == "kivex" ? "out.h" : "p.png";
    for (const fs::path& sheet : {large, many}) {
      const std::vector<std::string> args = {sheet.string(), output, paletteText};
      TempDir reference;
      ASSERT_EQ(runProgram(program, args, reference.path(), unsanitized).status, 0);
      const std::string whole = readFileBytes(reference.path() / output);
      int failed = 0;
      // Quarter steps near the bottom: between the least room in which an
      // unoptimised build starts at all and the most in which a streamed
      // conversion still runs out lies only about half a megabyte, and every
      // kilobyte of code moves its lower end.
      for (const rlim_t kilobytes :
           {6144u, 6400u, 6656u, 6912u, 8192u, 12288u, 16384u, 24576u, 32768u, 49152u, 65536u, 131072u}) {
        SCOPED_TRACE(std::string(program) + " on " + sheet.filename().string() + " within " +
                     std::to_string(kilobytes) + " KiB");
        TempDir work;
        RunOptions options = unsanitized;
        options.limits = {{RLIMIT_AS, kilobytes << 10}};
        // Where the shared libraries leave no room for the heap, not even the
        // runtime's own exception can be made, and a usage mistake aborts as
        // surely as any run: no limit that low says anything about the tool.
        if (runProgram(program, {}, work.path(), options).status != 2) continue;
        const ProgramRun run = runProgram(program, args, work.path(), options);
        ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << ": " << run.err;
        if (run.status == 0) {
          EXPECT_EQ(readFileBytes(work.path() / output), whole);
        } else {
          ++failed;
          EXPECT_TRUE(isOutOfMemoryLine(run.err, program, sheet.string(), output)) << run.err;
          EXPECT_TRUE(namesIn(work.path()).empty());
        }
      }
      if (sheet == large) {
        EXPECT_GT(failed, 0) << program << ": no limit was tight enough to test anything";
      }
    }
  }
}

}  // namespace
}  // namespace kivex::test
