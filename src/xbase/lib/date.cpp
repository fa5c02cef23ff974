// Date and time functions.
#include <cstdio>
#include <ctime>
#include <sys/time.h>

#include "xbase/date.h"
#include "xbase/lib/common.h"

namespace kwz::xb::lib {

namespace {

bool date_arg(const Args& a, size_t i) { return a[i].is_date(); }

// The selector is 'y' or 'm'; every other character gives the day.
int part(Jdn j, char which) {
  int y = 0, m = 0, d = 0;
  jdn_to_ymd(j, y, m, d);
  return which == 'y' ? y : which == 'm' ? m : d;
}

}  // namespace

XB_FUNCTION(DATE) { return Value::date(today()); }

XB_FUNCTION(CTOD) {
  if (!is_str(args, 0)) return arg_error(SC_CTOD, "CTOD", args);
  return Value::date(ctod(args[0].str()));
}

XB_FUNCTION(DTOC) {
  if (!date_arg(args, 0)) return arg_error(SC_DTOC, "DTOC", args);
  return Value::chars(dtoc(args[0].date()));
}

XB_FUNCTION(DTOS) {
  if (!date_arg(args, 0)) return arg_error(SC_DTOS, "DTOS", args);
  return Value::chars(dtos(args[0].date()));
}

XB_FUNCTION(STOD) {
  // A missing argument is answered with the empty date, while a value of another type raises the
  // error under CTOD's subcode.
  if (!args.has(0)) return Value::empty_date();
  if (!is_str(args, 0)) return arg_error(SC_CTOD, "STOD", args);
  return Value::date(xb::stod(args[0].str()));  // qualified: ADL would pick std::stod
}

XB_FUNCTION(YEAR) {
  if (!date_arg(args, 0)) return arg_error(SC_YEAR, "YEAR", args);
  // The second argument is the width stored with the number: 5 here, 3 for MONTH and DAY, while
  // DOW leaves it at the default 0.
  return int_value(part(args[0].date(), 'y'), 5);
}

XB_FUNCTION(MONTH) {
  if (!date_arg(args, 0)) return arg_error(SC_MONTH, "MONTH", args);
  return int_value(part(args[0].date(), 'm'), 3);
}

XB_FUNCTION(DAY) {
  if (!date_arg(args, 0)) return arg_error(SC_DAY, "DAY", args);
  return int_value(part(args[0].date(), 'd'), 3);
}

XB_FUNCTION(DOW) {
  if (!date_arg(args, 0)) return arg_error(SC_DOW, "DOW", args);
  return int_value(day_of_week(args[0].date()));
}

XB_FUNCTION(CDOW) {
  if (!date_arg(args, 0)) return arg_error(SC_CDOW, "CDOW", args);
  return Value::chars(std::string(day_name(day_of_week(args[0].date()))));
}

XB_FUNCTION(CMONTH) {
  if (!date_arg(args, 0)) return arg_error(SC_CMONTH, "CMONTH", args);
  return Value::chars(std::string(month_name(part(args[0].date(), 'm'))));
}

XB_FUNCTION(TIME) {
  std::time_t t = std::time(nullptr);
  // localtime_r fills this local struct, where localtime would use a buffer shared by the whole
  // process.
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return Value::chars(buf);
}

XB_FUNCTION(SECONDS) {
  // The microseconds are needed for the fraction, which time() does not give.
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::time_t t = tv.tv_sec;
  std::tm tm{};
  localtime_r(&t, &tm);
  // Seconds since local midnight by the clock. The integer division cuts to hundredths without
  // rounding: 12:00:01 and 256789 microseconds give 43200 + 1 + 0.25 = 43201.25, and a fraction of
  // .999999 stays .99 and does not run into the next second.
  double s = tm.tm_hour * 3600.0 + tm.tm_min * 60.0 + tm.tm_sec + (tv.tv_usec / 10000) / 100.0;
  return Value::number(s, 2);
}

}  // namespace kwz::xb::lib
