/*
 * Converts between the bytes a field holds in a record and the texts and numbers that callers work
 * with. field_to_text and text_to_field are the two directions, each a switch on the field's type
 * letter. Dates pass through a day number in which 0 means the empty date, and their text form
 * follows the shared settings(), so the same bytes can read differently after the date format
 * changes. Of the two number readers, parse_numeric gives a value for whatever it gets, while
 * parse_plain_decimal refuses what it cannot convert exactly.
 */
#include "engine/field_codec.h"

#include <bit>
#include <charconv>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/codes.h"
#include "engine/table.h"
#include "xbase/date.h"

namespace kwz::engine {

namespace {

// In this format the text of a date equals its stored bytes, which lets field_to_text copy them. A
// mix of upper and lower case does not count as compact.
bool is_compact_format(const std::string& fmt) {
  return fmt.size() == 8 && (fmt == "YYYYMMDD" || fmt == "yyyymmdd");
}

int64_t get_i64le(const char* p) {
  uint64_t v = 0;
  // Built from the highest byte down, so the result does not depend on the machine's byte order:
  // 10 27 followed by six zero bytes gives 0x2710, or 10000. The cast to unsigned char keeps bytes
  // from 0x80 up from spreading sign bits.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return static_cast<int64_t>(v);
}

void put_i64le(char* p, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

std::string number_text(double d, int dec) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", dec, d);
  return buf;
}

// The day-number date of the text in the engine's format; false for a non-blank bad date.
bool date_of_text(std::string_view text, int32_t* jdn) {
  // Separators count as blank, so an unfilled "  /  /    " and an empty text are both the empty
  // date: true with *jdn = 0.
  bool blank = true;
  for (char c : text)
    if (c != ' ' && c != '/' && c != '.' && c != '-') blank = false;
  if (blank) {
    *jdn = 0;
    return true;
  }
  const std::string& fmt = settings().date_format;
  if (is_compact_format(fmt) || (text.size() == 8 && text.find_first_not_of("0123456789") == text.npos &&
                                 fmt.find_first_not_of("YMDymd") == fmt.npos)) {
    // The length has to be checked here because parse_dbf_date reads eight bytes without being
    // told how many there are.
    if (text.size() != 8) return false;
    *jdn = parse_dbf_date(text.data());
    return *jdn != 0;
  }
  *jdn = xb::ctod(text, fmt, settings().epoch);
  return *jdn != 0;
}

}  // namespace

// Reads as far as the text makes sense: "  -12.50" gives mant 1250 and frac 2, so -12.5, and "12*"
// gives 12.
double parse_numeric(const char* p, uint32_t len) {
  uint32_t i = 0;
  while (i < len && (p[i] == ' ' || p[i] == '\0')) ++i;
  bool neg = false;
  if (i < len && (p[i] == '-' || p[i] == '+')) neg = p[i++] == '-';
  uint64_t mant = 0;
  int digits = 0, frac = 0;
  bool point = false, any = false;
  for (; i < len; ++i) {
    char c = p[i];
    if (c >= '0' && c <= '9') {
      any = true;
      // After eighteen digits, leading zeros not counted, further decimals are dropped and left
      // out of frac, so the scale stays right. Further digits before the point would change the
      // size of the number, so they go to strtod.
      if (digits < 18) {
        mant = mant * 10 + static_cast<uint64_t>(c - '0');
        if (mant) ++digits;
        if (point) ++frac;
      } else if (!point) {
        // Too many digits for the fast path.
        return std::strtod(std::string(p, len).c_str(), nullptr);
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return 0.0;
  static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                                  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  // Both operands are exact, so the quotient is the correctly rounded value of the text.
  double v = static_cast<double>(mant) / kPow10[frac];
  return neg ? -v : v;
}

// *out is written only when true is returned, so a caller's earlier value survives a refusal.
bool parse_plain_decimal(std::string_view text, double* out) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr uint64_t kExact = uint64_t{1} << 53;
  const char* p = text.data();
  const char* const end = p + text.size();
  auto digit = [&] { return p < end && static_cast<unsigned>(*p - '0') < 10; };
  // Numbers are right-aligned in their width: the leading blanks go eight at a time.
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      // The XOR leaves zero in each byte that is a blank, and the lowest set bit lies in the first
      // other byte. For "     123" that is bit 40, and 40 / 8 moves p on by 5. This holds only for
      // little-endian loads, hence the test above.
      if (uint64_t other = w ^ 0x2020202020202020ull) {
        p += __builtin_ctzll(other) / 8;
        break;
      }
      p += 8;
    }
  }
  while (p < end && *p == ' ') ++p;
  bool neg = false;
  if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';
  uint64_t mant = 0;
  const char* const first = p;
  // A long run of digits can wrap mant, which is well defined for an unsigned type; the digit
  // count below then refuses the result.
  for (; digit(); ++p) mant = mant * 10 + static_cast<uint64_t>(*p - '0');
  ptrdiff_t digits = p - first;
  ptrdiff_t frac = 0;
  if (p < end && *p == '.') {
    const char* const point = ++p;
    for (; digit(); ++p) mant = mant * 10 + static_cast<uint64_t>(*p - '0');
    frac = p - point;
    digits += frac;
  }
  // Nineteen digits cannot overflow the mantissa; more, or an exponent or hex mark after them,
  // are left to strtod.
  if (digits == 0 || digits > 19 || mant > kExact || frac > 22) return false;
  // Stopping at the mark would give a wrong number: "12E3" would read as 12 and "0x1F" as 0.
  if (p < end && (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X')) return false;
  // An integer up to 2^53 and a power of ten up to 1e22 are both exact doubles, so their
  // quotient is the correctly rounded value of the text, as strtod's is.
  double v = static_cast<double>(mant) / kPow10[frac];
  *out = neg ? -v : v;
  return true;
}

int32_t parse_dbf_date(const char* p) {
  int v[8];
  for (int i = 0; i < 8; ++i) {
    if (p[i] < '0' || p[i] > '9') return 0;
    v[i] = p[i] - '0';
  }
  int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  int m = v[4] * 10 + v[5];
  int d = v[6] * 10 + v[7];
  // Year 0 is refused before the conversion, so "00000000" gives the empty date.
  if (y == 0) return 0;
  return xb::ymd_to_jdn(y, m, d);
}

int32_t stored_day(const char* p) {
  int32_t jdn = static_cast<int32_t>(get_u32le(p));
  return xb::is_day(jdn) ? jdn : 0;
}

int32_t field_to_text(const Field& f, std::string_view b, bool extended, std::string* out) {
  // A type we do not know (in this table's family) shows its bytes as they are.
  if (f.type_code == kFieldUnknown) {
    out->assign(b.data(), b.size());
    return kOk;
  }
  switch (f.type) {
    case 'D': {
      const std::string& fmt = settings().date_format;
      if (is_compact_format(fmt)) {
        // The stored bytes are already the wanted text, so they are parsed only to check them; a
        // date that does not parse is shown as eight blanks.
        int32_t j = parse_dbf_date(b.data());
        if (j) out->assign(b.data(), 8);
        else out->assign(8, ' ');
        return kOk;
      }
      *out = xb::dtoc(parse_dbf_date(b.data()), fmt);
      return kOk;
    }
    case 'L': {
      char c = b[0];
      out->assign(1, (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 'T'
                     : (c == 'F' || c == 'f' || c == 'N' || c == 'n') ? 'F' : ' ');
      return kOk;
    }
    case 'I': case '+':
      // A width other than the expected one leaves the switch and shows the raw bytes, as in the
      // other binary types below.
      if (b.size() == 4) {
        *out = std::to_string(static_cast<int32_t>(get_u32le(b.data())));
        return kOk;
      }
      break;
    case 'Y':
      if (b.size() == 8) {
        // The stored integer counts ten-thousandths: 125000 becomes 12.5 and is shown as
        // "12.5000".
        int64_t v = get_i64le(b.data());
        *out = number_text(static_cast<double>(v) / 10000.0, 4);
        return kOk;
      }
      break;
    case 'B': case 'O':
      if (extended && b.size() == 8) {
        double d;
        std::memcpy(&d, b.data(), 8);
        // Every digit the double holds: its decimals shape only how it is shown.
        char buf[32];
        // to_chars gives the shortest text that reads back as the same double, so 0.1 gives "0.1".
        // It writes no terminator, so r.ptr marks the end.
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        out->assign(buf, r.ptr);
        return kOk;
      }
      break;
    case 'T': case '@':
      if (b.size() == 8) {
        // Only the day is shown; the remaining four bytes play no part in the text.
        int32_t jdn = stored_day(b.data());
        const std::string& fmt = settings().date_format;
        *out = is_compact_format(fmt) ? xb::dtos(jdn) : xb::dtoc(jdn, fmt);
        return kOk;
      }
      break;
    default:
      break;
  }
  out->assign(b.data(), b.size());
  return kOk;
}

int32_t text_to_field(const Field& f, std::string_view text, bool as_date, bool extended,
                      std::string* out) {
  out->clear();
  switch (f.type) {
    case 'D': {
      int32_t jdn = 0;
      if (!date_of_text(text, &jdn)) return kBadValue;
      *out = jdn ? xb::dtos(jdn) : std::string(8, ' ');
      return kOk;
    }
    case 'L': {
      // An empty text counts as a blank. Blank and '?' store a blank, the four true letters store
      // 'T', and anything else stores 'F'.
      char c = text.empty() ? ' ' : text[0];
      out->assign(1, (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 'T'
                     : (c == ' ' || c == '?') ? ' ' : 'F');
      return kOk;
    }
    case 'N': case 'F': {
      std::string_view t = text;
      while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      // The width is compared after trimming: in a field of length 5, " 12.5 " becomes "12.5" and
      // is stored as " 12.5", while "123.45" is refused.
      if (t.size() > f.length) return kBadValue;
      out->assign(f.length - t.size(), ' ');
      out->append(t);
      return kOk;
    }
    case 'I': case '+': case 'Y': case 'B': case 'O': {
      std::string s(text);
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      out->assign(f.length, '\0');
      if (f.type == 'I' || f.type == '+') {
        // Checked before the cast, because converting a double outside the int32_t range is
        // undefined. Within it the fraction is cut towards zero, so -12.9 stores -12.
        if (d < -2147483648.0 || d > 2147483647.0) return kBadValue;
        put_u32le(out->data(), static_cast<uint32_t>(static_cast<int32_t>(std::trunc(d))));
      } else if (f.type == 'Y') {
        // Rounded and not cut, because the product can land just below the whole number that is
        // meant.
        put_i64le(out->data(), static_cast<int64_t>(std::llround(d * 10000.0)));
      } else {
        std::memcpy(out->data(), &d, 8);
      }
      return kOk;
    }
    case 'T': case '@': {
      int32_t jdn = 0;
      if (!date_of_text(text, &jdn)) return kBadValue;
      // The last four bytes stay zero, so writing a date clears the time that was stored.
      out->assign(8, '\0');
      put_u32le(out->data(), static_cast<uint32_t>(jdn));
      return kOk;
    }
    default:
      (void)as_date;
      (void)extended;
      // Longer text is cut to the field's length without an error; shorter text is passed on
      // without padding.
      out->assign(text.substr(0, f.length));
      return kOk;
  }
}

}  // namespace kwz::engine
