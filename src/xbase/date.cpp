/*
 * Turns calendar dates into day numbers and back, and day numbers into text and back. format_runs
 * cuts a format into its d, m and y runs; the century functions, dtoc and ctod work from those
 * runs. Text and clock input goes through ymd_to_jdn, which answers 0 for an impossible date, and
 * output starts from jdn_to_ymd, so 0 travels through as the empty date and prints as blanks.
 * Settings are read only by the two overloads that take no format.
 */
#include "xbase/date.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "xbase/set.h"

namespace kwz::xb {

namespace {

bool leap(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

char lower(char c) noexcept { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// One run of d, m or y in a format.
struct Run {
  char kind;  // 'd' 'm' 'y'
  size_t pos, len;
};

// The d/m/y runs of a format in order (a letter repeated later starts a new run).
int format_runs(std::string_view fmt, Run out[8]) {
  int n = 0;
  // The bound of 8 is the size of the caller's array; later runs are dropped. "dd/mm/yy" gives d
  // at 0, m at 3 and y at 6, each of length 2.
  for (size_t i = 0; i < fmt.size() && n < 8;) {
    char c = lower(fmt[i]);
    if (c == 'd' || c == 'm' || c == 'y') {
      size_t j = i;
      while (j < fmt.size() && lower(fmt[j]) == c) ++j;
      out[n++] = {c, i, j - i};
      i = j;
    } else {
      ++i;
    }
  }
  return n;
}

}  // namespace

int days_in_month(int y, int m) noexcept {
  static const int dm[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return m == 2 && leap(y) ? 29 : dm[m - 1];
}

bool valid_ymd(int y, int m, int d) noexcept {
  return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

Jdn ymd_to_jdn(int y, int m, int d) noexcept {
  if (!valid_ymd(y, m, d)) return 0;
  // Gregorian calendar throughout (proleptic before 1582).
  int a = (14 - m) / 12;
  // a is 1 for January and February, which moves them to the end of the year before, so the leap
  // day falls last and the month lengths follow one formula. 2000-01-01 gives a = 1, yy = 6799, mm
  // = 10 and day number 2451545.
  int yy = y + 4800 - a;
  int mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

void jdn_to_ymd(Jdn j, int& y, int& m, int& d) noexcept {
  if (!is_day(j)) {
    y = m = d = 0;
    return;
  }
  // The same March-based count undone: b is centuries, dd years within the century, e the day of
  // that year, mm the month from March. 2451545 gives b = 67, dd = 99, e = 306, mm = 10, hence
  // 2000-01-01.
  int a = j + 32044;
  int b = (4 * a + 3) / 146097;
  int c = a - 146097 * b / 4;
  int dd = (4 * c + 3) / 1461;
  int e = c - 1461 * dd / 4;
  int mm = (5 * e + 2) / 153;
  d = e - (153 * mm + 2) / 5 + 1;
  m = mm + 3 - 12 * (mm / 10);
  y = 100 * b + dd - 4800 + mm / 10;
}

int day_of_week(Jdn j) noexcept {
  if (!is_day(j)) return 0;
  return static_cast<int>((j + 1) % 7) + 1;  // JDN 0 mod 7 is a Monday
}

std::string_view day_name(int dow) noexcept {
  static const char* const names[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
  return dow >= 1 && dow <= 7 ? names[dow - 1] : "";
}

std::string_view month_name(int month) noexcept {
  static const char* const names[12] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
  return month >= 1 && month <= 12 ? names[month - 1] : "";
}

Jdn today() noexcept {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return ymd_to_jdn(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string date_format_of(std::string_view name) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (n == "AMERICAN") return "mm/dd/yy";
  if (n == "ANSI") return "yy.mm.dd";
  if (n == "BRITISH" || n == "FRENCH") return "dd/mm/yy";
  if (n == "GERMAN") return "dd.mm.yy";
  if (n == "ITALIAN") return "dd-mm-yy";
  if (n == "JAPAN") return "yy/mm/dd";
  if (n == "USA") return "mm-dd-yy";
  return "";
}

bool format_has_century(std::string_view fmt) {
  Run r[8];
  int n = format_runs(fmt, r);
  for (int i = 0; i < n; ++i)
    if (r[i].kind == 'y') return r[i].len >= 4;
  return false;
}

std::string format_with_century(std::string_view fmt, bool on) {
  Run r[8];
  int n = format_runs(fmt, r);
  std::string out;
  size_t at = 0;
  for (int i = 0; i < n; ++i) {
    out.append(fmt.substr(at, r[i].pos - at));
    std::string_view run = fmt.substr(r[i].pos, r[i].len);
    if (r[i].kind == 'y') {
      // Repeating the run's own letter keeps its case: "DD/MM/YY" becomes "DD/MM/YYYY".
      char y = run[0];
      out.append(on ? 4 : 2, y);
    } else {
      out.append(run);
    }
    at = r[i].pos + r[i].len;
  }
  out.append(fmt.substr(at));
  return out;
}

int epoch_year(int yy, int epoch) noexcept {
  // For yy from 0 to 99 the result lies in the hundred years from epoch on: with epoch 1930, 30
  // gives 1930, while 25 gives 1925 and is moved to 2025.
  int y = 100 * (epoch / 100) + yy;
  if (y < epoch) y += 100;
  return y;
}

std::string dtoc(Jdn j, std::string_view fmt) {
  int y = 0, m = 0, d = 0;
  jdn_to_ymd(j, y, m, d);
  Run r[8];
  int n = format_runs(fmt, r);
  std::string out(fmt);
  for (int i = 0; i < n; ++i) {
    int width = static_cast<int>(r[i].len);
    int part = r[i].kind == 'd' ? d : r[i].kind == 'm' ? m : y;
    if (r[i].kind == 'y') {
      width = width < 3 ? 2 : 4;
      if (width == 2) part %= 100;
    }
    std::string text;
    if (!is_day(j)) {
      text.assign(static_cast<size_t>(width), ' ');
    } else {
      text = std::to_string(part);
      // Pads but does not cut: day 15 in a one-letter "d" run keeps both digits. The output is
      // then longer than the format, and the difference in size shifts the places of later runs.
      if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<size_t>(width) - text.size(), '0');
    }
    // A "y" run of 3 letters still shows four digits: grow the output in place.
    out.replace(r[i].pos + (out.size() - fmt.size()), r[i].len, text);
  }
  return out;
}

Jdn ctod(std::string_view text, std::string_view fmt, int epoch) {
  Run r[8];
  int n = format_runs(fmt, r);
  int parts[3] = {0, 0, 0};  // in format order
  char kinds[3] = {0, 0, 0};
  int lens[3] = {0, 0, 0};
  int k = 0;
  for (int i = 0; i < n && k < 3; ++i) kinds[k++] = r[i].kind;
  if (k < 3) return 0;
  size_t p = 0;
  int found = 0;
  for (int i = 0; i < 3; ++i) {
    while (p < text.size() && !std::isdigit(static_cast<unsigned char>(text[p]))) ++p;
    if (p >= text.size()) break;
    int v = 0, len = 0;
    while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) {
      // Nine digits fit an int; further ones are counted in len but not added, so long input
      // cannot overflow.
      if (len < 9) v = v * 10 + (text[p] - '0');
      ++len, ++p;
    }
    parts[i] = v, lens[i] = len;
    ++found;
  }
  if (found < 3) {
    // A format without separators ("yyyymmdd"): the parts stand at the format's places.
    if (text.size() < fmt.size()) return 0;
    // The places read lie inside text, which is at least as long as the format here. "20240315"
    // with "yyyymmdd" has one digit run, so it comes this way and gives 2024, 3 and 15.
    for (int i = 0; i < 3; ++i) {
      int v = 0;
      for (size_t q = r[i].pos; q < r[i].pos + r[i].len; ++q) {
        if (!std::isdigit(static_cast<unsigned char>(text[q]))) return 0;
        v = v * 10 + (text[q] - '0');
      }
      parts[i] = v, lens[i] = static_cast<int>(r[i].len);
    }
  }
  int y = 0, m = 0, d = 0;
  // The count of digits typed decides, not the value: "24" goes through the epoch rule, "0024" is
  // the year 24.
  for (int i = 0; i < 3; ++i) {
    if (kinds[i] == 'd') d = parts[i];
    else if (kinds[i] == 'm') m = parts[i];
    else y = lens[i] <= 2 ? epoch_year(parts[i], epoch) : parts[i];
  }
  return ymd_to_jdn(y, m, d);
}

std::string dtoc(Jdn j) { return dtoc(j, settings().date_format); }
Jdn ctod(std::string_view text) { return ctod(text, settings().date_format, settings().epoch); }

std::string dtos(Jdn j) {
  if (!is_day(j)) return std::string(8, ' ');
  int y = 0, m = 0, d = 0;
  jdn_to_ymd(j, y, m, d);
  char buf[36];  // room for any three ints
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  return buf;
}

Jdn stod(std::string_view s) noexcept {
  // Characters after the eighth are ignored, so text that goes on after the date is accepted.
  if (s.size() < 8) return 0;
  int v[8];
  for (int i = 0; i < 8; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
    v[i] = s[i] - '0';
  }
  int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  int m = v[4] * 10 + v[5];
  int d = v[6] * 10 + v[7];
  return ymd_to_jdn(y, m, d);
}

}  // namespace kwz::xb
