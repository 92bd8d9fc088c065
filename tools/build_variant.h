#pragma once

#include <string_view>

#include "palette.h"

namespace kivex {

// The build system defines all three for every tool target; a target built
// without them does not compile.
inline constexpr ExpansionVariant buildVariant = ExpansionVariant::KIVEX_VARIANT;
inline constexpr std::string_view programName = KIVEX_PROGRAM_NAME;
inline constexpr std::string_view programVersion = KIVEX_VERSION;

}  // namespace kivex
