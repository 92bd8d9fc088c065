// libFuzzer entry for the converter run end to end, from the sheet file to the listing.

#include <cstddef>
#include <cstdint>

#include "kivex_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivex::fuzz::convertFuzzInput(data, size);
  return 0;
}
