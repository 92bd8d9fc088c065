/*
 * Builds PNG files byte by byte or through libpng, turns decoded images into a form tests can
 * compare, and loads files in a child process with little address space to spare. Chunk lists are
 * framed by pngFile; the padding builder reuses it and cuts off the 8 signature bytes to append
 * chunks to a file already begun. The project's decode and libpng's both end as RGBA bytes, so a
 * test can compare them directly. The memory check measures the process before it forks, and the
 * child reports its verdict as an exit code.
 */
#include "png_fixtures.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

#include "image.h"
#include "libpng_decode.h"
#include "png_read.h"
#include "run_program.h"

namespace kivex::test {
namespace {

// VmSize from /proc/self/status, in bytes; 0 when it cannot be read.
std::uint64_t virtualSize() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // For a line such as "VmSize:  1234 kB", substr drops the label, stoull skips the blanks and
    // stops at the unit, and the result is 1234 * 1024 = 1263616.
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

void writeToString(png_structp png, png_bytep data, png_size_t count) {
  // The pointer is the one libpngEncode gives to png_set_write_fn. libpng delivers a file in many
  // pieces, hence the append.
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), count);
}

// Given in place of null, for which libpng would use its own flush, one that takes the pointer for
// a FILE.
void flushNothing(png_structp) {}

void quietWarning(png_structp, png_const_charp) {}

}  // namespace

Bytes be32(std::uint32_t value) {
  Bytes out(4, '\0');
  // The shifts are 24, 16, 8 and 0, and the cast keeps the low byte: 0x00000140 gives 00 00 01 40.
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
  return out;
}

Bytes be16(std::uint16_t value) {
  return Bytes{static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

Bytes pngFile(const std::vector<RawChunk>& chunks) {
  Bytes out = "\x89PNG\r\n\x1a\n";
  // Files of thousands of tiny chunks are built over and over by the
  // streaming tests: one allocation for the file, and no copy of a chunk.
  std::size_t size = out.size();
  // The 8 is the length field and the CRC, 4 bytes each: an IHDR with 13 bytes of data takes 25.
  for (const RawChunk& chunk : chunks) size += 8 + chunk.type.size() + chunk.data.size();
  out.reserve(size);
  for (const RawChunk& chunk : chunks) {
    out += be32(static_cast<std::uint32_t>(chunk.data.size()));
    // The CRC covers the type and the data but not the length, so the start is noted once the
    // length is written.
    const std::size_t body = out.size();
    out += chunk.type;
    out += chunk.data;
    auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(out.data() + body), static_cast<uInt>(out.size() - body)));
    // Flipping a bit of the right value is sure to give a wrong one, whatever the data.
    if (chunk.badCrc) crc ^= 1;
    out += be32(crc);
  }
  return out;
}

Bytes ihdrData(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType, int interlace) {
  Bytes data = be32(width) + be32(height);
  data += static_cast<char>(bitDepth);
  data += static_cast<char>(colourType);
  // The compression and filter methods, for which PNG defines only 0. With them the data comes to
  // 13 bytes.
  data += '\0';
  data += '\0';
  data += static_cast<char>(interlace);
  return data;
}

Bytes zlibCompress(const Bytes& raw) {
  // Goes in as the room available and comes out as the length written, so the string starts at the
  // worst case and is cut afterwards.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  out.resize(size);
  return out;
}

std::vector<RawChunk> simpleChunks(const SimplePng& png) {
  std::vector<RawChunk> chunks;
  chunks.push_back({"IHDR", ihdrData(png.width, png.height, png.bitDepth, png.colourType, png.interlace)});
  if (!png.palette.empty()) chunks.push_back({"PLTE", png.palette});
  // The flag decides, not the data, so that an empty tRNS chunk can be made too.
  if (png.hasTransparency) chunks.push_back({"tRNS", png.transparency});
  chunks.push_back({"IDAT", zlibCompress(png.rows)});
  chunks.push_back({"IEND", ""});
  return chunks;
}

Bytes simplePngFile(const SimplePng& png) { return pngFile(simpleChunks(png)); }

bool libpngDecode(const Bytes& file, Rgba& out) {
  LibpngDecoded decoded = libpngDecodeRgba(file);
  // Cleared before the check, so that a rejected file leaves nothing of an earlier decode behind.
  out = Rgba{};
  if (!decoded.error.empty()) return false;
  out.width = static_cast<int>(decoded.width);
  out.height = static_cast<int>(decoded.height);
  out.pixels = std::move(decoded.rgba);
  return true;
}

Bytes libpngEncode(const EncodeRequest& request) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quietWarning);
  if (png == nullptr) throw std::runtime_error("png_create_write_struct failed");
  png_infop info = png_create_info_struct(png);
  auto out = std::make_unique<Bytes>();
  // Declared before setjmp: a longjmp out of libpng skips the destructors of
  // anything made after it.
  auto colours = std::make_unique<std::vector<png_color>>(request.palette.size() / 3);
  // setjmp first returns 0; an error in a later libpng call comes back here with another value.
  // Both structs are freed before the throw, and a null info is accepted there.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not encode the test image");
  }
  png_set_write_fn(png, out.get(), writeToString, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(request.width), static_cast<png_uint_32>(request.height),
               request.bitDepth, request.colourType,
               request.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // A palette is the image's own in a palette file and a suggested one in a truecolour file.
  if (!request.palette.empty()) {
    for (std::size_t i = 0; i < colours->size(); ++i) {
      (*colours)[i] = {request.palette[3 * i], request.palette[3 * i + 1], request.palette[3 * i + 2]};
    }
    png_set_PLTE(png, info, colours->data(), static_cast<int>(colours->size()));
    if (!request.paletteAlpha.empty()) {
      png_set_tRNS(png, info, request.paletteAlpha.data(), static_cast<int>(request.paletteAlpha.size()),
                   nullptr);
    }
  }
  if (request.hasKey) {
    png_color_16 key{};
    // libpng uses gray for grey images and the other three for truecolour, so keys[0] can fill
    // both.
    key.gray = request.keys[0];
    key.red = request.keys[0];
    key.green = request.keys[1];
    key.blue = request.keys[2];
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  // clang-format off
  static constexpr int filterFlags[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP,
                                         PNG_FILTER_AVG, PNG_FILTER_PAETH};
  // clang-format on
  if (request.filter >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, filterFlags[request.filter]);
  // Writes the header chunks set so far, so the palette, the transparency and the filter are
  // settled above.
  png_write_info(png, info);
  // 7 for Adam7 and 1 otherwise. Each pass is given all the full-width rows, and libpng picks out
  // the pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (const auto& row : request.rows) png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return *out;
}

Rgba fullLayoutPixels(const std::uint8_t* image) {
  const ImageInfo info = imageInfo(image);
  Rgba out;
  out.width = info.width;
  out.height = info.height;
  out.pixels.resize(static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) * 4);
  for (int y = 0; y < info.height; ++y) {
    const std::uint8_t* row =
        info.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(info.pitch);
    for (int x = 0; x < info.width; ++x) {
      std::uint8_t* d = out.pixels.data() + static_cast<std::size_t>(y * info.width + x) * 4;
      // The image holds blue, green, red, alpha, so the first and third bytes change places: 10 20
      // 30 FF becomes 30 20 10 FF.
      d[0] = row[4 * x + 2];
      d[1] = row[4 * x + 1];
      d[2] = row[4 * x];
      d[3] = row[4 * x + 3];
    }
  }
  return out;
}

Bytes storedPaddingPng(std::size_t padding) {
  Bytes rows;
  for (int y = 0; y < 64; ++y) {
    rows += '\0';
    for (int x = 0; x < 64; ++x) rows += static_cast<char>(x * 3 + y);
  }
  z_stream z{};
  // Negative window bits give raw deflate data, without zlib's header and checksum. Both are added
  // by hand, because the empty blocks must stand between the header and this data.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes deflated(rows.size() + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(rows.data());
  z.avail_in = static_cast<uInt>(rows.size());
  z.next_out = reinterpret_cast<Bytef*>(deflated.data());
  z.avail_out = static_cast<uInt>(deflated.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  deflated.resize(z.total_out);
  deflateEnd(&z);
  // The checksum is over the inflated bytes, and the empty blocks add none, so the rows alone are
  // enough.
  deflated += be32(static_cast<std::uint32_t>(
      adler32(1, reinterpret_cast<const Bytef*>(rows.data()), static_cast<uInt>(rows.size()))));

  // A stored block that is not the last, with length 0 and its complement FFFF. It ends on a byte
  // boundary, so copies can follow one another. The explicit 5 is needed because the literal
  // begins with a zero byte.
  const Bytes emptyBlock("\0\0\0\xFF\xFF", 5);
  Bytes block;
  // Rounds up to whole blocks: a padding of 12 puts 16 on the right, so blocks are added until
  // there are 15 bytes.
  while (block.size() + emptyBlock.size() <= std::min<std::size_t>(padding, 1u << 20) + 4)
    block += emptyBlock;
  const Bytes blockChunk = pngFile({{"IDAT", block}}).substr(8);
  Bytes file = pngFile({{"IHDR", ihdrData(64, 64, 8, 0)}, {"IDAT", "\x78\x01"}});
  // The 24 is the framing of the last two chunks, 12 bytes each.
  file.reserve(file.size() + (padding / block.size() + 1) * blockChunk.size() + deflated.size() + 24);
  for (std::size_t done = 0; done < padding; done += block.size()) file += blockChunk;
  return file + pngFile({{"IDAT", deflated}, {"IEND", ""}}).substr(8);
}

bool loadsWithin16MiB(const std::string& path, LoadFrom from) {
  const std::uint64_t limit = virtualSize() + 16u * 1024 * 1024;
  // An unreadable size counts as 0 and makes the limit exactly 16 MiB, which this strict
  // comparison reports.
  EXPECT_GT(limit, 16u * 1024 * 1024) << "VmSize not found in /proc/self/status";
  const pid_t child = ::fork();
  EXPECT_GE(child, 0);
  // The child leaves through _exit, so that the test program's exit handlers do not run a second
  // time in it.
  if (child == 0) {
    std::string name = path;
    if (from == LoadFrom::Pipe) {
      int ends[2];
      if (::pipe(ends) != 0) ::_exit(6);
      // Forked before the limit is set, so the writer can hold the whole file without being bound
      // by it.
      if (::fork() == 0) {
        ::close(ends[0]);
        const Bytes bytes = readFileBytes(path);
        for (std::size_t done = 0; done < bytes.size();) {
          // A pipe may take only part of the bytes, so the loop goes on from what was written.
          const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
          if (n <= 0) ::_exit(1);
          done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
      }
      ::close(ends[1]);
      // The child has closed its own write end, so the reader meets the end of the file once the
      // writer exits.
      name = "/dev/fd/" + std::to_string(ends[0]);
    }
#ifdef __GLIBC__
    // Large blocks from fresh pages, so that the limit counts them.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    const rlimit cap{.rlim_cur = limit, .rlim_max = limit};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(4);
    const PngResult result = loadPng(name, ImageLayout::Full);
    if (!result.image) ::_exit(result.failure.code == FailureCode::OutOfMemory ? 2 : 3);
    // Loaded by path even when the first came through the pipe, and under the same limit with the
    // first image still held.
    const PngResult reference = loadPng(path, ImageLayout::Full);
    if (!reference.image) ::_exit(3);
    const ImageInfo info = imageInfo(result.image.get());
    const auto size =
        static_cast<std::size_t>(layoutGeometry(ImageLayout::Full, info.width, info.height).blockSize);
    ::_exit(std::memcmp(result.image.get(), reference.image.get(), size) == 0 ? 0 : 5);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: out of memory, 3: another failure, 4: no limit, 5: another image, 6: no pipe";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PngResult decodeBytes(const Bytes& file, ImageLayout layout) {
  return decodePng(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), layout);
}

}  // namespace kivex::test
