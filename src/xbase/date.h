// Dates: day numbers (Julian day numbers, 0 = the empty date), the SET DATE formats and the
// epoch rule for two-digit years.
#pragma once

#include <string>
#include <string_view>

#include "xbase/value.h"

namespace kwz::xb {

// The day number of a calendar date, or 0 when the date does not exist (year 1..9999).
Jdn ymd_to_jdn(int y, int m, int d) noexcept;
constexpr Jdn kLastDay = 5373484;  // 9999-12-31
// Whether a day number names a day (else it is the empty date: 0, negative, past 9999).
constexpr bool is_day(Jdn j) noexcept { return j > 0 && j <= kLastDay; }
// The calendar date of a day number; 0/0/0 for one that names no day.
void jdn_to_ymd(Jdn j, int& y, int& m, int& d) noexcept;
bool valid_ymd(int y, int m, int d) noexcept;
int days_in_month(int y, int m) noexcept;

// 1 = Sunday ... 7 = Saturday; 0 for the empty date.
int day_of_week(Jdn j) noexcept;
// "Sunday".."Saturday", "January".."December"; "" for 0 / out of range.
std::string_view day_name(int dow) noexcept;
std::string_view month_name(int month) noexcept;

// Today from the system clock (local time).
Jdn today() noexcept;

// The format string of a SET DATE name (AMERICAN, ANSI, BRITISH, FRENCH, GERMAN, ITALIAN,
// JAPAN, USA; any case), or "" for an unknown name.
std::string date_format_of(std::string_view name);
// SET CENTURY: "yy" <-> "yyyy" in a format.
std::string format_with_century(std::string_view fmt, bool on);
bool format_has_century(std::string_view fmt);

// A two-digit year placed by the epoch rule.
int epoch_year(int yy, int epoch) noexcept;

// DTOC with a given format: d/m/y runs (any case) become the parts, other characters are
// copied; a "y" run shorter than 3 gives two digits, else four. The empty date gives blanks for
// the digits ("  /  /  ").
std::string dtoc(Jdn j, std::string_view fmt);
// CTOD with a given format and epoch: the digit runs of `text` are taken as day, month and year
// in the format's order; an empty, blank or impossible date gives 0.
Jdn ctod(std::string_view text, std::string_view fmt, int epoch);
// The same with SET DATE and SET EPOCH.
std::string dtoc(Jdn j);
Jdn ctod(std::string_view text);

// "YYYYMMDD", 8 blanks for the empty date; STOD of blank or invalid text gives 0.
std::string dtos(Jdn j);
Jdn stod(std::string_view s) noexcept;

}  // namespace kwz::xb
