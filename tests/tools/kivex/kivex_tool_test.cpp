// The converter as a process: how the listing file ends up when it replaces
// an older one and when a write fails part-way.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace kivex::test {
namespace {

constexpr char paletteText[] = "0002080A1012181A8082888A9092989A";

fs::path exampleSheet() { return sourceDir() / "examples" / "sprites.png"; }

// Runs kivex with a limit on the size of any file it writes: a write past
// the limit fails with EFBIG instead of killing the process.
ProgramRun runWithFileLimit(const fs::path& workDir, rlim_t limit) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  const rlimit limited{limit, saved.rlim_max};
  setrlimit(RLIMIT_FSIZE, &limited);
  const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
  ProgramRun run = runProgram("kivex", {exampleSheet().string(), "out.h", paletteText}, workDir);
  std::signal(SIGXFSZ, savedHandler);
  setrlimit(RLIMIT_FSIZE, &saved);
  return run;
}

// Whatever was in the file before, it ends up holding exactly the new
// listing; after a failed write it holds exactly what it held before (or is
// still absent), and nothing else is left in the folder.
TEST(SpritesTool, ListingFileHoldsOnlyTheNewText) {
  TempDir fresh;
  const ProgramRun reference =
      runProgram("kivex", {exampleSheet().string(), "out.h", paletteText}, fresh.path());
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string listing = readFileBytes(fresh.path() / "out.h");
  ASSERT_GT(listing.size(), 8192u);

  struct Case {
    const char* name;
    long oldSize;  // bytes of an older file at the path, -1 for none
    rlim_t limit;  // largest file the process may write
    bool succeeds;
  };
  const rlim_t unlimited = RLIM_INFINITY;
  const long longer = static_cast<long>(listing.size()) + 1;
  const Case cases[] = {
      {"no older file", -1, unlimited, true},
      {"older file far longer", 1 << 20, unlimited, true},
      {"older file one byte longer", longer, unlimited, true},
      {"older file shorter", 100, unlimited, true},
      {"write fails part-way, older file longer", 20000, 4096, false},
      {"write fails part-way, older file shorter", 1000, 4096, false},
      {"write fails part-way, no older file", -1, 4096, false},
  };
  for (const Case& c : cases) {
    TempDir work;
    const fs::path out = work.path() / "out.h";
    const std::string old = c.oldSize >= 0 ? std::string(static_cast<std::size_t>(c.oldSize), 'x') : "";
    if (c.oldSize >= 0) writeFileBytes(out, old);
    const ProgramRun run = runWithFileLimit(work.path(), c.limit);
    if (c.succeeds) {
      EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
      EXPECT_EQ(run.err, "") << c.name;
      EXPECT_EQ(readFileBytes(out), listing) << c.name;
    } else {
      EXPECT_EQ(run.status, 1) << c.name;
      EXPECT_EQ(run.err, "kivex: cannot write 'out.h': File too large\n") << c.name;
      EXPECT_EQ(fs::exists(out), c.oldSize >= 0) << c.name;
      if (c.oldSize >= 0) {
        EXPECT_EQ(readFileBytes(out), old) << c.name;
      }
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work.path()))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, fs::exists(out) ? std::vector<std::string>{"out.h"} : std::vector<std::string>{})
        << c.name;
  }
}

}  // namespace
}  // namespace kivex::test
