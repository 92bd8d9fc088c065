#pragma once

// The one cell size every sheet tool shares.

#include <cstdint>

namespace kivex {

inline constexpr std::int32_t cellSide = 8;        // pixels along a cell's side, a cell line's pixels
inline constexpr std::int32_t pixelsPerCell = 64;  // cellSide squared

}  // namespace kivex
