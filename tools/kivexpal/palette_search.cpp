#include "palette_search.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <optional>

#include "distance_table.h"
#include "palette_bound.h"
#include "quantise.h"

namespace kivex {
namespace {

// How many times the best palette found is shaken and searched again, and
// how many of its free entries each shake replaces. A round costs about one
// descent, which grows with the colours, so sheets of few colours get more
// rounds: about shakeWork / colours, within the two limits, where more
// rounds stopped paying on the sheets tried (bench/RESULTS.md, "Where
// measurements in the code came from"). The count depends on the colours
// alone, so the result does too.
constexpr std::size_t shakeWork = 100000;
constexpr std::size_t fewestShakeRounds = 12;
constexpr std::size_t mostShakeRounds = 300;
constexpr std::size_t leastShaken = 2;
constexpr std::size_t mostShaken = 5;
// Up to this many colours the search is finished exactly, by branch and
// bound on the relaxation that proves the bound, within this many nodes.
constexpr std::size_t exactColourLimit = 256;
constexpr std::size_t exactNodeBudget = 4000;

// One choice of open entries and what it costs. The fixed entries come
// first in `open` and never move.
struct Search {
  const DistanceTable* table = nullptr;
  std::vector<std::uint16_t> open;
  std::size_t fixedCount = 0;
  std::size_t freeCount = 0;
  std::vector<bool> isOpen;
  Assignment assignment;
  // Per open position: how much the total grows when that entry alone goes,
  // its colours falling back to their second-nearest entries.
  std::vector<std::int64_t> removalLoss;
  std::uint64_t cost = 0;
};

void refresh(Search& search) {
  const DistanceTable& table = *search.table;
  assignPoints(table, search.open, search.assignment);
  search.cost = assignmentCost(table, search.assignment);
  search.removalLoss.assign(search.open.size(), 0);
  const Assignment& a = search.assignment;
  for (std::size_t i = 0; i < table.points; ++i)
    search.removalLoss[a.owner[i]] +=
        static_cast<std::int64_t>(table.weights[i]) * (a.second[i] - a.nearest[i]);
  search.isOpen.assign(table.codes.size(), false);
  for (std::uint16_t j : search.open) search.isOpen[j] = true;
}

// What adding candidate `j` saves; only colours nearer to it than to their
// present entry gain anything.
std::int64_t additionGain(const DistanceTable& table, const Assignment& assignment, std::size_t j) {
  const std::uint8_t* row = table.row(j);
  const std::uint8_t* nearest = assignment.nearest.data();
  const std::uint64_t* weights = table.weights.data();
  std::int64_t gain = 0;
  for (std::size_t first = 0; first < table.stride; first += pointBlock) {
    for (std::uint32_t nearer = nearerPoints(row, nearest, first); nearer != 0; nearer &= nearer - 1) {
      const std::size_t i = first + static_cast<std::size_t>(__builtin_ctz(nearer));
      gain += static_cast<std::int64_t>(weights[i]) * (nearest[i] - row[i]);
    }
  }
  return gain;
}

// Fills the free places greedily, each time with the candidate that saves
// most (the lowest of equal ones). A candidate's saving only shrinks as
// entries are added, so a saving once computed bounds it from above and
// only the candidates that could still be best are computed again. Stops
// early when nothing saves anything: then every colour already has the
// nearest candidate there is, and no choice can do better.
void addGreedily(Search& search, const std::vector<std::uint16_t>& barred = {}) {
  const DistanceTable& table = *search.table;
  const std::size_t candidates = table.codes.size();
  assignPoints(table, search.open, search.assignment);
  std::vector<std::int64_t> upper(candidates, std::numeric_limits<std::int64_t>::max());
  std::vector<std::size_t> computedAt(candidates, std::numeric_limits<std::size_t>::max());
  std::vector<bool> isOpen(candidates, false);
  for (std::uint16_t j : search.open) isOpen[j] = true;
  for (std::uint16_t j : barred) isOpen[j] = true;
  for (std::size_t step = 0; search.open.size() < search.fixedCount + search.freeCount; ++step) {
    std::size_t best = candidates;
    for (;;) {
      best = candidates;
      for (std::size_t j = 0; j < candidates; ++j)
        if (!isOpen[j] && (best == candidates || upper[j] > upper[best])) best = j;
      if (best == candidates || computedAt[best] == step) break;
      upper[best] = additionGain(table, search.assignment, best);
      computedAt[best] = step;
    }
    if (best == candidates || upper[best] <= 0) break;
    isOpen[best] = true;
    search.open.push_back(static_cast<std::uint16_t>(best));
    addToAssignment(table, static_cast<std::uint16_t>(best),
                    static_cast<std::uint8_t>(search.open.size() - 1), search.assignment);
  }
  refresh(search);
}

// Swaps: for each candidate in turn, the change of the total for replacing
// each free entry by it, all entries at once from each colour's nearest and
// second-nearest distance, and the best of those swaps taken at once if it
// lowers the total. A colour no nearer to the candidate than to its
// second-nearest entry adds nothing beyond the removal losses, which are
// computed once per palette, so most blocks of colours are passed over in
// one compare. Ends when a whole round of candidates brings no improvement.
void descend(Search& search) {
  const DistanceTable& table = *search.table;
  if (search.open.size() < search.fixedCount + search.freeCount || search.freeCount == 0) return;
  const std::size_t candidates = table.codes.size();
  std::vector<std::int64_t> change(search.open.size());
  std::size_t idle = 0;
  for (std::size_t cursor = 0; idle < candidates; cursor = (cursor + 1) % candidates) {
    if (search.isOpen[cursor]) {
      ++idle;
      continue;
    }
    const Assignment& a = search.assignment;
    const std::uint8_t* row = table.row(cursor);
    const std::uint8_t* second = a.second.data();
    const std::uint8_t* nearestOf = a.nearest.data();
    const std::uint8_t* owner = a.owner.data();
    const std::uint64_t* weights = table.weights.data();
    std::int64_t* changes = change.data();
    // Added to every entry's change: the colours the candidate takes over.
    std::int64_t shared = 0;
    std::fill(change.begin(), change.end(), 0);
    for (std::size_t first = 0; first < table.stride; first += pointBlock) {
      for (std::uint32_t nearer = nearerPoints(row, second, first); nearer != 0; nearer &= nearer - 1) {
        const std::size_t i = first + static_cast<std::size_t>(__builtin_ctz(nearer));
        const int d = row[i];
        const auto w = static_cast<std::int64_t>(weights[i]);
        const int nearest = nearestOf[i];
        if (d < nearest) shared += w * (d - nearest);
        // Had its entry gone, the colour would fall back to its second-
        // nearest (counted in removalLoss); the candidate is nearer.
        changes[owner[i]] += w * (std::max(d, nearest) - second[i]);
      }
    }
    std::size_t bestPosition = search.open.size();
    std::int64_t bestChange = 0;
    for (std::size_t p = search.fixedCount; p < search.open.size(); ++p) {
      const std::int64_t total = shared + search.removalLoss[p] + change[p];
      if (total < bestChange) {
        bestChange = total;
        bestPosition = p;
      }
    }
    if (bestPosition == search.open.size()) {
      ++idle;
      continue;
    }
    [[maybe_unused]] const std::uint64_t before = search.cost;
    search.open[bestPosition] = static_cast<std::uint16_t>(cursor);
    refresh(search);
    assert(static_cast<std::int64_t>(search.cost) == static_cast<std::int64_t>(before) + bestChange);
    idle = 0;
  }
}

// A fixed sequence, so that the shakes are the same on every run.
std::uint64_t nextRandom(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15u;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// What no palette can beat: every colour at the nearest code of the table.
// A palette that reaches it is the best there is, so no shake can improve
// it; sheets of a few colours usually reach it at once.
std::uint64_t nearestCodesTotal(const DistanceTable& table) {
  std::vector<std::uint8_t> least(table.stride, 255);
  for (std::size_t j = 0; j < table.codes.size(); ++j) {
    const std::uint8_t* row = table.row(j);
    for (std::size_t i = 0; i < table.points; ++i) least[i] = std::min(least[i], row[i]);
  }
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < table.points; ++i) total += table.weights[i] * least[i];
  return total;
}

// When every colour lies on a code and those codes fill the free places
// exactly, they are the palette, the only one at a total of 0: a sheet drawn
// in the codes' own colours is done so, without the greedy fill and the
// swaps, which would end at the same palette.
bool takeNearestCodes(Search& search) {
  const DistanceTable& table = *search.table;
  std::vector<std::uint16_t> added;
  for (std::size_t i = 0; i < table.points; ++i) {
    std::size_t nearest = 0;
    for (std::size_t j = 1; j < table.codes.size(); ++j)
      if (table.row(j)[i] < table.row(nearest)[i]) nearest = j;
    if (table.row(nearest)[i] != 0) return false;
    // A colour an open entry already serves needs no other.
    bool served = false;
    for (std::uint16_t j : search.open) served = served || table.row(j)[i] == 0;
    for (std::uint16_t j : added) served = served || table.row(j)[i] == 0;
    if (served) continue;
    if (added.size() == search.freeCount) return false;
    added.push_back(static_cast<std::uint16_t>(nearest));
  }
  if (added.size() != search.freeCount) return false;
  search.open.insert(search.open.end(), added.begin(), added.end());
  refresh(search);
  return true;
}

// The best palette of several starts: the greedy one, then the best so far
// with some of its free entries taken out and the places filled greedily
// again, each followed by the swaps.
Search searchEntries(const DistanceTable& table, const std::vector<std::uint16_t>& fixed,
                     std::size_t freeCount, bool shake) {
  Search best;
  best.table = &table;
  best.open = fixed;
  best.fixedCount = fixed.size();
  best.freeCount = freeCount;
  if (takeNearestCodes(best)) return best;
  addGreedily(best);
  descend(best);
  const bool full = best.open.size() == best.fixedCount + best.freeCount;
  if (!full || freeCount < 2 || !shake) return best;
  const std::uint64_t floor = nearestCodesTotal(table);
  if (best.cost == floor) return best;

  std::uint64_t state = 0x6B69766578706C;
  const std::size_t rounds = std::clamp(shakeWork / (table.points + 1), fewestShakeRounds, mostShakeRounds);
  for (std::size_t round = 0; round < rounds; ++round) {
    Search trial = best;
    const std::size_t shaken = std::min(freeCount - 1, leastShaken + round % (mostShaken - leastShaken + 1));
    std::vector<std::uint16_t> removed;
    for (std::size_t k = 0; k < shaken; ++k) {
      const std::size_t movable = trial.open.size() - trial.fixedCount;
      const std::size_t p = trial.fixedCount + nextRandom(state) % movable;
      removed.push_back(trial.open[p]);
      trial.open.erase(trial.open.begin() + static_cast<std::ptrdiff_t>(p));
    }
    // The removed entries may come back only through the swaps, or the
    // greedy refill would mostly rebuild the palette it started from.
    addGreedily(trial, removed);
    descend(trial);
    if (trial.cost < best.cost) best = std::move(trial);
    if (best.cost == floor) break;
  }
  return best;
}

std::vector<ColourCount> canonicalColours(const std::vector<ColourCount>& colours) {
  std::vector<ColourCount> sorted;
  sorted.reserve(colours.size());
  for (const ColourCount& c : colours)
    if (c.pixels > 0) sorted.push_back({c.rgb & 0xFFFFFFu, c.pixels});
  std::sort(sorted.begin(), sorted.end(),
            [](const ColourCount& a, const ColourCount& b) { return a.rgb < b.rgb; });
  std::vector<ColourCount> merged;
  for (const ColourCount& c : sorted) {
    if (!merged.empty() && merged.back().rgb == c.rgb)
      merged.back().pixels += c.pixels;
    else
      merged.push_back(c);
  }
  return merged;
}

// The code whose colour `rgb` is, if any: the expansion takes each channel
// from its own bits of the code.
std::optional<PaletteCode> codeOfColour(std::uint32_t rgb, ExpansionVariant variant) {
  int code = 0;
  // Per channel: its shift in the colour, the code's step between its
  // levels, and how many levels it has.
  for (const auto [shift, step, levels] : {std::array{16, 32, 8}, std::array{8, 4, 8}, std::array{0, 1, 4}}) {
    int found = -1;
    for (int level = 0; level < levels && found < 0; ++level) {
      const Colour expansion = expandPaletteCode(static_cast<PaletteCode>(level * step), variant);
      if ((expansion >> shift & 0xFF) == (rgb >> shift & 0xFF)) found = level * step;
    }
    if (found < 0) return std::nullopt;
    code += found;
  }
  return static_cast<PaletteCode>(code);
}

// Sixteen colours that are all codes' own colours, when every entry is
// free: a total of 0, which no palette beats and the bound 0 proves, needs
// each colour's code, so those 16 codes in ascending order are the one
// palette the search can end with, and no distance table or search is
// needed (on a small sheet they were most of the run). With fewer colours
// the search's palette holds codes of its own beside theirs, so it runs.
std::optional<PaletteChoice> onCodeChoice(const PaletteProblem& problem,
                                          const std::vector<ColourCount>& colours) {
  if (!problem.spans.empty() || !problem.candidates.empty() || problem.transparent != freeEntry ||
      colours.size() != 16)
    return std::nullopt;
  for (const int code : problem.kept)
    if (code != freeEntry) return std::nullopt;
  std::array<bool, 256> used{};
  for (const ColourCount& c : colours) {
    const std::optional<PaletteCode> code = codeOfColour(c.rgb, problem.variant);
    if (!code) return std::nullopt;
    used[*code] = true;
  }
  PaletteChoice choice;
  std::size_t next = 0;
  for (std::size_t code = 0; code < 256; ++code)
    if (used[code]) choice.codes[next++] = static_cast<PaletteCode>(code);
  Palette palette{};
  for (std::size_t i = 0; i < 16; ++i) palette[i] = expandPaletteCode(choice.codes[i], problem.variant);
  choice.total = paletteError(colours, palette);
  assert(choice.total == 0);
  choice.lowerBound = 0;
  return choice;
}

}  // namespace

std::uint64_t paletteError(const std::vector<ColourCount>& colours, const Palette& palette, int transparent) {
  std::uint64_t total = 0;
  // The converter's own rule picks the entry, so this is the error it makes.
  for (const ColourCount& c : colours) {
    const Colour entry = palette[nearestVisibleIndex(c.rgb, palette, transparent)];
    total += c.pixels * static_cast<std::uint64_t>(colourDistance(c.rgb, entry));
  }
  return total;
}

PaletteChoice choosePalette(const PaletteProblem& problem) {
  const std::vector<ColourCount> colours =
      problem.spans.empty() ? canonicalColours(problem.colours) : problem.colours;
  if (std::optional<PaletteChoice> choice = onCodeChoice(problem, colours)) return *choice;

  std::vector<bool> isCandidate(256, problem.candidates.empty());
  for (PaletteCode code : problem.candidates) isCandidate[code] = true;
  std::vector<bool> isKept(256, false);
  std::size_t keptCount = 0;
  // The transparent entry's code, kept or not, is no colour's to take.
  for (std::size_t i = 0; i < 16; ++i) {
    const int code = problem.kept[i];
    if (code == freeEntry || static_cast<int>(i) == problem.transparent) continue;
    assert(code >= 0 && code < 256);
    isKept[static_cast<std::size_t>(code)] = true;
    ++keptCount;
  }
  // The table holds every code a free entry may take, and the kept ones.
  std::vector<PaletteCode> codes;
  for (int code = 0; code < 256; ++code)
    if (isCandidate[static_cast<std::size_t>(code)] || isKept[static_cast<std::size_t>(code)])
      codes.push_back(static_cast<PaletteCode>(code));
  const DistanceTable table = buildDistanceTable(colours, codes, problem.variant);

  std::vector<std::uint16_t> fixed;
  for (std::size_t j = 0; j < codes.size(); ++j)
    if (isKept[codes[j]]) fixed.push_back(static_cast<std::uint16_t>(j));
  std::size_t freeCount = (problem.transparent == freeEntry ? 16 : 15) - keptCount;
  std::size_t choosable = 0;
  for (PaletteCode code : codes) choosable += isKept[code] ? 0 : 1;
  // A sheet of few colours is searched once and then solved exactly; should
  // the exact search not settle within its budget, the shakes run instead.
  const std::size_t searchedFree = std::min(freeCount, choosable);
  const bool few = table.points <= exactColourLimit;
  Search best = searchEntries(table, fixed, searchedFree, !few);
  bool proved = false;
  if (few && best.open.size() == fixed.size() + searchedFree) {
    std::vector<std::uint16_t> open = best.open;
    std::uint64_t cost = best.cost;
    proved = searchExactly(table, fixed, searchedFree, open, cost, exactNodeBudget);
    if (cost < best.cost) {
      best.open = open;
      refresh(best);
    }
    if (!proved) {
      Search shaken = searchEntries(table, fixed, searchedFree, true);
      if (shaken.cost < best.cost) best = std::move(shaken);
    }
  }

  // The free entries the search left empty (nothing would lower the error)
  // take the lowest candidates not yet used; only a test's small candidate
  // set can run out of them, and then a chosen code is repeated.
  std::vector<PaletteCode> chosen;
  std::vector<bool> used(256, false);
  for (std::size_t p = best.fixedCount; p < best.open.size(); ++p) {
    chosen.push_back(codes[best.open[p]]);
    used[codes[best.open[p]]] = true;
  }
  for (PaletteCode code : codes) {
    if (chosen.size() == freeCount) break;
    if (!used[code] && !isKept[code]) {
      chosen.push_back(code);
      used[code] = true;
    }
  }
  std::sort(chosen.begin(), chosen.end());
  while (chosen.size() < freeCount) chosen.push_back(chosen.empty() ? codes.front() : chosen.front());

  PaletteChoice choice;
  std::size_t next = 0;
  std::vector<bool> taken(256, false);
  for (std::size_t i = 0; i < 16; ++i) {
    if (static_cast<int>(i) == problem.transparent) continue;
    choice.codes[i] =
        problem.kept[i] != freeEntry ? static_cast<PaletteCode>(problem.kept[i]) : chosen[next++];
    taken[choice.codes[i]] = true;
  }
  if (problem.transparent != freeEntry) {
    const auto entry = static_cast<std::size_t>(problem.transparent);
    int code = problem.kept[entry];
    // 15 entries leave a code free.
    for (int c = 0; code == freeEntry; ++c)
      if (!taken[static_cast<std::size_t>(c)]) code = c;
    choice.codes[entry] = static_cast<PaletteCode>(code);
  }
  Palette palette{};
  for (std::size_t i = 0; i < 16; ++i) palette[i] = expandPaletteCode(choice.codes[i], problem.variant);
  choice.total = paletteError(colours, palette, problem.transparent);
  // The filled entries cannot lower the total: the search leaves a place
  // empty only when every colour already has its nearest candidate.
  assert(choice.total == best.cost);
  if (problem.spans.empty()) {
    choice.lowerBound =
        proved ? best.cost : lowerBound(table, fixed, searchedFree, best.assignment, best.cost);
    return choice;
  }
  if (!problem.everyColour.empty()) {
    // The colours the spans stand for, one by one. The boxes' palette is a
    // start near the full search's end, and the full search's swaps over
    // every colour take it the rest of the way: on a photograph of 37,552
    // colours one swap made it the full search's palette, at little cost
    // beside the bound. The bound is then the full search's own, over the
    // sheet itself.
    const DistanceTable everyTable = buildDistanceTable(problem.everyColour, codes, problem.variant);
    Search finished;
    finished.table = &everyTable;
    finished.open = best.open;
    finished.fixedCount = best.fixedCount;
    finished.freeCount = best.freeCount;
    refresh(finished);
    // Only a test's small candidate set leaves free entries no place of the search's.
    if (searchedFree == freeCount) descend(finished);
    if (finished.open != best.open) {
      // A full palette, the free entries again in ascending code order.
      std::vector<PaletteCode> swapped;
      for (std::size_t p = finished.fixedCount; p < finished.open.size(); ++p)
        swapped.push_back(codes[finished.open[p]]);
      std::sort(swapped.begin(), swapped.end());
      std::size_t place = 0;
      for (std::size_t i = 0; i < 16; ++i)
        if (static_cast<int>(i) != problem.transparent && problem.kept[i] == freeEntry)
          choice.codes[i] = swapped[place++];
      for (std::size_t i = 0; i < 16; ++i) palette[i] = expandPaletteCode(choice.codes[i], problem.variant);
      choice.total = paletteError(colours, palette, problem.transparent);
    }
    choice.lowerBound = lowerBound(everyTable, fixed, searchedFree, finished.assignment, finished.cost);
    return choice;
  }
  // A colour anywhere in its span is at least as far from each code as the
  // span's nearest point, so the bound of the spans' problem holds for
  // every colour they stand for.
  const DistanceTable spanTable = buildSpanDistanceTable(colours, problem.spans, codes, problem.variant);
  Assignment spanAssignment;
  assignPoints(spanTable, best.open, spanAssignment);
  choice.lowerBound =
      lowerBound(spanTable, fixed, searchedFree, spanAssignment, assignmentCost(spanTable, spanAssignment));
  return choice;
}

}  // namespace kivex
