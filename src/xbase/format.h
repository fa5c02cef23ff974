// Number and value formatting shared by STR(), TRANSFORM(), `?` and the default GET pictures.
//
// Numbers are rounded half away from zero on their decimal text (15 significant digits), so
// 2.675 rounded to 2 decimals gives 2.68 as the user expects, not the binary neighbour.
#pragma once

#include <string>

#include "xbase/value.h"

namespace kwz::xb {

// The decimal text of |a| rounded to `dec` decimals ("2.68", "0.50", "123"); never a sign.
std::string decimal_text(double a, int dec);

// `a` rounded to `dec` decimals (negative `dec` rounds left of the point), half away from zero.
double round_decimal(double a, int dec);

// STR(n, width, dec): right-aligned in exactly `width` bytes; decimals are dropped one by one
// when they do not fit, and a number whose integer part does not fit gives `width` asterisks.
std::string xb_str(double n, int width, int dec);

// STR(n) without width: the value's own display width and decimals (a numeric field's width, or
// an integer part of at least 10 positions plus the point and the decimals).
std::string xb_str(const Value& n);

// The width STR(n) gives for a number.
int display_width(const Value& n);

// STR(n) with the leading blanks removed (what PADL/PADR and string building use).
std::string xb_str_trimmed(const Value& n);

// A number as displayed without a picture: STR(n), or with SET FIXED ON exactly SET DECIMALS
// decimals on the same integer width.
std::string xb_num_display(const Value& n);

// What `?` prints for a value: numbers as xb_num_display, character/memo as they are, dates in
// the SET DATE format, logicals .T./.F., NIL as NIL, arrays {...}, blocks {||...}, objects by
// their class name.
std::string xb_display(const Value& v);

}  // namespace kwz::xb
