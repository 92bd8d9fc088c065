#include "png_write.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bytes.h"
#include "output_file.h"
#include "png_format.h"

namespace kivex {
namespace {

// Pixels are loaded as 32-bit words and their bytes regrouped with shifts.
static_assert(std::endian::native == std::endian::little, "the row preparation assumes a little-endian host");

constexpr std::uint8_t bitDepth = 8;
constexpr std::uint8_t indexBitDepth = 4;
constexpr std::size_t paletteEntries = 16;
// zlib's fastest level: a preview of a 4096x4096 sheet is 8 MB of indices,
// and its default level spent several times the converter's whole run on it.
constexpr int indexedLevel = 1;
// The PNG standard caps a chunk's length at 2^31 - 1.
constexpr std::uint64_t maxChunkLength = 0x7FFFFFFFu;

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

// Appends a chunk of `size` data bytes already placed after its 8-byte head
// at `p`: fills in the head and the CRC, and gives the byte after the CRC.
std::uint8_t* finishChunk(std::uint8_t* p, const char* type, std::size_t size) {
  storeChunkHead(p, static_cast<std::uint32_t>(size), type);
  storeBe32(p + 8 + size, chunkCrc(type, p + 8, size));
  return p + 12 + size;
}

// The whole IHDR chunk, head and CRC included, at `p`; gives the byte after it.
constexpr std::size_t ihdrChunkSize = 12 + 13;
std::uint8_t* storeIhdr(std::uint8_t* p, std::size_t width, std::size_t height, std::uint8_t depth,
                        std::uint8_t colourType) {
  storeChunkHead(p, 13, "IHDR");
  storeBe32(p + 8, static_cast<std::uint32_t>(width));
  storeBe32(p + 12, static_cast<std::uint32_t>(height));
  p[16] = depth;
  p[17] = colourType;
  p[18] = 0;  // compression method
  p[19] = 0;  // filter method
  p[20] = 0;  // interlace method
  storeBe32(p + 21, chunkCrc("IHDR", p + 8, 13));
  return p + ihdrChunkSize;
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

// Each step gives false with the reason in `failure`; the file is written
// through the one output module, which also decides what a failure leaves.
bool writePng(const std::string& path, const std::uint8_t* image, Failure& failure) {
  if (image == nullptr) return fail(failure, {.code = FailureCode::NoImage});
  if (path.empty()) return fail(failure, {.code = FailureCode::EmptyPath});
  const ImageInfo info = imageInfo(image);
  if (!info.ok) return fail(failure, {.code = FailureCode::NoImage});
  if (info.bytesPerPixel != 4)
    return fail(failure, {.code = FailureCode::BytesPerPixel, .value = info.bytesPerPixel});
  // createImage and the reader never make such an image, but a header that
  // says so must not turn into a size computed from negative numbers.
  if (info.width < 1 || info.height < 1) {
    return fail(failure, {.code = FailureCode::EmptyImage, .value = info.width, .expected = info.height});
  }
  const auto width = static_cast<std::size_t>(info.width);
  const auto height = static_cast<std::size_t>(info.height);

  OutputFile file;
  if (!openOutput(file, path, failure)) return false;

  // Both factors come from signed 32-bit fields, so the product fits 64 bits.
  const std::size_t rawSize = (4 * width + 1) * height;
  // An image block only for its placement: large ones fault in as huge pages.
  OwnedImage raw = rawSize <= static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
                       ? allocAligned(static_cast<std::int64_t>(rawSize))
                       : nullptr;
  if (!raw) return fail(failure, {.code = FailureCode::OutOfMemory});
  prepareRows(info.pixels, static_cast<std::size_t>(info.pitch), width, height, raw.get());

  // The whole file in one block, the compressed data in its place between
  // the chunks around it, so that it goes out in one write: a swatch strip's
  // file is a few hundred bytes, and each write of it costs more than that.
  constexpr std::size_t headBytes = sizeof pngSignature + ihdrChunkSize + 8;
  constexpr std::size_t tailBytes = 4 + 12;
  uLongf compressedSize = compressBound(rawSize);
  OwnedBytes whole(static_cast<std::uint8_t*>(std::calloc(headBytes + compressedSize + tailBytes, 1)));
  if (!whole) return fail(failure, {.code = FailureCode::OutOfMemory});
  std::uint8_t* const compressed = whole.get() + headBytes;
  const int status = compress(compressed, &compressedSize, raw.get(), rawSize);
  raw.reset();
  if (status != Z_OK) return fail(failure, {.code = FailureCode::CompressFailed, .value = status});
  if (compressedSize > maxChunkLength) return fail(failure, {.code = FailureCode::CompressedTooLarge});

  std::memcpy(whole.get(), pngSignature, sizeof pngSignature);
  storeIhdr(whole.get() + sizeof pngSignature, width, height, bitDepth, colourTypeRgba);
  std::uint8_t* const end = finishChunk(finishChunk(compressed - 8, "IDAT", compressedSize), "IEND", 0);
  if (!writeOutput(file, whole.get(), static_cast<std::size_t>(end - whole.get()), failure)) return false;
  return commitOutput(file, failure);
}

// A band of rows compressed on its own as raw deflate data. Every band but
// the last ends on a byte boundary (a sync flush), so the bands joined
// after one zlib header make one stream; its check value is combined from
// the bands' own.
struct Band {
  std::size_t firstRow = 0;
  std::size_t rows = 0;
  bool last = false;
  OwnedBytes out;
  std::size_t size = 0;
  uLong adler = 0;
  std::size_t rawSize = 0;
  int status = Z_OK;
};

void compressBand(const IndexedImage& image, std::size_t rowBytes, Band& band) {
  band.rawSize = (rowBytes + 1) * band.rows;
  OwnedBytes raw(static_cast<std::uint8_t*>(std::malloc(band.rawSize)));
  if (!raw) {
    band.status = Z_MEM_ERROR;
    return;
  }
  const bool oddWidth = image.width % 2 == 1;
  for (std::size_t y = 0; y < band.rows; ++y) {
    std::uint8_t* out = raw.get() + y * (rowBytes + 1);
    out[0] = 0;  // filter type None
    std::memcpy(out + 1, image.rows + static_cast<std::ptrdiff_t>(band.firstRow + y) * image.pitch, rowBytes);
    // The unused half of an odd row's last byte is zero in every file.
    if (oddWidth) out[rowBytes] &= 0xF0;
  }
  band.adler = adler32_z(adler32_z(0, nullptr, 0), raw.get(), band.rawSize);

  z_stream stream{};
  band.status = deflateInit2(&stream, indexedLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (band.status != Z_OK) return;
  // Room for the worst case and the few bytes of the closing flush.
  const std::size_t room = deflateBound(&stream, band.rawSize) + 16;
  band.out.reset(static_cast<std::uint8_t*>(std::malloc(room)));
  if (!band.out) {
    deflateEnd(&stream);
    band.status = Z_MEM_ERROR;
    return;
  }
  stream.next_in = raw.get();
  stream.avail_in = 0;
  stream.next_out = band.out.get();
  stream.avail_out = 0;
  // zlib counts in 32 bits; a band is fed in pieces it can count.
  constexpr std::size_t step = std::size_t{1} << 30;
  std::size_t inLeft = band.rawSize;
  std::size_t outLeft = room;
  int status = Z_OK;
  do {
    if (stream.avail_in == 0) {
      stream.avail_in = static_cast<uInt>(std::min(inLeft, step));
      inLeft -= stream.avail_in;
    }
    if (stream.avail_out == 0) {
      stream.avail_out = static_cast<uInt>(std::min(outLeft, step));
      outLeft -= stream.avail_out;
    }
    const int flush = inLeft > 0 ? Z_NO_FLUSH : band.last ? Z_FINISH : Z_SYNC_FLUSH;
    status = deflate(&stream, flush);
    if (flush == Z_SYNC_FLUSH && status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0) break;
  } while (status == Z_OK);
  band.size = static_cast<std::size_t>(stream.next_out - band.out.get());
  deflateEnd(&stream);
  band.status = status == Z_STREAM_END || (!band.last && status == Z_OK) ? Z_OK : status;
}

// Bands of at least this many raw bytes each, so a small preview is one
// band on the caller's thread.
constexpr std::size_t minBandBytes = std::size_t{1} << 19;
constexpr unsigned maxBands = 16;

bool writeIndexedPng(const std::string& path, const IndexedImage& image, const Palette& colours,
                     Failure& failure) {
  if (image.rows == nullptr) return fail(failure, {.code = FailureCode::NoImage});
  if (path.empty()) return fail(failure, {.code = FailureCode::EmptyPath});
  if (image.width < 1 || image.height < 1) {
    return fail(failure, {.code = FailureCode::EmptyImage, .value = image.width, .expected = image.height});
  }
  // Opened first, as savePng does, so a bad path is named before any other reason.
  OutputFile output;
  if (!openOutput(output, path, failure)) return false;

  const auto width = static_cast<std::size_t>(image.width);
  const auto height = static_cast<std::size_t>(image.height);
  const std::size_t rowBytes = (width + 1) / 2;
  // Both factors come from signed 32-bit numbers, so the product fits 64 bits.
  const std::size_t rawSize = (rowBytes + 1) * height;

  // zlib's fastest level still takes longer than the whole review of a large
  // sheet, so bands of rows are compressed side by side, one per core.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t bandCount = std::min({static_cast<std::size_t>(std::min(cores, maxBands)),
                                          std::max<std::size_t>(1, rawSize / minBandBytes), height});
  std::vector<Band> bands(bandCount);
  for (std::size_t i = 0; i < bandCount; ++i) {
    bands[i].firstRow = height * i / bandCount;
    bands[i].rows = height * (i + 1) / bandCount - bands[i].firstRow;
    bands[i].last = i + 1 == bandCount;
  }
  {
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < bandCount; ++i) {
      try {
        helpers.emplace_back(compressBand, std::cref(image), rowBytes, std::ref(bands[i]));
      } catch (const std::system_error&) {
        // No thread to be had: the band is done here instead.
        compressBand(image, rowBytes, bands[i]);
      }
    }
    compressBand(image, rowBytes, bands[0]);
    for (std::thread& helper : helpers) helper.join();
  }
  std::size_t compressedSize = 2 + 4;  // zlib header and check value
  uLong adler = adler32_z(0, nullptr, 0);
  for (const Band& band : bands) {
    if (band.status == Z_MEM_ERROR) return fail(failure, {.code = FailureCode::OutOfMemory});
    if (band.status != Z_OK)
      return fail(failure, {.code = FailureCode::CompressFailed, .value = band.status});
    compressedSize += band.size;
    adler = adler32_combine64(adler, band.adler, static_cast<z_off64_t>(band.rawSize));
  }
  if (compressedSize > maxChunkLength) return fail(failure, {.code = FailureCode::CompressedTooLarge});

  // Signature, IHDR, PLTE, IDAT and IEND: the whole file in one block, one write.
  constexpr std::size_t plteSize = 3 * paletteEntries;
  constexpr std::size_t chunks = sizeof pngSignature + ihdrChunkSize + (12 + plteSize) + 12 + 12;
  OwnedBytes file(static_cast<std::uint8_t*>(std::malloc(chunks + compressedSize)));
  if (!file) return fail(failure, {.code = FailureCode::OutOfMemory});
  std::uint8_t* p = file.get();
  std::memcpy(p, pngSignature, sizeof pngSignature);
  p += sizeof pngSignature;
  p = storeIhdr(p, width, height, indexBitDepth, colourTypePalette);
  for (std::size_t i = 0; i < paletteEntries; ++i) {
    p[8 + 3 * i] = static_cast<std::uint8_t>(colours[i] >> 16);
    p[9 + 3 * i] = static_cast<std::uint8_t>(colours[i] >> 8);
    p[10 + 3 * i] = static_cast<std::uint8_t>(colours[i]);
  }
  p = finishChunk(p, "PLTE", plteSize);

  // The zlib header of a 32 KiB window at the fastest level: 0x78 0x01.
  std::uint8_t* data = p + 8;
  data[0] = 0x78;
  data[1] = 0x01;
  std::size_t at = 2;
  for (Band& band : bands) {
    std::memcpy(data + at, band.out.get(), band.size);
    at += band.size;
    band.out.reset();
  }
  storeBe32(data + at, static_cast<std::uint32_t>(adler));
  p = finishChunk(p, "IDAT", compressedSize);
  p = finishChunk(p, "IEND", 0);

  if (!writeOutput(output, file.get(), static_cast<std::size_t>(p - file.get()), failure)) return false;
  return commitOutput(output, failure);
}

}  // namespace

int saveIndexedPng(const std::string& path, const IndexedImage& image, const Palette& colours,
                   Failure* failure) {
  Failure unwanted;
  return writeIndexedPng(path, image, colours, failure != nullptr ? *failure : unwanted) ? 0 : 1;
}

int savePng(const std::string& path, const std::uint8_t* image, Failure* failure) {
  Failure unwanted;
  return writePng(path, image, failure != nullptr ? *failure : unwanted) ? 0 : 1;
}

}  // namespace kivex
