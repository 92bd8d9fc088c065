// The reader's memory follows the image, not the file: image data far larger
// than the image, before the stream's end or after it, is inflated or
// walked through a bounded window. Each case decodes in a child under an
// address-space limit that holding the image data would break.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include "png_fixtures.h"
#include "png_read.h"
#include "run_program.h"

namespace kivex::test {
namespace {

// Raw deflate of `raw`, as one final block sequence without zlib's frame.
Bytes rawDeflate(const Bytes& raw) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(raw.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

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
  const Bytes adler = be32(static_cast<std::uint32_t>(
      adler32(1, reinterpret_cast<const Bytef*>(rows.data()), static_cast<uInt>(rows.size()))));
  TempDir dir;

  // 50 MiB of empty stored blocks before the image's own deflate data, in
  // IDAT chunks of 1 MiB.
  {
    const auto path = (dir.path() / "stored.png").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    appendBytes(fd, ihdr);
    const Bytes emptyBlock("\0\0\0\xFF\xFF", 5);
    Bytes block;
    while (block.size() + emptyBlock.size() <= (1u << 20)) block += emptyBlock;
    appendBytes(fd, pngFile({{"IDAT", "\x78\x01"}}).substr(8));
    for (int i = 0; i < 50; ++i) appendBytes(fd, pngFile({{"IDAT", block}}).substr(8));
    appendBytes(fd, pngFile({{"IDAT", rawDeflate(rows) + adler}}).substr(8));
    appendBytes(fd, iend);
    ::close(fd);
    SCOPED_TRACE("empty stored blocks");
    EXPECT_TRUE(loadsWithin16MiB(path));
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
