#pragma once

// A proved lower bound on the least total distance any choice of the free
// entries can give.

#include <cstdint>
#include <vector>

#include "distance_table.h"

namespace kivex {

// `fixed`: the candidates every choice holds; `freeCount`: how many more it
// may hold; `best`: the assignment of the best choice found, of total
// `upper`, from which the relaxation starts. The result is never above the
// optimum, whatever the arguments' quality; it is at most `upper`.
// At most `rounds` rounds of the relaxation are tried.
[[nodiscard]] std::uint64_t lowerBound(const DistanceTable& table, const std::vector<std::uint16_t>& fixed,
                                       std::size_t freeCount, const Assignment& best, std::uint64_t upper,
                                       int rounds = 150);

// Branch and bound on that relaxation: every choice of the free entries is
// either bounded at or above `cost` or found. `open` (the fixed candidates
// first) and `cost` start as the best choice known and end as the best
// there is; true once that is proved, false when `nodeBudget` nodes did not
// settle it (what `open` and `cost` then hold is still a choice and its cost).
[[nodiscard]] bool searchExactly(const DistanceTable& table, const std::vector<std::uint16_t>& fixed,
                                 std::size_t freeCount, std::vector<std::uint16_t>& open, std::uint64_t& cost,
                                 std::size_t nodeBudget);

}  // namespace kivex
