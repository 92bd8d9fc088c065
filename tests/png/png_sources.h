#pragma once

// The same bytes handed to the reader in each way it can get them: in memory,
// as a regular file, and through a pipe that a child process fills.

#include <sys/types.h>

#include "png_fixtures.h"
#include "png_read.h"

namespace kivex::test {

// A pipe whose write end a forked child fills with the bytes and closes; the
// child dies quietly of SIGPIPE when the reader stops early.
struct PipeFeed {
  int readFd = -1;
  pid_t writer = -1;
};
PipeFeed startPipe(const Bytes& bytes);
// Closes the read end and reaps the writer.
void finishPipe(PipeFeed& feed);

// The reader's rows handed to `sink` from the caller's memory, as loadPngRows
// hands them from a file.
Failure decodePngRows(const std::uint8_t* bytes, std::size_t size, const PngRowSink& sink);

// loadPng over the pipe, by its /dev/fd name, as a user's shell would pass it.
PngResult loadThroughPipe(const Bytes& bytes);

// The bytes decoded in memory, and asserts that a regular file and a pipe of
// them give the same image or the same reason; gives the memory result.
PngResult decodeFromEverySource(const Bytes& bytes);

}  // namespace kivex::test
