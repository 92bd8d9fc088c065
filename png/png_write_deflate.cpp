// Deflate coded by hand: Huffman codes, and a quick greedy coder whose
// matches are found through one table entry per hash of four bytes.

#include "png_write_deflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <span>

namespace kivex {
namespace {

// The quick coder's table: 2^13 entries, which a larger one beat by half a
// percent of size alone.
constexpr int hashBits = 13;
// Input bytes per deflate block, each with codes of its own: enough that
// making the codes costs little beside coding the bytes, and those of two
// stored blocks, should storing them be shorter.
constexpr std::size_t segmentBytes = 2 * 65535;
constexpr std::size_t maxDistance = 32768;
constexpr std::size_t minMatch = 4;
constexpr std::size_t maxMatch = 258;
// A symbol of the quick coder: its piece of the literal and length code
// (a literal's byte, or 256 and the match length less 3) in bits 16 and up,
// and the match's distance, 0 for a literal, below.
constexpr int pieceShift = 16;
constexpr std::size_t literalCodes = 286;
constexpr std::size_t distanceCodes = 30;
constexpr std::size_t endOfBlock = 256;

constexpr std::uint16_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t distanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                            33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                            1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The length code of each match length less 3.
constexpr auto lengthCodeOf = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t code = 0; code < 29; ++code) {
    const std::size_t end = code + 1 < 29 ? lengthBase[code + 1] : 259;
    for (std::size_t length = lengthBase[code]; length < end; ++length)
      table[length - 3] = static_cast<std::uint8_t>(code);
  }
  return table;
}();

// The distance code of each distance less 1: the first 256 directly, the
// rest by their bits above the seventh (distances past 256 start codes only
// at multiples of 128).
constexpr auto distanceCodeOf = [] {
  std::array<std::uint8_t, 512> table{};
  for (std::size_t code = 0; code < 30; ++code) {
    const std::size_t end = code + 1 < 30 ? distanceBase[code + 1] : 32769;
    for (std::size_t distance = distanceBase[code]; distance < end; ++distance) {
      const std::size_t d = distance - 1;
      if (d < 256)
        table[d] = static_cast<std::uint8_t>(code);
      else
        table[256 + (d >> 7)] = static_cast<std::uint8_t>(code);
    }
  }
  return table;
}();

// Distances of 1 to 4 have a code each; past them each power of two has
// two codes, split by the bit below the top one.
std::size_t distanceCode(std::uint32_t distanceLess1) {
  const int top = 31 - __builtin_clz(distanceLess1 | 1);
  const std::uint32_t code =
      2 * static_cast<std::uint32_t>(top) + (distanceLess1 >> (top - 1 < 0 ? 0 : top - 1) & 1);
  return distanceLess1 < 4 ? distanceLess1 : code;
}

std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

std::uint32_t hashOf(std::uint32_t four) { return (four * 2654435761u) >> (32 - hashBits); }

// Deflate's bits, least significant first, into memory known to be large
// enough, with 8 bytes to spare past the end: each flush writes 8 bytes and
// keeps the ones it has filled, so that writing takes no branch.
struct Bits {
  std::uint8_t* out;
  std::uint64_t pending = 0;
  int count = 0;

  // At most 56 bits may wait between flushes.
  void add(std::uint64_t value, int width) {
    pending |= value << count;
    count += width;
  }
  void flush() {
    std::memcpy(out, &pending, sizeof pending);
    out += count >> 3;
    pending = (count & ~7) == 64 ? 0 : pending >> (count & ~7);
    count &= 7;
  }
  void put(std::uint32_t value, int width) {
    add(value, width);
    flush();
  }
  // Pads with zeros to the next byte boundary and writes what is pending.
  void align() {
    count = (count + 7) & ~7;
    flush();
  }
};

// Each byte with its bits in the other order.
constexpr auto reversedBytes = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t byte = 0; byte < 256; ++byte)
    for (int i = 0; i < 8; ++i) table[byte] |= static_cast<std::uint8_t>((byte >> i & 1u) << (7 - i));
  return table;
}();

// The low `width` bits of `code` (at most 16) in the other order.
std::uint32_t reversed(std::uint32_t code, int width) {
  const std::uint32_t both = std::uint32_t{reversedBytes[code & 0xFF]} << 8 | reversedBytes[code >> 8 & 0xFF];
  return width == 0 ? 0 : both >> (16 - width);
}

// A code ready to write: each symbol's bits reversed, as deflate sends them.
struct WriteCode {
  std::vector<std::uint8_t> lengths;
  std::vector<std::uint32_t> bits;
};

WriteCode writeCode(std::vector<std::uint32_t> counts, std::uint8_t maxLength) {
  WriteCode code;
  code.lengths = huffmanLengths(std::move(counts), maxLength);
  const std::vector<std::uint16_t> codes = canonicalCodes(code.lengths);
  code.bits.resize(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) code.bits[i] = reversed(codes[i], code.lengths[i]);
  return code;
}

void putStored(Bits& bits, const std::uint8_t* data, std::size_t size, bool last) {
  // A stored block holds at most 65535 bytes; an empty one still takes its head.
  do {
    const std::size_t take = std::min<std::size_t>(size, 65535);
    bits.put(last && take == size ? 1 : 0, 1);
    bits.put(0, 2);
    bits.align();
    const auto length = static_cast<std::uint16_t>(take);
    const std::uint8_t head[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(~length),
                                  static_cast<std::uint8_t>(~length >> 8)};
    std::memcpy(bits.out, head, sizeof head);
    if (take > 0) std::memcpy(bits.out + sizeof head, data, take);
    bits.out += sizeof head + take;
    data += take;
    size -= take;
  } while (size > 0);
}

std::size_t storedBits(std::size_t size, int count) {
  const std::size_t blocks = size == 0 ? 1 : (size + 65534) / 65535;
  // The first head's three bits, padding to the byte, and after that whole bytes.
  return static_cast<std::size_t>((count + 3 + 7) / 8 * 8 - count) + 8 * (4 * blocks + size) +
         8 * (blocks - 1);
}

void atLeastTwoSymbols(std::vector<std::uint32_t>& counts) {
  auto used = std::count_if(counts.begin(), counts.end(), [](std::uint32_t n) { return n > 0; });
  for (std::uint32_t& count : counts) {
    if (used >= 2) break;
    if (count == 0) {
      count = 1;
      ++used;
    }
  }
}

// Codes one segment's symbols as a block with codes of its own, or stored
// when that is no longer.
void putBlock(Bits& bits, std::span<const std::uint32_t> symbols, const std::uint8_t* raw, std::size_t size,
              bool last, std::vector<std::uint32_t> literalCounts,
              std::vector<std::uint32_t> distanceCounts) {
  literalCounts[endOfBlock] = 1;
  // Every code gets two symbols at least, unused ones if need be, so that no
  // inflater meets a code of one symbol, which some refuse.
  atLeastTwoSymbols(literalCounts);
  atLeastTwoSymbols(distanceCounts);
  const WriteCode literals = writeCode(literalCounts, 15);
  const WriteCode distances = writeCode(distanceCounts, 15);

  const DynamicHead head = dynamicHead(literals.lengths, distances.lengths);
  // The block's size in bits, to weigh it against storing the bytes.
  std::size_t cost = head.bits;
  for (std::size_t i = 0; i < literalCodes; ++i)
    cost +=
        std::size_t{literalCounts[i]} * (literals.lengths[i] + (i > endOfBlock ? lengthExtra[i - 257] : 0));
  for (std::size_t i = 0; i < distanceCodes; ++i)
    cost += std::size_t{distanceCounts[i]} * (distances.lengths[i] + distanceExtra[i]);
  if (cost >= storedBits(size, bits.count)) {
    putStored(bits, raw, size, last);
    return;
  }

  putDynamicHead(head, last, [&](std::uint32_t value, int width) { bits.put(value, width); });

  // Each literal's code, and each match length's code and extra bits, as
  // one piece; each distance code with its base and the width of its piece.
  std::array<std::uint32_t, 512> pieceBits{};
  std::array<std::uint8_t, 512> pieceWidth{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    pieceBits[byte] = literals.bits[byte];
    pieceWidth[byte] = literals.lengths[byte];
  }
  for (std::size_t less3 = 0; less3 < 256; ++less3) {
    const std::size_t code = lengthCodeOf[less3];
    const int width = literals.lengths[257 + code];
    pieceBits[256 + less3] =
        literals.bits[257 + code] | static_cast<std::uint32_t>(less3 + 3 - lengthBase[code]) << width;
    pieceWidth[256 + less3] = static_cast<std::uint8_t>(width + lengthExtra[code]);
  }
  // Code 30 stands for a literal's distance of 0: no bits at all.
  std::array<std::uint32_t, 31> distanceBits{};
  std::array<std::uint8_t, 31> distanceCodeWidth{};
  std::array<std::uint8_t, 31> distanceWidth{};
  std::array<std::uint16_t, 31> distanceFrom{};
  for (std::size_t code = 0; code < distanceCodes; ++code) {
    distanceBits[code] = distances.bits[code];
    distanceCodeWidth[code] = distances.lengths[code];
    distanceWidth[code] = static_cast<std::uint8_t>(distances.lengths[code] + distanceExtra[code]);
    distanceFrom[code] = distanceBase[code];
  }
  for (const std::uint32_t symbol : symbols) {
    const std::uint32_t piece = symbol >> pieceShift;
    const std::uint32_t distance = symbol & 0xFFFF;
    const std::size_t code = distance == 0 ? 30 : distanceCode(distance - 1);
    bits.add(pieceBits[piece], pieceWidth[piece]);
    bits.add(distanceBits[code] | (distance - distanceFrom[code]) << distanceCodeWidth[code],
             distanceWidth[code]);
    bits.flush();
  }
  bits.put(literals.bits[endOfBlock], literals.lengths[endOfBlock]);
}

}  // namespace

std::vector<std::uint8_t> huffmanLengths(std::vector<std::uint32_t> counts, std::uint8_t maxLength) {
  std::vector<std::uint8_t> lengths(counts.size(), 0);
  struct Node {
    std::uint64_t weight;
    std::size_t parent;
  };
  std::vector<Node> nodes;
  std::vector<std::uint64_t> leaves;
  for (;;) {
    nodes.clear();
    leaves.clear();
    // Leaves lightest first, the earlier symbol first among equals, sorted
    // as one number each; joined nodes come in order of weight by
    // themselves, and every leaf is earlier than every joined node, so two
    // queues give the lightest each time.
    for (std::size_t i = 0; i < counts.size(); ++i)
      if (counts[i] > 0) leaves.push_back(std::uint64_t{counts[i]} << 32 | i);
    if (leaves.empty()) return lengths;
    std::sort(leaves.begin(), leaves.end());
    const auto symbolOf = [](std::uint64_t leaf) { return static_cast<std::size_t>(leaf & 0xFFFFFFFFu); };
    for (const std::uint64_t leaf : leaves) nodes.push_back({counts[symbolOf(leaf)], SIZE_MAX});
    const std::size_t leafCount = leaves.size();
    std::size_t nextLeaf = 0;
    std::size_t nextJoined = leafCount;
    const auto lightest = [&] {
      if (nextLeaf < leafCount &&
          (nextJoined == nodes.size() || nodes[nextLeaf].weight <= nodes[nextJoined].weight))
        return nextLeaf++;
      return nextJoined++;
    };
    for (std::size_t joins = 1; joins < leafCount; ++joins) {
      const std::size_t a = lightest();
      const std::size_t b = lightest();
      nodes[a].parent = nodes[b].parent = nodes.size();
      nodes.push_back({nodes[a].weight + nodes[b].weight, SIZE_MAX});
    }
    // Depths from the root down: a parent always comes after its children.
    std::vector<std::uint8_t> depth(nodes.size(), 0);
    std::uint8_t longest = 0;
    for (std::size_t n = nodes.size() - 1; n-- > 0;) {
      depth[n] = static_cast<std::uint8_t>(std::min(depth[nodes[n].parent] + 1, 255));
      if (n < leafCount) longest = std::max(longest, depth[n]);
    }
    if (longest <= maxLength) {
      for (std::size_t i = 0; i < leafCount; ++i)
        lengths[symbolOf(leaves[i])] = std::max<std::uint8_t>(depth[i], 1);
      return lengths;
    }
    for (std::uint32_t& count : counts) count = (count + 1) / 2;
  }
}

std::vector<std::uint16_t> canonicalCodes(const std::vector<std::uint8_t>& lengths) {
  std::vector<std::uint16_t> codes(lengths.size(), 0);
  std::array<std::uint16_t, 17> lengthCount{};
  for (const std::uint8_t length : lengths) ++lengthCount[length];
  lengthCount[0] = 0;
  std::array<std::uint16_t, 17> next{};
  std::uint16_t code = 0;
  for (std::size_t length = 1; length < 17; ++length) {
    code = static_cast<std::uint16_t>((code + lengthCount[length - 1]) << 1);
    next[length] = code;
  }
  for (std::size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i] > 0) codes[i] = next[lengths[i]]++;
  return codes;
}

std::vector<DeflateSymbol> codeLengthSymbols(const std::vector<std::uint8_t>& lengths) {
  std::vector<DeflateSymbol> symbols;
  for (std::size_t i = 0; i < lengths.size();) {
    const std::uint8_t length = lengths[i];
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == length) ++run;
    i += run;
    if (length == 0) {
      for (; run >= 11; run -= std::min<std::size_t>(run, 138))
        symbols.push_back({.value = 18,
                           .extraBits = 7,
                           .extra = static_cast<std::uint16_t>(std::min<std::size_t>(run, 138) - 11)});
      if (run >= 3) {
        symbols.push_back({.value = 17, .extraBits = 3, .extra = static_cast<std::uint16_t>(run - 3)});
        run = 0;
      }
    } else {
      symbols.push_back({.value = length});
      --run;
      for (; run >= 3; run -= std::min<std::size_t>(run, 6))
        symbols.push_back({.value = 16,
                           .extraBits = 2,
                           .extra = static_cast<std::uint16_t>(std::min<std::size_t>(run, 6) - 3)});
    }
    for (; run > 0; --run) symbols.push_back({.value = length});
  }
  return symbols;
}

DynamicHead dynamicHead(const std::vector<std::uint8_t>& literalLengths,
                        const std::vector<std::uint8_t>& distanceLengths) {
  DynamicHead head;
  head.literals = literalLengths.size();
  while (head.literals > 257 && literalLengths[head.literals - 1] == 0) --head.literals;
  head.distances = distanceLengths.size();
  while (head.distances > 1 && distanceLengths[head.distances - 1] == 0) --head.distances;
  std::vector<std::uint8_t> lengths(literalLengths.begin(),
                                    literalLengths.begin() + static_cast<std::ptrdiff_t>(head.literals));
  lengths.insert(lengths.end(), distanceLengths.begin(),
                 distanceLengths.begin() + static_cast<std::ptrdiff_t>(head.distances));
  head.lengthRuns = codeLengthSymbols(lengths);
  std::vector<std::uint32_t> lengthCounts(19, 0);
  for (const DeflateSymbol& symbol : head.lengthRuns) ++lengthCounts[symbol.value];
  const WriteCode lengthCode = writeCode(lengthCounts, 7);
  head.lengthLengths = lengthCode.lengths;
  head.lengthBits = lengthCode.bits;
  head.lengthCodes = 19;
  while (head.lengthCodes > 4 && head.lengthLengths[codeLengthOrder[head.lengthCodes - 1]] == 0)
    --head.lengthCodes;
  head.bits = 3 + 14 + 3 * head.lengthCodes;
  for (const DeflateSymbol& symbol : head.lengthRuns)
    head.bits += head.lengthLengths[symbol.value] + symbol.extraBits;
  return head;
}

std::size_t quickDeflateBound(std::size_t size) {
  // Stored blocks at worst, each segment's closing bits, and the closing
  // empty stored block.
  const std::size_t segments = size / segmentBytes + 1;
  return size + segments * 10 + 16 + 8;
}

std::size_t quickDeflate(QuickDeflate& coder, const std::uint8_t* data, std::size_t window, std::size_t size,
                         bool last, std::uint8_t* out) {
  coder.heads.assign(std::size_t{1} << hashBits, 0);
  if (coder.symbols.size() < segmentBytes) coder.symbols.resize(segmentBytes);
  std::uint32_t* const heads = coder.heads.data();
  const std::size_t end = window + size;
  // The window's last 32 KiB are where matches may start in it.
  for (std::size_t p = window - std::min(window, maxDistance); p + minMatch <= window && p + minMatch <= end;
       ++p)
    heads[hashOf(load32(data + p))] = static_cast<std::uint32_t>(p);

  Bits bits{out};
  std::vector<std::uint32_t> literalCounts(literalCodes);
  std::vector<std::uint32_t> distanceCounts(distanceCodes);
  std::size_t pos = window;
  do {
    const std::size_t segmentStart = pos;
    const std::size_t segmentEnd = std::min(end, pos + segmentBytes);
    std::fill(literalCounts.begin(), literalCounts.end(), 0);
    std::fill(distanceCounts.begin(), distanceCounts.end(), 0);
    std::uint32_t* const symbols = coder.symbols.data();
    std::size_t used = 0;
    // A match may run past the segment, never past the data; four bytes
    // are read at each place, so the last three are literals.
    while (pos < segmentEnd && pos + minMatch <= end) {
      const std::uint32_t four = load32(data + pos);
      std::uint32_t& head = heads[hashOf(four)];
      const std::size_t candidate = head;
      head = static_cast<std::uint32_t>(pos);
      // A candidate at or past the place wraps to far beyond the window.
      if (pos - candidate - 1 < maxDistance && load32(data + candidate) == four) {
        const std::size_t limit = std::min(maxMatch, end - pos);
        std::size_t length = minMatch;
        for (;;) {
          if (length + 8 > limit) {
            while (length < limit && data[pos + length] == data[candidate + length]) ++length;
            break;
          }
          const std::uint64_t differ = load64(data + pos + length) ^ load64(data + candidate + length);
          if (differ != 0) {
            length += static_cast<std::size_t>(__builtin_ctzll(differ)) / 8;
            break;
          }
          length += 8;
        }
        const auto distance = static_cast<std::uint32_t>(pos - candidate);
        symbols[used++] = static_cast<std::uint32_t>(256 + length - 3) << pieceShift | distance;
        ++literalCounts[257 + lengthCodeOf[length - 3]];
        ++distanceCounts[distanceCode(distance - 1)];
        pos += length;
      } else {
        symbols[used++] = std::uint32_t{data[pos]} << pieceShift;
        ++literalCounts[data[pos]];
        ++pos;
      }
    }
    for (; pos < segmentEnd; ++pos) {
      symbols[used++] = std::uint32_t{data[pos]} << pieceShift;
      ++literalCounts[data[pos]];
    }
    const bool lastSegment = pos >= end;
    putBlock(bits, std::span<const std::uint32_t>(symbols, used), data + segmentStart, pos - segmentStart,
             last && lastSegment, literalCounts, distanceCounts);
  } while (pos < end);
  if (!last) putStored(bits, nullptr, 0, false);
  bits.align();
  return static_cast<std::size_t>(bits.out - out);
}

}  // namespace kivex
