#pragma once

// The golden program cases in tests/tools/cases, each run under both builds
// of its tool. A case is a stem NAME with:
//   NAME.args      first line the tool's Plain program (kivex), then one
//                  argument per line ("@CASES@" stands for the cases folder);
//                  the case runs as that program and as its Adjusted build
//                  (kivexad). A first line naming an Adjusted build runs
//                  under that build alone.
//   NAME.stdout    expected standard output, byte for byte (absent: empty)
//   NAME.stderr    expected standard error (absent: empty)
//   NAME.status    expected exit status (absent: 0)
//   NAME.before/   files put in the program's working folder before the run
//   NAME.after/    the files the run writes or changes, byte for byte; a file
//                  of NAME.before/ that is not here must be left unchanged, and
//                  no other file may appear (absent: nothing changes)
//   NAME.unchecked names of further files that must exist but whose bytes
//                  other tests check (binary outputs)
//   NAME.preview.png  for kivexview, the picture its preview must hold
// and for the Adjusted build, where its result differs from the Plain one:
//   NAME.adjusted.stdout, .stderr, .status, .unchecked, .preview.png, .after/
// which then take the place of the Plain files. "@PROGRAM@" in the expected
// output, in .unchecked and in the names of files under .before/ and .after/
// stands for the program that runs, so a message or a file that only carries
// the program's name needs no second copy.

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kivex::test {

enum class Build { Plain, Adjusted };

struct CaseRun {
  std::string name;  // the case's stem
  Build build = Build::Plain;
};

void PrintTo(const CaseRun& run, std::ostream* out);

std::filesystem::path casesDir();

// Every case that runs under `build`, sorted by name.
std::vector<CaseRun> caseRuns(Build build);

struct GoldenCase {
  std::filesystem::path stem;
  Build build = Build::Plain;
  std::string program;            // the program this build runs
  std::vector<std::string> args;  // with @CASES@ replaced
};

GoldenCase loadCase(const CaseRun& run);

// The path of the case's file with `suffix` (".stdout", ".after", ...) for its
// build: the Adjusted one when it has its own, else the Plain one. Empty when
// neither exists.
std::optional<std::filesystem::path> caseFile(const GoldenCase& c, const std::string& suffix);

// The file's bytes with @PROGRAM@ replaced, or `fallback` when it is absent.
std::string expectedText(const GoldenCase& c, const std::string& suffix, const std::string& fallback);

// The file's lines, without their line ends, with @PROGRAM@ replaced; none when it is absent.
std::vector<std::string> expectedLines(const GoldenCase& c, const std::string& suffix);

// Relative path -> bytes of every regular file under `root`.
std::map<std::string, std::string> filesUnder(const std::filesystem::path& root);

// The same for a folder of the case, @PROGRAM@ replaced in the paths.
std::map<std::string, std::string> caseTree(const GoldenCase& c, const std::filesystem::path& root);

// The case's .before/ files put into `work`, their names with @PROGRAM@ replaced.
void putBefore(const GoldenCase& c, const std::filesystem::path& work);

// The lines of a file, without their line ends.
std::vector<std::string> readLines(const std::filesystem::path& path);

}  // namespace kivex::test
