#pragma once

#include <cstdint>
#include <string>

namespace kivex {

// Why an operation gave nothing. One flat list for the reader, the writer and
// the output files, each value with one fixed text (describeFailure), so a
// caller tells failures apart by their code alone.
enum class FailureCode : std::uint8_t {
  None,
  System,       // an operating-system call failed; osError holds its errno
  OutOfMemory,  // an allocation failed; value holds its size where known
  // The reader's, writer's and other codes follow.
};

// The code plus whatever the code's text prints; fields a code does not use
// keep their defaults.
struct Failure {
  FailureCode code = FailureCode::None;
  int osError = 0;            // errno, for System
  std::string chunk{};        // the chunk type concerned, for example "IDAT"
  std::int64_t offset = -1;   // file offset of that chunk, or of the damage
  std::int64_t value = 0;     // the bad value: a length, a field value, a filter type
  std::int64_t expected = 0;  // what the value should have been, where that helps
  std::int64_t row = -1;      // row within its pass, for a bad filter type
  int pass = 0;               // Adam7 pass 1 to 7, or 0 for a non-interlaced image

  explicit operator bool() const { return code != FailureCode::None; }
};

// One line a user can act on, for example "CRC mismatch in chunk IDAT at offset 1234".
std::string describeFailure(const Failure& failure);

}  // namespace kivex
