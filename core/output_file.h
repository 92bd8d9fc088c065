#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "failure.h"

namespace kivex {

// One output file of a tool, written in pieces and then committed. Every tool
// writes its files through this, so what a failure leaves on disk is decided
// in one place. Until commitOutput succeeds the target keeps what it held
// before; an output that is destroyed without a commit is discarded.
struct OutputFile {
  int fd = -1;
  std::string resolvedPath;        // the file replaced: the path given, its symlinks followed
  std::string tempPath;            // a not yet visible file being written, where one is used
  bool unnamed = false;            // an O_TMPFILE file, which gets a name only on commit
  bool direct = false;             // written straight into the target (devices, pipes)
  int writeError = 0;              // errno of a failed write; such an output is never committed
  std::int64_t reservedBytes = 0;  // size allocated ahead, cut back to what was written on commit

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
};

// Starts writing `path`. Fails with System and the errno of the call that
// refused (for example ENOENT for a missing folder, EISDIR for a folder).
[[nodiscard]] bool openOutput(OutputFile& output, const std::string& path, Failure& failure);

// Writes all `size` bytes, retrying short writes; fails with System and the
// real errno (ENOSPC, EFBIG, EPIPE, ...). A failed output is discarded at
// once, and later writes and commitOutput give the same failure.
[[nodiscard]] bool writeOutput(OutputFile& output, const void* bytes, std::size_t size, Failure& failure);

// Makes what was written the target's content and closes the file. Fails with
// System and the errno of the step that failed; the target is then unchanged.
[[nodiscard]] bool commitOutput(OutputFile& output, Failure& failure);

}  // namespace kivex
