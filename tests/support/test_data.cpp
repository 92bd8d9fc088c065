/*
 * Finds the folders of test data and turns case names into test names. Each shared folder comes
 * from its own environment variable or else a default, and existingDir gives it back only if it is
 * a folder; the suite and image defaults build on sharedDir.
 */
#include "test_data.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kivex::test {
namespace {

std::optional<std::filesystem::path> existingDir(const char* variable,
                                                 const std::filesystem::path& fallback) {
  const char* value = std::getenv(variable);
  // A variable set to the empty string counts as unset.
  const std::filesystem::path dir =
      value != nullptr && *value != '\0' ? std::filesystem::path(value) : fallback;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
  return dir;
}

}  // namespace

std::optional<std::filesystem::path> sharedDir() {
  return existingDir("KIVEX_SHARED_DIR", KIVEX_DEFAULT_SHARED_DIR);
}

std::optional<std::filesystem::path> pngSuiteDir() {
  const auto shared = sharedDir();
  // Without a shared folder the fallback is an empty path, which is no directory, so the result is
  // empty unless the variable names one.
  return existingDir("KIVEX_PNGSUITE_DIR", shared ? *shared / "pngsuite" : std::filesystem::path());
}

std::optional<std::filesystem::path> imagesDir() {
  const auto shared = sharedDir();
  return existingDir("KIVEX_IMAGES_DIR", shared ? *shared / "images" : std::filesystem::path());
}

std::filesystem::path sourceDir() { return KIVEX_SOURCE_DIR; }

std::string caseTestName(std::string caseName) {
  // For example, "low-sheet.2" becomes "low_sheet_2".
  std::replace_if(
      caseName.begin(), caseName.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return caseName;
}

}  // namespace kivex::test
