#pragma once

#include <string>
#include <string_view>

namespace kivex {

// `path` as it may stand inside one message line: control characters, the
// bidirectional and line-breaking controls of Unicode and bytes that are not
// valid UTF-8 become escapes (\n, \t, \r, \xNN, \uNNNN), and a backslash is
// doubled, so that no escape is ambiguous; names, spaces and UTF-8 letters
// are kept as they are.
std::string quotePath(std::string_view path);

}  // namespace kivex
