// kivex / kivexad: converts a PNG sheet of 8x8 cells into a sprite listing,
// each pixel mapped to the nearest of the 16 palette colours.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "build_variant.h"
#include "console.h"
#include "image.h"
#include "palette.h"
#include "png_read.h"
#include "sprite_listing.h"

namespace {

constexpr int usageStatus = 2;
constexpr int failureStatus = 1;
// The reader's layout with the full header and one Colour per pixel.
constexpr int sheetLayout = 2;

void printUsage() {
  using namespace kivex;
  if (buildVariant == ExpansionVariant::Adjusted) printLine("** Adjusted version **");
  printLine("kivex in.png out.h palette");
  printLine("");
  printLine("where");
  printLine("in.png is the file with the 8x8 pixel sprites.");
  printLine("out.h is the output file.");
  printLine("palette is a 32 chars string with the 16 palette definitions, in hex.");
}

int reportWriteFailure(const std::string& path, int osError) {
  kivex::printError(kivex::programName, "cannot write '" + path + "': " + std::strerror(osError));
  return failureStatus;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Opens the listing for writing from its start without emptying it first:
// the listing is usually rewritten over the last one, and emptying a file
// makes the kernel free every page and block of it only to take them again
// a moment later, which cost more than the whole write on large sheets.
// finishListing then cuts off what is left of the old text, so the file ends
// up exactly as if it had been emptied on opening.
std::unique_ptr<std::FILE, FileCloser> openListing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int osError = errno;
    ::close(fd);
    errno = osError;
  }
  return std::unique_ptr<std::FILE, FileCloser>(file);
}

// Cuts a regular file at the end of what was written, also after a failed
// write, so it holds only the new text; other files (devices, pipes) are
// left alone, as emptying on opening would have left them. Gives 0, or an
// errno value.
int finishListing(std::FILE* file) {
  std::fflush(file);
  const int fd = ::fileno(file);
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return errno;
  if (!S_ISREG(facts.st_mode)) return 0;
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0) return errno;
  if (end < facts.st_size && ::ftruncate(fd, end) != 0) return errno;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kivex;
  const std::string sheetPath = argc > 1 ? argv[1] : "";
  const std::string listingPath = argc > 2 ? argv[2] : "";
  // Counted in bytes: the palette is read pair by pair whatever the bytes are.
  const std::string paletteText = argc > 3 ? argv[3] : "";

  if (paletteText.size() != paletteStringLength) {
    printUsage();
    return usageStatus;
  }

  const Palette palette = buildPalette(paletteText, buildVariant);
  openScreen(640, 480, 32, 1, ScreenMode::Hidden);

  // The sheet is read whole before the listing is opened, so a bad sheet
  // leaves an existing listing untouched and the same path may be both.
  const PngResult sheet = loadPng(sheetPath, sheetLayout);
  if (!sheet.image) {
    printError(programName,
               "cannot read sprite sheet '" + sheetPath + "': " + describePngFailure(sheet.failure));
    return failureStatus;
  }

  const ImageInfo info = imageInfo(sheet.image.get());
  const std::int32_t columns = info.width / 8;
  const std::int32_t rows = info.height / 8;
  printLine("Converting " + std::to_string(static_cast<std::int64_t>(columns) * rows) + " sprites.");

  std::unique_ptr<std::FILE, FileCloser> listing = openListing(listingPath);
  if (!listing) return reportWriteFailure(listingPath, errno);

  const ListingStatus written = writeSpriteListing(listing.get(), sheet.image.get(), palette, columns, rows);
  const int cut = finishListing(listing.get());
  // Closed here rather than by the holder, so that a failed close is seen.
  errno = 0;
  const int closed = std::fclose(listing.release());
  if (written.status != 0) return reportWriteFailure(listingPath, written.osError);
  if (cut != 0) return reportWriteFailure(listingPath, cut);
  if (closed != 0) return reportWriteFailure(listingPath, errno != 0 ? errno : EIO);

  printLine("DONE!");
  return 0;
}
