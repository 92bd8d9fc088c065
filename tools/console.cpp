#include "console.h"

#include <signal.h>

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

// What runTool prints for an exception; kept ready beforehand, as printing
// it after an allocation failure must not need memory.
std::string failureStep;
std::string failureStepOutOfMemory = "out of memory";

void noteStandardOutputError() {
  if (standardOutputError == 0) standardOutputError = errno != 0 ? errno : EIO;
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

void appendEscape(std::string& out, std::uint8_t byte) {
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  out += "\\x";
  out += lowerHexDigits[byte >> 4];
  out += lowerHexDigits[byte & 0x0F];
}

bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at the start of `text`, or 0. Overlong
// forms, surrogates and values past U+10FFFF are not valid.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byteAt(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80;  // bounds of the second byte, narrower after some leads
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byteAt(1) < low || byteAt(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(byteAt(i))) return 0;
  }
  return length;
}

}  // namespace

// Both keep errno as they found it: callers print a line between a failed
// call and the report that reads its errno.
void printLine(std::string_view text) {
  const int callerError = errno;
  std::string line(text);
  line += "\r\n";
  errno = 0;
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) noteStandardOutputError();
  errno = callerError;
}

void printError(std::string_view program, std::string_view message) {
  const int callerError = errno;
  errno = 0;
  if (std::fflush(stdout) != 0) noteStandardOutputError();
  writeErrorLine(program, message);
  errno = callerError;
}

std::string quotePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    const auto byte = static_cast<std::uint8_t>(path[i]);
    // A backslash is doubled, so that a name's own "\x41" cannot pass for an escape.
    if (byte == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    const std::size_t length = byte < 0x80 ? 0 : utf8SequenceLength(path.substr(i));
    // The bidirectional controls (U+202A to U+202E, U+2066 to U+2069) would
    // reorder the rest of the line on a terminal, and U+2028 and U+2029 break
    // it: written as \u escapes of their code points.
    if (length == 3 && byte == 0xE2) {
      const auto second = static_cast<std::uint8_t>(path[i + 1]);
      const auto third = static_cast<std::uint8_t>(path[i + 2]);
      const unsigned codePoint = 0x2000u | (second & 0x3Fu) << 6 | (third & 0x3Fu);
      if ((codePoint >= 0x2028 && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069)) {
        constexpr char upperHex[] = "0123456789ABCDEF";
        out += "\\u";
        for (const int shift : {12, 8, 4, 0}) out += upperHex[codePoint >> shift & 0xFu];
        i += length;
        continue;
      }
    }
    // U+0080 to U+009F are controls as much as the ASCII ones: a terminal
    // may act on them.
    const bool control = length == 2 && byte == 0xC2 && static_cast<std::uint8_t>(path[i + 1]) < 0xA0;
    if (length == 0 || control) {
      const std::size_t escaped = control ? 2 : 1;
      for (std::size_t k = 0; k < escaped; ++k) appendEscape(out, static_cast<std::uint8_t>(path[i + k]));
      i += escaped;
      continue;
    }
    out.append(path.substr(i, length));
    i += length;
  }
  return out;
}

void ignoreOutputSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool finishStandardOutput(std::string_view program) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) noteStandardOutputError();
  errno = 0;
  if (std::fclose(stdout) != 0) noteStandardOutputError();
  if (standardOutputError == 0) return true;
  // Not printError: standard output is closed now and must not be flushed.
  writeErrorLine(program, std::string("cannot write standard output: ") + std::strerror(standardOutputError));
  return false;
}

void setFailureStep(std::string step, std::string outOfMemory) {
  failureStep = std::move(step);
  failureStepOutOfMemory = std::move(outOfMemory);
}

int runTool(std::string_view program, int (*body)(int, char**), int argc, char** argv) {
  ignoreOutputSignals();
  int status = 1;
  try {
    status = body(argc, argv);
  } catch (const std::bad_alloc&) {
    writeEscapedFailure(program, failureStepOutOfMemory);
  } catch (const std::exception& error) {
    writeEscapedFailure(program, error.what());
  } catch (...) {
    writeEscapedFailure(program, "unexpected failure");
  }
  if (!finishStandardOutput(program) && status == 0) status = 1;
  return status;
}

}  // namespace kivex
