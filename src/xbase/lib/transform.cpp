// TRANSFORM() and the picture rules.
#include <cctype>
#include <cmath>

#include "xbase/date.h"
#include "xbase/format.h"
#include "xbase/lib/common.h"
#include "xbase/picture.h"
#include "xbase/set.h"

namespace kwz::xb {

namespace {

// Turns values into text by a picture, which is an optional function part from '@' to the first
// blank, followed by a template. TRANSFORM checks its arguments, parse_picture splits the picture
// into flags and template, and transform picks a formatter by the value's type. Numbers go through
// format_num_template when there is a template, after which the flags alter the finished text in a
// fixed order. The template predicates separate positions from literals, and template_accepts uses
// them to test one character at a time. Date output also depends on the current date setting.
char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool is_letter(unsigned char c) {
  // ASCII letters and the Cyrillic letters of code page 866.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 128 && c <= 175) ||
         (c >= 224 && c <= 241);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string swap_point_comma(std::string s) {
  // Both swaps happen in one pass; two separate replacements would turn the changed characters
  // back.
  for (char& c : s) c = c == '.' ? ',' : c == ',' ? '.' : c;
  return s;
}

std::string left_justify(const std::string& s) {
  // The leading blanks move to the end, so the text keeps its width.
  size_t p = s.find_first_not_of(' ');
  if (p == std::string::npos || p == 0) return s;
  return s.substr(p) + std::string(p, ' ');
}

std::string format_number(const Value& v, double n, const Picture& p) {
  bool neg = n < 0;
  bool parens = (p.paren || p.rparen) && neg;
  bool db = p.X && neg;
  // When parentheses or DB mark a negative value, the number itself is formatted without its sign.
  double shown = (parens || db) ? std::fabs(n) : n;
  std::string s;
  if (!p.tmpl.empty()) {
    s = format_num_template(shown, p.tmpl);
  } else {
    s = xb_num_display(Value::number(shown, v.dec(), v.width()));
  }
  // Blanks the entire text, template literals included, but keeps its length.
  if (p.Z && n == 0) s.assign(s.size(), ' ');
  // Runs after the template is filled, so templates are written with ',' for groups and '.' for
  // decimals even under E.
  if (p.E) s = swap_point_comma(s);
  if (parens) {
    // The ')' form sets the bracket against the number and the '(' form at the left edge: "   12"
    // becomes "  (12)" or "(  12)". Either way the text grows by one.
    if (p.rparen) {
      size_t first = s.find_first_not_of(' ');
      if (first != std::string::npos && first > 0) s[first - 1] = '(';
      else if (!s.empty()) s[0] = '(';
      s += ')';
    } else {
      s = "(" + (s.empty() ? std::string() : s.substr(1)) + ")";
    }
  }
  if (p.C && n > 0) s += " CR";
  if (db) s += " DB";
  // Comes last so that CR or DB moves along with the number: "  12 CR" becomes "12 CR  ".
  if (p.B) s = left_justify(s);
  return s;
}

// The result is as long as the template: missing characters become blanks and surplus ones are
// dropped. For "123456" and "99-99-99", insert gives "12-34-56"; without it each literal uses up a
// character of the value, giving "12-45-  ".
std::string apply_char_template(const std::string& val, const std::string& tmpl, bool insert,
                                bool all_upper) {
  std::string out;
  out.reserve(tmpl.size());
  size_t vi = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char t = tmpl[i];
    if (is_char_template_pos(t)) {
      size_t at = insert ? vi++ : i;
      char c = at < val.size() ? val[at] : ' ';
      if (t == '!' || all_upper) c = up(c);
      out += c;
    } else {
      out += t;  // a literal replaces the value character at its place (without @R)
    }
  }
  return out;
}

std::string format_chars(const std::string& val, const Picture& p) {
  std::string s;
  std::string tmpl = p.tmpl;
  bool insert = p.R;
  if (tmpl.empty() && p.D) {
    // The date's separators are inserted between the characters of the text.
    tmpl = date_template();
    insert = true;
  }
  if (tmpl.empty()) {
    s = val;
    if (p.upper)
      for (char& c : s) c = up(c);
  } else {
    s = apply_char_template(val, tmpl, insert, p.upper);
  }
  if (p.S > 0 && static_cast<int>(s.size()) > p.S) s.resize(static_cast<size_t>(p.S));
  return s;
}

std::string format_date(Jdn d, const Picture& p) {
  if (p.E) {
    // E fixes the day-month order, but the number of year digits still follows the current date
    // format.
    bool century = format_has_century(settings().date_format);
    return dtoc(d, century ? "dd/mm/yyyy" : "dd/mm/yy");
  }
  return dtoc(d);
}

std::string format_logical(bool b, const Picture& p) {
  if (p.tmpl.empty()) return b ? "T" : "F";
  char t = up(p.tmpl[0]);
  std::string s = p.tmpl;
  // Only the first template character is replaced; the rest is kept as literal text.
  s[0] = t == 'Y' ? (b ? 'Y' : 'N') : (b ? 'T' : 'F');
  return s;
}

}  // namespace

bool is_char_template_pos(char t) noexcept {
  switch (t) {
    case '9': case '#': case 'A': case 'N': case 'X': case 'L': case 'Y': case '!': return true;
    default: return false;
  }
}

// Differs from the character positions: '$' and '*' hold digits here, while 'L' and 'Y' are
// literals.
bool is_num_digit_pos(char t) noexcept {
  switch (t) {
    case '9': case '#': case 'A': case 'N': case 'X': case '!': case '$': case '*': return true;
    default: return false;
  }
}

// May change c to upper case when it accepts it; a refused character is left untouched. Kinds
// other than 'N', 'D' and 'L' are judged by the template character alone.
bool template_accepts(char t, char& c, char kind) noexcept {
  unsigned char u = static_cast<unsigned char>(c);
  if (kind == 'N') {
    if (!is_num_digit_pos(t)) return false;
    return is_digit(c) || c == '-' || c == '+' || c == ' ';
  }
  if (kind == 'D') return is_char_template_pos(t) && is_digit(c);
  if (kind == 'L') {
    char uc = up(c);
    if (t == 'Y') {
      if (uc != 'Y' && uc != 'N') return false;
    } else if (uc != 'T' && uc != 'F' && uc != 'Y' && uc != 'N') {
      return false;
    }
    c = uc;
    return true;
  }
  switch (t) {
    case '9': return is_digit(c);  // the signs are for numbers only
    case '#': return is_digit(c) || c == ' ' || c == '+' || c == '-';
    case 'A': return is_letter(u);
    case 'N': return is_letter(u) || is_digit(c);
    case 'X': return true;
    case '!': c = up(c); return true;
    case 'L': {
      char uc = up(c);
      if (uc != 'T' && uc != 'F' && uc != 'Y' && uc != 'N') return false;
      c = uc;
      return true;
    }
    case 'Y': {
      char uc = up(c);
      if (uc != 'Y' && uc != 'N') return false;
      c = uc;
      return true;
    }
    default: return false;
  }
}

// Formats a sample date and turns its digits into '9', so the template follows the date format in
// force.
std::string date_template() {
  std::string t = dtoc(ymd_to_jdn(2000, 1, 1));
  for (char& c : t)
    if (is_digit(c)) c = '9';
  return t;
}

Picture parse_picture(std::string_view pic) {
  Picture p;
  if (pic.empty() || pic[0] != '@') {
    p.tmpl = std::string(pic);
    return p;
  }
  size_t i = 1;
  for (; i < pic.size() && pic[i] != ' '; ++i) {
    char c = up(pic[i]);
    // The letters are stored as written, although the switch compares them in upper case.
    p.functions += pic[i];
    switch (c) {
      case 'B': p.B = true; break;
      case 'C': p.C = true; break;
      case 'X': p.X = true; break;
      case '(': p.paren = true; break;
      case ')': p.rparen = true; break;
      case 'Z': p.Z = true; break;
      case 'E': p.E = true; break;
      case 'D': p.D = true; break;
      case 'R': p.R = true; break;
      case '!': p.upper = true; break;
      case 'A': p.A = true; break;
      case 'K': p.K = true; break;
      case 'S': {
        int n = 0;
        while (i + 1 < pic.size() && is_digit(pic[i + 1])) {
          int digit = pic[++i] - '0';
          // The limit is tested before multiplying, since signed overflow would be undefined.
          n = n > (INT32_MAX - digit) / 10 ? INT32_MAX : n * 10 + digit;  // a wider-than-any width
          p.functions += pic[i];
        }
        p.S = n;
        break;
      }
      default: break;
    }
  }
  // Exactly one blank separates the parts; further blanks belong to the template.
  if (i < pic.size()) p.tmpl = std::string(pic.substr(i + 1));
  return p;
}

// Fills digits outward from the decimal point: 1234.5 in "9,999.99" is rounded to "1234.50", then
// "1234" is placed right to left and "50" left to right, giving "1,234.50".
std::string format_num_template(double n, std::string_view tmpl) {
  std::string t(tmpl);
  size_t point = t.find('.');
  size_t int_end = point == std::string::npos ? t.size() : point;
  int decs = 0;
  if (point != std::string::npos)
    for (size_t i = point + 1; i < t.size(); ++i)
      if (is_num_digit_pos(t[i])) ++decs;
  if (!std::isfinite(n)) {
    // An overflowed value (LOG(0), 10**400) fits no template.
    for (char& c : t)
      if (is_num_digit_pos(c)) c = '*';
    return t;
  }
  std::string text = decimal_text(n, decs);  // |n| rounded
  // A value that rounds to zero loses its sign: -0.004 with two decimals is shown as 0.00.
  bool neg = n < 0 && text.find_first_of("123456789") != std::string::npos;
  size_t dot = text.find('.');
  std::string ip = text.substr(0, dot);
  std::string fp = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (ip == "0") {
    // Below 1: "0" only when the template has an integer digit position right before the point.
    bool has_int_pos = false;
    for (size_t i = 0; i < int_end; ++i) has_int_pos |= is_num_digit_pos(t[i]);
    if (!has_int_pos) ip.clear();
  }

  std::string out = t;
  bool overflow = false;
  // Integer part, right to left.
  int k = static_cast<int>(ip.size()) - 1;
  int first_digit = -1;  // leftmost position written with a digit
  for (int i = static_cast<int>(int_end) - 1; i >= 0; --i) {
    char c = t[static_cast<size_t>(i)];
    if (is_num_digit_pos(c)) {
      if (k >= 0) {
        out[static_cast<size_t>(i)] = ip[static_cast<size_t>(k--)];
        first_digit = i;
      } else {
        // Unused '$' and '*' positions stay as fill, so 12 in "$$$$" gives "$$12".
        out[static_cast<size_t>(i)] = (c == '$' || c == '*') ? c : ' ';
      }
    } else if (c == ',') {
      if (k >= 0) {
        // A separator between digits; decided when the digit to its left is written.
        out[static_cast<size_t>(i)] = ',';
      } else {
        // A comma with no digits left of it takes on the fill beside it: 12 in "**,***" gives
        // "****12".
        char left = i > 0 ? t[static_cast<size_t>(i - 1)] : ' ';
        out[static_cast<size_t>(i)] = (left == '$' || left == '*') ? left : ' ';
      }
    }
  }
  if (k >= 0) overflow = true;
  // The place of an unused comma may hold the sign, as -123 in "9,999" gives " -123".
  if (neg && !overflow) {
    // The sign needs the position just left of the first digit.
    int sp = first_digit < 0 ? static_cast<int>(int_end) - 1 : first_digit - 1;
    while (sp >= 0 && !is_num_digit_pos(t[static_cast<size_t>(sp)]) && t[static_cast<size_t>(sp)] != ',') --sp;
    if (sp >= 0) out[static_cast<size_t>(sp)] = '-';
    else if (ip == "0" && first_digit >= 0) out[static_cast<size_t>(first_digit)] = '-';  // "-.50"
    else overflow = true;
  }
  // Decimals, left to right.
  if (point != std::string::npos) {
    size_t d = 0;
    for (size_t i = point + 1; i < t.size(); ++i)
      if (is_num_digit_pos(t[i])) out[i] = d < fp.size() ? fp[d++] : '0';
  }
  if (overflow) {
    // Starts again from the template so that no partial digits remain: 12345 in "9,999.99" gives
    // "*,***.**".
    out = t;
    for (char& c : out)
      if (is_num_digit_pos(c)) c = '*';
  }
  return out;
}

std::string transform(const Value& v, const Picture& p) {
  switch (v.type()) {
    case Type::Char:
    case Type::Memo: return format_chars(v.str(), p);
    case Type::Num: return format_number(v, v.num(), p);
    case Type::Date: return format_date(v.date(), p);
    case Type::Logical: return format_logical(v.logical(), p);
    // Other types raise an argument error, and the answer that comes back is used only if it is
    // character.
    default: {
      Rc<ErrorObj> e = make_error(EG_ARG, lib::SC_TRANSFORM, "TRANSFORM");
      e->args = Value::array(std::vector<Value>{v});
      Value r = raise_substitute(e);
      return r.is_char() ? r.str() : std::string();
    }
  }
}

std::string transform(const Value& v, std::string_view pic) { return transform(v, parse_picture(pic)); }

XB_FUNCTION(TRANSFORM) {
  if (args.has(1) && !args[1].is_char()) return lib::arg_error(lib::SC_TRANSFORM, "TRANSFORM", args);
  const Value& v = args[0];
  if (!(v.is_char() || v.is_num() || v.is_date() || v.is_logical()))
    return lib::arg_error(lib::SC_TRANSFORM, "TRANSFORM", args);
  return Value::chars(transform(v, args.has(1) ? std::string_view(args[1].str()) : std::string_view()));
}

}  // namespace kwz::xb
