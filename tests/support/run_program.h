#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kivex::test {

struct ProgramRun {
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error
  int status = -1;  // exit status, or -1 if the program did not exit normally
};

// Folder of the built programs.
std::filesystem::path programDir();

// What a run changes about the child; the defaults give the plain run.
struct RunOptions {
  std::filesystem::path programDir{};            // where the program is; empty: programDir()
  std::filesystem::path standardOutput{};        // where standard output goes; empty: captured in `out`
  std::vector<std::pair<int, rlim_t>> limits{};  // soft limits set in the child (RLIMIT_FSIZE, ...)
  std::vector<int> closed{};                     // standard descriptors the child starts without
  int killSignal = 0;                            // sent killAfter after the start, unless 0
  std::chrono::microseconds killAfter{};
  // Off for the runs of a sweep over hundreds of files: the leak check at a
  // sanitized child's exit is half of such a run's cost, and every other
  // run of the same programs still has it.
  bool leakCheck = true;
};

// Runs bin/PROGRAM with `args` in `workDir`, with no standard input.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workDir, const RunOptions& options = {});

// Calls body(0) to body(count - 1), a few at a time on threads of their own,
// at most as many as this process may run on at once and never more than
// four (ctest runs four tests at a time); returns when all have returned.
// Meant for the independent program runs of one test: each call needs its own
// folder, and gtest's checks may be used in it (SCOPED_TRACE included, which
// holds for the thread that sets it).
void forEachConcurrently(std::size_t count, const std::function<void(std::size_t)>& body);

// A fresh empty folder under the system's temporary folder, removed when the
// holder goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace kivex::test
