#include "palette_bound.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <numeric>

namespace kivex {
namespace {

// Each colour's price t is held in units of 1/priceScale of a distance, so
// that every sum stays an exact integer: the bound is a proof, and a proof
// made with rounded floating-point sums would not be one.
constexpr std::int64_t priceScale = 8;
// Each round costs about one pass over the distance table; the limit leaves
// room past where the bound met the best total on the photographs tried
// (bench/RESULTS.md). When it meets it, the search stops there, the palette
// proved the best there is.
constexpr int maximumRounds = 150;
// The first step, in distances; steps halve when this many rounds in a row
// bring nothing, and the rounds end once they are below 1/64 of a distance.
constexpr double firstStep = 4.0;
constexpr int patience = 4;

// std::lround for a price, which is never negative: the same integer,
// without the math library, whose loading alone is a tenth of a small run.
std::int32_t roundPrice(double price) {
  assert(price >= 0);
  const auto whole = static_cast<std::int32_t>(price);
  return whole + (price - whole >= 0.5 ? 1 : 0);
}

std::int64_t ceilDivide(std::int64_t value, std::int64_t divisor) {
  return value >= 0 ? (value + divisor - 1) / divisor : -(-value / divisor);
}

// The relaxation, for prices t (in 1/priceScale units):
//   every choice costs at least  sum_i w_i t_i + sum over its entries j of
//   rho_j, rho_j = sum_i w_i min(0, d_ij - t_i),
// because each colour pays its distance to one entry, and no entry can be
// charged more than rho_j. Every rho_j is at most 0, so the chosen entries
// can be no better than the fixed ones plus the freeCount most negative of
// the others. That holds for any prices; the rounds only look for good ones.
struct Relaxation {
  const DistanceTable* table = nullptr;
  std::vector<std::int32_t> prices;      // t_i
  std::vector<std::uint8_t> thresholds;  // ceil(t_i / priceScale): d_ij < this counts
  std::vector<std::int64_t> rho;
  std::vector<std::uint16_t> chosen;  // the fixed entries, then the most negative free ones
  std::vector<bool> isFixed;          // evaluate's own, kept from call to call
  std::vector<std::uint16_t> others;
};

void setThresholds(Relaxation& relaxation) {
  const DistanceTable& table = *relaxation.table;
  relaxation.thresholds.assign(table.stride, 0);
  for (std::size_t i = 0; i < table.points; ++i)
    relaxation.thresholds[i] =
        static_cast<std::uint8_t>((relaxation.prices[i] + priceScale - 1) / priceScale);
}

std::int64_t candidateRho(const Relaxation& relaxation, std::size_t candidate) {
  const DistanceTable& table = *relaxation.table;
  const std::uint8_t* row = table.row(candidate);
  const std::uint8_t* thresholds = relaxation.thresholds.data();
  const std::uint64_t* weights = table.weights.data();
  const std::int32_t* prices = relaxation.prices.data();
  std::int64_t rho = 0;
  for (std::size_t first = 0; first < table.stride; first += pointBlock) {
    for (std::uint32_t nearer = nearerPoints(row, thresholds, first); nearer != 0; nearer &= nearer - 1) {
      const std::size_t i = first + static_cast<std::size_t>(__builtin_ctz(nearer));
      rho += static_cast<std::int64_t>(weights[i]) * (priceScale * row[i] - prices[i]);
    }
  }
  return rho;
}

// The bound times priceScale for the current prices; fills `chosen`. No
// candidate marked in `barred` is taken.
std::int64_t evaluate(Relaxation& relaxation, const std::vector<std::uint16_t>& fixed, std::size_t freeCount,
                      const std::vector<bool>& barred = {}) {
  const DistanceTable& table = *relaxation.table;
  setThresholds(relaxation);
  const std::size_t candidates = table.codes.size();
  relaxation.rho.assign(candidates, 0);
  for (std::size_t j = 0; j < candidates; ++j)
    if (barred.empty() || !barred[j]) relaxation.rho[j] = candidateRho(relaxation, j);

  std::int64_t value = 0;
  for (std::size_t i = 0; i < table.points; ++i)
    value += static_cast<std::int64_t>(table.weights[i]) * relaxation.prices[i];
  std::vector<bool>& isFixed = relaxation.isFixed;
  isFixed.assign(candidates, false);
  relaxation.chosen.clear();
  for (std::uint16_t j : fixed) {
    isFixed[j] = true;
    value += relaxation.rho[j];
    relaxation.chosen.push_back(j);
  }
  // The free candidates by rho, the lowest index first among equals: those
  // below 0 sorted, then those at 0 (every rho is at most 0) in index order,
  // so that only the few that lower the bound are sorted.
  std::vector<std::uint16_t>& others = relaxation.others;
  others.clear();
  std::size_t open = 0;
  for (std::size_t j = 0; j < candidates; ++j) {
    if (isFixed[j] || (!barred.empty() && barred[j])) continue;
    ++open;
    if (relaxation.rho[j] < 0) others.push_back(static_cast<std::uint16_t>(j));
  }
  const std::size_t taken = std::min(freeCount, open);
  const std::size_t sorted = std::min(taken, others.size());
  std::partial_sort(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(sorted), others.end(),
                    [&](std::uint16_t a, std::uint16_t b) {
                      const std::int64_t ra = relaxation.rho[a], rb = relaxation.rho[b];
                      return ra != rb ? ra < rb : a < b;
                    });
  for (std::size_t k = 0; k < sorted; ++k) {
    value += relaxation.rho[others[k]];
    relaxation.chosen.push_back(others[k]);
  }
  for (std::size_t j = 0; j < candidates && relaxation.chosen.size() < fixed.size() + taken; ++j) {
    if (isFixed[j] || (!barred.empty() && barred[j]) || relaxation.rho[j] < 0) continue;
    relaxation.chosen.push_back(static_cast<std::uint16_t>(j));
  }
  return value;
}

// The least distance each colour has to any candidate: a bound no entry
// choice can beat, and the price at which every rho_j is 0.
std::uint64_t nearestPossible(const DistanceTable& table, std::vector<std::uint8_t>& least) {
  least.assign(table.stride, 255);
  const std::size_t points = table.points;
  for (std::size_t j = 0; j < table.codes.size(); ++j) {
    const std::uint8_t* __restrict row = table.row(j);
    std::uint8_t* __restrict out = least.data();
    for (std::size_t i = 0; i < points; ++i) out[i] = std::min(out[i], row[i]);
  }
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < table.points; ++i) total += table.weights[i] * least[i];
  return total;
}

}  // namespace

// One subgradient step of the relaxation's prices: 1 minus the number of
// chosen entries each colour is charged at, each price moved by `length`
// times that within its colour's least distance and 255, and the integer
// prices set from them. A colour charged at exactly one entry is priced
// right. False when no price moved.
//
// Every price moves by the same step, whatever its colour's weight: a step
// proportional to the weight (the plain subgradient in the prices) leaves
// the light colours of a photograph where they are, and one in the
// multipliers w_i t_i leaves the heavy ones. Any positive scaling of the
// subgradient still climbs, and every price gives a valid bound.
bool climbPrices(Relaxation& relaxation, const std::vector<std::uint8_t>& least, double length,
                 std::vector<int>& covered, std::vector<double>& prices) {
  const DistanceTable& table = *relaxation.table;
  const std::size_t points = table.points;
  std::fill(covered.begin(), covered.end(), 0);
  for (std::uint16_t j : relaxation.chosen) {
    const std::uint8_t* __restrict row = table.row(j);
    const std::uint8_t* __restrict thresholds = relaxation.thresholds.data();
    for (std::size_t i = 0; i < points; ++i) covered[i] += row[i] < thresholds[i] ? 1 : 0;
  }
  bool moved = false;
  for (std::size_t i = 0; i < points; ++i) {
    const int g = 1 - covered[i];
    if (g == 0) continue;
    moved = true;
    prices[i] = std::clamp(prices[i] + length * g, static_cast<double>(priceScale * least[i]),
                           static_cast<double>(priceScale * 255));
    relaxation.prices[i] = roundPrice(prices[i]);
  }
  return moved;
}

std::uint64_t lowerBound(const DistanceTable& table, const std::vector<std::uint16_t>& fixed,
                         std::size_t freeCount, const Assignment& best, std::uint64_t upper, int rounds) {
  std::vector<std::uint8_t> least;
  const std::uint64_t floorBound = nearestPossible(table, least);
  if (floorBound >= upper) return upper;

  // Priced at each colour's distance under the best choice, the relaxation
  // starts at that choice's total less what the best further entries would
  // save; the rounds then raise the prices of colours no chosen entry is
  // charged for and lower those charged more than once.
  Relaxation relaxation;
  relaxation.table = &table;
  relaxation.prices.assign(table.stride, 0);
  std::vector<double> prices(table.points);
  for (std::size_t i = 0; i < table.points; ++i) {
    relaxation.prices[i] = static_cast<std::int32_t>(priceScale * best.nearest[i]);
    prices[i] = static_cast<double>(relaxation.prices[i]);
  }

  std::int64_t bestValue = 0;
  double step = 1.0;
  int idle = 0;
  std::vector<int> covered(table.stride);
  for (int round = 0; round < std::min(rounds, maximumRounds); ++round) {
    const std::int64_t value = evaluate(relaxation, fixed, freeCount);
    if (value > bestValue) {
      bestValue = value;
      idle = 0;
    } else if (++idle >= patience) {
      step /= 2;
      idle = 0;
    }
    if (ceilDivide(bestValue, priceScale) >= static_cast<std::int64_t>(upper)) break;

    if (!climbPrices(relaxation, least, step * firstStep * priceScale, covered, prices)) break;
    if (step * firstStep < 1.0 / 64) break;
  }
  const auto proved =
      static_cast<std::uint64_t>(std::max<std::int64_t>(ceilDivide(bestValue, priceScale), 0));
  // A bound above a total that a palette reaches would be no proof.
  assert(proved <= upper);
  return std::max(proved, floorBound);
}

namespace {

// The subgradient rounds of lowerBound for one node of the exact search:
// `in` held, the candidates in `barred` left out, `freeCount` more to take,
// from `prices` (which are left at the best found). Gives the node's bound,
// rounded up, and in `chosen` the relaxation's choice at that bound; stops
// early once the bound reaches `upper`.
std::uint64_t relaxNode(const DistanceTable& table, const std::vector<std::uint16_t>& in,
                        const std::vector<bool>& barred, std::size_t freeCount,
                        const std::vector<std::uint8_t>& least, std::vector<std::int32_t>& prices,
                        std::uint64_t upper, int rounds, std::vector<std::uint16_t>& chosen) {
  Relaxation relaxation;
  relaxation.table = &table;
  relaxation.prices = prices;
  std::vector<double> exact(relaxation.prices.begin(), relaxation.prices.end());
  std::int64_t bestValue = std::numeric_limits<std::int64_t>::min();
  double step = 1.0;
  int idle = 0;
  std::vector<int> covered(table.stride);
  for (int round = 0; round < rounds; ++round) {
    const std::int64_t value = evaluate(relaxation, in, freeCount, barred);
    if (value > bestValue) {
      bestValue = value;
      prices = relaxation.prices;
      chosen = relaxation.chosen;
      idle = 0;
    } else if (++idle >= patience) {
      step /= 2;
      idle = 0;
    }
    if (ceilDivide(bestValue, priceScale) >= static_cast<std::int64_t>(upper)) break;
    if (!climbPrices(relaxation, least, step * firstStep * priceScale, covered, exact)) break;
    if (step * firstStep < 1.0 / 64) break;
  }
  return static_cast<std::uint64_t>(std::max<std::int64_t>(ceilDivide(bestValue, priceScale), 0));
}

}  // namespace

bool searchExactly(const DistanceTable& table, const std::vector<std::uint16_t>& fixed, std::size_t freeCount,
                   std::vector<std::uint16_t>& open, std::uint64_t& cost, std::size_t nodeBudget) {
  std::vector<std::uint8_t> least;
  if (nearestPossible(table, least) >= cost) return true;
  Assignment assignment;
  assignPoints(table, open, assignment);
  struct Node {
    std::vector<std::uint16_t> in;
    std::vector<bool> barred;
    std::vector<std::int32_t> prices;
  };
  std::vector<Node> stack(1);
  stack[0].in = fixed;
  stack[0].barred.assign(table.codes.size(), false);
  stack[0].prices.assign(table.stride, 0);
  for (std::size_t i = 0; i < table.points; ++i)
    stack[0].prices[i] = static_cast<std::int32_t>(priceScale * assignment.nearest[i]);
  const std::size_t size = fixed.size() + freeCount;
  for (std::size_t nodes = 0; !stack.empty(); ++nodes) {
    if (nodes == nodeBudget) return false;
    Node node = std::move(stack.back());
    stack.pop_back();
    const std::size_t left = size - node.in.size();
    std::vector<std::uint16_t> chosen;
    // The root climbs from the search's palette; a child starts where its
    // parent stopped, so it needs fewer rounds.
    const int rounds = nodes == 0 ? maximumRounds : maximumRounds / 6;
    const std::uint64_t bound =
        relaxNode(table, node.in, node.barred, left, least, node.prices, cost, rounds, chosen);
    if (bound >= cost) continue;
    // The relaxation's own choice is a palette of this node: it may beat the best.
    assignPoints(table, chosen, assignment);
    const std::uint64_t chosenCost = assignmentCost(table, assignment);
    if (chosenCost < cost) {
      cost = chosenCost;
      open = chosen;
      if (bound >= cost) continue;
    }
    // The free candidate the relaxation likes best, held in one branch and
    // left out in the other; held first, where good palettes are.
    if (chosen.size() == node.in.size() || left == 0) continue;
    const std::uint16_t branch = chosen[node.in.size()];
    Node without = node;
    without.barred[branch] = true;
    stack.push_back(std::move(without));
    node.in.push_back(branch);
    stack.push_back(std::move(node));
  }
  return true;
}

}  // namespace kivex
