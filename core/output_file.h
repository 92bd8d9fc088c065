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
//
// A target that is a regular file, or no file yet, is replaced: written under
// a temporary name beside it and renamed over it on commit. Any other target
// (a descriptor the path names, such as /dev/stdout or /dev/fd/N, a pipe, a
// device) cannot be replaced, only written: its output is held aside and
// written into it on commit, so that it too sees nothing of an output that
// fails, and sees the output after whatever was written to it before.
struct OutputFile {
  int fd = -1;                     // where the writes go: the temporary file, or the held-aside bytes
  int folder = -1;                 // the target's folder; the names below are relative to it
  std::string name;                // the target's name in its folder, its symlinks followed
  std::string folderName;          // that folder as the user would name it, for messages
  std::string tempName;            // a named temporary file, where O_TMPFILE is not available
  int stream = -1;                 // a direct target already open, when the path names a descriptor
  bool unnamed = false;            // an O_TMPFILE file, which gets a name only on commit
  bool direct = false;             // not replaced: written into the target on commit
  int writeError = 0;              // errno of a failed write; such an output is never committed
  std::int64_t reservedBytes = 0;  // size allocated ahead, cut back to what was written on commit

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
};

// Starts writing `path`. Fails with EmptyPath for an empty name, else with
// System and the errno of the call that
// refused (for example ENOENT for a missing folder, EISDIR for a folder,
// EACCES for a symlink another user planted in a shared sticky folder), or
// with FolderRefused where the file is writable but its folder refuses the
// temporary file; commitOutput gives that too where the folder refuses the
// rename.
[[nodiscard]] bool openOutput(OutputFile& output, const std::string& path, Failure& failure);

// Writes all `size` bytes, retrying short writes; fails with System and the
// real errno (ENOSPC, EFBIG, ...). A failed output is discarded at once, and
// later writes and commitOutput give the same failure.
[[nodiscard]] bool writeOutput(OutputFile& output, const void* bytes, std::size_t size, Failure& failure);

// Makes what was written the target's content and closes the file. Fails with
// System and the errno of the step that failed (EPIPE for a reader that left
// a pipe early); a replaced target is then unchanged.
[[nodiscard]] bool commitOutput(OutputFile& output, Failure& failure);

}  // namespace kivex
