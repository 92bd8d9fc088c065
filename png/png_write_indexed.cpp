// The streamed indexed writer: a 4-bit palette PNG compressed band by band
// as its rows arrive.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bytes.h"
#include "pipeline.h"
#include "png_adler32.h"
#include "png_format.h"
#include "png_write.h"
#include "png_write_chunks.h"
#include "png_write_deflate.h"

namespace kivex {
namespace {

// zlib's fastest level: a preview of a 4096x4096 sheet is 8 MB of indices,
// and the default level costs far more than the rest of the run (the figures
// are in bench/RESULTS.md, "Where measurements in the code came from").
constexpr int indexedLevel = 1;

// A 4-bit palette PNG is compressed as its rows arrive, in blocks of
// minBandBytes of raw data (filter bytes and packed indices), so that the
// memory it takes does not grow with the picture. Each block is compressed
// on its own as raw deflate data primed with the 32 KiB before it, and ends
// on a byte boundary (a sync flush) unless it is the last: the blocks joined
// after one zlib header make one stream, whose check value is combined from
// the blocks' own. A batch of blocks is compressed side by side, one band
// each, then written in order. The blocks do not depend on the cores, so
// neither does the file. A picture of less than two blocks' worth of rows
// (the size below which bandCount gives one band on any machine) is one
// block, compressed in one go.
//
// A batch is compressed on a worker thread while the next one is filled.
// Both batches' blocks hold their raw data, and the one on the worker an
// output and a deflate state per block (about 1.5 MiB a block in all): this
// many blocks a batch keeps a preview's writer within 10 MiB however many
// cores there are.
constexpr std::size_t maxBatchBlocks = 6;
constexpr std::size_t windowBytes = std::size_t{1} << 15;
// Compressed data goes out in IDAT chunks of this size, so it is not held
// either; a picture whose data fits goes out with one IDAT.
constexpr std::size_t idatBytes = std::size_t{1} << 20;
constexpr std::size_t maxPaletteEntries = 256;
// The most repeated rows of zeros one piece of code stands for: enough for
// the largest enlargement, while the code of a long repeat stays small.
constexpr std::size_t maxCodedRows = 16;
// Signature, IHDR, the largest PLTE and tRNS.
constexpr std::size_t maxHeadBytes = sizeof pngSignature + ihdrChunkSize +
                                     (chunkFrameBytes + 3 * maxPaletteEntries) +
                                     (chunkFrameBytes + maxPaletteEntries);

// Rows of zeros after the Up filter, coded once for a picture and copied
// into its data wherever they come: a deflate block of matches one byte
// back, with codes of its own, ending on a byte boundary, so it goes between
// two stretches that deflate compresses without deflate seeing a byte of it.
struct ZeroRows {
  std::vector<std::uint8_t> code;
  std::size_t rawBytes = 0;  // filter bytes and zeros they stand for
  uLong adler = 0;           // the check value of those bytes alone
};

// Where coded rows of zeros go in a block: after `at` of its own bytes.
struct ZeroMark {
  std::size_t at = 0;
  const ZeroRows* rows = nullptr;
};

// One block of the raw data, the window before it first.
struct Block {
  OwnedBytes input;
  std::size_t window = 0;
  std::size_t size = 0;       // bytes in `input` after the window
  std::size_t rawSize = 0;    // raw bytes it stands for, its coded rows of zeros too
  std::size_t codeBytes = 0;  // of its coded rows of zeros
  std::vector<ZeroMark> marks;
  bool last = false;
};

// What compresses one block of a batch, kept from batch to batch: only the
// batch on the worker needs them.
struct Compressor {
  z_stream stream{};
  bool streamReady = false;
  bool quick = false;  // the own coder in place of zlib's
  QuickDeflate coder;
  OwnedBytes output;
  std::size_t room = 0;
  std::size_t compressed = 0;
  uLong adler = 0;
  int status = Z_OK;

  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    if (streamReady) deflateEnd(&stream);
  }
};

// Compresses `size` bytes, ending on a byte boundary or, with Z_FINISH, the
// stream; the output has room for them.
[[nodiscard]] int deflateStretch(Compressor& out, const std::uint8_t* data, std::size_t size, int flush) {
  z_stream& stream = out.stream;
  // A block and its output fit zlib's 32-bit counts, so one call does it.
  stream.next_in = const_cast<std::uint8_t*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.output.get() + out.compressed;
  stream.avail_out = static_cast<uInt>(out.room - out.compressed);
  const int status = deflate(&stream, flush);
  out.compressed = out.room - stream.avail_out;
  const bool done = flush == Z_FINISH ? status == Z_STREAM_END
                                      : status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
  return done ? Z_OK : status == Z_OK || status == Z_STREAM_END ? Z_BUF_ERROR : status;
}

void compressQuick(const Block& block, Compressor& out) {
  assert(block.marks.empty());
  const std::size_t room = quickDeflateBound(block.size);
  if (room > out.room) {
    out.output.reset(static_cast<std::uint8_t*>(std::malloc(room)));
    out.room = out.output ? room : 0;
    if (!out.output) {
      out.status = Z_MEM_ERROR;
      return;
    }
  }
  try {
    out.compressed =
        quickDeflate(out.coder, block.input.get(), block.window, block.size, block.last, out.output.get());
  } catch (const std::bad_alloc&) {
    out.status = Z_MEM_ERROR;
    return;
  }
  out.adler = adler32Update(1, block.input.get() + block.window, block.size);
  out.status = Z_OK;
}

void compressBlock(const Block& block, Compressor& out) {
  if (out.quick) {
    compressQuick(block, out);
    return;
  }
  const std::uint8_t* data = block.input.get() + block.window;
  out.compressed = 0;
  z_stream& stream = out.stream;
  int status = deflateReset(&stream);
  if (status == Z_OK && block.window > 0)
    status = deflateSetDictionary(&stream, block.input.get(), static_cast<uInt>(block.window));
  // Each stretch between coded rows of zeros may end with a sync flush of a
  // few bytes besides what deflate's bound allows for.
  const std::size_t room = deflateBound(&stream, block.size) + 16 * block.marks.size() + block.codeBytes + 16;
  if (status == Z_OK && room > out.room) {
    out.output.reset(static_cast<std::uint8_t*>(std::malloc(room)));
    out.room = out.output ? room : 0;
    if (!out.output) status = Z_MEM_ERROR;
  }
  if (status != Z_OK) {
    out.status = status;
    return;
  }
  uLong adler = adler32_z(0, nullptr, 0);
  std::size_t done = 0;
  for (const ZeroMark& mark : block.marks) {
    if (mark.at > done) {
      adler = adler32_z(adler, data + done, mark.at - done);
      status = deflateStretch(out, data + done, mark.at - done, Z_SYNC_FLUSH);
      if (status != Z_OK) break;
      done = mark.at;
    }
    const ZeroRows& rows = *mark.rows;
    std::memcpy(out.output.get() + out.compressed, rows.code.data(), rows.code.size());
    out.compressed += rows.code.size();
    adler = adler32_combine64(adler, rows.adler, static_cast<z_off64_t>(rows.rawBytes));
    // What follows may match the byte before it, which is a zero of these
    // rows, not the last byte deflate saw.
    const std::uint8_t zero = 0;
    status = deflateSetDictionary(&stream, &zero, 1);
    if (status != Z_OK) break;
  }
  if (status == Z_OK && (done < block.size || block.last)) {
    adler = adler32_z(adler, data + done, block.size - done);
    status = deflateStretch(out, data + done, block.size - done, block.last ? Z_FINISH : Z_SYNC_FLUSH);
  }
  out.adler = adler;
  out.status = status;
}

// Deflate's bits, least significant first; its Huffman codes go most
// significant bit first.
struct BitWriter {
  std::vector<std::uint8_t>& out;
  std::uint32_t bits = 0;
  int count = 0;

  void put(std::uint32_t value, int width) {
    bits |= value << count;
    count += width;
    for (; count >= 8; count -= 8, bits >>= 8) out.push_back(static_cast<std::uint8_t>(bits));
  }
  void putCode(std::uint32_t code, int width) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < width; ++i) reversed |= (code >> i & 1u) << (width - 1 - i);
    put(reversed, width);
  }
};

using Symbol = DeflateSymbol;

// A Huffman code for symbols used `counts` times each, no longer than
// `maxLength` bits.
struct HuffmanCode {
  std::vector<std::uint8_t> lengths;
  std::vector<std::uint16_t> codes;

  void put(BitWriter& writer, const Symbol& symbol) const {
    writer.putCode(codes[symbol.value], lengths[symbol.value]);
    writer.put(symbol.extra, symbol.extraBits);
  }
};

HuffmanCode huffmanCode(std::vector<std::uint32_t> counts, std::uint8_t maxLength) {
  HuffmanCode code;
  code.lengths = huffmanLengths(std::move(counts), maxLength);
  code.codes = canonicalCodes(code.lengths);
  return code;
}

// A match of `length` (3 to 258) bytes, as its length symbol.
Symbol lengthSymbol(std::size_t length) {
  static constexpr std::uint16_t base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  std::size_t code = 0;
  while (code + 1 < std::size(base) && base[code + 1] <= length) ++code;
  return {.value = static_cast<std::uint16_t>(257 + code),
          .extraBits = static_cast<std::uint8_t>(code < 8 || code == 28 ? 0 : (code - 4) / 4),
          .extra = static_cast<std::uint16_t>(length - base[code])};
}

// A row of zeros after the Up filter's byte, as literals and matches one
// byte back (a match is three bytes or more).
std::vector<Symbol> zeroRowSymbols(std::size_t rowBytes) {
  std::vector<Symbol> symbols{{.value = 2}, {.value = 0}};
  for (std::size_t left = rowBytes - 1; left > 0;) {
    std::size_t take = std::min<std::size_t>(left, 258);
    if (left - take == 1 || left - take == 2) take = left - 3;
    if (take < 3) {
      symbols.push_back({.value = 0});
      --left;
    } else {
      symbols.push_back(lengthSymbol(take));
      left -= take;
    }
  }
  return symbols;
}

// `count` rows of `rowBytes` zeros, each after the Up filter's byte, as one
// deflate block with codes of its own.
std::unique_ptr<const ZeroRows> codeZeroRows(std::size_t rowBytes, std::size_t count) {
  auto rows = std::make_unique<ZeroRows>();
  rows->rawBytes = count * (rowBytes + 1);
  const std::vector<Symbol> row = zeroRowSymbols(rowBytes);
  std::vector<std::uint32_t> counts(286, 0);
  for (const Symbol& symbol : row) counts[symbol.value] += static_cast<std::uint32_t>(count);
  counts[256] = 1;  // the end of the block
  const HuffmanCode literals = huffmanCode(counts, 15);
  // Every match is one byte back: distance code 0 alone.
  const HuffmanCode distances = huffmanCode({1}, 15);
  const DynamicHead head = dynamicHead(literals.lengths, distances.lengths);

  BitWriter writer{rows->code};
  putDynamicHead(head, false, [&](std::uint32_t value, int width) { writer.put(value, width); });
  for (std::size_t r = 0; r < count; ++r) {
    for (const Symbol& symbol : row) {
      literals.put(writer, symbol);
      if (symbol.value > 256) distances.put(writer, {.value = 0});
    }
  }
  literals.put(writer, {.value = 256});
  // An empty stored block brings the stream to a byte boundary.
  writer.put(0, 3);
  if (writer.count > 0) writer.put(0, 8 - writer.count);
  const std::uint8_t storedLengths[] = {0x00, 0x00, 0xFF, 0xFF};
  rows->code.insert(rows->code.end(), std::begin(storedLengths), std::end(storedLengths));
  // Each row adds its filter byte 2 to the sum and the sum, then only the
  // sum for each of its zeros.
  uLong adler = adler32_z(0, nullptr, 0);
  uLong sum = adler & 0xFFFF;
  uLong sums = adler >> 16;
  for (std::size_t r = 0; r < count; ++r) {
    sum = (sum + 2) % 65521;
    sums = (sums + sum + sum * (rowBytes % 65521)) % 65521;
  }
  rows->adler = sums << 16 | sum;
  return rows;
}

}  // namespace

struct IndexedPngState {
  ByteSink sink;

  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t rowsAdded = 0;
  std::size_t rowBytes = 0;
  // The bits of a row's last byte that hold pixels; the rest is zero in every file.
  std::uint8_t lastByteMask = 0xFF;
  // How much of the data before a block primes it: run-length matches reach
  // back one byte only, so that byte is enough for them.
  std::size_t primeBytes = windowBytes;
  // Repeated rows of a picture of runs, coded on first use for each count
  // of rows up to maxCodedRows; a longer repeat takes several.
  bool runs = false;
  std::array<std::unique_ptr<const ZeroRows>, maxCodedRows> zeroRows;
  std::size_t rawTotal = 0;
  std::size_t rawAdded = 0;
  std::size_t blockSize = 0;

  // Two batches of `batch` blocks: one filled here while the other is
  // compressed on a worker thread.
  std::vector<Block> blocks;
  std::vector<Compressor> compressors;  // one per block of a batch
  std::size_t batch = 0;
  std::size_t filling = 0;  // the first block of the batch being filled
  std::size_t filled = 0;   // its blocks complete; blocks[filling + filled] is being filled
  Worker worker;
  bool compressing = false;  // a batch is on the worker, or was done here, and not yet written
  std::size_t compressFirst = 0;
  std::size_t compressCount = 0;
  uLong adler = 0;

  // The file's bytes not yet written: the chunks before the image data at
  // first, then the IDAT chunk being filled, its 8-byte head in front.
  OwnedBytes pending;
  std::size_t pendingSize = 0;
  std::size_t chunkStart = 0;

  IndexedPngState() = default;
  IndexedPngState(const IndexedPngState&) = delete;
  IndexedPngState& operator=(const IndexedPngState&) = delete;
  // A writer given up while a batch is compressed waits for it first.
  ~IndexedPngState() { joinWorker(worker); }
};

void IndexedPngStateDeleter::operator()(IndexedPngState* state) const { delete state; }

namespace {

// Closes the IDAT chunk being filled and writes out what is pending.
[[nodiscard]] bool flushChunk(IndexedPngState& state, Failure& failure) {
  std::uint8_t* const chunk = state.pending.get() + state.chunkStart;
  const std::uint8_t* const end = finishChunk(chunk, "IDAT", state.pendingSize - state.chunkStart - 8);
  if (Failure written =
          writeBytes(state.sink, state.pending.get(), static_cast<std::size_t>(end - state.pending.get())))
    return fail(failure, std::move(written));
  state.chunkStart = 0;
  state.pendingSize = 8;
  return true;
}

[[nodiscard]] bool appendImageData(IndexedPngState& state, const std::uint8_t* bytes, std::size_t size,
                                   Failure& failure) {
  while (size > 0) {
    // A full chunk goes out only when more data comes, so none is empty.
    if (state.pendingSize == state.chunkStart + 8 + idatBytes && !flushChunk(state, failure)) return false;
    const std::size_t take = std::min(size, state.chunkStart + 8 + idatBytes - state.pendingSize);
    std::memcpy(state.pending.get() + state.pendingSize, bytes, take);
    state.pendingSize += take;
    bytes += take;
    size -= take;
  }
  return true;
}

// Makes blocks[i] ready to be filled: its buffer, and
// the window it is primed with, the raw data's last 32 KiB so far, taken
// from the block filled before it.
[[nodiscard]] bool startBlock(IndexedPngState& state, std::size_t i, Failure& failure) {
  Block& block = state.blocks[i];
  if (!block.input) {
    block.input.reset(static_cast<std::uint8_t*>(std::malloc(windowBytes + state.blockSize)));
    if (!block.input) return fail(failure, {.code = FailureCode::OutOfMemory});
  }
  block.window = 0;
  if (state.rawAdded > 0) {
    // The block before is this batch's last, or the other batch's last,
    // which the worker may be compressing: both only read it.
    const Block& before =
        state.blocks[state.filled > 0 ? i - 1 : state.compressFirst + state.compressCount - 1];
    const std::size_t filledBefore = before.window + before.size;
    block.window = std::min(state.primeBytes, filledBefore);
    std::memcpy(block.input.get(), before.input.get() + filledBefore - block.window, block.window);
    // Coded rows of zeros that end the block before end its raw data.
    if (!before.marks.empty() && before.marks.back().at == before.size) {
      block.window = std::min(state.primeBytes, state.rowBytes);
      std::memset(block.input.get(), 0, block.window);
    }
  }
  block.size = 0;
  block.rawSize = 0;
  block.codeBytes = 0;
  block.marks.clear();
  block.last = false;
  return true;
}

void compressBatch(void* context) {
  auto& state = *static_cast<IndexedPngState*>(context);
  forEachBand(
      state.compressCount,
      [](void* c, std::size_t i) {
        auto& s = *static_cast<IndexedPngState*>(c);
        compressBlock(s.blocks[s.compressFirst + i], s.compressors[i]);
      },
      &state);
}

// Waits for the batch being compressed and writes it out in order.
[[nodiscard]] bool writeBatch(IndexedPngState& state, Failure& failure) {
  if (!state.compressing) return true;
  joinWorker(state.worker);
  state.compressing = false;
  for (std::size_t i = 0; i < state.compressCount; ++i) {
    const Compressor& done = state.compressors[i];
    if (done.status == Z_MEM_ERROR) return fail(failure, {.code = FailureCode::OutOfMemory});
    if (done.status != Z_OK)
      return fail(failure, {.code = FailureCode::CompressFailed, .value = done.status});
    const std::size_t size = state.blocks[state.compressFirst + i].rawSize;
    state.adler = adler32_combine64(state.adler, done.adler, static_cast<z_off64_t>(size));
    if (!appendImageData(state, done.output.get(), done.compressed, failure)) return false;
  }
  return true;
}

// Hands the batch just filled to the worker, once the one before it is
// written, and turns to the other batch.
[[nodiscard]] bool compressFilled(IndexedPngState& state, Failure& failure) {
  if (!writeBatch(state, failure)) return false;
  state.compressFirst = state.filling;
  state.compressCount = state.filled;
  state.compressing = true;
  if (!startWorker(state.worker, compressBatch, &state)) compressBatch(&state);
  state.filling = state.filling == 0 ? state.batch : 0;
  state.filled = 0;
  return true;
}

// Null `bytes` adds `size` zeros.
[[nodiscard]] bool addRaw(IndexedPngState& state, const std::uint8_t* bytes, std::size_t size,
                          Failure& failure) {
  while (size > 0) {
    Block& block = state.blocks[state.filling + state.filled];
    const std::size_t take = std::min(size, state.blockSize - block.size);
    if (bytes != nullptr) {
      std::memcpy(block.input.get() + block.window + block.size, bytes, take);
      bytes += take;
    } else {
      std::memset(block.input.get() + block.window + block.size, 0, take);
    }
    block.size += take;
    block.rawSize += take;
    state.rawAdded += take;
    size -= take;
    if (block.size < state.blockSize && state.rawAdded < state.rawTotal) continue;
    block.last = state.rawAdded == state.rawTotal;
    ++state.filled;
    if (block.last) return compressFilled(state, failure) && writeBatch(state, failure);
    if (state.filled == state.batch && !compressFilled(state, failure)) return false;
    if (!startBlock(state, state.filling + state.filled, failure)) return false;
  }
  return true;
}

// In a picture of runs, repeated rows cost their code's copy alone: not
// even the check value runs over them.
[[nodiscard]] bool markZeroRows(IndexedPngState& state, std::size_t count, Failure& failure) {
  while (count > 0) {
    const std::size_t take = std::min(count, maxCodedRows);
    std::unique_ptr<const ZeroRows>& rows = state.zeroRows[take - 1];
    if (!rows) {
      try {
        rows = codeZeroRows(state.rowBytes, take);
      } catch (const std::bad_alloc&) {
        return fail(failure, {.code = FailureCode::OutOfMemory});
      }
    }
    Block& block = state.blocks[state.filling + state.filled];
    try {
      block.marks.push_back({.at = block.size, .rows = rows.get()});
    } catch (const std::bad_alloc&) {
      return fail(failure, {.code = FailureCode::OutOfMemory});
    }
    block.rawSize += rows->rawBytes;
    block.codeBytes += rows->code.size();
    state.rawAdded += rows->rawBytes;
    state.rowsAdded += static_cast<std::int32_t>(take);
    count -= take;
    if (state.rawAdded == state.rawTotal) {
      block.last = true;
      ++state.filled;
      return compressFilled(state, failure) && writeBatch(state, failure);
    }
  }
  return true;
}

std::uint8_t bitDepthOf(StreamedPixels pixels) { return pixels == StreamedPixels::Index4 ? 4 : 8; }

std::size_t bitsPerPixel(StreamedPixels pixels) {
  return pixels == StreamedPixels::Rgb8 ? 24 : bitDepthOf(pixels);
}

[[nodiscard]] bool startStreamed(IndexedPngState& state, const ByteSink& sink, const StreamedPngForm& form,
                                 Failure& failure) {
  if (form.width < 1 || form.height < 1)
    return fail(failure, {.code = FailureCode::EmptyImage, .value = form.width, .expected = form.height});
  const bool indexed = form.pixels != StreamedPixels::Rgb8;
  assert(indexed ? !form.palette.empty() && form.palette.size() <= std::size_t{1} << bitDepthOf(form.pixels)
                 : form.palette.empty());
  assert(form.alpha.size() <= form.palette.size());
  state.sink = sink;

  state.width = form.width;
  state.height = form.height;
  state.runs = form.deflate == StreamedDeflate::Runs;
  state.primeBytes = state.runs ? 1 : windowBytes;
  // The width is below 2^31, so its bits fit 64 bits.
  const std::size_t rowBits = static_cast<std::size_t>(form.width) * bitsPerPixel(form.pixels);
  state.rowBytes = (rowBits + 7) / 8;
  state.lastByteMask = static_cast<std::uint8_t>(0xFF00u >> (rowBits % 8 == 0 ? 8 : rowBits % 8));
  // Both factors come from signed 32-bit numbers, so the product fits 64 bits.
  state.rawTotal = (state.rowBytes + 1) * static_cast<std::size_t>(form.height);
  state.blockSize = state.rawTotal < 2 * minBandBytes ? state.rawTotal : minBandBytes;
  const std::size_t blockCount = (state.rawTotal + state.blockSize - 1) / state.blockSize;
  state.batch = std::min(bandCount(state.rawTotal, blockCount), maxBatchBlocks);
  state.blocks = std::vector<Block>(2 * state.batch);
  state.compressors = std::vector<Compressor>(state.batch);
  for (Compressor& compressor : state.compressors) {
    if (form.deflate == StreamedDeflate::Quick) {
      compressor.quick = true;
      compressor.room = quickDeflateBound(state.blockSize);
      compressor.output.reset(static_cast<std::uint8_t*>(std::malloc(compressor.room)));
      if (!compressor.output) return fail(failure, {.code = FailureCode::OutOfMemory});
      continue;
    }
    const int status = deflateInit2(&compressor.stream, indexedLevel, Z_DEFLATED, -15, 8,
                                    state.runs ? Z_RLE : Z_DEFAULT_STRATEGY);
    if (status == Z_MEM_ERROR) return fail(failure, {.code = FailureCode::OutOfMemory});
    if (status != Z_OK) return fail(failure, {.code = FailureCode::CompressFailed, .value = status});
    compressor.streamReady = true;
    // Room for the worst case and the few bytes of the closing flush.
    compressor.room = deflateBound(&compressor.stream, state.blockSize) + 16;
    compressor.output.reset(static_cast<std::uint8_t*>(std::malloc(compressor.room)));
    if (!compressor.output) return fail(failure, {.code = FailureCode::OutOfMemory});
  }
  state.adler = adler32_z(0, nullptr, 0);

  state.pending.reset(static_cast<std::uint8_t*>(std::malloc(maxHeadBytes + 8 + idatBytes + 4 + 4 + 12)));
  if (!state.pending) return fail(failure, {.code = FailureCode::OutOfMemory});
  std::uint8_t* p = state.pending.get();
  std::memcpy(p, pngSignature, sizeof pngSignature);
  p += sizeof pngSignature;
  p = storeIhdr(p, static_cast<std::size_t>(form.width), static_cast<std::size_t>(form.height),
                bitDepthOf(form.pixels), indexed ? colourTypePalette : colourTypeRgb);
  if (indexed) {
    for (std::size_t i = 0; i < form.palette.size(); ++i) {
      p[8 + 3 * i] = static_cast<std::uint8_t>(form.palette[i] >> 16);
      p[9 + 3 * i] = static_cast<std::uint8_t>(form.palette[i] >> 8);
      p[10 + 3 * i] = static_cast<std::uint8_t>(form.palette[i]);
    }
    p = finishChunk(p, "PLTE", 3 * form.palette.size());
  }
  if (!form.alpha.empty()) {
    std::memcpy(p + 8, form.alpha.data(), form.alpha.size());
    p = finishChunk(p, "tRNS", form.alpha.size());
  }
  state.chunkStart = static_cast<std::size_t>(p - state.pending.get());
  state.pendingSize = state.chunkStart + 8;
  // The zlib header of a 32 KiB window at the fastest level: 0x78 0x01.
  const std::uint8_t zlibHeader[2] = {0x78, 0x01};
  if (!appendImageData(state, zlibHeader, sizeof zlibHeader, failure)) return false;
  return startBlock(state, 0, failure);
}

[[nodiscard]] bool addIndexed(IndexedPngState& state, const std::uint8_t* rows, std::int64_t pitch,
                              std::int32_t count, Failure& failure) {
  assert(count >= 0 && count <= state.height - state.rowsAdded);
  const bool partLast = state.lastByteMask != 0xFF;
  for (std::int32_t y = 0; y < count; ++y) {
    const std::uint8_t* row = rows + static_cast<std::ptrdiff_t>(y) * pitch;
    const std::uint8_t filterNone = 0;
    if (!addRaw(state, &filterNone, 1, failure)) return false;
    if (!addRaw(state, row, state.rowBytes - (partLast ? 1 : 0), failure)) return false;
    const std::uint8_t lastByte = static_cast<std::uint8_t>(row[state.rowBytes - 1] & state.lastByteMask);
    if (partLast && !addRaw(state, &lastByte, 1, failure)) return false;
  }
  state.rowsAdded += count;
  return true;
}

// A row the same as the one above is all zeros after the Up filter, which
// costs deflate next to nothing to find, however wide the row.
[[nodiscard]] bool repeatRow(IndexedPngState& state, std::int32_t count, Failure& failure) {
  assert(state.rowsAdded > 0 && count >= 0 && count <= state.height - state.rowsAdded);
  if (state.runs) return markZeroRows(state, static_cast<std::size_t>(count), failure);
  for (std::int32_t y = 0; y < count; ++y) {
    const std::uint8_t filterUp = 2;
    if (!addRaw(state, &filterUp, 1, failure) || !addRaw(state, nullptr, state.rowBytes, failure))
      return false;
  }
  state.rowsAdded += count;
  return true;
}

[[nodiscard]] bool finishIndexed(IndexedPngState& state, Failure& failure) {
  assert(state.rowsAdded == state.height && state.filled == 0 && !state.compressing);
  std::uint8_t check[4];
  storeBe32(check, static_cast<std::uint32_t>(state.adler));
  if (!appendImageData(state, check, sizeof check, failure)) return false;
  std::uint8_t* const chunk = state.pending.get() + state.chunkStart;
  std::uint8_t* const end =
      finishChunk(finishChunk(chunk, "IDAT", state.pendingSize - state.chunkStart - 8), "IEND", 0);
  state.blocks.clear();
  state.compressors.clear();
  if (Failure written =
          writeBytes(state.sink, state.pending.get(), static_cast<std::size_t>(end - state.pending.get())))
    return fail(failure, std::move(written));
  state.pending.reset();
  return true;
}

}  // namespace

Failure startStreamedPng(IndexedPngEncoder& encoder, const ByteSink& sink, const StreamedPngForm& form) {
  encoder.failure = {};
  encoder.state.reset(new (std::nothrow) IndexedPngState);
  if (!encoder.state) {
    encoder.failure = {.code = FailureCode::OutOfMemory};
    return encoder.failure;
  }
  if (!startStreamed(*encoder.state, sink, form, encoder.failure)) encoder.state.reset();
  return encoder.failure;
}

Failure startIndexedPng(IndexedPngEncoder& encoder, const ByteSink& sink, std::int32_t width,
                        std::int32_t height, const Palette& colours) {
  return startStreamedPng(encoder, sink, indexedPngForm(width, height, colours));
}

Failure repeatLastRow(IndexedPngEncoder& encoder, std::int32_t count) {
  if (!encoder.state && !encoder.failure) encoder.failure = {.code = FailureCode::NoImage};
  if (!encoder.failure && !repeatRow(*encoder.state, count, encoder.failure)) encoder.state.reset();
  return encoder.failure;
}

Failure addIndexedRows(IndexedPngEncoder& encoder, const std::uint8_t* rows, std::int64_t pitch,
                       std::int32_t count) {
  if (!encoder.state && !encoder.failure) encoder.failure = {.code = FailureCode::NoImage};
  if (!encoder.failure && !addIndexed(*encoder.state, rows, pitch, count, encoder.failure))
    encoder.state.reset();
  return encoder.failure;
}

Failure finishIndexedPng(IndexedPngEncoder& encoder) {
  if (!encoder.state && !encoder.failure) encoder.failure = {.code = FailureCode::NoImage};
  if (!encoder.failure) static_cast<void>(finishIndexed(*encoder.state, encoder.failure));
  encoder.state.reset();
  return encoder.failure;
}

}  // namespace kivex
