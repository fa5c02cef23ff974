// Numeric functions.
#include <algorithm>
#include <cmath>
#include <string>

#include "xbase/format.h"
#include "xbase/lib/common.h"
#include "xbase/lib/numbers.h"
#include "xbase/set.h"

namespace kwz::xb::lib {

// Reading stops at the first character that does not fit and ignores the rest: " -12.50abc" gives
// -12.5 with 2 decimals, and a text without a number gives 0.
Value val(std::string_view s) {
  size_t p = 0;
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  bool neg = false;
  // The position moves past either sign, but only a minus sets neg.
  if (p < s.size() && (s[p] == '-' || s[p] == '+')) neg = s[p++] == '-';
  std::string text;
  int dec = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') text += s[p++];
  if (p < s.size() && s[p] == '.') {
    text += s[p++];
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') text += s[p++], ++dec;
  }
  // strtod sees only the digits and point collected above, so its exponents, hex forms and names
  // such as "inf" cannot get in: "1E5" gives 1.
  double d = text.empty() || text == "." ? 0.0 : std::strtod(text.c_str(), nullptr);
  return Value::number(neg ? -d : d, dec);
}

Value num_mod(double a, double b, int dec) {
  if (b == 0) return Value::number(a, dec);
  double r = std::fmod(a, b);
  // fmod takes the sign of the dividend, so a remainder of the wrong sign is moved by one divisor:
  // for -7 and 3 it is -1, then 2; for 7 and -3 it is 1, then -2. The test for 0 keeps 6 and -3 at
  // 0, where the signs would seem to differ and give -3.
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return Value::number(r, dec);
}

XB_FUNCTION(STR) {
  if (!is_num(args, 0) || (args.has(1) && !is_num(args, 1)) || (args.has(2) && !is_num(args, 2)))
    return arg_error(SC_STR, "STR", args);
  const Value& n = args[0];
  if (!args.has(1)) return Value::chars(xb_str(n));
  // Checked on the double before the conversion, so a huge width raises the error instead of
  // asking for a huge string.
  check_length(args[1].num(), SC_STR, "STR");
  int w = to_int(args[1].num());
  int d = args.has(2) ? to_int(args[2].num()) : 0;
  return Value::chars(xb_str(n.num(), w, d));
}

XB_FUNCTION(VAL) {
  if (!is_str(args, 0)) return arg_error(SC_VAL, "VAL", args);
  return val(args[0].str());
}

XB_FUNCTION(INT) {
  if (!is_num(args, 0)) return arg_error(SC_INT, "INT", args);
  // Cuts toward zero, so -3.7 gives -3. The result stays a double, which keeps numbers beyond the
  // int64 range intact.
  return Value::number(std::trunc(args[0].num()), 0);
}

XB_FUNCTION(ROUND) {
  if (!is_num(args, 0) || !is_num(args, 1)) return arg_error(SC_ROUND, "ROUND", args);
  // Beyond 400 places either way a double rounds to itself or to 0: no need for more digits.
  int d = std::clamp(to_int(args[1].num()), -400, 400);
  // Negative places round to the left of the point, and a number cannot carry fewer than 0
  // decimals.
  return Value::number(round_decimal(args[0].num(), d), d > 0 ? d : 0);
}

XB_FUNCTION(ABS) {
  if (!is_num(args, 0)) return arg_error(SC_ABS, "ABS", args);
  const Value& n = args[0];
  return Value::number(std::fabs(n.num()), n.dec(), n.width());
}

XB_FUNCTION(MOD) {
  if (!is_num(args, 0) || !is_num(args, 1)) return arg_error(SC_MOD, "MOD", args);
  // The result shows as many decimals as the more precise operand.
  return num_mod(args[0].num(), args[1].num(), std::max(args[0].dec(), args[1].dec()));
}

// Both arguments must be numbers or both dates; a mixed pair is an argument error under the name
// of the calling function.
static Value min_max(Args& args, bool want_max) {
  const Value& a = args[0];
  const Value& b = args[1];
  if (a.is_num() && b.is_num()) {
    double r = want_max ? std::max(a.num(), b.num()) : std::min(a.num(), b.num());
    // The decimals come from both operands, not from the winner: the larger of 2 and 1.55 is 2
    // with 2 decimals.
    return Value::number(r, std::max(a.dec(), b.dec()));
  }
  if (a.is_date() && b.is_date())
    return Value::date(want_max ? std::max(a.date(), b.date()) : std::min(a.date(), b.date()));
  return arg_error(want_max ? SC_MAX : SC_MIN, want_max ? "MAX" : "MIN", args);
}

XB_FUNCTION(MIN) { return min_max(args, false); }
XB_FUNCTION(MAX) { return min_max(args, true); }

XB_FUNCTION(SQRT) {
  if (!is_num(args, 0)) return arg_error(SC_SQRT, "SQRT", args);
  double n = args[0].num();
  // A negative number gives 0 where sqrt would give NaN. The decimals follow the current setting,
  // as in EXP and LOG.
  return Value::number(n <= 0 ? 0.0 : std::sqrt(n), settings().decimals);
}

XB_FUNCTION(EXP) {
  if (!is_num(args, 0)) return arg_error(SC_EXP, "EXP", args);
  return Value::number(std::exp(args[0].num()), settings().decimals);
}

XB_FUNCTION(LOG) {
  if (!is_num(args, 0)) return arg_error(SC_LOG, "LOG", args);
  double n = args[0].num();
  // n <= 0 gives an overflow value that displays as asterisks.
  return Value::number(n <= 0 ? -HUGE_VAL : std::log(n), settings().decimals);
}

}  // namespace kwz::xb::lib
