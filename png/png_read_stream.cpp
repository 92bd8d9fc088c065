#include <zlib.h>

#include <algorithm>
#include <cstdlib>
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

// Where the decode's rows go: converted into an image block, or converted
// one at a time into `pixelRow` and handed to a sink.
// Rows of a palette or low-depth grey image can go to the sink as one index
// per pixel; 8-bit rows then go straight from the band.
struct RowDelivery {
  RowConversion conversion;
  ImageTarget target;
  const PngRowSink* sink = nullptr;
  bool indexed = false;
  bool prepared = false;
  OwnedBytes pixelRow;
};

bool takesIndices(const PngReadState& state, const PngRowSink* sink) {
  if (sink == nullptr || sink->colours == nullptr || sink->indexRow == nullptr) return false;
  return state.colourType == colourTypePalette || (state.colourType == colourTypeGrey && state.bitDepth <= 8);
}

// Spreads the samples of a row below 8 bits to one byte each.
template <int Depth>
void unpackSamples(const std::uint8_t* row, std::uint8_t* out, std::int32_t width) {
  constexpr int perByte = 8 / Depth;
  constexpr unsigned mask = (1u << Depth) - 1;
  for (std::int32_t i = 0; i < width; ++i)
    out[i] = static_cast<std::uint8_t>((row[i / perByte] >> (8 - Depth * (i % perByte + 1))) & mask);
}

void deliverIndices(RowDelivery& delivery, std::int32_t k, const std::uint8_t* row) {
  const PngReadState& state = *delivery.conversion.state;
  std::uint8_t* out = delivery.pixelRow.get();
  switch (state.bitDepth) {
    case 8:
      delivery.sink->indexRow(delivery.sink->context, k, row);
      return;
    case 4:
      unpackSamples<4>(row, out, state.width);
      break;
    case 2:
      unpackSamples<2>(row, out, state.width);
      break;
    default:
      unpackSamples<1>(row, out, state.width);
      break;
  }
  delivery.sink->indexRow(delivery.sink->context, k, out);
}

void deliverRow(RowDelivery& delivery, int pass, std::int32_t k, const std::uint8_t* row,
                std::int32_t rowBytes) {
  if (delivery.sink == nullptr) {
    placeRow(delivery.conversion, delivery.target, pass, k, row, rowBytes);
    return;
  }
  if (delivery.indexed) {
    deliverIndices(delivery, k, row);
    return;
  }
  delivery.conversion.packed(delivery.conversion, row, 0, 1, delivery.pixelRow.get(), rowBytes);
  delivery.sink->row(delivery.sink->context, k, delivery.pixelRow.get());
}

// Once the palette and transparency are known and the sink has started.
void prepareDelivery(const PngReadState& state, RowDelivery& delivery) {
  if (delivery.prepared) return;
  delivery.prepared = true;
  prepareRowConversion(state, delivery.conversion);
  if (delivery.indexed) delivery.sink->colours(delivery.sink->context, delivery.conversion.lookup);
}

// The state of one decode between its steps. A decode that inflates the whole
// data first finds the faults in `heldBack` only after inflating, so a fault
// in the image data outranks them: each is held back until the stream has
// been checked to its end.
struct RowDecode {
  PngReadState* state = nullptr;
  InflateFeed feed;
  RowDelivery delivery;
  Failure heldBack;
  OwnedBytes window;
  std::size_t windowSize = 0;
  bool interlaced = false;
  int passes = 1;
};

// A band holds as many whole rows of the pass as fit in bandBytes, at least
// one, and the slot before it the previous row of the pass.
std::int32_t bandOf(std::int32_t rowBytes) {
  return std::max<std::int32_t>(1, static_cast<std::int32_t>(bandBytes / std::max(rowBytes, 1)));
}

void holdBack(RowDecode& decode) {
  decode.heldBack = std::move(decode.state->failure);
  decode.state->failure = Failure{};
}

// Undoes the filters of the `count` rows from row k of the pass that lie in
// `band` (the previous row just before it) and delivers them; a bad filter
// type is held back and ends the delivery.
void unfilterBand(RowDecode& decode, int pass, std::int32_t k, std::int32_t count, std::uint8_t* band,
                  std::int32_t rowBytes) {
  for (std::int32_t i = 0; i < count && decode.heldBack.code == FailureCode::None; ++i) {
    std::uint8_t* slot = band + static_cast<std::ptrdiff_t>(i) * rowBytes;
    const int filterType = slot[0];
    if (!unfilterRow(slot + 1, filterType, k + i, rowBytes, decode.state->bytesPerPixel)) {
      // Reported only if the rest of the stream is sound.
      decode.heldBack = {.code = FailureCode::BadFilterType,
                         .value = filterType,
                         .row = k + i,
                         .pass = decode.interlaced ? pass : 0};
      return;
    }
    deliverRow(decode.delivery, pass, k + i, slot + 1, rowBytes);
  }
}

// The sink's start, a refusal without a reason being out of memory.
bool startSink(const PngRowSink& sink, PngReadState& state) {
  if (sink.start(sink.context, state.width, state.height, state.failure)) return true;
  if (state.failure.code == FailureCode::None) state.failure.code = FailureCode::OutOfMemory;
  return false;
}

// The checks before any data is inflated, the destination of the rows and the
// band window. False when the decode has already failed.
bool startRowDecode(RowDecode& decode, PngReadState& state, ImageLayout layout, const PngRowSink* sink) {
  decode.state = &state;
  if (!readStructure(state)) return false;
  std::size_t compressedSize = 0;
  if (!checkImageDataSize(state, compressedSize)) return false;
  if (!checkCompressedSize(state, compressedSize)) return false;
  bytesPerPixel(state);

  // Adam7 rows come pass by pass, so an interlaced image is built whole and
  // handed to the sink afterwards.
  RowDelivery& delivery = decode.delivery;
  delivery.sink = state.interlaceMethod == 0 ? sink : nullptr;
  sink = delivery.sink;
  delivery.indexed = takesIndices(state, sink);
  bool ready = (state.colourType != colourTypePalette || readPalette(state)) && readTransparency(state);
  if (ready && sink == nullptr) ready = startImage(state, layout, delivery.target);
  if (ready && sink != nullptr) {
    const std::size_t rowSize = static_cast<std::size_t>(state.width) * 4;
    delivery.pixelRow.reset(static_cast<std::uint8_t*>(std::malloc(rowSize)));
    if (!delivery.pixelRow) {
      ready = fail(state, {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(rowSize)});
    } else {
      ready = startSink(*sink, state);
    }
  }
  if (!ready) holdBack(decode);

  decode.interlaced = state.interlaceMethod == 1;
  decode.passes = decode.interlaced ? 7 : 1;
  // Small images get a window of their own size, so that it costs them no fresh pages.
  decode.windowSize = 1;
  for (int pass = 1; pass <= decode.passes; ++pass) {
    const std::int32_t rowBytes = passRowBytes(state, pass);
    const std::int32_t bandRows = std::min(bandOf(rowBytes), passRows(state, pass));
    decode.windowSize = std::max(decode.windowSize,
                                 static_cast<std::size_t>(bandRows + 1) * static_cast<std::size_t>(rowBytes));
  }
  decode.window.reset(static_cast<std::uint8_t*>(std::malloc(decode.windowSize)));
  if (!decode.window) {
    return fail(state,
                {.code = FailureCode::OutOfMemory, .value = static_cast<std::int64_t>(decode.windowSize)});
  }
  return startFeed(decode.feed, state);
}

// Inflates, unfilters and delivers band after band in one thread.
void decodeBands(RowDecode& decode) {
  PngReadState& state = *decode.state;
  if (decode.heldBack.code == FailureCode::None) prepareDelivery(state, decode.delivery);
  for (int pass = 1; pass <= decode.passes; ++pass) {
    const std::int32_t rowBytes = passRowBytes(state, pass);
    const std::int32_t rows = passRows(state, pass);
    const std::int32_t passBand = bandOf(rowBytes);
    std::uint8_t* band = decode.window.get() + rowBytes;
    for (std::int32_t k = 0; k < rows; k += passBand) {
      const std::int32_t count = std::min(passBand, rows - k);
      const std::size_t wanted = static_cast<std::size_t>(count) * static_cast<std::size_t>(rowBytes);
      if (pull(decode.feed, band, wanted) != wanted) return;
      unfilterBand(decode, pass, k, count, band, rowBytes);
      std::memcpy(decode.window.get(), band + static_cast<std::ptrdiff_t>(count - 1) * rowBytes,
                  static_cast<std::size_t>(rowBytes));
    }
  }
}

// Bands of a non-interlaced image in flight between the inflating thread and
// the one that unfilters and delivers them. Each slot has the room of the
// single-threaded window: the previous row, then one band.
struct BandRing {
  RowDecode* decode = nullptr;
  SlotRing ring;
  std::int32_t rowBytes = 0;
  std::int64_t bands = 0;
  OwnedBytes extra;  // slots 1 to inflateRingSlots - 1, and a scratch slot for the drain
};

std::uint8_t* ringSlot(BandRing& ring, std::int64_t band) {
  const std::size_t slot = slotOf(ring.ring, band);
  if (slot == 0) return ring.decode->window.get();
  return ring.extra.get() + (slot - 1) * ring.decode->windowSize;
}

void inflateBands(void* context) {
  BandRing& ring = *static_cast<BandRing*>(context);
  RowDecode& decode = *ring.decode;
  const std::int32_t rowBytes = ring.rowBytes;
  const std::int32_t rows = passRows(*decode.state, 1);
  const std::int32_t passBand = bandOf(rowBytes);
  for (std::int64_t b = 0; b < ring.bands; ++b) {
    waitForRoom(ring.ring, b);
    const std::int64_t k = b * passBand;
    const std::int64_t count = std::min<std::int64_t>(passBand, rows - k);
    const std::size_t wanted = static_cast<std::size_t>(count) * static_cast<std::size_t>(rowBytes);
    if (pull(decode.feed, ringSlot(ring, b) + rowBytes, wanted) != wanted) break;
    markFilled(ring.ring, b + 1);
  }
  endFilling(ring.ring);
  std::uint8_t* scratch = ring.extra.get() + (inflateRingSlots - 1) * decode.windowSize;
  drain(decode.feed, scratch, decode.windowSize);
}

void unfilterRingBands(BandRing& ring) {
  RowDecode& decode = *ring.decode;
  const std::int32_t rowBytes = ring.rowBytes;
  const std::int32_t rows = passRows(*decode.state, 1);
  const std::int32_t passBand = bandOf(rowBytes);
  for (std::int64_t b = 0; b < ring.bands && decode.heldBack.code == FailureCode::None; ++b) {
    if (!waitForItem(ring.ring, b)) break;
    std::uint8_t* slot = ringSlot(ring, b);
    if (b > 0) {
      const std::uint8_t* before = ringSlot(ring, b - 1) + rowBytes;
      std::memcpy(slot, before + static_cast<std::ptrdiff_t>(passBand - 1) * rowBytes,
                  static_cast<std::size_t>(rowBytes));
      markReleased(ring.ring, b);
    }
    const std::int64_t k = b * passBand;
    unfilterBand(decode, 1, static_cast<std::int32_t>(k),
                 static_cast<std::int32_t>(std::min<std::int64_t>(passBand, rows - k)), slot + rowBytes,
                 rowBytes);
  }
  // Whatever ended the delivery, the inflating thread runs on to the end of the stream.
  releaseAll(ring.ring);
}

// Inflates on a thread of its own while this one unfilters and delivers;
// false when the second thread cannot be had, before anything was inflated.
bool decodeBandsInParallel(RowDecode& decode) {
  BandRing ring;
  ring.decode = &decode;
  ring.rowBytes = passRowBytes(*decode.state, 1);
  ring.bands = (std::int64_t{passRows(*decode.state, 1)} + bandOf(ring.rowBytes) - 1) / bandOf(ring.rowBytes);
  ring.extra.reset(static_cast<std::uint8_t*>(std::malloc(inflateRingSlots * decode.windowSize)));
  if (!ring.extra || !startRing(ring.ring, inflateRingSlots)) return false;
  prepareDelivery(*decode.state, decode.delivery);
  Worker inflater;
  if (!startWorker(inflater, inflateBands, &ring)) return false;
  unfilterRingBands(ring);
  joinWorker(inflater);
  return true;
}

bool worthParallel(const RowDecode& decode, std::int64_t parallelMinimum) {
  return decode.delivery.sink != nullptr && !decode.interlaced && decode.heldBack.code == FailureCode::None &&
         rawImageSize(*decode.state) >= parallelMinimum && hasSecondCore();
}

// The outcome once every band has been inflated or the stream has failed.
bool finishRowDecode(RowDecode& decode) {
  drain(decode.feed, decode.window.get(), decode.windowSize);
  PngReadState& state = *decode.state;
  if (!checkInflateResult(state, decode.feed.status, inflatedSoFar(decode.feed))) return false;
  if (decode.heldBack.code != FailureCode::None) return fail(state, std::move(decode.heldBack));
  return true;
}

bool runRowDecode(RowDecode& decode, PngReadState& state, ImageLayout layout, const PngRowSink* sink,
                  std::int64_t parallelMinimum) {
  const bool started = startRowDecode(decode, state, layout, sink);
  if (!decode.window) return false;
  if (started && decode.heldBack.code == FailureCode::None) {
    if (!worthParallel(decode, parallelMinimum) || !decodeBandsInParallel(decode)) decodeBands(decode);
  }
  return finishRowDecode(decode);
}

}  // namespace

OwnedImage decodeStreamed(PngReadState& state, ImageLayout layout) {
  RowDecode decode;
  if (!runRowDecode(decode, state, layout, nullptr, 0)) return nullptr;
  if (layout == ImageLayout::Headerless)
    swapRedBlue(decode.delivery.target.block.get(), state.width, state.height, state.width * 4);
  return std::move(decode.delivery.target.block);
}

bool decodeStreamedRows(PngReadState& state, const PngRowSink& sink, std::int64_t parallelMinimum) {
  RowDecode decode;
  if (!runRowDecode(decode, state, ImageLayout::Full, &sink, parallelMinimum)) return false;
  if (decode.delivery.sink != nullptr) return true;
  if (!startSink(sink, state)) return false;
  const ImageTarget& image = decode.delivery.target;
  for (std::int32_t y = 0; y < state.height; ++y) sink.row(sink.context, y, image.rowZero + y * image.pitch);
  return true;
}

}  // namespace kivex
