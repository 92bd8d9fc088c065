#pragma once

// A conformance suite the tests make for themselves with libpng, so that a
// clone with nothing beside it reads as many kinds of file as the shared one:
// every colour type and bit depth, plain and Adam7, every filter type, with
// and without PLTE and tRNS, odd sizes, split and differently compressed
// image data, ancillary chunks, larger pictures, and damaged copies with the
// reason the reader must give.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "failure.h"
#include "png_fixtures.h"

namespace kivex::test {

struct Format {
  const char* name;
  int colourType;
  int bitDepth;
};

// Every colour type at every bit depth the PNG standard allows.
std::span<const Format> pngFormats();
void PrintTo(const Format& format, std::ostream* os);

// Random samples at the format, with a colour key (or a palette's alpha) when
// `transparency` is set that some pixels match exactly and others match in
// the high byte only. filter: -1 leaves libpng's choice, 0 to 4 forces one.
EncodeRequest makeImage(const Format& format, int width, int height, int interlace, int filter,
                        bool transparency, std::uint32_t seed);

struct MadeFile {
  std::string name;  // the file's name in the suite's folder
  Bytes bytes;
  // A damaged file: the reader's reason, and a part of its description.
  FailureCode failure = FailureCode::None;
  std::string reason;
  // A sound file: another in the suite that holds the same picture, or empty.
  std::string twin;
};

// The suite, made again on each call.
std::vector<MadeFile> madeSuite();

// The suite written into a folder of its own, once per process; removed when
// the process ends.
const std::filesystem::path& madeSuiteDir();

// The folders of PNG files a test of every kind of sheet reads: the made
// suite, and the shared conformance suite and real images where they are
// found (KIVEX_PNGSUITE_DIR, KIVEX_IMAGES_DIR, KIVEX_SHARED_DIR).
enum class SheetFolder { Made, ConformanceSuite, Images };
std::vector<SheetFolder> sheetFolders();
const char* sheetFolderName(SheetFolder folder);
std::filesystem::path sheetFolderDir(SheetFolder folder);
// The .png files of a folder, sorted.
std::vector<std::filesystem::path> pngFilesIn(const std::filesystem::path& dir);
// Every .png file of every folder of sheetFolders().
std::vector<std::filesystem::path> sheetFiles();
// One line naming the shared folders not found and the variables that would
// find them; empty when all are there.
std::string missingSharedFolders();

}  // namespace kivex::test
