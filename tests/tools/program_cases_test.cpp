// Golden program tests. Each case in tests/tools/cases is a stem NAME with:
//   NAME.args      first line the program, then one argument per line
//                  ("@CASES@" stands for the cases folder)
//   NAME.stdout    expected standard output, byte for byte (absent: empty)
//   NAME.stderr    expected standard error (absent: empty)
//   NAME.status    expected exit status (absent: 0)
//   NAME.before/   files put in the program's working folder before the run
//   NAME.after/    the files the run writes or changes, byte for byte; a file
//                  of NAME.before/ that is not here must be left unchanged, and
//                  no other file may appear (absent: nothing changes)
//   NAME.unchecked names of further files that must exist but whose bytes
//                  other tests check (binary outputs)

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace kivex::test {
namespace {

fs::path casesDir() { return sourceDir() / "tests" / "tools" / "cases"; }

std::vector<std::string> listCases() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(casesDir())) {
    if (entry.path().extension() == ".args") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> readLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string substitute(std::string text) {
  const std::string marker = "@CASES@";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), casesDir().string());
  }
  return text;
}

std::string optionalFile(const fs::path& path, const std::string& fallback) {
  return fs::exists(path) ? readFileBytes(path) : fallback;
}

// Relative path -> bytes of every regular file under `root`.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] = readFileBytes(entry.path());
  }
  return files;
}

class ProgramCase : public testing::TestWithParam<std::string> {};

TEST_P(ProgramCase, MatchesGoldenFiles) {
  const fs::path stem = casesDir() / GetParam();
  const auto argsLines = readLines(stem.string() + ".args");
  ASSERT_FALSE(argsLines.empty()) << "empty args file";
  std::vector<std::string> args;
  for (std::size_t i = 1; i < argsLines.size(); ++i) args.push_back(substitute(argsLines[i]));

  TempDir work;
  const fs::path before = stem.string() + ".before";
  if (fs::exists(before)) fs::copy(before, work.path(), fs::copy_options::recursive);

  const ProgramRun run = runProgram(argsLines[0], args, work.path());

  EXPECT_EQ(run.out, optionalFile(stem.string() + ".stdout", "")) << "standard output";
  EXPECT_EQ(run.err, optionalFile(stem.string() + ".stderr", "")) << "standard error";
  const std::string statusText = optionalFile(stem.string() + ".status", "0");
  EXPECT_EQ(run.status, std::stoi(statusText)) << "exit status";

  auto expected = snapshot(before);
  for (auto& [name, bytes] : snapshot(stem.string() + ".after")) expected[name] = std::move(bytes);
  auto actual = snapshot(work.path());
  for (const auto& name : readLines(stem.string() + ".unchecked")) {
    EXPECT_TRUE(actual.count(name)) << "missing output file " << name;
    actual.erase(name);
    expected.erase(name);
  }
  std::set<std::string> names;
  for (const auto& [name, bytes] : expected) names.insert(name);
  for (const auto& [name, bytes] : actual) names.insert(name);
  for (const auto& name : names) {
    ASSERT_TRUE(actual.count(name)) << "missing output file " << name;
    ASSERT_TRUE(expected.count(name)) << "unexpected file " << name;
    EXPECT_EQ(actual[name], expected[name]) << "content of " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramCase, testing::ValuesIn(listCases()),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return caseTestName(param.param);
                         });

}  // namespace
}  // namespace kivex::test
