#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kivex::test {

struct ProgramRun {
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error
  int status = -1;  // exit status, or -1 if the program did not exit normally
};

// Folder of the built programs.
std::filesystem::path programDir();

// Runs bin/PROGRAM with `args` in `workDir`, with no standard input.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workDir);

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
