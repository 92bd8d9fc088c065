// The previews of the kivexview golden cases. The program_tests runner checks
// a case's output, status and files; a preview's bytes depend on the
// compressor, so here each case that has NAME.preview.png (or, for the
// Adjusted build, NAME.adjusted.preview.png) runs once more under each build and
// the picture it wrote, a palette file (of 4 bits a pixel, 8 with the grid),
// is compared pixel by pixel through libpng, expanded to RGBA, with the one
// tests/tools/kivexview/make_cases.py worked out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "golden_cases.h"
#include "png_write_oracle.h"
#include "run_program.h"
#include "test_data.h"

namespace fs = std::filesystem;

namespace kivex::test {
namespace {

const std::string previewSuffix = ".preview.png";

std::vector<CaseRun> previewRuns(Build build) {
  std::vector<CaseRun> runs;
  for (const CaseRun& run : caseRuns(build)) {
    const GoldenCase c = loadCase(run);
    if (c.program.rfind("kivexview", 0) == 0 && caseFile(c, previewSuffix)) runs.push_back(run);
  }
  return runs;
}

class KivexviewPreview : public testing::TestWithParam<CaseRun> {};

TEST_P(KivexviewPreview, HoldsTheWorkedOutPixels) {
  const GoldenCase c = loadCase(GetParam());
  // The options first, then the sheet, the preview and the palette.
  ASSERT_GE(c.args.size(), 3u) << "a preview case ends with its three arguments";
  const std::vector<std::string>& args = c.args;
  const std::string& previewName = args[args.size() - 2];

  TempDir work;
  putBefore(c, work.path());
  const ProgramRun run = runProgram(c.program, args, work.path());
  ASSERT_EQ(run.status, 0) << run.err;

  const OraclePng expected = decodeWithLibpng(readFileBytes(*caseFile(c, previewSuffix)));
  ASSERT_EQ(expected.error, "");
  const OraclePng actual = decodeExpandedWithLibpng(readFileBytes(work.path() / previewName));
  ASSERT_EQ(actual.error, "");
  // The grid's line colour is a 17th entry, which takes 8 bits a pixel.
  const bool grid = std::find(args.begin(), args.end(), "--grid") != args.end();
  EXPECT_EQ(actual.bitDepth, grid ? 8 : 4);
  EXPECT_EQ(actual.colourType, 3) << "palette";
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

std::string runName(const testing::TestParamInfo<CaseRun>& param) { return caseTestName(param.param.name); }

INSTANTIATE_TEST_SUITE_P(Plain, KivexviewPreview, testing::ValuesIn(previewRuns(Build::Plain)), runName);
INSTANTIATE_TEST_SUITE_P(Adjusted, KivexviewPreview, testing::ValuesIn(previewRuns(Build::Adjusted)),
                         runName);

}  // namespace
}  // namespace kivex::test
