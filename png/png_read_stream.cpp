#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "png_read_internal.h"

namespace kivex {
namespace {

// Rows are inflated in bands of about this many bytes: large enough that
// zlib's per-call cost and its copy into its own window stay small, small
// enough that the band is still in cache when it is unfiltered and converted.
constexpr std::int64_t bandBytes = 128 * 1024;

// The joined IDAT data fed to inflate piece by piece, and
// inflate's outcome in the terms of uncompress over the joined data into a
// buffer of `capacity` bytes, so both paths report the same failures.
struct InflateFeed {
  z_stream stream{};
  bool open = false;
  const PngReadState* state = nullptr;
  int nextChunk = -1;  // the next piece of the joined data to feed, or -1 after the last
  std::int64_t capacity = 0;
  bool finished = false;
  int status = Z_OK;
  // zlib is told not to check the stream's checksum: it is computed here with
  // vector sums, and compared with the last 4 bytes inflate consumed.
  std::uint32_t adler = 1;
  const std::uint8_t* chunkStart = nullptr;
  std::uint32_t lastBytes = 0;  // the last 4 bytes of the chunks already consumed

  InflateFeed() = default;
  InflateFeed(const InflateFeed&) = delete;
  InflateFeed& operator=(const InflateFeed&) = delete;
  ~InflateFeed() {
    if (open) inflateEnd(&stream);
  }
};

void keepLastBytes(InflateFeed& feed, const std::uint8_t* end) {
  for (const std::uint8_t* p = std::max(feed.chunkStart, end - 4); p < end; ++p) {
    feed.lastBytes = feed.lastBytes << 8 | *p;
  }
}

// zlib counts its input in 32 bits, so the joined data goes in pieces.
constexpr std::size_t feedPieceBytes = std::size_t{1} << 30;

bool feedNextChunk(InflateFeed& feed) {
  if (feed.chunkStart != nullptr) keepLastBytes(feed, feed.stream.next_in);
  if (feed.nextChunk < 0) return false;
  const std::size_t start = static_cast<std::size_t>(feed.nextChunk) * feedPieceBytes;
  const std::size_t size = std::min(feedPieceBytes, feed.state->imageDataSize - start);
  feed.nextChunk = start + size < feed.state->imageDataSize ? feed.nextChunk + 1 : -1;
  // zlib's API takes input through a non-const pointer but never writes it.
  feed.stream.next_in = const_cast<Bytef*>(feed.state->imageData + start);
  feed.stream.avail_in = static_cast<uInt>(size);
  feed.chunkStart = feed.state->imageData + start;
  return true;
}

bool startFeed(InflateFeed& feed, const PngReadState& state) {
  feed.state = &state;
  feed.capacity = inflateCapacity(rawImageSize(state));
  feed.nextChunk = state.imageDataSize > 0 ? 0 : -1;
  const int status = inflateInit(&feed.stream);
  if (status != Z_OK) {
    feed.finished = true;
    feed.status = status;
    return false;
  }
  feed.open = true;
  inflateValidate(&feed.stream, 0);
  return true;
}

std::int64_t inflatedSoFar(const InflateFeed& feed) {
  return static_cast<std::int64_t>(feed.stream.total_out);
}

// Inflates up to `size` bytes into `out` and gives how many it wrote; fewer
// only once the stream has ended or failed, which `finished` and `status` then
// say. A size of 0 still lets inflate reach the end of a stream that needs no
// more output, as uncompress does once its buffer is full.
std::size_t pull(InflateFeed& feed, std::uint8_t* out, std::size_t size) {
  z_stream& z = feed.stream;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  while (!feed.finished) {
    if (z.avail_in == 0) feedNextChunk(feed);
    const std::uint8_t* before = z.next_out;
    const int status = inflate(&z, Z_NO_FLUSH);
    feed.adler = adler32Update(feed.adler, before, static_cast<std::size_t>(z.next_out - before));
    if (status == Z_STREAM_END) {
      // Whatever input follows the end of the stream is ignored, as uncompress
      // ignores it. A wrong checksum is the data error inflate would have given.
      feed.finished = true;
      keepLastBytes(feed, z.next_in);
      feed.status = feed.lastBytes == feed.adler ? Z_OK : Z_DATA_ERROR;
    } else if (status == Z_OK) {
      if (z.avail_out == 0) break;
    } else if (status == Z_BUF_ERROR) {
      if (z.avail_in == 0 && feed.nextChunk >= 0) continue;
      // No progress and no more input or room: uncompress calls this a data
      // error unless its whole buffer is full.
      feed.finished = true;
      feed.status = inflatedSoFar(feed) == feed.capacity ? Z_BUF_ERROR : Z_DATA_ERROR;
    } else {
      feed.finished = true;
      feed.status = status == Z_NEED_DICT ? Z_DATA_ERROR : status;
    }
  }
  return size - z.avail_out;
}

// Runs the stream to its end, within the capacity, to learn how it ends.
void drain(InflateFeed& feed, std::uint8_t* scratch, std::size_t scratchSize) {
  while (!feed.finished) {
    const std::int64_t room = feed.capacity - inflatedSoFar(feed);
    pull(feed, scratch, static_cast<std::size_t>(std::min(room, static_cast<std::int64_t>(scratchSize))));
  }
}

}  // namespace

OwnedImage decodeStreamed(PngReadState& state, ImageLayout layout) {
  if (!readStructure(state)) return nullptr;
  std::size_t compressedSize = 0;
  if (!checkImageDataSize(state, compressedSize)) return nullptr;
  if (!checkCompressedSize(state, compressedSize)) return nullptr;
  bytesPerPixel(state);

  // A decode that inflates the whole data first finds these faults only
  // after inflating, so a fault in the image data outranks them: each is held back until the stream
  // has been checked to its end.
  Failure heldBack;
  const auto holdBack = [&state, &heldBack] {
    heldBack = std::move(state.failure);
    state.failure = Failure{};
  };
  ImageTarget target;
  if ((state.colourType == colourTypePalette && !readPalette(state)) || !readTransparency(state) ||
      !startImage(state, layout, target)) {
    holdBack();
  }

  const bool interlaced = state.interlaceMethod == 1;
  const int passes = interlaced ? 7 : 1;
  // A band holds as many whole rows of the pass as fit in bandBytes, at least
  // one, and the slot before it the previous row of the pass. Small images get
  // a window of their own size, so that it costs them no fresh pages.
  const auto bandOf = [](std::int32_t rowBytes) {
    return std::max<std::int32_t>(1, static_cast<std::int32_t>(bandBytes / std::max(rowBytes, 1)));
  };
  std::size_t windowSize = 1;
  for (int pass = 1; pass <= passes; ++pass) {
    const std::int32_t rowBytes = passRowBytes(state, pass);
    const std::int32_t bandRows = std::min(bandOf(rowBytes), passRows(state, pass));
    windowSize =
        std::max(windowSize, static_cast<std::size_t>(bandRows + 1) * static_cast<std::size_t>(rowBytes));
  }
  OwnedBytes window(static_cast<std::uint8_t*>(std::malloc(windowSize)));
  if (!window) {
    fail(state, {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(windowSize)});
    return nullptr;
  }

  InflateFeed feed;
  if (startFeed(feed, state) && heldBack.code == FailureCode::None) {
    RowConversion conversion;
    prepareRowConversion(state, conversion);
    bool complete = true;
    for (int pass = 1; pass <= passes && complete; ++pass) {
      const std::int32_t rowBytes = passRowBytes(state, pass);
      const std::int32_t rows = passRows(state, pass);
      const std::int32_t passBand = bandOf(rowBytes);
      std::uint8_t* band = window.get() + rowBytes;
      for (std::int32_t k = 0; k < rows && complete; k += passBand) {
        const std::int32_t count = std::min(passBand, rows - k);
        const std::size_t wanted = static_cast<std::size_t>(count) * static_cast<std::size_t>(rowBytes);
        if (pull(feed, band, wanted) != wanted) {
          complete = false;
          break;
        }
        for (std::int32_t i = 0; i < count && heldBack.code == FailureCode::None; ++i) {
          std::uint8_t* slot = band + static_cast<std::ptrdiff_t>(i) * rowBytes;
          const int filterType = slot[0];
          if (!unfilterRow(slot + 1, filterType, k + i, rowBytes, state.bytesPerPixel)) {
            // Reported only if the rest of the stream is sound.
            heldBack = {.code = FailureCode::BadFilterType,
                        .value = filterType,
                        .row = k + i,
                        .pass = interlaced ? pass : 0};
            break;
          }
          placeRow(conversion, target, pass, k + i, slot + 1, rowBytes);
        }
        std::memcpy(window.get(), band + static_cast<std::ptrdiff_t>(count - 1) * rowBytes,
                    static_cast<std::size_t>(rowBytes));
      }
    }
  }
  drain(feed, window.get(), windowSize);
  if (!checkInflateResult(state, feed.status, inflatedSoFar(feed))) return nullptr;
  if (heldBack.code != FailureCode::None) {
    (void)fail(state, std::move(heldBack));
    return nullptr;
  }
  if (layout == ImageLayout::Headerless)
    swapRedBlue(target.block.get(), state.width, state.height, state.width * 4);
  return std::move(target.block);
}

}  // namespace kivex
