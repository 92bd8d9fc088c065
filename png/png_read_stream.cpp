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

// The state of one decode between its steps. The faults it meets before
// their turn wait in `startFailure`, `heldBack` and `sinkFailure` until
// failureRanking (below) orders them.
struct RowDecode {
  PngReadState* state = nullptr;
  InflateFeed feed;
  bool inflating = false;  // the feed started, so its outcome counts
  RowDelivery delivery;
  JoinedImageData joined;
  Failure startFailure;
  Failure heldBack;
  Failure sinkFailure;  // the sink took no more rows; the rest are still unfiltered
  OwnedBytes window;
  std::size_t windowSize = 0;
  bool interlaced = false;
  int passes = 1;
  bool coloursRead = false;        // the palette and transparency were sound at the start
  bool transparencyLater = false;  // no tRNS chunk had come by then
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

void deliver(RowDecode& decode, int pass, std::int32_t k, const std::uint8_t* row, std::int32_t rowBytes) {
  if (!decode.sinkFailure) decode.sinkFailure = deliverRow(decode.delivery, pass, k, row, rowBytes);
}

// Undoes the filters of the `count` rows from row k of the pass that lie in
// `band` (the previous row just before it) and delivers them; a bad filter
// type is held back and ends the delivery. Once the sink has stopped, the
// rows are still unfiltered, so that a bad filter type below it is found.
void unfilterBand(RowDecode& decode, int pass, std::int32_t k, std::int32_t count, std::uint8_t* band,
                  std::int32_t rowBytes) {
  for (std::int32_t i = 0; i < count && decode.heldBack.code == FailureCode::None; ++i) {
    std::uint8_t* slot = band + static_cast<std::ptrdiff_t>(i) * rowBytes;
    const int filterType = slot[0];
    // Two Paeth rows in a row are unfiltered together, their chains overlapping.
    if (filterType == 4 && i + 1 < count && k + i > 0 && slot[rowBytes] == 4 &&
        unfilterPaethPair(slot + 1, slot + rowBytes + 1, slot + 1 - rowBytes, rowBytes - 1,
                          decode.state->bytesPerPixel)) {
      deliver(decode, pass, k + i, slot + 1, rowBytes);
      deliver(decode, pass, k + i + 1, slot + rowBytes + 1, rowBytes);
      ++i;
      continue;
    }
    if (!unfilterRow(slot + 1, filterType, k + i, rowBytes, decode.state->bytesPerPixel)) {
      // Reported only if the rest of the stream is sound.
      decode.heldBack = {.code = FailureCode::BadFilterType,
                         .value = filterType,
                         .row = k + i,
                         .pass = decode.interlaced ? pass : 0};
      return;
    }
    deliver(decode, pass, k + i, slot + 1, rowBytes);
  }
}

// The checks that can be made before the image data is inflated. An input
// of known size is decoded as the walk reaches its image data, when the
// header is sound and the rest of the input could hold enough data; whether
// the walk then finds the rest sound is decided at the end. Any other input is
// walked whole first, its image data joined, as a pipe cannot be looked ahead
// in for a late palette or transparency chunk. False when nothing is to be
// inflated.
bool walkToDecode(RowDecode& decode) {
  PngReadState& state = *decode.state;
  const ByteSource& source = *state.source;
  if (!source.sized) {
    state.joined = &decode.joined;
    const bool walked = finishWalk(state) && finishJoin(state, decode.joined);
    state.joined = nullptr;
    return walked && readHeader(state) && checkImageDataSize(state) &&
           checkCompressedSize(state, state.imageDataSize);
  }
  if (!walkToImageData(state)) return false;
  const bool worthDecoding = readHeader(state) && checkCompressedSize(state, source.size - source.position);
  if (!worthDecoding) {
    // The same fault is found again once the walk is over, where
    // failureRanking puts it below the walk's own.
    state.failure = Failure{};
    return false;
  }
  lookAheadForColours(state);
  return true;
}

// The destination of the rows, the band window and the feed. False when
// nothing is to be inflated.
bool startRowDecode(RowDecode& decode, ImageLayout layout, const PngRowSink* sink) {
  PngReadState& state = *decode.state;
  if (!walkToDecode(decode)) return false;
  bytesPerPixel(state);
  decode.coloursRead =
      (state.colourType != colourTypePalette || readPalette(state)) && readTransparency(state);
  decode.transparencyLater = !state.hasTransparencyChunk;
  if (!decode.coloursRead || !startDelivery(state, layout, sink, decode.delivery)) holdBack(decode);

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
    decode.startFailure = {.code = FailureCode::OutOfMemory,
                           .value = static_cast<std::int64_t>(decode.windowSize)};
    return false;
  }
  const JoinedImageData* joined = state.source->sized ? nullptr : &decode.joined;
  if (!startFeed(decode.feed, state, joined) && !decode.feed.finished) {
    decode.startFailure = std::move(state.failure);
    state.failure = Failure{};
    return false;
  }
  decode.inflating = true;
  return !decode.feed.finished;
}

// Rows `k` to `k + count` of a pass, one band of the inflated data.
struct Band {
  int pass = 0;
  std::int32_t k = 0;
  std::int32_t count = 0;
  std::int32_t rowBytes = 0;
};

// Moves to the band after `band`, through every pass that has rows, from a
// Band{} before the first; false after the last.
bool nextBand(const RowDecode& decode, Band& band) {
  const PngReadState& state = *decode.state;
  band.k += band.count;
  while (band.pass == 0 || band.k >= passRows(state, band.pass)) {
    if (++band.pass > decode.passes) return false;
    band.k = 0;
    band.rowBytes = passRowBytes(state, band.pass);
  }
  band.count = std::min(bandOf(band.rowBytes), passRows(state, band.pass) - band.k);
  return true;
}

std::size_t bandSize(const Band& band) {
  return static_cast<std::size_t>(band.count) * static_cast<std::size_t>(band.rowBytes);
}

// Inflates, unfilters and delivers band after band in one thread.
void decodeBands(RowDecode& decode) {
  prepareDelivery(*decode.state, decode.delivery);
  for (Band band; nextBand(decode, band);) {
    std::uint8_t* rows = decode.window.get() + band.rowBytes;
    if (pull(decode.feed, rows, bandSize(band)) != bandSize(band)) return;
    unfilterBand(decode, band.pass, band.k, band.count, rows, band.rowBytes);
    std::memcpy(decode.window.get(), rows + static_cast<std::ptrdiff_t>(band.count - 1) * band.rowBytes,
                static_cast<std::size_t>(band.rowBytes));
  }
}

// Bands in flight between the inflating thread and the one that unfilters
// and delivers them. Each slot has the room of the single-threaded window:
// the previous row of the pass, then one band.
struct BandRing {
  RowDecode* decode = nullptr;
  SlotRing ring;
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
  std::int64_t b = 0;
  for (Band band; nextBand(decode, band); ++b) {
    waitForRoom(ring.ring, b);
    if (pull(decode.feed, ringSlot(ring, b) + band.rowBytes, bandSize(band)) != bandSize(band)) break;
    markFilled(ring.ring, b + 1);
  }
  endFilling(ring.ring);
  std::uint8_t* scratch = ring.extra.get() + (inflateRingSlots - 1) * decode.windowSize;
  drain(decode.feed, scratch, decode.windowSize);
}

void unfilterRingBands(BandRing& ring) {
  RowDecode& decode = *ring.decode;
  Band previous;
  std::int64_t b = 0;
  for (Band band; decode.heldBack.code == FailureCode::None && nextBand(decode, band); ++b) {
    if (!waitForItem(ring.ring, b)) break;
    std::uint8_t* slot = ringSlot(ring, b);
    if (b > 0) {
      // The previous row of the pass, from the band before, whose slot is then free.
      if (band.k > 0) {
        const std::uint8_t* before = ringSlot(ring, b - 1) + previous.rowBytes;
        std::memcpy(slot, before + static_cast<std::ptrdiff_t>(previous.count - 1) * previous.rowBytes,
                    static_cast<std::size_t>(band.rowBytes));
      }
      markReleased(ring.ring, b);
    }
    unfilterBand(decode, band.pass, band.k, band.count, slot + band.rowBytes, band.rowBytes);
    previous = band;
  }
  // Whatever ended the delivery, the inflating thread runs on to the end of the stream.
  releaseAll(ring.ring);
}

// Inflates on a thread of its own while this one unfilters and delivers;
// false when the second thread cannot be had, before anything was inflated.
bool decodeBandsInParallel(RowDecode& decode) {
  BandRing ring;
  ring.decode = &decode;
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
  return decode.delivery.sink != nullptr && decode.heldBack.code == FailureCode::None &&
         rawImageSize(*decode.state) >= parallelMinimum && hasSecondCore();
}

// The failure ranking. The streamed decode meets faults in another order than
// a decode that walks every chunk, checks the header and the amount of image
// data, inflates the joined data, and only then turns to the palette, the
// transparency and the rows: the walk's faults are recorded in the state as
// they come, while what the decode meets before its turn waits in
// `startFailure` or `heldBack`. Once the stream has been inflated or has
// failed and the walk has met the end of the input, the first of these steps
// that fails gives the decode's failure, the one that other decode gives.
using RankedStep = bool (*)(RowDecode& decode);
constexpr RankedStep failureRanking[] = {
    // Reading the input (for a pipe, holding its image data), the chunk
    // frames and CRCs, stray bytes after the IEND, the list of chunks.
    [](RowDecode& decode) { return finishWalk(*decode.state); },
    // The header's fields and the sizes they imply.
    [](RowDecode& decode) { return readHeader(*decode.state); },
    // No image data, or too little to inflate to the header's size.
    [](RowDecode& decode) {
      return checkImageDataSize(*decode.state) &&
             checkCompressedSize(*decode.state, decode.state->imageDataSize);
    },
    // No memory for the decode's own buffers, or an inflate that cannot
    // start: that decode stops before it inflates anything. A decode that did
    // not start for another reason failed a step above.
    [](RowDecode& decode) {
      if (decode.startFailure) return fail(*decode.state, std::move(decode.startFailure));
      return decode.inflating || fail(*decode.state, {.code = FailureCode::NoImageData});
    },
    // How inflation ended: too long, too short, corrupt, or out of memory in zlib.
    [](RowDecode& decode) {
      return checkInflateResult(*decode.state, decode.feed.status, inflatedSoFar(decode.feed));
    },
    // A tRNS chunk after the image data that the rows did not need (on an
    // image with alpha, where it is refused), judged where it would have been
    // judged before any row.
    [](RowDecode& decode) {
      PngReadState& state = *decode.state;
      return !(decode.coloursRead && decode.transparencyLater && state.hasTransparencyChunk) ||
             readTransparency(state);
    },
    // What was met before any row and held back: a palette or transparency
    // chunk that is missing or wrong, or a sink that refused the image; else
    // a filter type above 4, which ended the rows.
    [](RowDecode& decode) { return !decode.heldBack || fail(*decode.state, std::move(decode.heldBack)); },
    // A sink that stopped taking rows, as it gave the reason: every fault of
    // the file outranks it, as a whole-file reader would have found them all
    // before handing any row on.
    [](RowDecode& decode) {
      return !decode.sinkFailure || fail(*decode.state, std::move(decode.sinkFailure));
    },
};

bool finishRowDecode(RowDecode& decode) {
  if (decode.inflating) drain(decode.feed, decode.window.get(), decode.windowSize);
  for (const RankedStep step : failureRanking) {
    if (!step(decode)) return false;
  }
  return true;
}

bool runRowDecode(RowDecode& decode, PngReadState& state, ImageLayout layout, const PngRowSink* sink,
                  std::int64_t parallelMinimum) {
  decode.state = &state;
  if (!startWalk(state)) return false;
  if (startRowDecode(decode, layout, sink) && decode.heldBack.code == FailureCode::None) {
    if (!worthParallel(decode, parallelMinimum) || !decodeBandsInParallel(decode)) decodeBands(decode);
  }
  return finishRowDecode(decode);
}

}  // namespace

bool decodeStreamed(PngReadState& state, ImageLayout layout, const PngRowSink* sink,
                    std::int64_t parallelMinimum, OwnedImage& image) {
  RowDecode decode;
  if (!runRowDecode(decode, state, layout, sink, parallelMinimum)) return false;
  if (sink == nullptr) {
    if (layout == ImageLayout::Headerless)
      swapRedBlue(decode.delivery.target.block.get(), state.width, state.height, state.width * 4);
    image = std::move(decode.delivery.target.block);
    return true;
  }
  return decode.delivery.sink != nullptr || deliverImage(state, decode.delivery.target, *sink);
}

}  // namespace kivex
