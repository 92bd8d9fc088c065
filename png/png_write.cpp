#include "png_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace kivex {
namespace {

// Pixels are loaded as 32-bit words and their bytes regrouped with shifts.
static_assert(std::endian::native == std::endian::little, "the row preparation assumes a little-endian host");

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t bitDepth = 8;
constexpr std::uint8_t colourTypeRgba = 6;
// The PNG standard caps a chunk's length at 2^31 - 1.
constexpr std::uint64_t maxChunkLength = 0x7FFFFFFFu;

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

// The file is written over from its start rather than emptied on opening:
// emptying a file that is there already makes the kernel free its pages and
// blocks and, on some file systems, push the new data out on close, which
// cost several times the whole encoding of a small image. What is left of
// an older, longer file is cut off at the end, on every path, so the file
// holds exactly what an emptied one would. Closes on the failure paths; the
// success path closes by hand so that it can look at the result.
class FileHandle {
 public:
  explicit FileHandle(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)) {
    struct stat facts {};
    if (fd_ >= 0 && ::fstat(fd_, &facts) == 0 && S_ISREG(facts.st_mode)) oldSize_ = facts.st_size;
  }
  ~FileHandle() {
    if (fd_ < 0) return;
    cutOldTail();
    ::close(fd_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }
  // Gives 0, or the errno of a failed cut.
  int cutOldTail() {
    if (oldSize_ == 0) return 0;
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0) return errno;
    if (end < oldSize_ && ::ftruncate(fd_, end) != 0) return errno;
    oldSize_ = 0;
    return 0;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
  off_t oldSize_ = 0;  // size of an older regular file at the path, 0 once cut
};

int fail(PngWriteFailure* failure, PngWriteFailureKind kind, std::string detail = {}) {
  if (failure != nullptr && failure->kind == PngWriteFailureKind::None) {
    failure->kind = kind;
    failure->detail = std::move(detail);
  }
  return 1;
}

void storeBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t chunkCrc(const char* type, const std::uint8_t* data, std::size_t size) {
  uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(type), 4);
  if (size > 0) crc = crc32_z(crc, data, size);
  return static_cast<std::uint32_t>(crc);
}

// Length and type of a chunk: the 8 bytes before its data.
void storeChunkHead(std::uint8_t* p, std::uint32_t length, const char* type) {
  storeBe32(p, length);
  std::memcpy(p + 4, type, 4);
}

// One write call, which must take every byte: a file that holds less than
// the writer meant is a failed file.
int writeAll(int fd, const void* data, std::size_t size, PngWriteFailure* failure) {
  const ssize_t written = ::write(fd, data, size);
  if (written == static_cast<ssize_t>(size)) return 0;
  if (written < 0) return fail(failure, PngWriteFailureKind::Write, std::strerror(errno));
  return fail(failure, PngWriteFailureKind::ShortWrite);
}

// Memory holds each pixel as B, G, R, A; a PNG row wants R, G, B, A after a
// filter byte of 0. One word per pixel and no branch, so the loop vectorises.
void prepareRows(const std::uint8_t* pixels, std::size_t pitch, std::size_t width, std::size_t height,
                 std::uint8_t* raw) {
  const std::size_t rowBytes = 4 * width + 1;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = pixels + y * pitch;
    std::uint8_t* out = raw + y * rowBytes;
    out[0] = 0;
    ++out;
    for (std::size_t x = 0; x < width; ++x) {
      std::uint32_t v;
      std::memcpy(&v, in + 4 * x, 4);
      v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(out + 4 * x, &v, 4);
    }
  }
}

}  // namespace

std::string describePngWriteFailure(const PngWriteFailure& failure) {
  switch (failure.kind) {
    case PngWriteFailureKind::None:
      return "no failure";
    case PngWriteFailureKind::NoImage:
      return "there is no image to write";
    case PngWriteFailureKind::EmptyPath:
      return "the file name is empty";
    case PngWriteFailureKind::BytesPerPixel:
      return "the image has " + failure.detail + " bytes per pixel; only 4 can be written";
    case PngWriteFailureKind::EmptyImage:
      return "the image is " + failure.detail + " pixels; both sides must be at least 1";
    case PngWriteFailureKind::Open:
    case PngWriteFailureKind::Write:
    case PngWriteFailureKind::Close:
      return failure.detail;
    case PngWriteFailureKind::ShortWrite:
      return "no space left";
    case PngWriteFailureKind::OutOfMemory:
      return "out of memory";
    case PngWriteFailureKind::Compress:
      return "zlib could not compress the image (status " + failure.detail + ")";
    case PngWriteFailureKind::TooLarge:
      return "the compressed image is larger than one PNG chunk can hold";
  }
  return "unknown failure";
}

int savePng(const std::string& path, const std::uint8_t* image, PngWriteFailure* failure) {
  if (image == nullptr) return fail(failure, PngWriteFailureKind::NoImage);
  if (path.empty()) return fail(failure, PngWriteFailureKind::EmptyPath);
  const ImageInfo info = imageInfo(image);
  if (!info.ok) return fail(failure, PngWriteFailureKind::NoImage);
  if (info.bytesPerPixel != 4) {
    return fail(failure, PngWriteFailureKind::BytesPerPixel, std::to_string(info.bytesPerPixel));
  }
  // createImage and the reader never make such an image, but a header that
  // says so must not turn into a size computed from negative numbers.
  if (info.width < 1 || info.height < 1) {
    return fail(failure, PngWriteFailureKind::EmptyImage,
                std::to_string(info.width) + "x" + std::to_string(info.height));
  }
  const auto width = static_cast<std::size_t>(info.width);
  const auto height = static_cast<std::size_t>(info.height);

  FileHandle file(path);
  if (file.get() < 0) return fail(failure, PngWriteFailureKind::Open, std::strerror(errno));

  if (writeAll(file.get(), signature, sizeof signature, failure) != 0) return 1;

  std::uint8_t ihdr[25];
  storeChunkHead(ihdr, 13, "IHDR");
  storeBe32(ihdr + 8, static_cast<std::uint32_t>(width));
  storeBe32(ihdr + 12, static_cast<std::uint32_t>(height));
  ihdr[16] = bitDepth;
  ihdr[17] = colourTypeRgba;
  ihdr[18] = 0;  // compression method
  ihdr[19] = 0;  // filter method
  ihdr[20] = 0;  // interlace method
  storeBe32(ihdr + 21, chunkCrc("IHDR", ihdr + 8, 13));
  if (writeAll(file.get(), ihdr, sizeof ihdr, failure) != 0) return 1;

  // Both factors come from signed 32-bit fields, so the product fits 64 bits.
  const std::size_t rawSize = (4 * width + 1) * height;
  // An image block only for its placement: large ones fault in as huge pages,
  // which takes most of the cost beyond compress off a 4096x4096 sheet.
  OwnedImage raw = rawSize <= static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
                       ? allocAligned(static_cast<std::int64_t>(rawSize))
                       : nullptr;
  if (!raw) return fail(failure, PngWriteFailureKind::OutOfMemory);
  prepareRows(info.pixels, static_cast<std::size_t>(info.pitch), width, height, raw.get());

  uLongf compressedSize = compressBound(rawSize);
  Buffer compressed(static_cast<std::uint8_t*>(std::calloc(compressedSize, 1)));
  if (!compressed) return fail(failure, PngWriteFailureKind::OutOfMemory);
  const int status = compress(compressed.get(), &compressedSize, raw.get(), rawSize);
  raw.reset();
  if (status != Z_OK) return fail(failure, PngWriteFailureKind::Compress, std::to_string(status));
  if (compressedSize > maxChunkLength) return fail(failure, PngWriteFailureKind::TooLarge);

  std::uint8_t idatHead[8];
  storeChunkHead(idatHead, static_cast<std::uint32_t>(compressedSize), "IDAT");
  if (writeAll(file.get(), idatHead, sizeof idatHead, failure) != 0) return 1;
  if (writeAll(file.get(), compressed.get(), compressedSize, failure) != 0) return 1;
  std::uint8_t idatCrc[4];
  storeBe32(idatCrc, chunkCrc("IDAT", compressed.get(), compressedSize));
  compressed.reset();
  if (writeAll(file.get(), idatCrc, sizeof idatCrc, failure) != 0) return 1;

  std::uint8_t iendHead[8];
  storeChunkHead(iendHead, 0, "IEND");
  if (writeAll(file.get(), iendHead, sizeof iendHead, failure) != 0) return 1;
  std::uint8_t iendCrc[4];
  storeBe32(iendCrc, chunkCrc("IEND", nullptr, 0));
  if (writeAll(file.get(), iendCrc, sizeof iendCrc, failure) != 0) return 1;

  if (const int cut = file.cutOldTail(); cut != 0)
    return fail(failure, PngWriteFailureKind::Write, std::strerror(cut));
  // Some file systems report a failed write only when the file is closed.
  if (::close(file.release()) != 0) return fail(failure, PngWriteFailureKind::Close, std::strerror(errno));
  return 0;
}

}  // namespace kivex
