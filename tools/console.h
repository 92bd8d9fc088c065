#pragma once

#include <string>
#include <string_view>

#include "failure.h"
#include "quote_path.h"

namespace kivex {

// The status of a run that failed after its command line was taken; a usage
// mistake is usageStatus (command_line.h).
inline constexpr int failureStatus = 1;

// One console line on standard output, ended by CR LF as every tool's lines are.
void printLine(std::string_view text);

// From now on printLine writes to standard error instead: for a run whose
// output file is standard output ("-"), which then carries that file's bytes
// and nothing else.
void moveConsoleLinesToStandardError();

// One line on standard error: "PROGRAM: MESSAGE", ended by a plain LF.
void printError(std::string_view program, std::string_view message);

// quotePath, which every message about a path uses, is in quote_path.h.

// Ignores SIGXFSZ and SIGPIPE, so that a file-size limit and a FIFO whose
// reader has left come back from write as EFBIG and EPIPE and are reported
// like any failed write, instead of ending the program without a word. A
// closed pipe on standard output is then reported too, by
// finishStandardOutput ("Broken pipe", exit 1). Call first in main.
void ignoreOutputSignals();

// Puts a file on each of standard input, output and error that is closed,
// so that no file the program opens takes its number, and a console line
// cannot land in an output or a sheet's descriptor be read as standard
// input. The file refuses what the closed stream refused: /dev/null opened
// for writing only as standard input, for reading only as the other two, so
// a line written to a closed standard output still fails with "Bad file
// descriptor". Call first in main; runTool does.
void holdClosedStandardStreams();

// Writes out the lines printed so far, before an output that may be
// standard output itself is written into it. A failure is kept, with its
// reason, for finishStandardOutput.
void flushStandardOutput();

// Flushes and closes standard output. Gives false when any line could not be
// written, now or earlier, after printing "PROGRAM: cannot write standard
// output: REASON" with the first failed write's reason on standard error,
// unless outputFailureReported has said that reason already. Call once,
// after the last line.
[[nodiscard]] bool finishStandardOutput(std::string_view program);

// Names the step a tool is in, for a failure that escapes it as an exception:
// runTool prints "PROGRAM: STEP: REASON", REASON being `outOfMemory` for an
// allocation failure and the exception's own text for anything else. Before
// the first call the line is "PROGRAM: out of memory".
void setFailureStep(std::string step, std::string outOfMemory);
// The same, with the reason every step gives when memory runs out.
void setFailureStep(std::string step);

// A lone "-" where a file is named is standard input for a file the tool
// reads and standard output for one it writes; a file of that name is
// reached as ./-. Each gives the path to open for the argument.
inline constexpr std::string_view standardStreamName = "-";
std::string pathToRead(std::string_view argument);   // "/dev/stdin" for "-"
std::string pathToWrite(std::string_view argument);  // "/dev/stdout" for "-"

// The steps the tools' failure lines open with, each path quoted for one line
// and "-" named as the stream it stands for.
std::string readSheetStep(std::string_view path);   // "cannot read sprite sheet 'PATH'"
std::string checkSheetStep(std::string_view path);  // "cannot check sprite sheet 'PATH'"
std::string writeStep(std::string_view path);       // "cannot write 'PATH'"

// "PROGRAM: STEP: REASON" on standard error; gives failureStatus.
int reportFailure(std::string_view program, std::string_view step, const Failure& failure);

// Notes that the failure of the output written to `path` was reported. Where
// `path` is standard output itself (/dev/stdout, a link to it, the same pipe)
// and a write failed there, standard output failed with it, for the same
// reason: finishStandardOutput does not say so a second time.
void outputFailureReported(std::string_view path, const Failure& failure);

// The whole of a tool's main: holds the closed standard streams, ignores
// the output signals, runs `body`, turns an exception escaping it into one
// line and status 1, and checks standard output last. Gives body's status, or 1 where body gave 0 and
// standard output failed: the first failure decides the status.
int runTool(std::string_view program, int (*body)(int, char**), int argc, char** argv);

}  // namespace kivex
