// The reader's memory follows the image, not the file: image data far larger
// than the image, before the stream's end or after it, is inflated or
// walked through a bounded window. Each case decodes in a child under an
// address-space limit that holding the image data would break.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "png_fixtures.h"
#include "png_read.h"
#include "run_program.h"

namespace kivex::test {
namespace {

// Filtered rows of a `width` x `height` 8-bit grey image, filter type 0.
Bytes greyRows(std::uint32_t width, std::uint32_t height) {
  Bytes rows;
  for (std::uint32_t y = 0; y < height; ++y) {
    rows += '\0';
    for (std::uint32_t x = 0; x < width; ++x) rows += static_cast<char>(x * 3 + y);
  }
  return rows;
}

// A chunk of `size` zero bytes written as a hole: frame, hole, CRC.
void appendZeroChunk(int fd, const char* type, std::uint64_t size) {
  const Bytes frame = be32(static_cast<std::uint32_t>(size)) + type;
  ASSERT_EQ(::write(fd, frame.data(), frame.size()), 8);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  const Bytes zeros(1 << 20, '\0');
  for (std::uint64_t left = size; left > 0;) {
    const auto step = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), step);
    left -= step;
  }
  ASSERT_GE(::lseek(fd, static_cast<off_t>(size), SEEK_CUR), 0);
  const Bytes stored = be32(static_cast<std::uint32_t>(crc));
  ASSERT_EQ(::write(fd, stored.data(), 4), 4);
}

void appendBytes(int fd, const Bytes& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(Memory, ImageDataLargerThanTheImageIsNeverHeld) {
  const Bytes rows = greyRows(64, 64);
  const Bytes ihdr = pngFile({{"IHDR", ihdrData(64, 64, 8, 0)}});
  const Bytes iend = pngFile({{"IEND", ""}}).substr(8);
  TempDir dir;

  // 50 MiB of empty stored blocks before the image's own deflate data, in
  // IDAT chunks of 1 MiB. A pipe cannot be read twice, so its image data is
  // held until the walk is over, beyond a little in memory in a temporary
  // file of $TMPDIR, which has no name and so is never seen there.
  {
    const auto path = (dir.path() / "stored.png").string();
    writeFileBytes(path, storedPaddingPng(std::size_t{50} << 20));
    SCOPED_TRACE("empty stored blocks");
    EXPECT_TRUE(loadsWithin16MiB(path));
    TempDir spool;
    const char* before = std::getenv("TMPDIR");
    const std::string kept = before != nullptr ? before : "";
    ::setenv("TMPDIR", spool.path().c_str(), 1);
    SCOPED_TRACE("through a pipe");
    EXPECT_TRUE(loadsWithin16MiB(path, LoadFrom::Pipe));
    if (before != nullptr) {
      ::setenv("TMPDIR", kept.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
  }

  // The whole stream in the first IDAT, then 256 MiB more image data after
  // its end, which is walked and checked but never inflated.
  {
    const auto path = (dir.path() / "after.png").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    appendBytes(fd, ihdr);
    appendBytes(fd, pngFile({{"IDAT", zlibCompress(rows)}}).substr(8));
    appendZeroChunk(fd, "IDAT", std::uint64_t{256} << 20);
    appendBytes(fd, iend);
    ::close(fd);
    SCOPED_TRACE("data after the stream's end");
    EXPECT_TRUE(loadsWithin16MiB(path));
  }
}

}  // namespace
}  // namespace kivex::test
