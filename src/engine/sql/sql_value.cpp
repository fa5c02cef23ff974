/*
 * Converts between the raw bytes of a DBF field and SQLite values, in both directions. Reading
 * goes through result_field, which sets the value and then a subtype, so that a runtime function
 * can still tell a date or logical from plain text or a number. Writing goes through encode_field,
 * or encode_memo for memo text, which fill *out or return false with the reason in *why. A value
 * too wide for its field is an error and is not cut. declared_type gives the column types that
 * is_date_decl and is_logical_decl later recognise.
 */
#include "engine/sql/sql_value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/field_codec.h"
#include "xbase/date.h"

namespace kwz::engine::sql {

namespace {

// SQLite takes affinity from the words inside a type name: TEXT here gives text affinity, INTEGER
// below gives integer affinity. The rest of the name marks the column as D or L.
constexpr const char* kDateDecl = "TEXT_DATE";
constexpr const char* kLogicalDecl = "INTEGER_LOGICAL";

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

bool all_blank(std::string_view s) { return trim_right(s).empty(); }

int64_t get_i64le(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return static_cast<int64_t>(v);
}

void put_i64le(char* p, int64_t v) {
  auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

std::string describe(const Field& f) {
  std::string s = f.name + " (" + std::string(1, f.type) + " " + std::to_string(f.length);
  if (f.decimals) s += "," + std::to_string(f.decimals);
  return s + ")";
}

std::string value_text(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_value_bytes(v))) : "";
}

// Returns false, as type_error does, so that a caller can report and fail in one return statement.
bool width_error(const Field& f, sqlite3_value* v, std::string* why) {
  *why = "Data width error: " + value_text(v) + " does not fit field " + describe(f);
  return false;
}

bool type_error(const Field& f, sqlite3_value* v, const char* expected, std::string* why) {
  *why = "Data type error: field " + describe(f) + " takes " + expected + ", not '" +
         value_text(v) + "'";
  return false;
}

// A number for a numeric field: INTEGER or REAL, or text that reads as one.
bool number_of(sqlite3_value* v, double* d, int64_t* i, bool* is_int) {
  // Applies numeric conversion to text first, so '12' counts as the integer 12, while 'abc' stays
  // text and is refused.
  int t = sqlite3_value_numeric_type(v);
  if (t == SQLITE_INTEGER) {
    *i = sqlite3_value_int64(v);
    *d = double(*i);
    *is_int = true;
    return true;
  }
  if (t == SQLITE_FLOAT) {
    *d = sqlite3_value_double(v);
    // Infinity has no digits to store in a field.
    if (!std::isfinite(*d)) return false;
    *is_int = false;
    return true;
  }
  return false;
}

bool encode_numeric(const Field& f, sqlite3_value* v, std::string* out, std::string* why) {
  double d = 0;
  int64_t iv = 0;
  bool is_int = false;
  if (!number_of(v, &d, &iv, &is_int)) return type_error(f, v, "numbers", why);
  const int w = int(f.length);
  char buf[400];
  int n;
  if (f.decimals > 0) {
    int dec = f.decimals;
    // Leaves room for a digit and the point: width 3 with 2 decimals is written with 1, so 1.5
    // gives "1.5". Width 1 would give -1, which the next line raises to 0.
    if (w < dec + 2) dec = w - 2;
    if (dec < 0) dec = 0;
    n = std::snprintf(buf, sizeof buf, "%*.*f", w, dec, d);
  } else if (is_int) {
    n = std::snprintf(buf, sizeof buf, "%*lld", w, static_cast<long long>(iv));
  } else {
    // The runtime's rule for an integer field: the integer part, toward zero.
    double t = std::trunc(d);
    if (std::fabs(t) >= 1e19) return width_error(f, v, why);
    n = std::snprintf(buf, sizeof buf, "%*lld", w, static_cast<long long>(t));
  }
  // The width given to snprintf is a minimum, so a longer number shows as n > w: 12345.6 for width
  // 6 with 2 decimals prints as "12345.60", 8 characters, and is refused.
  if (n < 0 || n > w) return width_error(f, v, why);
  out->assign(buf, size_t(n));
  return true;
}

// Numbers count as true when not zero; text is matched without regard to case. Empty text is
// stored as a blank, which put_field reads back as NULL.
bool encode_logical(const Field& f, sqlite3_value* v, std::string* out, std::string* why) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: *out = sqlite3_value_int64(v) ? "T" : "F"; return true;
    case SQLITE_FLOAT: *out = sqlite3_value_double(v) != 0 ? "T" : "F"; return true;
    default: break;
  }
  std::string t = value_text(v);
  for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
  if (t == "T" || t == "Y" || t == "TRUE" || t == "1" || t == ".T.") *out = "T";
  else if (t == "F" || t == "N" || t == "FALSE" || t == "0" || t == ".F.") *out = "F";
  else if (t.empty()) *out = " ";
  else return type_error(f, v, "1, 0 or NULL", why);
  return true;
}

}  // namespace

std::string declared_type(const Field& f) {
  // Widths ride along in parentheses (SQLite takes the affinity from the word), so that a
  // result column taken straight from a field knows how wide its values can be.
  switch (f.type) {
    case 'N': case 'F':
      return f.decimals > 0 ? "REAL(" + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")"
                            : "INTEGER(" + std::to_string(f.length) + ")";
    case 'C': return "TEXT(" + std::to_string(f.length) + ")";
    // 11 characters hold the longest 32-bit value, -2147483648.
    case 'I': case '+': return "INTEGER(11)";
    case 'Y': case 'B': case 'O': return "REAL";
    case 'D': return kDateDecl;
    case 'L': return kLogicalDecl;
    case 'M': return "TEXT_MEMO";
    case 'G': case 'P': case 'W': return "BLOB";
    default: return "TEXT";
  }
}

// decl may be null, as SQLite gives no declared type for an expression column.
bool is_date_decl(const char* decl) { return decl && std::strcmp(decl, kDateDecl) == 0; }
bool is_logical_decl(const char* decl) { return decl && std::strcmp(decl, kLogicalDecl) == 0; }

// Takes "2024-03-05" or "20240305" and gives "20240305". *out is written only on success, so a
// failed call leaves the caller's text as it was.
bool iso_to_dbf_date(std::string_view t, std::string* out) {
  char d[8];
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
    std::memcpy(d, t.data(), 4);
    std::memcpy(d + 4, t.data() + 5, 2);
    std::memcpy(d + 6, t.data() + 8, 2);
  } else if (t.size() == 8) {
    std::memcpy(d, t.data(), 8);
  } else {
    return false;
  }
  int32_t jdn = parse_dbf_date(d);
  if (!jdn) return false;
  int y, m, dd;
  xb::jdn_to_ymd(jdn, y, m, dd);  // 2024-02-30 reads as a day number but is no date
  char back[16];
  std::snprintf(back, sizeof back, "%04d%02d%02d", y, m, dd);
  if (std::memcmp(back, d, 8) != 0) return false;
  out->assign(d, 8);
  return true;
}

namespace {
void put_field(sqlite3_context* ctx, const Field& f, std::string_view b, bool extended);
}  // namespace

unsigned subtype_of(const Field& f) {
  switch (f.type) {
    case 'N': case 'F':
      // The decimals travel in the low seven bits, where to_runtime reads them back with & 0x7F.
      return f.decimals > 0 ? kSubDecimals | std::min(unsigned(f.decimals), 0x7Fu) : kSubNumber;
    case 'I': case '+':
      return kSubNumber;
    case 'Y':
      // Four decimals, matching the division by 10000 in put_field.
      return kSubDecimals | 4;
    case 'D':
      return kSubDate;
    case 'L':
      return kSubLogical;
    case 'B': case 'O': case 'T': case '@':
      // No subtype: the runtime then types the value by its SQLite type.
      return 0;
    default:
      return kSubChar;
  }
}

void result_field(sqlite3_context* ctx, const Field& f, std::string_view b, bool extended) {
  put_field(ctx, f, b, extended);
  // Set after the value, and on NULL as well: a blank D field thus reaches a runtime function as
  // an empty date, not as NIL.
  if (unsigned sub = subtype_of(f)) sqlite3_result_subtype(ctx, sub);
}

namespace {

// Binary types are decoded when the bytes have the expected length; otherwise the case breaks out
// to the text form at the end.
void put_field(sqlite3_context* ctx, const Field& f, std::string_view b, bool extended) {
  switch (f.type) {
    case 'N': case 'F': {
      if (all_blank(b)) return sqlite3_result_null(ctx);
      double d = parse_numeric(b.data(), uint32_t(b.size()));
      if (f.decimals > 0) return sqlite3_result_double(ctx, d);
      return sqlite3_result_int64(ctx, static_cast<int64_t>(d));
    }
    case 'D': {
      // The length is tested first because parse_dbf_date takes a bare pointer with no size.
      if (b.size() < 8 || !parse_dbf_date(b.data())) return sqlite3_result_null(ctx);
      char iso[10] = {b[0], b[1], b[2], b[3], '-', b[4], b[5], '-', b[6], b[7]};
      return sqlite3_result_text(ctx, iso, 10, SQLITE_TRANSIENT);
    }
    case 'L': {
      char c = b.empty() ? ' ' : b[0];
      if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return sqlite3_result_int(ctx, 1);
      if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return sqlite3_result_int(ctx, 0);
      return sqlite3_result_null(ctx);
    }
    case 'I': case '+':
      // The cast to int32_t restores the sign before widening: FF FF FF FF gives -1, not
      // 4294967295.
      if (b.size() == 4) return sqlite3_result_int64(ctx, int32_t(get_u32le(b.data())));
      break;
    case 'Y':
      if (b.size() == 8) return sqlite3_result_double(ctx, double(get_i64le(b.data())) / 10000.0);
      break;
    case 'B': case 'O':
      if (extended && b.size() == 8) {
        double d;
        std::memcpy(&d, b.data(), 8);
        return sqlite3_result_double(ctx, d);
      }
      break;
    case 'T': case '@':
      if (b.size() == 8) {
        // The first four bytes are a day number, the next four the milliseconds of that day:
        // 45296000 gives 12:34:56. A day number of zero or less is NULL.
        auto jdn = int32_t(get_u32le(b.data()));
        if (jdn <= 0) return sqlite3_result_null(ctx);
        uint32_t ms = get_u32le(b.data() + 4);
        int y, m, d;
        xb::jdn_to_ymd(jdn, y, m, d);
        char buf[32];
        int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02u:%02u:%02u", y, m, d,
                              ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60);
        return sqlite3_result_text(ctx, buf, n, SQLITE_TRANSIENT);
      }
      break;
    default:
      break;
  }
  // Padding is dropped, so "Ann   " gives "Ann"; an all-blank C field gives empty text, not NULL.
  std::string_view t = trim_right(b);
  sqlite3_result_text(ctx, t.data(), int(t.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool encode_field(const Field& f, bool extended, sqlite3_value* v, std::string* out,
                  std::string* why) {
  const bool null = sqlite3_value_type(v) == SQLITE_NULL;
  switch (f.type) {
    case 'N': case 'F':
      if (null) {
        // Blanks are how an N or F field holds NULL; put_field reads them back as such.
        out->assign(f.length, ' ');
        return true;
      }
      return encode_numeric(f, v, out, why);
    case 'D': {
      // Blanks stand for no date, and remain for NULL or blank text. A number such as 20240305 is
      // refused, since only text is taken.
      out->assign(8, ' ');
      if (null) return true;
      if (sqlite3_value_type(v) != SQLITE_TEXT) return type_error(f, v, "dates as 'YYYY-MM-DD'", why);
      std::string t = value_text(v);
      if (trim_right(t).empty()) return true;
      if (!iso_to_dbf_date(t, out)) return type_error(f, v, "dates as 'YYYY-MM-DD'", why);
      return true;
    }
    case 'L':
      if (null) {
        *out = " ";
        return true;
      }
      return encode_logical(f, v, out, why);
    case 'I': case '+': case 'Y': case 'B': case 'O': {
      // NULL becomes zero bytes, which read back as 0 and not as NULL.
      out->assign(f.length, '\0');
      if (null) return true;
      double d = 0;
      int64_t iv = 0;
      bool is_int = false;
      if (!number_of(v, &d, &iv, &is_int)) return type_error(f, v, "numbers", why);
      if (f.type == 'I' || f.type == '+') {
        // The range is checked before the cast, which is undefined for a double outside int32_t. A
        // fraction is then dropped toward zero: 2.9 is stored as 2.
        if (d < -2147483648.0 || d > 2147483647.0 || f.length != 4) return width_error(f, v, why);
        put_u32le(out->data(), static_cast<uint32_t>(static_cast<int32_t>(is_int ? iv : std::trunc(d))));
      } else if (f.type == 'Y') {
        // Scaled by 10000 the limit becomes 9.2e18, just below the int64_t maximum of about
        // 9.22e18. 12.34 is stored as 123400.
        if (std::fabs(d) > 9.2e14 || f.length != 8) return width_error(f, v, why);
        put_i64le(out->data(), static_cast<int64_t>(std::llround(d * 10000.0)));
      } else {
        if (!extended || f.length != 8) return type_error(f, v, "no values here", why);
        std::memcpy(out->data(), &d, 8);
      }
      return true;
    }
    case 'C': case 'V': case 'Q': {
      if (f.type != 'C') return type_error(f, v, "no values here", why);
      std::string t = null ? std::string() : value_text(v);
      std::string_view s = trim_right(t);
      // Trailing blanks are trimmed before measuring, so "abc  " fits a field of length 3; the
      // resize below pads to the full length.
      if (s.size() > f.length) return width_error(f, v, why);
      out->assign(s);
      out->resize(f.length, ' ');
      return true;
    }
    default:
      return type_error(f, v, "no values here", why);
  }
}

// Memo text is taken whole, without trimming or a width check. NULL and empty text both give an
// empty *out, so the caller cannot tell them apart from it.
bool encode_memo(const Field& f, sqlite3_value* v, std::string* out, std::string* why) {
  if (f.type != 'M') return type_error(f, v, "no values here", why);
  if (sqlite3_value_type(v) == SQLITE_NULL) out->clear();
  else *out = value_text(v);
  return true;
}

}  // namespace kwz::engine::sql
