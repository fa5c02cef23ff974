// Numeric helpers of the library for C++ callers.
#pragma once

#include <string_view>

#include "xbase/value.h"

namespace kwz::xb::lib {

// VAL(): leading blanks, an optional sign, digits, one point and digits; the result carries
// the number of digits written after the point as its decimals.
Value val(std::string_view s);
// MOD(): remainder with the sign of the divisor; MOD(a, 0) is a.
Value num_mod(double a, double b, int dec);

}  // namespace kwz::xb::lib
