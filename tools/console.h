#pragma once

#include <string_view>

namespace kivex {

// One console line on standard output, ended by CR LF as every tool's lines are.
void printLine(std::string_view text);

// One line on standard error: "PROGRAM: MESSAGE", ended by a plain LF.
void printError(std::string_view program, std::string_view message);

}  // namespace kivex
