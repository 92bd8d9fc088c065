#include "image.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bytes.h"

namespace kivex {
namespace {

struct Screen {
  bool open = false;
  int bytesPerPixel = 0;
};

Screen& screen() {
  static Screen theScreen;
  return theScreen;
}

// Halves round away from zero; the addition is made in double precision so
// the largest float below 0.5 still rounds to 0. The result is clamped far
// outside any image so that the conversion to an integer is always defined.
std::int64_t roundCoordinate(float v) {
  const double d = static_cast<double>(v);
  double r = d > 0 ? std::trunc(d + 0.5) : std::trunc(d - 0.5);
  constexpr double limit = 1e12;
  if (r > limit) r = limit;
  if (r < -limit) r = -limit;
  return static_cast<std::int64_t>(r);
}

void storePixel(std::uint8_t* p, std::int32_t bytesPerPixel, Colour colour) {
  if (bytesPerPixel == 4) {
    storeLe32(p, colour);
    return;
  }
  for (std::int32_t i = 0; i < bytesPerPixel; ++i) p[i] = static_cast<std::uint8_t>(colour >> (8 * i));
}

std::uint32_t loadPixel(const std::uint8_t* p, std::int32_t bytesPerPixel) {
  if (bytesPerPixel == 4) return loadLe32(p);
  std::uint32_t v = 0;
  for (std::int32_t i = 0; i < bytesPerPixel; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

// The slot before the record holds the allocation's start; it must be a whole
// pointer wide, so the record sits at the first 16-byte boundary at least
// sizeof(void*) bytes into the allocation.
constexpr std::size_t blockSlack = sizeof(void*) + 15;

constexpr std::size_t hugePage = std::size_t{2} << 20;
// Below this the saved faults do not pay for the padding a huge page brings.
constexpr std::uint64_t hugePageWorthwhile = std::uint64_t{2} << 20;

}  // namespace

OwnedImage allocAligned(std::int64_t size) {
  if (size <= 0) return nullptr;
  const auto bytes = static_cast<std::uint64_t>(size);
  // Large blocks start on a huge-page boundary, so that their whole 2 MiB
  // pieces fault in as huge pages: a fresh 4096x4096 image otherwise costs
  // 16384 separate page faults. The extra room before the record is address
  // space only; nothing touches it but the start slot.
  const bool huge = bytes >= hugePageWorthwhile;
  const std::size_t alignment = huge ? hugePage : 16;
  const std::size_t slack = huge ? sizeof(void*) + hugePage : blockSlack;
  if (bytes > std::numeric_limits<std::size_t>::max() - slack) return nullptr;
  void* allocation = std::calloc(static_cast<std::size_t>(bytes) + slack, 1);
  if (allocation == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(allocation);
  const std::uintptr_t record = (start + sizeof(void*) + alignment - 1) & ~std::uintptr_t{alignment - 1};
  auto* block = reinterpret_cast<std::uint8_t*>(record);
  std::memcpy(block - sizeof(void*), &allocation, sizeof(void*));
#ifdef MADV_HUGEPAGE
  if (huge) {
    // Only whole huge pages: a partly used last one would be zeroed in full.
    const std::size_t whole = static_cast<std::size_t>(bytes) & ~(hugePage - 1);
    if (whole > 0) madvise(block, whole, MADV_HUGEPAGE);
  }
#endif
  return OwnedImage(block);
}

void releaseImage(ImageBuffer image) {
  if (image == nullptr) return;
  void* allocation = nullptr;
  std::memcpy(&allocation, image - sizeof(void*), sizeof(void*));
  std::free(allocation);
}

void openScreen(int width, int height, int depthBits, int pages, ScreenMode mode) {
  (void)pages;
  (void)mode;
  if (width <= 0 || height <= 0) return;
  Screen& s = screen();
  s.bytesPerPixel = depthBits > 0 ? (depthBits + 7) / 8 : 4;
  s.open = true;
}

void closeScreen() { screen() = Screen{}; }

OwnedImage createImage(std::int32_t width, std::int32_t height, Colour fill, int depth) {
  const Screen& s = screen();
  if (!s.open || width <= 0 || height <= 0) return nullptr;
  const std::int64_t bytesPerPixel = depth > 0 ? (depth + 7) / 8 : s.bytesPerPixel;
  const std::int64_t pitch = paddedPitch(width * bytesPerPixel, createdRowAlignment);
  const std::int64_t pixelBytes = pitch * height;
  // The header fields are signed 32-bit; refuse what they cannot describe.
  if (pitch > std::numeric_limits<std::int32_t>::max() ||
      pixelBytes > std::numeric_limits<std::int32_t>::max() - fullHeaderSize) {
    return nullptr;
  }
  OwnedImage image = allocAligned(fullHeaderSize + pixelBytes);
  if (!image) return nullptr;
  std::uint8_t* record = image.get();
  writeFullHeader(record, static_cast<std::int32_t>(bytesPerPixel), width, height,
                  static_cast<std::int32_t>(pitch));
  std::uint8_t* pixels = record + fullHeaderSize;
  if (fill != 0) {
    const std::int64_t slots = pixelBytes / 4;
    for (std::int64_t i = 0; i < slots; ++i) storeLe32(pixels + 4 * i, fill);
  }
  return image;
}

void fillBox(ImageBuffer image, float x1, float y1, float x2, float y2, Colour colour) {
  if (!screen().open || image == nullptr) return;
  if (std::isnan(x1) || std::isnan(y1) || std::isnan(x2) || std::isnan(y2)) return;
  const ImageInfo info = imageInfo(image);
  if (!info.ok) return;
  std::int64_t ax = roundCoordinate(x1), ay = roundCoordinate(y1);
  std::int64_t bx = roundCoordinate(x2), by = roundCoordinate(y2);
  if (bx < ax) std::swap(ax, bx);
  if (by < ay) std::swap(ay, by);
  if (bx < 0 || by < 0 || ax >= info.width || ay >= info.height) return;
  const std::int64_t xs = std::max<std::int64_t>(ax, 0), ys = std::max<std::int64_t>(ay, 0);
  const std::int64_t xe = std::min<std::int64_t>(bx, info.width - 1);
  const std::int64_t ye = std::min<std::int64_t>(by, info.height - 1);
  for (std::int64_t y = ys; y <= ye; ++y) {
    std::uint8_t* row = info.pixels + y * info.pitch;
    for (std::int64_t x = xs; x <= xe; ++x)
      storePixel(row + x * info.bytesPerPixel, info.bytesPerPixel, colour);
  }
}

std::uint32_t readPixel(ImageBuffer image, float x, float y) {
  constexpr std::uint32_t outside = 0xFFFFFFFFu;
  if (!screen().open || image == nullptr) return outside;
  if (std::isnan(x) || std::isnan(y)) return outside;
  const ImageInfo info = imageInfo(image);
  if (!info.ok) return outside;
  const std::int64_t px = roundCoordinate(x), py = roundCoordinate(y);
  if (px < 0 || py < 0 || px >= info.width || py >= info.height) return outside;
  return loadPixel(info.pixels + py * info.pitch + px * info.bytesPerPixel, info.bytesPerPixel);
}

}  // namespace kivex
