// Measures L for the converter: the zlib limit of a sheet (one uncompress of
// its joined IDAT data into a preallocated buffer) plus writing one buffer of
// the listing's size to a file in the given folder. Prints three numbers:
// the medians of both parts in milliseconds and the listing's size in bytes,
// and where libdeflate was found a fourth: the median of its whole-buffer
// decompression of the same data, the libdeflate limit.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#ifdef KIVEX_BENCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// The listing's length: 18 bytes for the frame, 287 per cell, and one more
// per decimal digit of the cell's number beyond the first.
std::size_t listingSize(std::uint32_t width, std::uint32_t height) {
  const std::size_t cells = std::size_t{width / 8} * std::size_t{height / 8};
  std::size_t size = 18 + 287 * cells;
  for (std::size_t from = 10; from < cells; from *= 10) size += cells - from;
  return size;
}

bool writeBuffer(const std::string& path, const std::vector<char>& buffer) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return false;
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t wrote = ::write(file, buffer.data() + done, buffer.size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  return ::close(file) == 0 && done == buffer.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SHEET.png OUTPUT_FOLDER [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;
  kivex::bench::PngFacts facts;
  if (!kivex::bench::readPngFacts(kivex::bench::readWholeFile(argv[1]), facts)) {
    std::fprintf(stderr, "convert_limit: '%s' is not a PNG file\n", argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> inflated(facts.inflatedSize);
  std::vector<char> listing(listingSize(facts.width, facts.height), 'x');
  const std::string path = (std::filesystem::path(argv[2]) / "limit-listing.h").string();
  std::vector<double> inflateTimes, writeTimes;
  for (int round = 0; round < rounds; ++round) {
    uLongf size = static_cast<uLongf>(inflated.size());
    double start = kivex::bench::nowSeconds();
    const int status =
        uncompress(inflated.data(), &size, facts.idat.data(), static_cast<uLong>(facts.idat.size()));
    inflateTimes.push_back(kivex::bench::nowSeconds() - start);
    if (status != Z_OK || size != inflated.size()) {
      std::fprintf(stderr, "convert_limit: '%s' does not inflate\n", argv[1]);
      return 1;
    }
    start = kivex::bench::nowSeconds();
    if (!writeBuffer(path, listing)) {
      std::fprintf(stderr, "convert_limit: cannot write '%s'\n", path.c_str());
      return 1;
    }
    writeTimes.push_back(kivex::bench::nowSeconds() - start);
  }
  std::filesystem::remove(path);
  std::printf("%.3f %.3f %zu", kivex::bench::median(inflateTimes) * 1e3,
              kivex::bench::median(writeTimes) * 1e3, listing.size());
#ifdef KIVEX_BENCH_HAVE_LIBDEFLATE
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::vector<double> deflateTimes;
  for (int round = 0; round < rounds && decompressor != nullptr; ++round) {
    const double start = kivex::bench::nowSeconds();
    const libdeflate_result result = libdeflate_zlib_decompress(
        decompressor, facts.idat.data(), facts.idat.size(), inflated.data(), inflated.size(), nullptr);
    deflateTimes.push_back(kivex::bench::nowSeconds() - start);
    if (result != LIBDEFLATE_SUCCESS) {
      deflateTimes.clear();
      break;
    }
  }
  libdeflate_free_decompressor(decompressor);
  if (!deflateTimes.empty()) std::printf(" %.3f", kivex::bench::median(deflateTimes) * 1e3);
#endif
  std::printf("\n");
  return 0;
}
