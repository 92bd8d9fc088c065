/*
 * Finds the golden test cases on disk and gives a test what each one runs and expects. A case is
 * an .args file, with the program on its first line and one argument on each further line, plus
 * files with the same stem. caseRuns lists the cases for a build and loadCase turns one into a
 * GoldenCase, which the other functions use to find expected output and starting files. Markers in
 * the texts and names are replaced on the way, so one set of files can serve both builds.
 */
#include "golden_cases.h"

#include <algorithm>
#include <fstream>

#include "run_program.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace kivex::test {
namespace {

const std::string adjustedSuffix = "ad";

// The name must be longer than the suffix, so the bare suffix does not count.
bool namesAdjustedBuild(const std::string& program) {
  return program.size() > adjustedSuffix.size() &&
         program.compare(program.size() - adjustedSuffix.size(), adjustedSuffix.size(), adjustedSuffix) == 0;
}

std::string replaced(std::string text, const std::string& marker, const std::string& value) {
  // The search goes on behind the inserted value, so a value that contains the marker cannot cause
  // an endless loop.
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
    text.replace(at, marker.size(), value);
  return text;
}

std::string forProgram(const GoldenCase& c, const std::string& text) {
  return replaced(text, "@PROGRAM@", c.program);
}

}  // namespace

void PrintTo(const CaseRun& run, std::ostream* out) {
  *out << run.name << (run.build == Build::Adjusted ? " (Adjusted)" : " (Plain)");
}

fs::path casesDir() { return sourceDir() / "tests" / "tools" / "cases"; }

// A file that cannot be opened gives no lines, the same as an empty one.
std::vector<std::string> readLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<CaseRun> caseRuns(Build build) {
  std::vector<CaseRun> runs;
  for (const auto& entry : fs::directory_iterator(casesDir())) {
    if (entry.path().extension() != ".args") continue;
    const auto lines = readLines(entry.path());
    const bool adjustedOnly = !lines.empty() && namesAdjustedBuild(lines[0]);
    if (adjustedOnly && build == Build::Plain) continue;
    runs.push_back({entry.path().stem().string(), build});
  }
  // Directory order is unspecified; sorting keeps the list the same from run to run.
  std::sort(runs.begin(), runs.end(), [](const CaseRun& a, const CaseRun& b) { return a.name < b.name; });
  return runs;
}

GoldenCase loadCase(const CaseRun& run) {
  GoldenCase c;
  c.stem = casesDir() / run.name;
  c.build = run.build;
  const auto lines = readLines(c.stem.string() + ".args");
  // With no lines the program name stays empty, which the caller can test for.
  if (lines.empty()) return c;
  c.program = lines[0];
  if (run.build == Build::Adjusted && !namesAdjustedBuild(c.program)) c.program += adjustedSuffix;
  for (std::size_t i = 1; i < lines.size(); ++i)
    c.args.push_back(replaced(lines[i], "@CASES@", casesDir().string()));
  return c;
}

// For the adjusted build, "name.adjusted.out" wins over "name.out"; the plain build looks only at
// the latter.
std::optional<fs::path> caseFile(const GoldenCase& c, const std::string& suffix) {
  if (c.build == Build::Adjusted) {
    const fs::path own = c.stem.string() + ".adjusted" + suffix;
    if (fs::exists(own)) return own;
  }
  const fs::path plain = c.stem.string() + suffix;
  if (fs::exists(plain)) return plain;
  return std::nullopt;
}

std::string expectedText(const GoldenCase& c, const std::string& suffix, const std::string& fallback) {
  const auto path = caseFile(c, suffix);
  return path ? forProgram(c, readFileBytes(*path)) : fallback;
}

std::vector<std::string> expectedLines(const GoldenCase& c, const std::string& suffix) {
  const auto path = caseFile(c, suffix);
  if (!path) return {};
  std::vector<std::string> lines = readLines(*path);
  for (std::string& line : lines) line = forProgram(c, line);
  return lines;
}

// Keys are paths relative to the root. Empty folders leave no trace in the map, and a missing root
// gives an empty one.
std::map<std::string, std::string> filesUnder(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] = readFileBytes(entry.path());
  }
  return files;
}

std::map<std::string, std::string> caseTree(const GoldenCase& c, const fs::path& root) {
  std::map<std::string, std::string> files;
  // Only the names have the marker replaced; the contents are passed on unchanged.
  for (auto& [name, bytes] : filesUnder(root)) files[forProgram(c, name)] = std::move(bytes);
  return files;
}

void putBefore(const GoldenCase& c, const fs::path& work) {
  const fs::path before = c.stem.string() + ".before";
  if (!fs::exists(before)) return;
  for (const auto& entry : fs::recursive_directory_iterator(before)) {
    const fs::path target = work / forProgram(c, fs::relative(entry.path(), before).string());
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::create_directories(target.parent_path());
      // Throws if the target exists already, so the work folder must not hold any of these files
      // yet.
      fs::copy_file(entry.path(), target);
    }
  }
}

}  // namespace kivex::test
