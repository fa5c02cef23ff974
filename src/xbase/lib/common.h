// Helpers shared by the library modules: argument errors and conversions.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/value.h"

namespace kwz::xb::lib {

// Argument-error subcodes of the library functions.
enum Subcode : int {
  SC_ABS = 1089, SC_INT = 1090, SC_MIN = 1092, SC_MAX = 1093, SC_ROUND = 1094, SC_LOG = 1095,
  SC_EXP = 1096, SC_SQRT = 1097, SC_VAL = 1098, SC_STR = 1099, SC_TRIM = 1100, SC_LTRIM = 1101,
  SC_UPPER = 1102, SC_LOWER = 1103, SC_CHR = 1104, SC_SPACE = 1105, SC_REPLICATE = 1106,
  SC_ASC = 1107, SC_AT = 1108, SC_SUBSTR = 1110, SC_LEN = 1111, SC_YEAR = 1112,
  SC_MONTH = 1113, SC_DAY = 1114, SC_DOW = 1115, SC_CMONTH = 1116, SC_CDOW = 1117,
  SC_DTOC = 1118, SC_CTOD = 1119, SC_DTOS = 1120, SC_TYPE = 1121, SC_TRANSFORM = 1122,
  SC_AADD = 1123, SC_LEFT = 1124, SC_RIGHT = 1125, SC_STRTRAN = 1126, SC_PAD = 1127,
  SC_STUFF = 1128, SC_RAT = 1129, SC_MOD = 1130,
  // Functions without a classic number of their own share these.
  SC_ARRAY_FN = 1131, SC_FILE_FN = 2001, SC_SET = 2020, SC_MISC = 2030
};

// The longest string a function builds; longer results raise EG_STROVERFLOW.
constexpr int64_t kMaxString = int64_t{1} << 24;
// Raises EG_STROVERFLOW when a result would exceed kMaxString.
void check_length(double n, int subcode, const char* fn);

// Raises EG_ARG for a library function called with wrong arguments; the handler may
// substitute the result (that value is returned).
Value arg_error(int subcode, const char* fn, const Args& a);

inline bool is_str(const Args& a, size_t i) { return a[i].is_char(); }
inline bool is_num(const Args& a, size_t i) { return a[i].is_num(); }

// A number argument as an integer (fraction dropped), clamped to the int64 range.
inline int64_t to_i64(double d) {
  if (!std::isfinite(d)) return 0;
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}
inline int64_t int_arg(const Args& a, size_t i, int64_t dflt) {
  return a[i].is_num() ? to_i64(a[i].num()) : dflt;
}
// The same clamped to the int range, so that a huge count never wraps round to a small one.
inline int to_int(double d) {
  int64_t n = to_i64(d);
  return n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int>(n);
}
inline int int_arg_int(const Args& a, size_t i, int dflt) {
  return a[i].is_num() ? to_int(a[i].num()) : dflt;
}

inline Value int_value(int64_t n, int width = 0) { return Value::integer(n, width); }

// An array from C++ values.
inline Value make_array(std::vector<Value> v) { return Value::array(std::move(v)); }

}  // namespace kwz::xb::lib
