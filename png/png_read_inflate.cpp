// The image data's inflation and every check on it, in the terms of one
// uncompress call over the joined IDAT data, whichever way the data arrives.

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "png_read_internal.h"

namespace kivex {
namespace {

// Deflate codes at most 258 bytes in 2 bits, so each compressed byte gives at
// most 1032; the slack covers the stream's header, checksum and block codes.
constexpr std::int64_t maxInflateRatio = 1032;
constexpr std::int64_t inflateSlack = 4096;

// zlib counts its input in 32 bits, so data in memory goes in pieces.
constexpr std::size_t feedPieceBytes = std::size_t{1} << 30;

// A file's image data, or a spool's, passes through a window of this size: large enough
// that a read call costs little per byte, small enough to stay in cache
// until inflate has consumed it.
constexpr std::size_t feedWindowBytes = 128 * 1024;

// Continues lastBytes over the current piece's bytes before `end`.
void keepLastBytes(InflateFeed& feed, const std::uint8_t* end) {
  if (feed.pieceStart == nullptr) return;
  for (const std::uint8_t* p = std::max(feed.pieceStart, end - 4); p < end; ++p) {
    feed.lastBytes = feed.lastBytes << 8 | *p;
  }
}

// Gives inflate the next piece of the image data; false when there is none.
bool feedNextPiece(InflateFeed& feed) {
  keepLastBytes(feed, feed.stream.next_in);
  feed.pieceStart = nullptr;
  if (feed.inputEnded) return false;
  const std::uint8_t* piece = nullptr;
  std::size_t size = 0;
  if (feed.joined != nullptr && feed.joined->spool.fd >= 0) {
    size = std::min(feed.windowBytes, feed.joined->size - feed.joinedAt);
    // A failed read ends the data, and its failure outranks what inflate makes of that end.
    if (!readSpool(*feed.state, *feed.joined, feed.joinedAt, feed.window.get(), size)) size = 0;
    piece = feed.window.get();
    feed.joinedAt += size;
  } else if (feed.joined != nullptr) {
    size = std::min(feedPieceBytes, feed.joined->size - feed.joinedAt);
    piece = feed.joined->block.get() + feed.joinedAt;
    feed.joinedAt += size;
  } else {
    const bool inMemory = feed.state->source->fd < 0;
    piece = nextImageData(*feed.state, feed.window.get(), inMemory ? feedPieceBytes : feed.windowBytes, size);
  }
  if (size == 0) {
    feed.inputEnded = true;
    return false;
  }
  // zlib's API takes input through a non-const pointer but never writes it.
  feed.stream.next_in = const_cast<Bytef*>(piece);
  feed.stream.avail_in = static_cast<uInt>(size);
  feed.pieceStart = piece;
  return true;
}

}  // namespace

std::int64_t inflateCapacity(std::int64_t expected) { return (6 * expected + 2) / 5 + 12; }

bool checkImageDataSize(PngReadState& state) {
  if (state.imageDataSize == 0) return fail(state, {.code = FailureCode::NoImageData});
  return true;
}

bool checkCompressedSize(PngReadState& state, std::uint64_t compressedSize) {
  // A header can claim 2 GiB in a 60-byte file; data that cannot inflate that
  // far is refused before anything is allocated from the claim.
  const std::int64_t expected = rawImageSize(state);
  if (static_cast<std::uint64_t>(expected) > compressedSize * maxInflateRatio + inflateSlack) {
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

InflateFeed::~InflateFeed() {
  if (open) inflateEnd(&stream);
}

bool startFeed(InflateFeed& feed, PngReadState& state, const JoinedImageData* joined) {
  feed.state = &state;
  feed.joined = joined;
  feed.capacity = inflateCapacity(rawImageSize(state));
  if (joined != nullptr ? joined->spool.fd >= 0 : state.source->fd >= 0) {
    // No piece is larger than what is left of the input: a small sheet's
    // window costs no mapping of its own and no pages it never touches.
    std::uint64_t left = feedWindowBytes;
    if (joined != nullptr)
      left = joined->size;
    else if (state.source->sized)
      left = state.source->size - std::min(state.source->size, state.source->position);
    feed.windowBytes = static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 1, feedWindowBytes));
    feed.window.reset(static_cast<std::uint8_t*>(std::malloc(feed.windowBytes)));
    if (!feed.window) {
      return fail(state,
                  {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(feed.windowBytes)});
    }
  }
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

// A size of 0 still lets inflate reach the end of a stream that needs no
// more output, as uncompress does once its buffer is full.
std::size_t pull(InflateFeed& feed, std::uint8_t* out, std::size_t size) {
  z_stream& z = feed.stream;
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  while (!feed.finished) {
    if (z.avail_in == 0) feedNextPiece(feed);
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
      if (z.avail_in == 0 && feedNextPiece(feed)) continue;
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

void drain(InflateFeed& feed, std::uint8_t* scratch, std::size_t scratchSize) {
  while (!feed.finished) {
    const std::int64_t room = feed.capacity - inflatedSoFar(feed);
    pull(feed, scratch, static_cast<std::size_t>(std::min(room, static_cast<std::int64_t>(scratchSize))));
  }
}

}  // namespace kivex
