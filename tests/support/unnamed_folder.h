#pragma once

// A folder of a file system without O_TMPFILE, as on FUSE or NFS, so that
// code that makes unnamed files meets the named fallback there: bindfs over
// a folder of its own.

#include <filesystem>
#include <string>

#include "run_program.h"

namespace kivex::test {

class NoUnnamedFolder {
 public:
  NoUnnamedFolder();
  ~NoUnnamedFolder();
  NoUnnamedFolder(const NoUnnamedFolder&) = delete;
  NoUnnamedFolder& operator=(const NoUnnamedFolder&) = delete;

  std::filesystem::path path() const { return mount_.path(); }
  // Why no folder can be had here at all (no FUSE), or empty.
  const std::string& skip() const { return skip_; }
  bool mounted() const { return mounted_; }

 private:
  TempDir source_;
  TempDir mount_;
  std::string skip_;
  bool mounted_ = false;
};

}  // namespace kivex::test
