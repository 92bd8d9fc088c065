/*
 * Decodes one byte string from memory, from a temporary file and from a pipe, and holds the other
 * two results against the memory one. For the pipe, startPipe forks a writer, the loader opens the
 * read end by its descriptor's name, and finishPipe must follow to release both.
 */
#include "png_sources.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "image.h"
#include "png_read_internal.h"
#include "run_program.h"

namespace kivex::test {
namespace {

void expectSameResult(const PngResult& got, const PngResult& want, const char* how) {
  SCOPED_TRACE(how);
  EXPECT_EQ(got.failure.code, want.failure.code);
  EXPECT_EQ(describeFailure(got.failure), describeFailure(want.failure));
  ASSERT_EQ(got.image != nullptr, want.image != nullptr);
  if (!got.image) return;
  const ImageInfo a = imageInfo(got.image.get());
  const ImageInfo b = imageInfo(want.image.get());
  // Equal sizes are asserted first, so the comparison below cannot run past the end of the shorter
  // block.
  ASSERT_EQ(a.size, b.size);
  EXPECT_EQ(std::memcmp(got.image.get(), want.image.get(), static_cast<std::size_t>(a.size)), 0);
}

}  // namespace

// On failure both fields stay -1, which finishPipe accepts. The parent drops its copy of the write
// end, because a reader sees end of file only once every copy is closed.
PipeFeed startPipe(const Bytes& bytes) {
  PipeFeed feed;
  int ends[2];
  if (::pipe(ends) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return feed;
  }
  feed.writer = ::fork();
  if (feed.writer == 0) {
    ::close(ends[0]);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // _exit skips the exit handlers and stdio buffers inherited from the test process.
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  if (feed.writer < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    ::close(ends[0]);
    return feed;
  }
  feed.readFd = ends[0];
  return feed;
}

void finishPipe(PipeFeed& feed) {
  // Closing comes before waiting: a child blocked on a full pipe would otherwise never end, and
  // waitpid would hang.
  if (feed.readFd >= 0) ::close(feed.readFd);
  feed.readFd = -1;
  if (feed.writer > 0) {
    int status = 0;
    while (::waitpid(feed.writer, &status, 0) < 0 && errno == EINTR) {
    }
  }
  feed.writer = -1;
}

Failure decodePngRows(const std::uint8_t* bytes, std::size_t size, const PngRowSink& sink) {
  ByteSource source = memorySource(bytes, size);
  return decodeSource(source, ImageLayout::Full, &sink).failure;
}

PngResult loadThroughPipe(const Bytes& bytes) {
  PipeFeed feed = startPipe(bytes);
  PngResult result = loadPng("/dev/fd/" + std::to_string(feed.readFd), ImageLayout::Full);
  finishPipe(feed);
  return result;
}

PngResult decodeFromEverySource(const Bytes& bytes) {
  PngResult inMemory =
      decodePng(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), ImageLayout::Full);
  TempDir dir;
  const auto path = dir.path() / "sheet.png";
  writeFileBytes(path, bytes);
  expectSameResult(loadPng(path.string(), ImageLayout::Full), inMemory, "regular file");
  expectSameResult(loadThroughPipe(bytes), inMemory, "pipe");
  return inMemory;
}

}  // namespace kivex::test
