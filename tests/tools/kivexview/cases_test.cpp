// The previews of the kivexview golden cases. The program_tests runner checks
// a case's output, status and files; a preview's bytes depend on the
// compressor, so here each case that has NAME.preview.png runs once more and
// the picture it wrote, a 4-bit palette file, is compared pixel by pixel
// through libpng, expanded to RGBA, with the one
// tests/tools/kivexview/make_cases.py worked out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "png_write_oracle.h"
#include "run_program.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace kivex::test {
namespace {

const std::string previewSuffix = ".preview.png";

fs::path casesDir() { return sourceDir() / "tests" / "tools" / "cases"; }

std::vector<std::string> previewCases() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(casesDir())) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("kivexview", 0) == 0 && file.size() > previewSuffix.size() &&
        file.compare(file.size() - previewSuffix.size(), previewSuffix.size(), previewSuffix) == 0)
      names.push_back(file.substr(0, file.size() - previewSuffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> readLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string substitute(std::string text) {
  const std::string marker = "@CASES@";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
    text.replace(at, marker.size(), casesDir().string());
  return text;
}

class KivexviewPreview : public testing::TestWithParam<std::string> {};

TEST_P(KivexviewPreview, HoldsTheWorkedOutPixels) {
  const std::string stem = (casesDir() / GetParam()).string();
  const auto argsLines = readLines(stem + ".args");
  ASSERT_EQ(argsLines.size(), 4u) << "a preview case has a program and three arguments";
  std::vector<std::string> args;
  for (std::size_t i = 1; i < argsLines.size(); ++i) args.push_back(substitute(argsLines[i]));

  TempDir work;
  if (fs::exists(stem + ".before")) fs::copy(stem + ".before", work.path(), fs::copy_options::recursive);
  const ProgramRun run = runProgram(argsLines[0], args, work.path());
  ASSERT_EQ(run.status, 0) << run.err;

  const OraclePng expected = decodeWithLibpng(readFileBytes(stem + previewSuffix));
  ASSERT_EQ(expected.error, "");
  const OraclePng actual = decodeExpandedWithLibpng(readFileBytes(work.path() / args[1]));
  ASSERT_EQ(actual.error, "");
  EXPECT_EQ(actual.bitDepth, 4);
  EXPECT_EQ(actual.colourType, 3) << "4-bit palette";
  ASSERT_EQ(actual.width, expected.width);
  ASSERT_EQ(actual.height, expected.height);
  int wrong = 0;
  for (std::uint32_t y = 0; y < expected.height; ++y) {
    for (std::uint32_t x = 0; x < expected.width; ++x) {
      const std::uint32_t want = oraclePixel(expected, x, y);
      const std::uint32_t got = oraclePixel(actual, x, y);
      if (got != want && ++wrong <= 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << " instead of " << want;
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, KivexviewPreview, testing::ValuesIn(previewCases()),
                         [](const testing::TestParamInfo<std::string>& param) {
                           return caseTestName(param.param);
                         });

}  // namespace
}  // namespace kivex::test
