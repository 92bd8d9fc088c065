/*
 * Works out the distance from each colour to each candidate code once, then keeps for each colour
 * the nearest and second-nearest of a set of open candidates. Both public builders go through
 * buildTable, which adds up per-channel differences from channelDifferences. assignPoints starts
 * from an empty assignment and feeds it the open candidates one by one through addToAssignment;
 * assignmentCost then weighs the result by pixels. The table's rows, its weights and the
 * assignment's arrays share one index, the colour's position, so they must come from the same
 * table.
 */
#include "distance_table.h"

#include <array>
#include <cassert>

namespace kivex {
namespace {

std::uint8_t channel(Colour colour, int shift) { return static_cast<std::uint8_t>(colour >> shift & 0xFF); }

// |a - b| for every colour against each of the `levels` channel values, or
// with spans the distance from the level to the nearest value of the span.
void channelDifferences(const std::vector<ColourCount>& colours, const std::vector<ColourSpan>& spans,
                        std::size_t stride, int shift, const std::vector<std::uint8_t>& levels,
                        std::vector<std::uint16_t>& out) {
  // Spans store red first, so shifts 16, 8 and 0 become indices 0, 1 and 2.
  const std::size_t k = static_cast<std::size_t>(2 - shift / 8);
  out.assign(levels.size() * stride, 0);
  for (std::size_t l = 0; l < levels.size(); ++l) {
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const int least = spans.empty() ? channel(colours[i].rgb, shift) : spans[i].least[k];
      const int most = spans.empty() ? least : spans[i].most[k];
      const int level = levels[l];
      // Inside the span the difference is 0, outside it the gap to the nearer end: for 100 to 120,
      // level 90 gives 10, 110 gives 0 and 130 gives 10. Without spans both ends are the colour's
      // own value, which leaves |a - b|.
      const int difference = least > level ? least - level : level > most ? level - most : 0;
      out[l * stride + i] = static_cast<std::uint16_t>(difference);
    }
  }
}

DistanceTable buildTable(const std::vector<ColourCount>& colours, const std::vector<ColourSpan>& spans,
                         const std::vector<PaletteCode>& codes, ExpansionVariant variant);

}  // namespace

DistanceTable buildDistanceTable(const std::vector<ColourCount>& colours,
                                 const std::vector<PaletteCode>& codes, ExpansionVariant variant) {
  return buildTable(colours, {}, codes, variant);
}

DistanceTable buildSpanDistanceTable(const std::vector<ColourCount>& colours,
                                     const std::vector<ColourSpan>& spans,
                                     const std::vector<PaletteCode>& codes, ExpansionVariant variant) {
  assert(spans.size() == colours.size());
  return buildTable(colours, spans, codes, variant);
}

namespace {

DistanceTable buildTable(const std::vector<ColourCount>& colours, const std::vector<ColourSpan>& spans,
                         const std::vector<PaletteCode>& codes, ExpansionVariant variant) {
  DistanceTable table;
  table.points = colours.size();
  // Rounded up to whole blocks, so that a block read starting at any multiple of pointBlock stays
  // within its row: 33 colours take 64 bytes.
  table.stride = (colours.size() + pointBlock - 1) / pointBlock * pointBlock;
  if (table.stride == 0) table.stride = pointBlock;
  table.codes = codes;
  table.weights.assign(table.stride, 0);
  for (std::size_t i = 0; i < colours.size(); ++i) table.weights[i] = colours[i].pixels;

  // A code's channels take 8, 8 and 4 values, so the distance to a code is
  // the sum of three small differences looked up per colour.
  std::vector<std::uint8_t> reds(8), greens(8), blues(4);
  for (int field = 0; field < 8; ++field) {
    // The same three bits go into the red and the green field, so one expansion serves both: field
    // 5 makes 0xB4. This relies on each channel expanding from its own bits alone.
    const Colour colour = expandPaletteCode(static_cast<PaletteCode>(field << 5 | field << 2), variant);
    reds[static_cast<std::size_t>(field)] = channel(colour, 16);
    greens[static_cast<std::size_t>(field)] = channel(colour, 8);
    if (field < 4)
      blues[static_cast<std::size_t>(field)] =
          channel(expandPaletteCode(static_cast<PaletteCode>(field), variant), 0);
  }
  std::vector<std::uint16_t> red, green, blue;
  channelDifferences(colours, spans, table.stride, 16, reds, red);
  channelDifferences(colours, spans, table.stride, 8, greens, green);
  channelDifferences(colours, spans, table.stride, 0, blues, blue);

  table.distances.assign(codes.size() * table.stride, 255);
  for (std::size_t j = 0; j < codes.size(); ++j) {
    // The code's fields pick the rows of the three difference tables: 0x4E has red 2, green 3 and
    // blue 2.
    const std::uint16_t* r = red.data() + (codes[j] >> 5) * table.stride;
    const std::uint16_t* g = green.data() + (codes[j] >> 2 & 7) * table.stride;
    const std::uint16_t* b = blue.data() + (codes[j] & 3) * table.stride;
    std::uint8_t* out = table.distances.data() + j * table.stride;
    // The converter rounds the mean of the three differences; a third is
    // never a half, so the rounding is (sum + 1) div 3.
    const std::size_t points = table.points;
    // Differences adding to 10 give 3 and to 11 give 4. The largest sum, 765, gives 255, so the
    // result always fits a byte.
    for (std::size_t i = 0; i < points; ++i) out[i] = static_cast<std::uint8_t>((r[i] + g[i] + b[i] + 1) / 3);
  }
  return table;
}

}  // namespace

// Candidates are added in the order of `open`, which is what gives equally near ones to the first.
// With `open` empty each colour stays at distance 255 with owner 0, an owner that then names no
// entry.
void assignPoints(const DistanceTable& table, const std::vector<std::uint16_t>& open,
                  Assignment& assignment) {
  assignment.nearest.assign(table.stride, 255);
  assignment.second.assign(table.stride, 255);
  assignment.owner.assign(table.stride, 0);
  for (std::size_t p = 0; p < open.size(); ++p)
    addToAssignment(table, open[p], static_cast<std::uint8_t>(p), assignment);
  // addToAssignment stops at the last colour, so the padding set here keeps its 0 through later
  // additions.
  for (std::size_t i = table.points; i < table.stride; ++i) assignment.second[i] = 0;
}

void addToAssignment(const DistanceTable& table, std::uint16_t candidate, std::uint8_t position,
                     Assignment& assignment) {
  // Restrict-qualified and branch-free, so that the compiler runs the loop
  // over whole vectors: byte pointers may otherwise alias anything.
  const std::uint8_t* __restrict row = table.row(candidate);
  std::uint8_t* __restrict nearest = assignment.nearest.data();
  std::uint8_t* __restrict second = assignment.second.data();
  std::uint8_t* __restrict owner = assignment.owner.data();
  const std::size_t points = table.points;
  for (std::size_t i = 0; i < points; ++i) {
    const std::uint8_t d = row[i];
    const std::uint8_t n = nearest[i];
    const bool nearer = d < n;
    const std::uint8_t keptSecond = d < second[i] ? d : second[i];
    // A nearer entry pushes the old nearest into second place. From nearest 10 and second 20, a
    // distance of 5 leaves 5 and 10, and 15 leaves 10 and 15; a tie at 10 leaves 10 and 10 with
    // the owner unchanged.
    second[i] = nearer ? n : keptSecond;
    owner[i] = nearer ? position : owner[i];
    nearest[i] = nearer ? d : n;
  }
}

std::uint64_t assignmentCost(const DistanceTable& table, const Assignment& assignment) {
  std::uint64_t cost = 0;
  for (std::size_t i = 0; i < table.points; ++i) cost += table.weights[i] * assignment.nearest[i];
  return cost;
}

}  // namespace kivex
