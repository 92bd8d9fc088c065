// libFuzzer entry for the listing reader.

#include <cstddef>
#include <cstdint>

#include "listing_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivex::fuzz::listingFuzzInput(data, size);
  return 0;
}
