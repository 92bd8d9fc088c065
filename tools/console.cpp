#include "console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "bytes.h"

namespace kivex {
namespace {

// errno of the first failed write to standard output. Standard output is
// buffered, so a failure shows in whichever call happens to flush; it is
// kept here until finishStandardOutput reports it.
int standardOutputError = 0;

// Set once standard output carries an output file's bytes.
bool consoleLinesOnStandardError = false;

// What runTool prints for an exception; kept ready beforehand, as printing
// it after an allocation failure must not need memory.
std::string failureStep;
std::string failureStepOutOfMemory = "out of memory";

// Set once a failed write into standard output itself was reported as the
// failure of an output written there: that line gave the reason already.
bool standardOutputReported = false;

void noteStandardOutputError() {
  if (standardOutputError == 0) standardOutputError = errno != 0 ? errno : EIO;
}

// Whether `path` names the file standard output writes to: /dev/stdout or
// its kin, a link to it, the same pipe or the same file.
bool namesStandardOutput(std::string_view path) {
  struct stat out {};
  struct stat named {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::stat(std::string(path).c_str(), &named) != 0) return false;
  return out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

void writeErrorLine(std::string_view program, std::string_view message) {
  std::string line(program);
  line += ": ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The line for an exception that ended the tool's body, written in pieces
// so that no allocation is needed.
void writeEscapedFailure(std::string_view program, std::string_view reason) {
  errno = 0;
  if (std::fflush(stdout) != 0) noteStandardOutputError();
  std::fwrite(program.data(), 1, program.size(), stderr);
  std::fputs(": ", stderr);
  if (!failureStep.empty()) {
    std::fwrite(failureStep.data(), 1, failureStep.size(), stderr);
    std::fputs(": ", stderr);
  }
  std::fwrite(reason.data(), 1, reason.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

// Both keep errno as they found it: callers print a line between a failed
// call and the report that reads its errno.
void printLine(std::string_view text) {
  const int callerError = errno;
  std::string line(text);
  line += "\r\n";
  errno = 0;
  if (consoleLinesOnStandardError) {
    // As every line on standard error, unbuffered and without a check: there
    // is nowhere left to report it.
    static_cast<void>(std::fwrite(line.data(), 1, line.size(), stderr));
  } else if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
    noteStandardOutputError();
  }
  errno = callerError;
}

void moveConsoleLinesToStandardError() { consoleLinesOnStandardError = true; }

void printError(std::string_view program, std::string_view message) {
  const int callerError = errno;
  errno = 0;
  if (std::fflush(stdout) != 0) noteStandardOutputError();
  writeErrorLine(program, message);
  errno = callerError;
}

void ignoreOutputSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void flushStandardOutput() {
  const int callerError = errno;
  errno = 0;
  if (std::fflush(stdout) != 0) noteStandardOutputError();
  errno = callerError;
}

bool finishStandardOutput(std::string_view program) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) noteStandardOutputError();
  errno = 0;
  if (std::fclose(stdout) != 0) noteStandardOutputError();
  if (standardOutputError == 0) return true;
  if (standardOutputReported) return false;
  // Not printError: standard output is closed now and must not be flushed.
  writeErrorLine(program, std::string("cannot write standard output: ") + std::strerror(standardOutputError));
  return false;
}

void setFailureStep(std::string step, std::string outOfMemory) {
  failureStep = std::move(step);
  failureStepOutOfMemory = std::move(outOfMemory);
}

void setFailureStep(std::string step) {
  setFailureStep(std::move(step), describeFailure({.code = FailureCode::OutOfMemory}));
}

std::string pathToRead(std::string_view argument) {
  return argument == standardStreamName ? "/dev/stdin" : std::string(argument);
}

std::string pathToWrite(std::string_view argument) {
  return argument == standardStreamName ? "/dev/stdout" : std::string(argument);
}

std::string readSheetStep(std::string_view path) {
  if (path == standardStreamName) return "cannot read sprite sheet from standard input";
  return "cannot read sprite sheet '" + quotePath(path) + "'";
}

std::string checkSheetStep(std::string_view path) {
  if (path == standardStreamName) return "cannot check sprite sheet from standard input";
  return "cannot check sprite sheet '" + quotePath(path) + "'";
}

std::string writeStep(std::string_view path) {
  if (path == standardStreamName) return "cannot write standard output";
  return "cannot write '" + quotePath(path) + "'";
}

int reportFailure(std::string_view program, std::string_view step, const Failure& failure) {
  printError(program, std::string(step) + ": " + describeFailure(failure));
  return failureStatus;
}

void outputFailureReported(std::string_view path, const Failure& failure) {
  if (failure.code == FailureCode::System && namesStandardOutput(path)) standardOutputReported = true;
}

void holdClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Opened the other way round, so that the stream still refuses what a
    // closed one would refuse, with the same EBADF; lower numbers are all
    // taken by now, so the file gets this one.
    int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    // Without /dev/null (a bare chroot), a descriptor that can neither be
    // read nor written does as well.
    if (held < 0) held = ::open("/", O_PATH | O_DIRECTORY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

int runTool(std::string_view program, int (*body)(int, char**), int argc, char** argv) {
  holdClosedStandardStreams();
  ignoreOutputSignals();
  int status = failureStatus;
  try {
    status = body(argc, argv);
  } catch (const std::bad_alloc&) {
    writeEscapedFailure(program, failureStepOutOfMemory);
  } catch (const std::exception& error) {
    writeEscapedFailure(program, error.what());
  } catch (...) {
    writeEscapedFailure(program, "unexpected failure");
  }
  if (!finishStandardOutput(program) && status == 0) status = failureStatus;
  return status;
}

}  // namespace kivex
