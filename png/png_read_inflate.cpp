#include <zlib.h>

#include "png_read_internal.h"

namespace kivex {
namespace {

// Deflate codes at most 258 bytes in 2 bits, so each compressed byte gives at
// most 1032; the slack covers the stream's header, checksum and block codes.
constexpr std::int64_t maxInflateRatio = 1032;
constexpr std::int64_t inflateSlack = 4096;

}  // namespace

std::int64_t inflateCapacity(std::int64_t expected) { return (6 * expected + 2) / 5 + 12; }

bool checkImageDataSize(PngReadState& state, std::size_t& total) {
  total = state.imageDataSize;
  if (total == 0) return fail(state, {.code = FailureCode::NoImageData});
  return true;
}

bool checkCompressedSize(PngReadState& state, std::size_t compressedSize) {
  // A header can claim 2 GiB in a 60-byte file; data that cannot inflate that
  // far is refused before anything is allocated from the claim.
  const std::int64_t expected = rawImageSize(state);
  if (expected > static_cast<std::int64_t>(compressedSize) * maxInflateRatio + inflateSlack) {
    return fail(state, {.code = FailureCode::CompressedTooShort,
                        .value = static_cast<std::int64_t>(compressedSize),
                        .expected = expected});
  }
  return true;
}

bool checkInflateResult(PngReadState& state, int status, std::int64_t produced) {
  const std::int64_t expected = rawImageSize(state);
  if (status == Z_BUF_ERROR && produced == inflateCapacity(expected)) {
    // The output filled the whole capacity: the data is longer than the header allows.
    return fail(state, {.code = FailureCode::InflatesTooLong, .expected = expected});
  }
  // zlib found no memory for its state or window: no fault of the data.
  if (status == Z_MEM_ERROR) return fail(state, {.code = FailureCode::OutOfMemory});
  if (status != Z_OK) {
    return fail(state, {.code = FailureCode::ZlibError,
                        .value = status,
                        .expected = expected,
                        .zlibMessage = zError(status)});
  }
  if (produced != expected) {
    return fail(state, {.code = FailureCode::InflatedSizeMismatch, .value = produced, .expected = expected});
  }
  return true;
}

}  // namespace kivex
