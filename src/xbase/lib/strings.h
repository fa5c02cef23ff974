// String helpers of the library, for C++ callers (the library functions use them too).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/value.h"

namespace kwz::xb::lib {

// ASCII-only case mapping (bytes outside a-z / A-Z are left alone).
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);
// TRIM removes trailing blanks only; LTRIM leading blanks, tabs, CR and LF.
std::string rtrim(std::string_view s);
std::string ltrim(std::string_view s);
std::string alltrim(std::string_view s);
// SUBSTR with its classic start rules (0 = 1, negative from the end).
std::string substr(std::string_view s, int64_t start, int64_t count);
// AT: 1-based position, 0 when absent or when the needle is empty.
int64_t at(std::string_view needle, std::string_view hay);

enum class PadSide { Left, Right, Center };
std::string pad(std::string_view s, int64_t n, char fill, PadSide side);
// count < 0: all occurrences.
std::string strtran(std::string_view s, std::string_view search, std::string_view repl,
                    int64_t first = 1, int64_t count = -1);
std::string stuff(std::string_view s, int64_t start, int64_t del, std::string_view ins);
// A value as the text PADx() pads: C as is, N as STR() without leading blanks, D as DTOC().
std::string any_to_text(const Value& v);
std::vector<std::string> memo_lines(std::string_view text, int width, int tab, bool wrap);

}  // namespace kwz::xb::lib
