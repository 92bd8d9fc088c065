#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_sink.h"
#include "bytes.h"
#include "failure.h"
#include "output_target.h"

namespace kivex {

// One output file of a tool, written in pieces and then committed. Every tool
// writes its files through this, so what a failure leaves on disk is decided
// in one place. Until commitOutput succeeds the target keeps what it held
// before; an output that is destroyed without a commit is discarded.
//
// Whether the target is replaced or written directly (output_target.h) is
// decided when it is opened and holds to the end. A replaced target's bytes
// go to a temporary file beside it, renamed over it on commit. A direct
// target's bytes are held aside and written into it on commit, so that it
// too sees nothing of an output that fails, and sees the output after
// whatever was written to it before.
struct OutputFile {
  OutputTarget target;
  OwnedDescriptor written;         // the temporary file, or the bytes held aside
  std::string tempName;            // a named temporary file, where O_TMPFILE is not available
  bool unnamed = false;            // an O_TMPFILE file, which gets a name only on commit
  int writeError = 0;              // errno of a failed write; such an output is never committed
  std::int64_t reservedBytes = 0;  // size allocated ahead, cut back to what was written on commit

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
};

// Starts writing `path`. Fails with EmptyPath for an empty name, else with
// System and the errno of the call that refused (resolveOutputTarget's, or
// the temporary file's), or with FolderRefused where the file is writable
// but its folder refuses the temporary file or, being append-only, the
// rename; commitOutput gives that too where the folder refuses the rename.
[[nodiscard]] Failure openOutput(OutputFile& output, const std::string& path);

// Writes all `size` bytes, retrying short writes; fails with System and the
// real errno (ENOSPC, EFBIG, ...). A failed output is discarded at once, and
// later writes and commitOutput give the same failure.
[[nodiscard]] Failure writeOutput(OutputFile& output, const void* bytes, std::size_t size);

// Makes what was written the target's content and closes the file. Fails with
// System and the errno of the step that failed (EPIPE for a reader that left
// a pipe early); a replaced target is then unchanged.
[[nodiscard]] Failure commitOutput(OutputFile& output);

// `output` as the sink a writer puts its bytes in, through writeOutput.
ByteSink outputSink(OutputFile& output);

}  // namespace kivex
