#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "bytes.h"

namespace kivex {

// How an output reaches its target, chosen once when the output is opened.
enum class OutputKind : std::uint8_t {
  // A regular file, or no file yet: written under a temporary name beside
  // it and renamed over it on commit.
  Replace,
  // Anything else (a pipe, a device, a descriptor the path names): it cannot
  // be replaced, only written, so the output is held aside and written into
  // it on commit.
  Direct,
};

// What a path given for an output stands for, its links followed.
struct OutputTarget {
  OutputKind kind = OutputKind::Replace;
  // The folder holding `name`, and `name` in it. A link stays a link: these
  // name the file at its end. Unset for a descriptor the path names.
  OwnedDescriptor folder;
  std::string name;
  std::string folderName;  // that folder as the user would name it, for messages
  // A Direct target the path names by a descriptor the program already holds
  // (/dev/stdout, /dev/fd/N), duplicated: reopening it would start it over
  // or, for a pipe, name nothing.
  OwnedDescriptor described;
  bool exists = false;            // `name` holds a file now
  struct stat facts {};           // that file's, where it exists
  bool folderAppendOnly = false;  // the folder takes new names but lets none go
};

// Finds the target `path` stands for and the kind of output it takes.
// Gives 0 or the errno of the refusal: ENOENT for a missing folder, EISDIR
// for a folder, EACCES for a read-only file and for what another user
// planted in a sticky folder anyone may write (a link on the way, or a
// FIFO at the end), ELOOP for too many links.
int resolveOutputTarget(const std::string& path, OutputTarget& target);

}  // namespace kivex
