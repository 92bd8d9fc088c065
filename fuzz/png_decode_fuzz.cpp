// libFuzzer entry for decodePng in all three layouts.

#include <cstddef>
#include <cstdint>

#include "png_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivex::fuzz::decodeFuzzInput(data, size);
  return 0;
}
