// Golden program tests: each case in tests/tools/cases (golden_cases.h says
// what its files hold) runs as a process, once under each build of its tool.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "golden_cases.h"
#include "run_program.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace kivex::test {
namespace {

// Each parameter is one case under one build. The test lays out the case's starting files in a
// temporary folder, runs the program there, and compares its streams and exit status, then the
// folder it leaves.
class ProgramCase : public testing::TestWithParam<CaseRun> {};

TEST_P(ProgramCase, MatchesGoldenFiles) {
  const GoldenCase c = loadCase(GetParam());
  ASSERT_FALSE(c.program.empty()) << "empty args file";

  TempDir work;
  putBefore(c, work.path());

  const ProgramRun run = runProgram(c.program, c.args, work.path());

  EXPECT_EQ(run.out, expectedText(c, ".stdout", "")) << "standard output";
  EXPECT_EQ(run.err, expectedText(c, ".stderr", "")) << "standard error";
  EXPECT_EQ(run.status, std::stoi(expectedText(c, ".status", "0"))) << "exit status";

  // Starting files are expected to survive untouched unless `.after` holds the same name, whose
  // bytes then replace them.
  auto expected = caseTree(c, c.stem.string() + ".before");
  if (const auto after = caseFile(c, ".after"))
    for (auto& [name, bytes] : caseTree(c, *after)) expected[name] = std::move(bytes);
  auto actual = filesUnder(work.path());
  // These files must exist, but their bytes are not compared, so they leave both maps.
  for (const auto& name : expectedLines(c, ".unchecked")) {
    EXPECT_TRUE(actual.count(name)) << "missing output file " << name;
    actual.erase(name);
    expected.erase(name);
  }
  // The union of both sides catches missing files as well as unexpected ones.
  std::set<std::string> names;
  for (const auto& [name, bytes] : expected) names.insert(name);
  for (const auto& [name, bytes] : actual) names.insert(name);
  for (const auto& name : names) {
    // Stopping here matters: `operator[]` below would insert an empty entry for an absent name.
    ASSERT_TRUE(actual.count(name)) << "missing output file " << name;
    ASSERT_TRUE(expected.count(name)) << "unexpected file " << name;
    EXPECT_EQ(actual[name], expected[name]) << "content of " << name;
  }
}

// GoogleTest needs names of letters, digits and underscores, unique within each instantiation.
std::string runName(const testing::TestParamInfo<CaseRun>& param) { return caseTestName(param.param.name); }

INSTANTIATE_TEST_SUITE_P(Plain, ProgramCase, testing::ValuesIn(caseRuns(Build::Plain)), runName);
INSTANTIATE_TEST_SUITE_P(Adjusted, ProgramCase, testing::ValuesIn(caseRuns(Build::Adjusted)), runName);

}  // namespace
}  // namespace kivex::test
