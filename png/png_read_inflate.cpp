#include <sys/mman.h>
#include <zlib.h>

#include <cstring>
#include <limits>

#include "png_read_internal.h"

namespace kivex {
namespace {

constexpr std::uint32_t typeIdat = chunkTypeCode("IDAT");

// Deflate codes at most 258 bytes in 2 bits, so each compressed byte gives at
// most 1032; the slack covers the stream's header, checksum and block codes.
constexpr std::int64_t maxInflateRatio = 1032;
constexpr std::int64_t inflateSlack = 4096;

constexpr std::size_t hugePage = std::size_t{2} << 20;
constexpr std::size_t hugePageWorthwhile = std::size_t{8} << 20;

// Large buffers start on a huge page so that all of them can use huge pages.
std::uint8_t* allocateOutput(std::size_t size) {
  if (size < hugePageWorthwhile) return static_cast<std::uint8_t*>(std::malloc(size));
  const std::size_t rounded = (size + hugePage - 1) / hugePage * hugePage;
  void* buffer = std::aligned_alloc(hugePage, rounded);
  if (buffer != nullptr) preferHugePages(buffer, rounded);
  return static_cast<std::uint8_t*>(buffer);
}

}  // namespace

void preferHugePages(void* start, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < hugePageWorthwhile) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (begin + hugePage - 1) & ~(std::uintptr_t{hugePage} - 1);
  const std::uintptr_t end = (begin + size) & ~(std::uintptr_t{hugePage} - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)start;
  (void)size;
#endif
}

std::int64_t inflateCapacity(std::int64_t expected) { return (6 * expected + 2) / 5 + 12; }

int checkImageDataSize(PngReadState& state, std::size_t& total) {
  // The IDAT chunks lie inside the input, so their total cannot exceed its size.
  total = 0;
  for (int i = findChunk(state, typeIdat, 0); i >= 0; i = findChunk(state, typeIdat, i + 1)) {
    total += state.chunks[static_cast<std::size_t>(i)].length;
  }
  if (total == 0) return fail(state, {.kind = PngFailureKind::Idat});
  return 0;
}

int gatherImageData(PngReadState& state) {
  state.imageData.reset();
  state.imageDataSize = 0;
  std::size_t total = 0;
  if (checkImageDataSize(state, total) != 0) return 1;
  OwnedBytes joined(static_cast<std::uint8_t*>(std::malloc(total)));
  if (!joined)
    return fail(state, {.kind = PngFailureKind::OutOfMemory, .value = static_cast<std::int64_t>(total)});
  std::uint8_t* out = joined.get();
  for (int i = findChunk(state, typeIdat, 0); i >= 0; i = findChunk(state, typeIdat, i + 1)) {
    const PngChunk& chunk = state.chunks[static_cast<std::size_t>(i)];
    if (chunk.length > 0) std::memcpy(out, chunk.data, chunk.length);
    out += chunk.length;
  }
  state.imageData = std::move(joined);
  state.imageDataSize = total;
  return 0;
}

int checkCompressedSize(PngReadState& state, std::size_t compressedSize) {
  // A header can claim 2 GiB in a 60-byte file; data that cannot inflate that
  // far is refused before anything is allocated from the claim.
  const std::int64_t expected = rawImageSize(state);
  if (expected > static_cast<std::int64_t>(compressedSize) * maxInflateRatio + inflateSlack) {
    return fail(state, {.kind = PngFailureKind::ImageData,
                        .detail = "short",
                        .value = static_cast<std::int64_t>(compressedSize),
                        .expected = expected});
  }
  return 0;
}

int checkInflateResult(PngReadState& state, int status, std::int64_t produced) {
  const std::int64_t expected = rawImageSize(state);
  if (status == Z_BUF_ERROR && produced == inflateCapacity(expected)) {
    // The output filled the whole capacity: the data is longer than the header allows.
    return fail(state, {.kind = PngFailureKind::ImageData, .detail = "long", .expected = expected});
  }
  if (status != Z_OK) {
    return fail(state,
                {.kind = PngFailureKind::ImageData, .detail = "zlib", .value = status, .expected = expected});
  }
  if (produced != expected) {
    return fail(
        state,
        {.kind = PngFailureKind::ImageData, .detail = "size", .value = produced, .expected = expected});
  }
  return 0;
}

int inflateImageData(PngReadState& state) {
  // checkImageSizes has bounded both figures below 2^31.
  const std::int64_t capacity = inflateCapacity(rawImageSize(state));
  OwnedBytes gathered = std::move(state.imageData);
  const std::size_t gatheredSize = state.imageDataSize;
  state.imageDataSize = 0;
  if (checkCompressedSize(state, gatheredSize) != 0) return 1;
  // Not zero-filled: uncompress writes every byte that is later read, and a
  // short result is refused below.
  OwnedBytes output(allocateOutput(static_cast<std::size_t>(capacity)));
  if (!output) return fail(state, {.kind = PngFailureKind::OutOfMemory, .value = capacity});
  uLongf produced = static_cast<uLongf>(capacity);
  const int status = uncompress(output.get(), &produced, gathered.get(), static_cast<uLong>(gatheredSize));
  gathered.reset();
  state.imageData = std::move(output);
  state.imageDataSize = produced;
  return checkInflateResult(state, status, static_cast<std::int64_t>(produced));
}

}  // namespace kivex
