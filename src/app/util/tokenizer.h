// The line reader and splitters for the system's text files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xbase/value.h"

namespace kwz {

// The next logical line of a file read through `buffer` (start: 512 blanks, position 513,
// size 512); "&" continues a line on the next one. "" at the end of the text. `joined`, when
// given, receives the number of physical lines added through "&" (so callers can number lines).
// A physical line longer than the buffer comes back in pieces, unless `whole` asks for it in one.
std::string RDSTR(std::optional<int> handle, std::string& buffer, int64_t& position, int size,
                  int* joined = nullptr, bool whole = false);
// 1-based position of the first separator outside (), {}, [] (balanced by counts), or 0.
int64_t FIND_Z(std::string_view text, std::string_view sep = ",");
// Takes the next name[:=value] item off a comma-separated list; "" when the list is empty.
// `value` receives the value text, or NIL when the item has no ":".
std::string GETNEXTVAR(std::string& list, xb::Value& value);

}  // namespace kwz
