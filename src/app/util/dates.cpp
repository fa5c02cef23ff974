// Date helpers: PERIOD, DC2000, DATEY, ADDMONTH.
#include <cstdio>
#include <ctime>

#include "app/util/util.h"
#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

namespace kwz {

using xb::Value;

int PERIOD(xb::Jdn date, xb::Jdn base) {
  int y1, m1, d1, y2, m2, d2;
  xb::jdn_to_ymd(date, y1, m1, d1);
  xb::jdn_to_ymd(base, y2, m2, d2);
  Value* q = xb::memvar_find("KVARTAL");
  bool quarter = q && q->is_logical() && q->logical();
  long a = quarter ? y1 * 4L + (m1 - 1) / 3 : y1 * 12L + (m1 - 1);
  long b = quarter ? y2 * 4L + (m2 - 1) / 3 : y2 * 12L + (m2 - 1);
  return a < b ? -1 : a > b ? 1 : 0;
}

std::string DC2000(xb::Jdn date, std::string_view sep) {
  // Built piece by piece: a separator is text, never read as a date picture.
  std::string s(sep);
  return xb::dtoc(date, "dd") + s + xb::dtoc(date, "mm") + s + xb::dtoc(date, "yyyy");
}

xb::Jdn ADDMONTH(xb::Jdn date, int n) {
  int y, m, d;
  xb::jdn_to_ymd(date, y, m, d);
  if (date <= 0) return 0;
  int months = y * 12 + (m - 1) + n;
  y = months / 12;
  m = months % 12 + 1;
  // Built as dd/mm/yy text and converted back (so an impossible day gives the empty date);
  // read with that order whatever SET DATE says.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", d, m, y % 100);
  return xb::ctod(buf, "dd/mm/yy", xb::settings().epoch);
}

xb::Jdn DATEY() {
  xb::Jdn t = xb::today();
  int y, m, d;
  xb::jdn_to_ymd(t, y, m, d);
  if (y < 2000) {
    Value* add = xb::memvar_find("ADD_MNTH");
    if (add && add->is_num()) return ADDMONTH(t, static_cast<int>(add->num()));
  }
  return t;
}

XB_FUNCTION(PERIOD) {
  xb::Jdn base;
  if (args[1].is_date()) {
    base = args[1].date();
  } else {
    Value t = xb::memvar_get("TDATE");
    base = t.is_date() ? t.date() : 0;
  }
  return Value::integer(PERIOD(args[0].is_date() ? args[0].date() : 0, base));
}

XB_FUNCTION(DC2000) {
  std::string sep = args[1].is_char() ? args[1].str() : std::string("/");
  return Value::chars(DC2000(args[0].is_date() ? args[0].date() : 0, sep));
}

XB_FUNCTION(DATEY) { return Value::date(DATEY()); }

XB_FUNCTION(ADDMONTH) {
  int n = args[1].is_num() ? static_cast<int>(args[1].num()) : 0;
  return Value::date(ADDMONTH(args[0].is_date() ? args[0].date() : 0, n));
}

}  // namespace kwz
