// The deflate coded by hand: zlib inflates what the quick coder writes back
// to its input, wherever its blocks start and end and whatever the input, and
// the Huffman codes are prefix codes within their length limit.

#include "png_write_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kivex {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Coded {
  Bytes bytes;
  std::size_t bound = 0;
};

// The quick coder's stream of `input`, coded in pieces of `piece` bytes, each
// with the 32 KiB before it as its window, the last one ending the stream.
Coded quickStream(const Bytes& input, std::size_t piece, QuickDeflate& coder) {
  Coded coded;
  std::size_t at = 0;
  do {
    const std::size_t window = std::min<std::size_t>(at, 32768);
    const std::size_t size = std::min(piece, input.size() - at);
    const std::size_t bound = quickDeflateBound(size);
    Bytes out(bound, 0xA5);
    const std::size_t written =
        quickDeflate(coder, input.data() + at - window, window, size, at + size == input.size(), out.data());
    EXPECT_LE(written, bound);
    coded.bound += bound;
    coded.bytes.insert(coded.bytes.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
    at += size;
  } while (at < input.size());
  return coded;
}

// zlib's inflate of a raw deflate stream; a stream that does not end where
// its data does gives an error.
struct Inflated {
  int status = Z_OK;
  Bytes bytes;
  std::size_t left = 0;  // input after the end of the stream
};

Inflated inflateRaw(const Bytes& stream, std::size_t expected) {
  Inflated result;
  result.bytes.resize(expected + 64);
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = result.bytes.data();
  z.avail_out = static_cast<uInt>(result.bytes.size());
  result.status = inflate(&z, Z_FINISH);
  result.bytes.resize(z.total_out);
  result.left = z.avail_in;
  inflateEnd(&z);
  return result;
}

Bytes randomBytes(std::size_t size, std::uint32_t seed, int alphabet = 256) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& b : bytes)
    b = static_cast<std::uint8_t>(random() % static_cast<std::uint32_t>(alphabet));
  return bytes;
}

// Rows of 4-bit cells drawn from a few patterns, as a sheet's preview has them.
Bytes sheetLike(std::size_t rowBytes, std::size_t rows, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes cells[6];
  for (Bytes& cell : cells) cell = randomBytes(4 * 8, static_cast<std::uint32_t>(random()), 16 * 16);
  Bytes bytes;
  std::vector<std::size_t> pick(rowBytes / 4);
  for (std::size_t y = 0; y < rows; ++y) {
    if (y % 8 == 0)
      for (std::size_t& p : pick) p = random() % 6;
    bytes.push_back(0);  // the row's filter byte
    for (std::size_t c = 0; c < rowBytes / 4; ++c) {
      const Bytes& cell = cells[pick[c]];
      bytes.insert(bytes.end(), cell.begin() + static_cast<std::ptrdiff_t>(4 * (y % 8)),
                   cell.begin() + static_cast<std::ptrdiff_t>(4 * (y % 8) + 4));
    }
  }
  return bytes;
}

struct StreamCase {
  std::string name;
  Bytes input;
  std::size_t piece;
};

std::vector<StreamCase> streamCases() {
  Bytes run(300000, 7);
  Bytes farMatch = randomBytes(70000, 3);
  // The same 100 bytes 32768 bytes apart, the farthest deflate reaches, and
  // 32769 apart, one past it.
  for (std::size_t i = 0; i < 100; ++i) farMatch[40000 + i] = farMatch[40000 - 32768 + i];
  for (std::size_t i = 0; i < 100; ++i) farMatch[60000 + i] = farMatch[60000 - 32769 + i];
  Bytes repeatedText;
  for (int i = 0; i < 5000; ++i)
    repeatedText.push_back(static_cast<std::uint8_t>("a sprite, a sheet; "[i % 19]));
  return {
      {"empty", {}, 1 << 19},
      {"one byte", {42}, 1 << 19},
      {"three bytes, too few for a match", {1, 1, 1}, 1 << 19},
      {"noise, stored", randomBytes(200000, 1), 1 << 19},
      {"noise of four values", randomBytes(200000, 2, 4), 1 << 19},
      {"one long run, across blocks", run, 1 << 19},
      {"matches at and past the farthest distance", farMatch, 1 << 19},
      {"text", repeatedText, 1 << 19},
      {"a sheet's rows, one piece", sheetLike(2048, 300, 4), 1 << 20},
      // Pieces of 512 KiB, as the writer gives them, whose matches reach into the window.
      {"a sheet's rows, in pieces", sheetLike(2048, 700, 5), 1 << 19},
      {"a sheet's rows, in small pieces", sheetLike(64, 2000, 6), 1000},
  };
}

TEST(QuickDeflate, ZlibInflatesEveryStreamToItsInput) {
  QuickDeflate coder;
  for (const StreamCase& c : streamCases()) {
    SCOPED_TRACE(c.name);
    const Coded coded = quickStream(c.input, c.piece, coder);
    const Inflated back = inflateRaw(coded.bytes, c.input.size());
    EXPECT_EQ(back.status, Z_STREAM_END);
    EXPECT_EQ(back.left, 0u);
    EXPECT_TRUE(back.bytes == c.input);
    EXPECT_LE(coded.bytes.size(), coded.bound);
  }
}

TEST(QuickDeflate, CompressesWhatRepeatsAndStoresWhatDoesNot) {
  QuickDeflate coder;
  const Bytes noise = randomBytes(300000, 9);
  const Bytes sheet = sheetLike(2048, 256, 10);
  const std::size_t noiseSize = quickStream(noise, 1 << 19, coder).bytes.size();
  const std::size_t sheetSize = quickStream(sheet, 1 << 19, coder).bytes.size();
  // Stored blocks cost 5 bytes each beside the bytes themselves.
  EXPECT_LE(noiseSize, noise.size() + 5 * (noise.size() / 65535 + 2) + 8);
  EXPECT_LT(sheetSize * 5, sheet.size());
}

// The bytes do not depend on what the coder coded before, so the file does
// not depend on which thread coded which band.
TEST(QuickDeflate, TheSameInputGivesTheSameBytes) {
  const Bytes sheet = sheetLike(2048, 300, 11);
  QuickDeflate fresh;
  QuickDeflate used;
  static_cast<void>(quickStream(sheetLike(512, 3000, 12), 1 << 19, used));
  EXPECT_TRUE(quickStream(sheet, 1 << 19, fresh).bytes == quickStream(sheet, 1 << 19, used).bytes);
}

// A piece that is not the last ends on a byte boundary, so zlib gives all of
// it at a sync flush, and the next piece can be joined after it.
TEST(QuickDeflate, APieceThatIsNotTheLastEndsOnAByteBoundary) {
  QuickDeflate coder;
  const Bytes input = sheetLike(1024, 64, 13);
  Bytes out(quickDeflateBound(input.size()));
  const std::size_t written = quickDeflate(coder, input.data(), 0, input.size(), false, out.data());
  ASSERT_GE(written, 4u);
  // An empty stored block: its lengths 0 and 0xFFFF end the piece.
  EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(written) - 4,
                  out.begin() + static_cast<std::ptrdiff_t>(written)),
            (Bytes{0x00, 0x00, 0xFF, 0xFF}));
  Bytes back(input.size() + 16);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = out.data();
  z.avail_in = static_cast<uInt>(written);
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  EXPECT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_OK);
  EXPECT_EQ(z.total_out, input.size());
  EXPECT_EQ(z.avail_in, 0u);
  inflateEnd(&z);
  back.resize(input.size());
  EXPECT_TRUE(back == input);
}

// The Kraft sum of a code: exactly 1 for a complete prefix code.
double kraftSum(const std::vector<std::uint8_t>& lengths) {
  double sum = 0;
  for (const std::uint8_t length : lengths)
    if (length > 0) sum += 1.0 / static_cast<double>(std::uint64_t{1} << length);
  return sum;
}

TEST(HuffmanLengths, GivesCompleteCodesWithinTheLimit) {
  std::vector<std::uint32_t> fibonacci(30);
  fibonacci[0] = fibonacci[1] = 1;
  for (std::size_t i = 2; i < fibonacci.size(); ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  const struct {
    const char* name;
    std::vector<std::uint32_t> counts;
    std::uint8_t limit;
  } cases[] = {
      {"two symbols", {5, 0, 9}, 15},
      {"equal counts", std::vector<std::uint32_t>(256, 3), 15},
      // Unlimited, these counts give a code as long as the alphabet.
      {"counts that grow as Fibonacci's, limit 15", fibonacci, 15},
      {"counts that grow as Fibonacci's, limit 7",
       std::vector<std::uint32_t>(fibonacci.begin(), fibonacci.begin() + 19), 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> lengths = huffmanLengths(c.counts, c.limit);
    ASSERT_EQ(lengths.size(), c.counts.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      EXPECT_EQ(lengths[i] == 0, c.counts[i] == 0) << "symbol " << i;
      EXPECT_LE(lengths[i], c.limit) << "symbol " << i;
    }
    EXPECT_DOUBLE_EQ(kraftSum(lengths), 1.0);
  }
  // The most used symbol gets the shortest code.
  const std::vector<std::uint8_t> skewed = huffmanLengths({1000, 1, 1, 1}, 15);
  EXPECT_EQ(skewed[0], 1);
  EXPECT_EQ(huffmanLengths({0, 4, 0}, 15), (std::vector<std::uint8_t>{0, 1, 0}));
}

TEST(HuffmanLengths, CanonicalCodesAreThoseDeflateReads) {
  // The example of the deflate format's own description: lengths 3 3 3 3 3 2 4 4.
  EXPECT_EQ(canonicalCodes({3, 3, 3, 3, 3, 2, 4, 4}),
            (std::vector<std::uint16_t>{0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111}));
}

}  // namespace
}  // namespace kivex
