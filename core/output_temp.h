#pragma once

#include <signal.h>

#include <string>

namespace kivex {

// The temporary file an output is written to before it replaces its target:
// its name, the way it is made, and its removal when a signal ends the run.
// Every call works relative to an open folder, so a target path of any
// length that open accepts has a temporary name beside it.

// The errors by which open says it cannot make an O_TMPFILE file here,
// rather than that the folder cannot take a file at all.
bool unnamedUnsupported(int osError);

// An O_TMPFILE file in `folder`, which nobody can see and which a killed
// run leaves nothing of. Gives the descriptor, or -1 with errno.
int openUnnamedTemp(int folder);

// A temporary file ".NAME.SUFFIX" beside `name` in `folder`, created, with
// its name in `tempName` and registered for removal on a fatal signal. Gives
// the descriptor, or -1 with errno.
int openNamedTemp(int folder, const std::string& name, std::string& tempName);

// Gives the finished O_TMPFILE file `fd` a temporary name beside `name`,
// registered like a named one. Gives 0 or an errno value. The caller blocks
// the signals (TempSignalBlock) from here until the name is gone again.
int nameUnnamedTemp(int fd, int folder, const std::string& name, std::string& tempName);

// Gives the finished O_TMPFILE file `fd` the name `name` itself, which must
// not exist yet. Gives 0 or an errno value (EEXIST where it does).
int linkUnnamedTemp(int fd, int folder, const std::string& name);

// Removes the temporary file and forgets it.
void dropTemp(int folder, std::string& tempName);

// Forgets `tempName` without removing it: it is the target now.
void forgetTemp(int folder, const std::string& tempName);

// Blocks the signals that remove temporary files for as long as it lives,
// so that a step which names a file and renames it is not cut in two.
struct TempSignalBlock {
  TempSignalBlock();
  ~TempSignalBlock();
  TempSignalBlock(const TempSignalBlock&) = delete;
  TempSignalBlock& operator=(const TempSignalBlock&) = delete;

  sigset_t saved;  // the caller's signal mask
};

}  // namespace kivex
