#pragma once

#include <string>

namespace kivex {

// A reference to the file about to be replaced, `name` in `folder`, held
// across the rename so that freeing its blocks happens after it, or -1
// where the file has no blocks to free, has other links or is not there.
int holdReplacedFile(int folder, const std::string& name);

// Drops `fd`, the last reference to a replaced file, in a child process, so
// that the caller does not wait while the kernel frees the file's blocks.
// Without a child the file is dropped here. `fd` is closed in the caller
// either way.
void releaseInBackground(int fd);

// Reaps the children of earlier releases that have ended.
void reapReleasers();

}  // namespace kivex
