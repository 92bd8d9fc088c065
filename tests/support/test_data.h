#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kivex::test {

// The shared test data folder: $KIVEX_SHARED_DIR, else ../shared beside the
// source tree. Empty when it does not exist.
std::optional<std::filesystem::path> sharedDir();

// The PNG conformance suite: $KIVEX_PNGSUITE_DIR, else sharedDir()/pngsuite.
std::optional<std::filesystem::path> pngSuiteDir();

// The real-world images: $KIVEX_IMAGES_DIR, else sharedDir()/images.
std::optional<std::filesystem::path> imagesDir();

// The project's source tree.
std::filesystem::path sourceDir();

// A golden case's name as a test name: every character that is not a letter
// or digit becomes '_'.
std::string caseTestName(std::string caseName);

}  // namespace kivex::test

// Skips the current test with a message naming what is missing and the
// variable that finds it. For a test that has nothing to read without the
// shared data; the tests of every kind of sheet read the made suite
// (png_made_suite.h) and the shared folders only in addition to it.
#define KIVEX_REQUIRE_DIR(dir, what)                                                             \
  if (!(dir)) {                                                                                  \
    GTEST_SKIP() << (what)                                                                       \
                 << " not found: set KIVEX_SHARED_DIR (or KIVEX_PNGSUITE_DIR, KIVEX_IMAGES_DIR)" \
                    " or put it in ../shared";                                                   \
  }
