// Stored bytes <-> the texts of SDF and delimited files (contract in text_columns.h).
#include "rdd/text_columns.h"

#include "xbase/date.h"
#include "xbase/format.h"

namespace kwz::rdd {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Digits a double holds exactly enough for its text to come back digit for digit.
constexpr int kExactDigits = 15;

// The stored digits of an N/F field when they are what STR() makes of their value: right
// aligned, a '-' right before the digits, no leading zeros, exactly dec decimals.
bool canonical_number(std::string_view b, uint32_t dec) {
  size_t i = 0;
  while (i < b.size() && b[i] == ' ') ++i;
  bool neg = i < b.size() && b[i] == '-';
  if (neg) ++i;
  const size_t int_from = i;
  while (i < b.size() && digit(b[i])) ++i;
  const size_t int_digits = i - int_from;
  if (int_digits == 0 || (int_digits > 1 && b[int_from] == '0')) return false;
  size_t frac = 0;
  if (dec > 0) {
    if (i >= b.size() || b[i] != '.') return false;
    ++i;
    while (i < b.size() && digit(b[i])) ++i, ++frac;
    if (frac != dec) return false;
  }
  if (i != b.size() || int_digits + frac > kExactDigits) return false;
  if (neg) {
    // STR() of a negative zero has no sign.
    bool nonzero = false;
    for (size_t k = int_from; k < b.size(); ++k) nonzero |= digit(b[k]) && b[k] != '0';
    if (!nonzero) return false;
  }
  return true;
}

// The day the 8 bytes name, when DTOS() gives them back.
bool real_date(std::string_view b) {
  if (b.size() != 8) return false;
  for (char c : b)
    if (!digit(c)) return false;
  xb::Jdn j = xb::stod(b);
  return j != 0 && xb::dtos(j) == b;
}

bool blank(std::string_view t) { return t.find_first_not_of(' ') == std::string_view::npos; }

// An N/F field's stored digits for the number in t, as the value path stores VAL(t): right
// aligned to the width, dec decimals, truncated to an integer when dec is 0.
bool number_bytes(const TextColumn& c, std::string_view t, std::string* out) {
  const uint32_t len = c.st.length;
  const uint32_t dec = static_cast<uint32_t>(c.f->dec);
  // The value path formats at most 19 wide and 15 decimals, and needs room for "0.".
  if (len > 19 || dec > 15 || (dec > 0 && len < dec + 2)) return false;
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  bool neg = i < t.size() && t[i] == '-';
  if (neg) ++i;
  size_t int_from = i;
  while (i < t.size() && digit(t[i])) ++i;
  size_t int_to = i;
  size_t frac_from = i, frac_to = i;
  if (i < t.size() && t[i] == '.') {
    frac_from = ++i;
    while (i < t.size() && digit(t[i])) ++i;
    frac_to = i;
  }
  while (i < t.size() && t[i] == ' ') ++i;
  if (i != t.size()) return false;
  if (neg && int_to == int_from && frac_to == frac_from) return false;  // a lone "-"
  while (int_from < int_to && t[int_from] == '0') ++int_from;
  const size_t int_digits = int_to - int_from;
  size_t frac = frac_to - frac_from;
  if (dec == 0) frac = 0;                       // the value path truncates
  else if (frac > dec) return false;            // ... and rounds: left to it
  bool nonzero = int_digits > 0;  // leading zeros are gone
  for (size_t k = frac_from; k < frac_from + frac; ++k) nonzero |= t[k] != '0';
  if (neg && !nonzero) {
    if (dec > 0) return false;  // "-0.00" is what the value path writes for a negative zero
    neg = false;                // an integer field has no negative zero
  }
  if (int_digits + dec > kExactDigits) return false;
  // The width the value path allows the integer part.
  const size_t room = dec > 0 ? len - dec - 1 - (neg ? 1 : 0) : len - (neg ? 1 : 0);
  if (std::max<size_t>(int_digits, 1) > room) return false;
  std::string& o = *out;
  o.clear();
  if (neg) o += '-';
  if (int_digits) o.append(t.substr(int_from, int_digits));
  else o += '0';
  if (dec > 0) {
    o += '.';
    o.append(t.substr(frac_from, frac));
    o.append(dec - frac, '0');
  }
  o.insert(0, len - o.size(), ' ');
  return true;
}

}  // namespace

std::vector<TextColumn> text_columns(Area& a, const std::vector<int>& fields) {
  std::vector<TextColumn> cols;
  for (int n : fields) {
    TextColumn c;
    c.n = n;
    c.f = &a.fields[static_cast<size_t>(n - 1)];
    if (!a.field_storage(n, &c.st)) c.st = FieldStorage{};
    // A field the area describes otherwise than it stores goes value by value.
    if (c.st.kind && (c.st.kind != c.f->type ||
                      (c.st.kind != 'C' && c.st.length != static_cast<uint32_t>(c.f->len))))
      c.st.kind = 0;
    if (c.st.kind == 'N') c.zero = xb::xb_str(0.0, c.f->len, c.f->dec);
    cols.push_back(std::move(c));
  }
  return cols;
}

bool any_stored(const std::vector<TextColumn>& cols) {
  for (const TextColumn& c : cols)
    if (c.st.kind) return true;
  return false;
}

bool stored_text(const TextColumn& c, std::string_view rec, std::string_view* t) {
  if (!c.st.kind || c.st.offset + c.st.length > rec.size()) return false;
  std::string_view b = rec.substr(c.st.offset, c.st.length);
  switch (c.st.kind) {
    case 'C':
      *t = b;
      return true;
    case 'N':
      if (blank(b)) {
        *t = c.zero;
        return true;
      }
      if (!canonical_number(b, static_cast<uint32_t>(c.f->dec))) return false;
      *t = b;
      return true;
    case 'D':
      if (blank(b) || real_date(b)) {
        *t = b;
        return true;
      }
      return false;
    case 'L':
      *t = (b[0] == 'T' || b[0] == 't' || b[0] == 'Y' || b[0] == 'y') ? "T" : "F";
      return true;
  }
  return false;
}

bool text_bytes(const TextColumn& c, std::string_view t, std::string* out) {
  switch (c.st.kind) {
    case 'C':
      out->assign(t.substr(0, c.st.length));
      return true;
    case 'N':
      return number_bytes(c, t, out);
    case 'D': {
      std::string_view d = t.substr(0, 8);
      if (blank(d)) {
        out->assign(8, ' ');
        return true;
      }
      if (!real_date(d)) return false;
      out->assign(d);
      return true;
    }
    case 'L':
      out->assign(1, !t.empty() && (t[0] == 'T' || t[0] == 't' || t[0] == 'Y' || t[0] == 'y') ? 'T' : 'F');
      return true;
  }
  return false;
}

}  // namespace kwz::rdd
