// output_writer PATH TAG SIZE PIECE PAUSE_US: writes writerContent(TAG, SIZE)
// to PATH through the output file module, PIECE bytes per write with a pause
// after each, for the tests that kill a writer part way or run many at once.
// Exits 0 once committed, 1 with the failing call's errno text on stderr.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output_file.h"
#include "writer_content.h"

namespace {

int report(const kivex::Failure& failure) {
  std::fprintf(stderr, "output_writer: %s\n", std::strerror(failure.osError));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: output_writer PATH TAG SIZE PIECE PAUSE_US\n");
    return 2;
  }
  const std::string path = argv[1];
  const int tag = std::atoi(argv[2]);
  const std::size_t size = std::strtoull(argv[3], nullptr, 10);
  const std::size_t piece = std::strtoull(argv[4], nullptr, 10);
  const auto pause = static_cast<useconds_t>(std::strtoul(argv[5], nullptr, 10));
  if (piece == 0) return 2;
  // The tests kill it with signals that dump core by default.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);

  const std::string content = kivex::test::writerContent(tag, size);
  kivex::OutputFile output;
  if (const kivex::Failure failure = kivex::openOutput(output, path)) return report(failure);
  for (std::size_t at = 0; at < content.size(); at += piece) {
    const std::size_t length = std::min(piece, content.size() - at);
    if (const kivex::Failure failure = kivex::writeOutput(output, content.data() + at, length))
      return report(failure);
    if (pause > 0) ::usleep(pause);
  }
  if (const kivex::Failure failure = kivex::commitOutput(output)) return report(failure);
  return 0;
}
