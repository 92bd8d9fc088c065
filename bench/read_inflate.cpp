// The read-and-inflate program: reads a PNG file front to back through a
// 128 KiB buffer and inflates the data of its IDAT chunks into a 128 KiB
// buffer that is thrown away, as a process, so that its start, its reads and
// its inflate are what the converter is held to. No CRC, no unfiltering.
// Exit status 0 when the image data's stream ended, 1 otherwise.
//
//   kivex_bench_inflate FILE.png
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t bufferBytes = 128 * 1024;

struct Input {
  int fd = -1;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(bufferBytes);
  std::size_t start = 0;
  std::size_t end = 0;
};

// Up to `size` bytes from the buffer, refilled when empty; 0 at the end.
std::size_t take(Input& in, const std::uint8_t*& data, std::size_t size) {
  if (in.start == in.end) {
    const ssize_t n = ::read(in.fd, in.buffer.data(), in.buffer.size());
    if (n <= 0) return 0;
    in.start = 0;
    in.end = static_cast<std::size_t>(n);
  }
  const std::size_t got = std::min(size, in.end - in.start);
  data = in.buffer.data() + in.start;
  in.start += got;
  return got;
}

bool skip(Input& in, std::size_t size) {
  const std::uint8_t* data = nullptr;
  while (size > 0) {
    const std::size_t got = take(in, data, size);
    if (got == 0) return false;
    size -= got;
  }
  return true;
}

bool takeExactly(Input& in, std::uint8_t* out, std::size_t size) {
  const std::uint8_t* data = nullptr;
  while (size > 0) {
    const std::size_t got = take(in, data, size);
    if (got == 0) return false;
    std::copy(data, data + got, out);
    out += got;
    size -= got;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
    return 2;
  }
  Input in;
  in.fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in.fd < 0 || !skip(in, 8)) return 1;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 1;
  std::vector<std::uint8_t> out(bufferBytes);
  int status = Z_OK;
  std::uint8_t frame[8];
  while (status != Z_STREAM_END && takeExactly(in, frame, sizeof frame)) {
    const std::uint32_t length = std::uint32_t{frame[0]} << 24 | std::uint32_t{frame[1]} << 16 |
                                 std::uint32_t{frame[2]} << 8 | frame[3];
    const bool idat = frame[4] == 'I' && frame[5] == 'D' && frame[6] == 'A' && frame[7] == 'T';
    if (!idat) {
      if (!skip(in, std::size_t{length} + 4)) break;
      continue;
    }
    for (std::size_t left = length; left > 0 && status != Z_STREAM_END;) {
      const std::uint8_t* data = nullptr;
      const std::size_t got = take(in, data, left);
      if (got == 0) break;
      left -= got;
      z.next_in = const_cast<Bytef*>(data);
      z.avail_in = static_cast<uInt>(got);
      while (z.avail_in > 0 && status == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
      }
      if (status != Z_OK && status != Z_STREAM_END) break;
    }
    if (status != Z_OK && status != Z_STREAM_END) break;
    if (!skip(in, 4)) break;
  }
  inflateEnd(&z);
  ::close(in.fd);
  return status == Z_STREAM_END ? 0 : 1;
}
