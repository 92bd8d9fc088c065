#pragma once

// The plain search over all 256 codes of the colour snapping test, in a file
// of its own: it is the test's own arithmetic on its own arrays, so it is
// built without the sanitizers (see CMakeLists.txt), whose checks would keep
// its loops from being vectorised and make the test several times slower;
// the converter's code it is held against keeps them.

#include <array>
#include <cstdint>

namespace kivex::test {

// Signed 16-bit throughout, so that the loops over the codes run 8 codes to
// a vector instruction.
using Lane = std::int16_t;

// Each code's expansion, channel by channel.
struct CodeLanes {
  std::array<Lane, 256> red{};
  std::array<Lane, 256> green{};
  std::array<Lane, 256> blue{};
};

// The search's answer for the 256 colours of red r and green g, blue by blue:
// the code of least distance, and whether it is the colour itself.
void searchBlues(const CodeLanes& codes, Lane r, Lane g, std::array<Lane, 256>& nearestOf,
                 std::array<bool, 256>& exactOf);

}  // namespace kivex::test
