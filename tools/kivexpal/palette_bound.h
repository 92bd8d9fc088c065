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
[[nodiscard]] std::uint64_t lowerBound(const DistanceTable& table, const std::vector<std::uint16_t>& fixed,
                                       std::size_t freeCount, const Assignment& best, std::uint64_t upper);

}  // namespace kivex
