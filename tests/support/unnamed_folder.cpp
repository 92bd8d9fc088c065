/*
 * Mounts a folder inside one temporary directory over another with bindfs. The destructor's body
 * unmounts it before the TempDir members are destroyed.
 */
#include "unnamed_folder.h"

#include <unistd.h>

#include <cstdlib>

namespace kivex::test {

NoUnnamedFolder::NoUnnamedFolder() {
  std::filesystem::create_directory(source_.path() / "under");
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    skip_ = "FUSE is unavailable here (/dev/fuse cannot be opened)";
    return;
  }
  const std::string command =
      "bindfs '" + (source_.path() / "under").string() + "' '" + path().string() + "'";
  // A failed bindfs leaves skip_ empty and mounted_ false, unlike the return above.
  mounted_ = std::system(command.c_str()) == 0;
}

NoUnnamedFolder::~NoUnnamedFolder() {
  if (!mounted_) return;
  const std::string folder = "'" + path().string() + "'";
  if (std::system(("umount " + folder + " 2>/dev/null").c_str()) != 0)
    (void)std::system(("fusermount3 -u " + folder + " 2>/dev/null || fusermount -u " + folder).c_str());
}

}  // namespace kivex::test
