/*
 * Calls the numeric functions by name with tables of arguments and compares the text, value or
 * decimal count that comes back. A number carries its decimal count with it, so several checks
 * read dec() beside the value. The last checks cover the error codes for wrong types and oversized
 * results.
 */
#include <gtest/gtest.h>

#include "lib_test_util.h"
#include "xbase/format.h"

namespace kwz::xb::test {
namespace {

// Decimals are given up before the number is: 9.96 in width 3 gives " 10", since 10.0 would need
// four columns. Stars appear when even the whole part does not fit, as with 1234 in width 3.
TEST(LibNumber, StrVectors) {
  struct Case {
    std::vector<Value> args;
    const char* want;
  } cases[] = {
      {{N(5)}, "         5"},
      {{N(-5)}, "        -5"},
      {{N(10.0 / 4, 2)}, "         2.50"},
      {{N(123.456), N(6), N(2)}, "123.46"},
      {{N(1234), N(3)}, "***"},
      {{N(2.5), N(3)}, "  3"},
      {{N(123), N(2)}, "**"},
      {{N(12.5, 2)}, "        12.50"},
      {{Value::number(3.1, 1, 5)}, "  3.1"},
      {{N(1), N(5), N(100)}, "1.000"},
      {{N(9.96), N(3), N(2)}, " 10"},
      {{N(-1234.5), N(6), N(2)}, " -1235"},
      {{N(123), N(10), N(1e20)}, "123.000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_function("STR", c.args).str(), c.want);
  EXPECT_EQ(xb_str(call("YEAR", {Value::date(2460000)})), " 2023");
}

TEST(LibNumber, ValVectors) {
  struct Case {
    const char* text;
    double want;
    int dec;
  } cases[] = {
      {"12abc", 12, 0}, {" -3.5", -3.5, 1}, {"", 0, 0},       {"1,5", 1, 0},
      {".5", 0.5, 1},   {"  12.5xyz", 12.5, 1}, {"+7", 7, 0}, {"-", 0, 0},
      {"1.250", 1.25, 3}, {"abc", 0, 0},
  };
  for (const Case& c : cases) {
    Value v = call("VAL", {S(c.text)});
    EXPECT_DOUBLE_EQ(v.num(), c.want) << c.text;
    // The count comes from the digits typed, so "1.250" must report 3 although its value equals
    // 1.25.
    EXPECT_EQ(v.dec(), c.dec) << c.text;
  }
}

TEST(LibNumber, Arithmetic) {
  struct Case {
    const char* fn;
    std::vector<Value> args;
    double want;
  } cases[] = {
      {"INT", {N(-3.7)}, -3},     {"INT", {N(-2.9)}, -2},       {"INT", {N(3.7)}, 3},
      {"ROUND", {N(2.5), N(0)}, 3}, {"ROUND", {N(-2.5), N(0)}, -3},
      {"ROUND", {N(1234.5), N(-2)}, 1200}, {"ROUND", {N(2.675), N(2)}, 2.68},
      {"ABS", {N(-4)}, 4},        {"MOD", {N(-1), N(3)}, 2},    {"MOD", {N(1), N(-3)}, -2},
      {"MOD", {N(3), N(-2)}, -1}, {"MOD", {N(-3), N(2)}, 1},    {"MOD", {N(5), N(0)}, 5},
      {"MIN", {N(1), N(2)}, 1},   {"MAX", {N(1), N(2)}, 2},     {"SQRT", {N(16)}, 4},
      {"SQRT", {N(-4)}, 0},       {"EXP", {N(0)}, 1},           {"LOG", {N(1)}, 0},
      // Places counts past any double's digits, and past the int range.
      {"ROUND", {N(1.5), N(1e20)}, 1.5}, {"ROUND", {N(1.5), N(-1e20)}, 0},
      {"ROUND", {N(-1.5), N(-400)}, 0},  {"ROUND", {N(1.5), N(4294967296.0)}, 1.5},
  };
  // MOD takes the sign of the divisor, so -1 by 3 gives 2, and a zero divisor returns the
  // dividend. 4294967296 is 2^32: cut to a 32-bit int it would become 0 places and round 1.5 to 2.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(call_function(c.fn, c.args).num(), c.want) << c.fn;
  EXPECT_EQ(call("ROUND", {N(2.675), N(2)}).dec(), 2);
  EXPECT_EQ(call("SQRT", {N(2)}).dec(), 2);
  EXPECT_EQ(call("MAX", {N(1, 1), N(2, 3)}).dec(), 3);
  // Thirteen stars are the default ten columns, the point and two decimals.
  EXPECT_EQ(call("STR", {call("LOG", {N(0)})}).str(), "*************");
  Value d1 = Value::date(2460000), d2 = Value::date(2460005);
  EXPECT_EQ(call("MAX", {d1, d2}).date(), 2460005);
  EXPECT_EQ(call("MIN", {d1, d2}).date(), 2460000);
  EXPECT_EQ(error_of("MIN", {d1, N(1)}).first, EG_ARG);
  EXPECT_EQ(error_of("STR", {S("1")}), std::make_pair(1, 1099));
  EXPECT_EQ(error_of("VAL", {N(1)}), std::make_pair(1, 1098));
  EXPECT_EQ(error_of("STR", {N(1), N(1e9)}).first, EG_STROVERFLOW);
  EXPECT_EQ(error_of("SPACE", {N(1e12)}).first, EG_STROVERFLOW);
  // Two bytes repeated 1e8 times would make 200 million bytes.
  EXPECT_EQ(error_of("REPLICATE", {S("ab"), N(1e8)}).first, EG_STROVERFLOW);
}

}  // namespace
}  // namespace kwz::xb::test
