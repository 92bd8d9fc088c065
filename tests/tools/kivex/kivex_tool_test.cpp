// The converter as a process: how the listing file ends up when it replaces
// an older one and when a write fails part-way.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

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
// listing, or after a failed write exactly the part of it that got there.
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
    std::size_t expectedSize;
    int expectedStatus;
  };
  const rlim_t unlimited = RLIM_INFINITY;
  const Case cases[] = {
      {"no older file", -1, unlimited, listing.size(), 0},
      {"older file far longer", 1 << 20, unlimited, listing.size(), 0},
      {"older file one byte longer", static_cast<long>(listing.size()) + 1, unlimited, listing.size(), 0},
      {"older file shorter", 100, unlimited, listing.size(), 0},
      {"write fails part-way, older file longer", 20000, 4096, 4096, 1},
      {"write fails part-way, older file shorter", 1000, 4096, 4096, 1},
      {"write fails part-way, no older file", -1, 4096, 4096, 1},
  };
  for (const Case& c : cases) {
    TempDir work;
    if (c.oldSize >= 0)
      writeFileBytes(work.path() / "out.h", std::string(static_cast<std::size_t>(c.oldSize), 'x'));
    const ProgramRun run = runWithFileLimit(work.path(), c.limit);
    EXPECT_EQ(run.status, c.expectedStatus) << c.name << ": " << run.err;
    EXPECT_EQ(readFileBytes(work.path() / "out.h"), listing.substr(0, c.expectedSize)) << c.name;
    if (c.expectedStatus != 0) {
      EXPECT_EQ(run.err, "kivex: cannot write 'out.h': File too large\n") << c.name;
    } else {
      EXPECT_EQ(run.err, "") << c.name;
    }
  }
}

}  // namespace
}  // namespace kivex::test
