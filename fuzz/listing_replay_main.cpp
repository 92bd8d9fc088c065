// Replays saved listing reader fuzz inputs with the ordinary compiler: each
// argument is a file or a folder of files. Exits 1 when none was found.

#include "listing_fuzz_input.h"
#include "replay_inputs.h"

int main(int argc, char** argv) {
  return kivex::fuzz::replayInputs(argc, argv, kivex::fuzz::listingFuzzInput);
}
