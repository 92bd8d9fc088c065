#include "console.h"

#include <cstdio>
#include <string>

namespace kivex {

void printLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void printError(std::string_view program, std::string_view message) {
  std::fflush(stdout);
  std::string line(program);
  line += ": ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kivex
