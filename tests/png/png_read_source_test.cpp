// The reader takes its input as a stream: how much of each kind of source it
// reads before it knows its answer, and that no source's size or growth can
// make it read, or hold, more than the image needs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "bytes.h"
#include "png_fixtures.h"
#include "png_read_internal.h"
#include "png_sources.h"
#include "run_program.h"
#include "unnamed_folder.h"

namespace kivex::test {
namespace {

constexpr std::uint64_t twoGiB = std::uint64_t{1} << 31;

Bytes smallPng() {
  SimplePng png;
  png.width = 2;
  png.height = 2;
  png.rows = Bytes("\0\x10\x20\0\x30\x40", 6);
  return simplePngFile(png);
}

// A regular file of `bytes`, made `size` long with a hole when that is longer.
int openFile(const std::filesystem::path& path, const Bytes& bytes, std::uint64_t size = 0) {
  writeFileBytes(path, bytes);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0 && size > bytes.size()) {
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  }
  return fd;
}

struct SourceCase {
  std::string name;
  // Opens the input; may start a pipe's writer in `feed`.
  std::function<int(const std::filesystem::path& path, PipeFeed& feed)> open;
  // Changes the file after the reader measured it and before it reads.
  std::function<void(int fd)> afterMeasuring;
  FailureCode code;
  std::string text;
  std::uint64_t mostFetched;  // bytes the reader may take from the source
  // Reads the look-ahead for a late palette or transparency chunk may make:
  // one per window of the frames it passes, never one per frame.
  std::uint64_t mostLookAheadReads = 1;
};

// An image followed by `count` empty chunks before its IEND, whose frames the
// look-ahead for a late tRNS chunk passes.
Bytes smallPngWithChunksAfterImageData(int count) {
  const Bytes png = smallPng();
  const Bytes empty = pngFile({{"tEXt", ""}}).substr(8);
  const std::size_t iendStart = png.size() - 12;
  Bytes many = png.substr(0, iendStart);
  for (int i = 0; i < count; ++i) many += empty;
  return many + png.substr(iendStart);
}

TEST(Sources, EachIsReadOnlyAsFarAsItsAnswerNeeds) {
  const Bytes png = smallPng();
  const std::uint64_t pngSize = png.size();
  const std::string at = " at offset " + std::to_string(pngSize) + " after the IEND chunk";
  const Bytes manyChunks = smallPngWithChunksAfterImageData(100000);
  // The frames of a chunk after the image's IEND that is no sound chunk, then
  // zeros: a frame the walk fails on, and nothing after it is looked at.
  const Bytes iendThenText = png + pngFile({{"tEXt", "a"}}).substr(8);
  // Sound chunks but for their type, which after an IEND makes them stray.
  Bytes iendThenNoLetters = png;
  const Bytes noLetters = pngFile({{std::string(4, '\0'), ""}}).substr(8);
  while (iendThenNoLetters.size() < pngSize + (1 << 20)) iendThenNoLetters += noLetters;
  const std::string strayNoLetters = std::to_string(iendThenNoLetters.size() - pngSize) + " stray bytes" + at;
  // A sized input's buffer may be filled past what a reason needs, never further.
  const std::uint64_t buffered = pngSize + sourceBufferSize;
  const std::vector<SourceCase> cases = {
      {"/dev/zero", [](const auto&, PipeFeed&) { return ::open("/dev/zero", O_RDONLY | O_CLOEXEC); }, nullptr,
       FailureCode::Signature, "signature", minimumInputSize},
      {"2 GiB of zeros with a hole", [](const auto& path, PipeFeed&) { return openFile(path, "", twoGiB); },
       nullptr, FailureCode::Signature, "signature", minimumInputSize},
      {"a pipe of 1 MiB zeros",
       [](const auto&, PipeFeed& feed) {
         feed = startPipe(Bytes(1 << 20, '\0'));
         return feed.readFd;
       },
       nullptr, FailureCode::Signature, "signature", minimumInputSize},
      {"a PNG then 2 GiB of zeros with a hole",
       [&png](const auto& path, PipeFeed&) { return openFile(path, png, png.size() + twoGiB); }, nullptr,
       FailureCode::BytesAfterIend, std::to_string(twoGiB) + " stray bytes" + at, buffered},
      {"a PNG, a sound chunk after its IEND, then 2 GiB of zeros with a hole",
       [&iendThenText](const auto& path, PipeFeed&) {
         return openFile(path, iendThenText, iendThenText.size() + twoGiB);
       },
       nullptr, FailureCode::CrcMismatch, "CRC", iendThenText.size() + sourceBufferSize},
      {"a PNG then 1 MiB of chunks with no letter type",
       [&iendThenNoLetters](const auto& path, PipeFeed&) { return openFile(path, iendThenNoLetters); },
       nullptr, FailureCode::BytesAfterIend, strayNoLetters, buffered},
      {"a PNG with 100000 empty chunks after its image data",
       [&manyChunks](const auto& path, PipeFeed&) { return openFile(path, manyChunks); }, nullptr,
       FailureCode::None, "", manyChunks.size(), manyChunks.size() / lookAheadWindowSize + 2},
      {"a pipe of a PNG then 100 zeros",
       [&png](const auto&, PipeFeed& feed) {
         feed = startPipe(png + Bytes(100, '\0'));
         return feed.readFd;
       },
       nullptr, FailureCode::BytesAfterIend, "100 stray bytes" + at, pngSize + 100},
      {"a pipe of a PNG then 1 MiB of zeros, counted to 64 KiB",
       [&png](const auto&, PipeFeed& feed) {
         feed = startPipe(png + Bytes(1 << 20, '\0'));
         return feed.readFd;
       },
       nullptr, FailureCode::BytesAfterIend, "at least 65536 stray bytes" + at, buffered + 65536},
      {"a file that shrank after it was measured",
       [&png](const auto& path, PipeFeed&) { return openFile(path, png); },
       [](int fd) { EXPECT_EQ(::ftruncate(fd, 40), 0); }, FailureCode::FileShrank, "shrank", 40},
      {"a file that grew after it was measured is read as measured",
       [&png](const auto& path, PipeFeed&) { return openFile(path, png); },
       [](int fd) { EXPECT_EQ(::pwrite(fd, "junk", 4, 4096), 4); }, FailureCode::None, "", pngSize},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PipeFeed feed;
    const int fd = c.open(dir.path() / "input", feed);
    ASSERT_GE(fd, 0);
    ByteSource source;
    int osError = 0;
    ASSERT_TRUE(fileSource(fd, source, osError)) << osError;
    if (c.afterMeasuring) c.afterMeasuring(fd);
    const PngResult result = decodeSource(source, ImageLayout::Full);
    EXPECT_EQ(result.failure.code, c.code) << describeFailure(result.failure);
    EXPECT_EQ(static_cast<bool>(result.image), c.code == FailureCode::None);
    EXPECT_NE(describeFailure(result.failure).find(c.text), std::string::npos)
        << describeFailure(result.failure);
    EXPECT_LE(source.fetched, c.mostFetched);
    EXPECT_LE(source.lookAheadReads, c.mostLookAheadReads);
    if (feed.readFd >= 0) {
      finishPipe(feed);
    } else {
      ::close(fd);
    }
  }
}

// A pipe cannot be read twice, so its image data is held until the walk is
// over: beyond a little in memory, in an unnamed file in $TMPDIR. Where no
// such file can be had or written (a full disk, here a file size limit), the
// read fails and says where, and a sheet that needs no file never asks for one.
// Where the file system has no unnamed files, the named one loses its name at once.
// Damage beyond the first MiB is found from the file as it is found in memory.
// The byte at `at` changed, and the CRC of the chunk that holds it made good
// again when `fixCrc`.
Bytes damagedAt(Bytes png, std::size_t at, bool fixCrc) {
  png[at] = static_cast<char>(png[at] ^ 0x01);
  for (std::size_t chunk = 8; chunk + 12 <= png.size();) {
    const std::size_t length = loadBe32(reinterpret_cast<const std::uint8_t*>(png.data() + chunk));
    if (fixCrc && at < chunk + 12 + length) {
      const auto* typeAndData = reinterpret_cast<const Bytef*>(png.data() + chunk + 4);
      const Bytes crc =
          be32(static_cast<std::uint32_t>(crc32(0, typeAndData, static_cast<uInt>(4 + length))));
      png.replace(chunk + 8 + length, 4, crc);
      break;
    }
    chunk += 12 + length;
  }
  return png;
}

TEST(Sources, APipesImageDataIsHeldInATemporaryFile) {
  enum class Folder { Plain, Missing, WithoutUnnamed };
  struct SpoolCase {
    std::string name;
    std::size_t padding;   // bytes of empty stored blocks in the image data
    Folder folder;         // what TMPDIR names
    rlim_t fileSizeLimit;  // RLIMIT_FSIZE during the read, or RLIM_INFINITY
    FailureCode code;
    int osError;
    std::function<Bytes(Bytes)> damage = nullptr;
  };
  constexpr std::size_t mebibyte = std::size_t{1} << 20;
  // Inside the second empty stored block of the padding's third MiB.
  constexpr std::size_t inThirdMebibyte = 2 * mebibyte + 100 + 3;
  const SpoolCase cases[] = {
      {"3 MiB of padding", 3 * mebibyte, Folder::Plain, RLIM_INFINITY, FailureCode::None, 0},
      {"3 MiB of padding, no unnamed files", 3 * mebibyte, Folder::WithoutUnnamed, RLIM_INFINITY,
       FailureCode::None, 0},
      {"3 MiB of padding, no such folder", 3 * mebibyte, Folder::Missing, RLIM_INFINITY,
       FailureCode::SpoolFailed, ENOENT},
      {"3 MiB of padding, files limited to 2 MiB", 3 * mebibyte, Folder::Plain, 2 * mebibyte,
       FailureCode::SpoolFailed, EFBIG},
      {"padding that fits in memory, no such folder", mebibyte / 2, Folder::Missing, RLIM_INFINITY,
       FailureCode::None, 0},
      {"3 MiB of padding, a stored block's length wrong in the third MiB", 3 * mebibyte, Folder::Plain,
       RLIM_INFINITY, FailureCode::ZlibError, 0,
       [](Bytes png) { return damagedAt(png, inThirdMebibyte, true); }},
      {"3 MiB of padding, a CRC wrong in the third MiB", 3 * mebibyte, Folder::Plain, RLIM_INFINITY,
       FailureCode::CrcMismatch, 0, [](Bytes png) { return damagedAt(png, inThirdMebibyte, false); }},
      {"3 MiB of padding, cut short in the third MiB", 3 * mebibyte, Folder::Plain, RLIM_INFINITY,
       FailureCode::TruncatedChunk, 0, [](Bytes png) { return png.substr(0, inThirdMebibyte); }},
  };
  NoUnnamedFolder noUnnamed;
  const char* before = std::getenv("TMPDIR");
  const std::string kept = before != nullptr ? before : "";
  rlimit sizeLimit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  for (const SpoolCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes png = c.damage ? c.damage(storedPaddingPng(c.padding)) : storedPaddingPng(c.padding);
    if (c.folder == Folder::WithoutUnnamed && !noUnnamed.skip().empty()) {
      std::cerr << "[ SKIPPED  ] " << c.name << ": " << noUnnamed.skip() << "\n";
      continue;
    }
    if (c.folder == Folder::WithoutUnnamed) {
      ASSERT_TRUE(noUnnamed.mounted()) << "bindfs could not mount a folder; it is in Debian's package bindfs";
      const int probe = ::open(noUnnamed.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      ASSERT_LT(probe, 0) << "the mounted folder makes unnamed files";
    }
    TempDir dir;
    const std::filesystem::path there = c.folder == Folder::WithoutUnnamed ? noUnnamed.path() : dir.path();
    const std::string folder = (c.folder == Folder::Missing ? there / "missing" : there).string();
    PipeFeed feed = startPipe(png);
    ByteSource source;
    int osError = 0;
    ASSERT_TRUE(fileSource(feed.readFd, source, osError)) << osError;
    rlimit limited = sizeLimit;
    limited.rlim_cur = c.fileSizeLimit;
    ::setenv("TMPDIR", folder.c_str(), 1);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const PngResult result = decodeSource(source, ImageLayout::Full);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &sizeLimit), 0);
    if (before != nullptr) {
      ::setenv("TMPDIR", kept.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    finishPipe(feed);
    EXPECT_EQ(result.failure.code, c.code) << describeFailure(result.failure);
    EXPECT_EQ(result.failure.osError, c.osError);
    if (c.code == FailureCode::SpoolFailed) {
      EXPECT_EQ(result.failure.name, folder);
      EXPECT_NE(describeFailure(result.failure).find(folder), std::string::npos);
    } else {
      const PngResult inMemory =
          decodePng(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), ImageLayout::Full);
      EXPECT_EQ(describeFailure(result.failure), describeFailure(inMemory.failure));
      ASSERT_EQ(result.image != nullptr, c.code == FailureCode::None);
      ASSERT_EQ(inMemory.image != nullptr, c.code == FailureCode::None);
      if (result.image) {
        const auto size = static_cast<std::size_t>(imageInfo(inMemory.image.get()).size);
        EXPECT_EQ(std::memcmp(result.image.get(), inMemory.image.get(), size), 0);
      }
    }
    // The file had no name, or lost it at once.
    EXPECT_TRUE(std::filesystem::is_empty(there));
  }
  std::signal(SIGXFSZ, oldHandler);
}

// One million empty ancillary chunks: 12 MB of file, and nothing the decode
// needs to keep. Under an address-space limit far below what holding a record
// per chunk would take, the read ends normally with the image.
TEST(Sources, AMillionChunksUnderAMemoryLimit) {
  const Bytes file = smallPng();
  const Bytes empty = pngFile({{"tEXt", ""}}).substr(8);
  const std::size_t headerEnd = 8 + 25;
  Bytes many = file.substr(0, headerEnd);
  many.reserve(file.size() + 1000000 * empty.size());
  for (int i = 0; i < 1000000; ++i) many += empty;
  many += file.substr(headerEnd);
  TempDir dir;
  const auto path = dir.path() / "many.png";
  writeFileBytes(path, many);

  // Out of memory would be a sound end, but the reader keeps nothing per
  // chunk, so the image fits.
  EXPECT_TRUE(loadsWithin16MiB(path.string()));
}

}  // namespace
}  // namespace kivex::test
