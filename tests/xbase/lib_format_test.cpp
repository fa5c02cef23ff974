/*
 * Tests number and date formatting directly on the C++ functions, without going through the
 * function table. Most checks are tables of input and expected text, in which blanks count because
 * results are padded to a field width. Dates travel as day numbers (Jdn), with 0 as the empty date
 * that failed parsing returns. The display test changes the global settings and relies on
 * SettingsGuard to put them back; the other conversions get their format and epoch as arguments.
 */
#include <gtest/gtest.h>

#include "xbase/date.h"
#include "xbase/format.h"
#include "xbase/set.h"

namespace kwz::xb {
namespace {

// Restores the settings a test changes.
struct SettingsGuard {
  // Copied when the guard is constructed, so the guard must be declared before the first change.
  Settings saved = settings();
  ~SettingsGuard() { settings() = saved; }
};

// When a number is too wide, decimals are given up first and stars appear only if the integer part
// does not fit: 12.345 in width 4 gives "12.3", but 1234 in width 3 gives "***". Rounding can
// itself add a digit: 999.995 becomes 1000.00, seven characters, so width 6 leaves "1000.0". A
// value that rounds to zero loses its minus sign.
TEST(Format, StrWithWidthAndDecimals) {
  struct Case {
    double n;
    int w, d;
    const char* want;
  } cases[] = {
      {123.456, 6, 2, "123.46"}, {1234, 3, 0, "***"},      {123, 2, 0, "**"},
      {2.5, 3, 0, "  3"},        {-2.5, 3, 0, " -3"},      {2.675, 5, 2, " 2.68"},
      {-0.001, 6, 2, "  0.00"},  {12.345, 4, 2, "12.3"},   {123.456, 3, 2, "123"},
      {-5, 4, 0, "  -5"},        {0.5, 4, 2, "0.50"},      {1e20, 5, 0, "*****"},
      {999.995, 6, 2, "1000.0"}, {999.995, 7, 2, "1000.00"}, {1.005, 5, 2, " 1.01"},
  };
  for (const Case& c : cases) EXPECT_EQ(xb_str(c.n, c.w, c.d), c.want) << c.n << "," << c.w << "," << c.d;
}

// Without a given width, whole numbers take 10 columns and decimals add a point and their digits,
// so 2.5 with 2 decimals fills 10 + 1 + 2 = 13. A width stored in the value replaces this, and a
// longer number such as 12345678901 widens the result instead of turning into stars.
TEST(Format, StrDefaultWidth) {
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value::integer(5), "         5"},
      {Value::integer(-5), "        -5"},
      {Value::number(2.5, 2), "         2.50"},
      {Value::number(10.0 / 3, 2), "         3.33"},
      {Value::number(12.5, 2, 6), " 12.50"},  // field N(6,2)
      {Value::integer(2024, 5), " 2024"},
      {Value::integer(12345678901LL), "12345678901"},
  };
  for (const Case& c : cases) EXPECT_EQ(xb_str(c.v), c.want);
  EXPECT_EQ(xb_str_trimmed(Value::integer(12)), "12");
}

TEST(Format, RoundDecimal) {
  // The nearest double to 2.675 lies slightly below it, so exact binary rounding would give 2.67;
  // the decimal result 2.68 is required. Halves move away from zero, and negative places round to
  // tens or hundreds.
  EXPECT_DOUBLE_EQ(round_decimal(2.675, 2), 2.68);
  EXPECT_DOUBLE_EQ(round_decimal(-2.5, 0), -3);
  EXPECT_DOUBLE_EQ(round_decimal(2.5, 0), 3);
  EXPECT_DOUBLE_EQ(round_decimal(1234.5, -2), 1200);
  EXPECT_DOUBLE_EQ(round_decimal(1250, -2), 1300);
}

TEST(Format, DisplayFollowsFixed) {
  SettingsGuard g;
  EXPECT_EQ(xb_display(Value::integer(5)), "         5");
  settings().fixed = true;
  // Takes effect only while fixed is on, and then overrides the decimals of the value: 1.5 with
  // one decimal shows as 1.500.
  settings().decimals = 3;
  EXPECT_EQ(xb_display(Value::integer(5)), "         5.000");
  EXPECT_EQ(xb_display(Value::number(1.5, 1)), "         1.500");
  settings().fixed = false;
  EXPECT_EQ(xb_display(Value::logical(true)), ".T.");
  EXPECT_EQ(xb_display(Value()), "NIL");
  EXPECT_EQ(xb_display(Value::chars("ab ")), "ab ");
  settings().date_format = "dd/mm/yy";
  EXPECT_EQ(xb_display(Value::date(ymd_to_jdn(2001, 12, 31))), "31/12/01");
  EXPECT_EQ(xb_display(Value::empty_date()), "  /  /  ");
}

TEST(Date, CalendarRoundTrip) {
  for (Jdn j = ymd_to_jdn(1899, 12, 25); j < ymd_to_jdn(2101, 1, 5); j += 7) {
    int y, m, d;
    jdn_to_ymd(j, y, m, d);
    EXPECT_EQ(ymd_to_jdn(y, m, d), j);
  }
  // An impossible day yields 0 and is not moved to March 1. 1900 is no leap year, while 2000,
  // divisible by 400, is.
  EXPECT_EQ(ymd_to_jdn(2001, 2, 29), 0);
  EXPECT_NE(ymd_to_jdn(2000, 2, 29), 0);
  EXPECT_EQ(ymd_to_jdn(1900, 2, 29), 0);
  EXPECT_EQ(day_of_week(ymd_to_jdn(2024, 1, 7)), 1);  // a Sunday
  EXPECT_EQ(day_of_week(ymd_to_jdn(2024, 1, 13)), 7);
  EXPECT_EQ(day_of_week(0), 0);
  // Day numbers past 9999-12-31 or below 1 name no day: the empty date, never an overflow.
  EXPECT_EQ(ymd_to_jdn(9999, 12, 31), kLastDay);
  for (Jdn j : {kLastDay + 1, Jdn(0x20000000), Jdn(INT32_MAX), Jdn(-1), Jdn(INT32_MIN)}) {
    // Starting from 1 shows that jdn_to_ymd really writes zeros and does not just leave its
    // outputs untouched.
    int y = 1, m = 1, d = 1;
    jdn_to_ymd(j, y, m, d);
    EXPECT_EQ(y + m + d, 0) << j;
    EXPECT_EQ(dtos(j), "        ") << j;
    EXPECT_EQ(dtoc(j, "dd/mm/yy"), "  /  /  ") << j;
    EXPECT_EQ(day_of_week(j), 0) << j;
  }
}

TEST(Date, CtodDtocByFormat) {
  struct Case {
    const char* text;
    const char* fmt;
    // A two-digit year becomes the first year from the epoch on with those digits: with 1960, 60
    // stays 1960 and 01 becomes 2001. Four-digit years ignore it.
    int epoch;
    int y, m, d;  // 0 = empty date
  } cases[] = {
      {"12/31/01", "mm/dd/yy", 1900, 1901, 12, 31},
      {"31/12/01", "dd/mm/yy", 1960, 2001, 12, 31},
      {"31/12/60", "dd/mm/yy", 1960, 1960, 12, 31},
      {"1/2/03", "dd/mm/yy", 1900, 1903, 2, 1},
      {"01/02/2003", "dd/mm/yy", 1900, 2003, 2, 1},
      {"31/02/01", "dd/mm/yy", 1900, 0, 0, 0},
      {"13/01/01", "mm/dd/yy", 1900, 0, 0, 0},
      {"", "dd/mm/yy", 1900, 0, 0, 0},
      {"  /  /  ", "dd/mm/yy", 1900, 0, 0, 0},
      {"2024.03.05", "yyyy.mm.dd", 1900, 2024, 3, 5},
      {"24.03.05", "YY.MM.DD", 1900, 1924, 3, 5},
      {"05.03.2024", "dd.mm.yyyy", 1900, 2024, 3, 5},
      {"20240305", "yyyymmdd", 1900, 2024, 3, 5},
      {"2024030", "yyyymmdd", 1900, 0, 0, 0},
      {"12/31", "mm/dd/yy", 1900, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Jdn want = c.y ? ymd_to_jdn(c.y, c.m, c.d) : 0;
    EXPECT_EQ(ctod(c.text, c.fmt, c.epoch), want) << c.text << " " << c.fmt;
  }
  Jdn d = ymd_to_jdn(2001, 12, 31);
  EXPECT_EQ(dtoc(d, "mm/dd/yy"), "12/31/01");
  EXPECT_EQ(dtoc(d, "dd.mm.yyyy"), "31.12.2001");
  EXPECT_EQ(dtoc(d, "yy-mm-dd"), "01-12-31");
  EXPECT_EQ(dtoc(0, "dd/mm/yy"), "  /  /  ");
  // An empty date keeps the separators and puts one blank for each digit, four for a yyyy year.
  EXPECT_EQ(dtoc(0, "dd.mm.yyyy"), "  .  .    ");
  // Leap day across the century with epoch 1960.
  EXPECT_EQ(ctod("01/03/00", "dd/mm/yy", 1960) - ctod("28/02/00", "dd/mm/yy", 1960), 2);
}

// Names are matched without regard to case, and an unknown name gives an empty string.
TEST(Date, NamedFormatsAndCentury) {
  EXPECT_EQ(date_format_of("american"), "mm/dd/yy");
  EXPECT_EQ(date_format_of("ANSI"), "yy.mm.dd");
  EXPECT_EQ(date_format_of("British"), "dd/mm/yy");
  EXPECT_EQ(date_format_of("FRENCH"), "dd/mm/yy");
  EXPECT_EQ(date_format_of("GERMAN"), "dd.mm.yy");
  EXPECT_EQ(date_format_of("ITALIAN"), "dd-mm-yy");
  EXPECT_EQ(date_format_of("JAPAN"), "yy/mm/dd");
  EXPECT_EQ(date_format_of("USA"), "mm-dd-yy");
  EXPECT_EQ(date_format_of("MARS"), "");
  EXPECT_EQ(format_with_century("dd.mm.yy", true), "dd.mm.yyyy");
  EXPECT_EQ(format_with_century("dd.mm.yyyy", false), "dd.mm.yy");
  EXPECT_TRUE(format_has_century("yyyy/mm/dd"));
  EXPECT_EQ(epoch_year(60, 1960), 1960);
  EXPECT_EQ(epoch_year(59, 1960), 2059);
  EXPECT_EQ(epoch_year(5, 1900), 1905);
}

// The text form is eight digits, year first, and an empty date is eight blanks. Incomplete text or
// an impossible day parses to 0.
TEST(Date, DtosStod) {
  Jdn d = ymd_to_jdn(1999, 12, 31);
  EXPECT_EQ(dtos(d), "19991231");
  EXPECT_EQ(dtos(0), "        ");
  EXPECT_EQ(stod("19991231"), d);
  EXPECT_EQ(stod("        "), 0);
  EXPECT_EQ(stod("19990231"), 0);
  EXPECT_EQ(stod("1999"), 0);
}

}  // namespace
}  // namespace kwz::xb
