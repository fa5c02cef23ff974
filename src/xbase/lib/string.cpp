// String functions.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "xbase/date.h"
#include "xbase/format.h"
#include "xbase/lib/common.h"
#include "xbase/lib/strings.h"

namespace kwz::xb::lib {

namespace {

// Implements the byte-string helpers and the library functions built on them. A library function
// checks its argument types, converts numbers to integers, and usually hands plain text to a
// helper such as substr, pad, strtran or memo_lines. Positions are 1-based in arguments and
// results and become 0-based inside the helpers. Where a result can grow, check_length runs before
// the text is built, except in MEMOTRAN, which checks while building. The only shared state is the
// pair of case tables, filled on first use and only read afterwards.
struct CaseTables {
  std::array<char, 256> up, low;
  CaseTables() {
    for (int i = 0; i < 256; ++i) {
      up[static_cast<size_t>(i)] = static_cast<char>(i >= 'a' && i <= 'z' ? i - 32 : i);
      low[static_cast<size_t>(i)] = static_cast<char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    }
  }
};
const CaseTables& case_tables() {
  // A function-local static is built on the first call, so callers running during static
  // initialization still find filled tables.
  static const CaseTables t;
  return t;
}

std::string map_bytes(const std::string& s, const std::array<char, 256>& t) {
  std::string out(s.size(), '\0');
  // Bytes are read as unsigned so that codes 128 to 255 index the table directly; a signed char
  // would give a negative index.
  const unsigned char* in = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size(); ++i) out[i] = t[in[i]];
  return out;
}

// Keeps the memo type of a memo argument (a memo value stays a memo through string functions
// only where the classic runtime keeps it; elsewhere the result is character).
Value chars(std::string s) { return Value::chars(std::move(s)); }

// Wider than the test in rtrim, which stops at anything but a space: a trailing tab or line end
// survives TRIM, while a leading one is removed by LTRIM.
bool is_ltrim_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string to_upper(std::string_view s) { return map_bytes(std::string(s), case_tables().up); }
std::string to_lower(std::string_view s) { return map_bytes(std::string(s), case_tables().low); }

std::string rtrim(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string ltrim(std::string_view s) {
  size_t p = 0;
  while (p < s.size() && is_ltrim_blank(s[p])) ++p;
  return std::string(s.substr(p));
}

// The temporary from rtrim lives until the end of the full expression, so the view ltrim reads
// stays valid while it makes its own copy.
std::string alltrim(std::string_view s) { return ltrim(rtrim(s)); }

// A negative start counts from the end: for "HELLO", -3, 2 it becomes 5 - 3 + 1 = 3 and the result
// is "LL". One reaching before the text is raised to 1, and a start past the end gives an empty
// string.
std::string substr(std::string_view s, int64_t start, int64_t count) {
  int64_t len = static_cast<int64_t>(s.size());
  if (start == 0) start = 1;
  if (start < 0) {
    start = len + start + 1;
    if (start < 1) start = 1;
  }
  if (start > len || count <= 0) return "";
  // The count is clamped against what is left rather than by computing start + count, which could
  // overflow when a caller passes a huge count.
  int64_t rest = len - start + 1;
  if (count > rest) count = rest;
  return std::string(s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

int64_t at(std::string_view needle, std::string_view hay) {
  // find() reports an empty needle at offset 0, which would come out as position 1.
  if (needle.empty()) return 0;
  size_t p = hay.find(needle);
  return p == std::string_view::npos ? 0 : static_cast<int64_t>(p) + 1;
}

// Text longer than n keeps its first n bytes whatever the side, so left padding cuts the end too.
std::string pad(std::string_view s, int64_t n, char fill, PadSide side) {
  if (n <= 0) return "";
  size_t w = static_cast<size_t>(std::min<int64_t>(n, 1 << 30));
  if (s.size() >= w) return std::string(s.substr(0, w));
  size_t extra = w - s.size();
  switch (side) {
    case PadSide::Right: return std::string(s) + std::string(extra, fill);
    case PadSide::Left: return std::string(extra, fill) + std::string(s);
    case PadSide::Center: {
      // An odd blank goes to the right: "AB" centred in 5 has 3 to fill, 1 on the left and 2 on
      // the right.
      size_t left = extra / 2;
      return std::string(left, fill) + std::string(s) + std::string(extra - left, fill);
    }
  }
  return std::string(s);
}

// first counts occurrences found, while count limits replacements made. With "aXbXcX", search "X",
// replacement "-", first 2 and count 1, the first X is copied, the second replaced and the third
// copied, giving "aXb-cX". A count of 0 replaces nothing.
std::string strtran(std::string_view s, std::string_view search, std::string_view repl,
                    int64_t first, int64_t count) {
  // An empty search text would match at p without moving it forward, and the loop below would
  // never end.
  if (search.empty()) return std::string(s);
  if (first < 1) first = 1;
  std::string out;
  size_t p = 0;
  int64_t occ = 0, done = 0;
  while (true) {
    size_t q = s.find(search, p);
    if (q == std::string_view::npos) break;
    ++occ;
    out.append(s.substr(p, q - p));
    if (occ >= first && (count < 0 || done < count)) {
      out.append(repl);
      ++done;
    } else {
      out.append(search);
    }
    // The search goes on after the match in the source text, so matches never overlap and
    // replacement text is not searched again.
    p = q + search.size();
  }
  out.append(s.substr(p));
  return out;
}

// Start is held within 1 to len + 1, so a start past the end appends, and del is held to what
// remains. Without these limits the last substr could be given an offset beyond the text and
// throw. Example: "ABCDE", 2, 3, "x" gives "AxE".
std::string stuff(std::string_view s, int64_t start, int64_t del, std::string_view ins) {
  int64_t len = static_cast<int64_t>(s.size());
  if (start < 1) start = 1;
  if (start > len + 1) start = len + 1;
  if (del < 0) del = 0;
  if (del > len - start + 1) del = len - start + 1;
  std::string out(s.substr(0, static_cast<size_t>(start - 1)));
  out.append(ins);
  out.append(s.substr(static_cast<size_t>(start - 1 + del)));
  return out;
}

std::string any_to_text(const Value& v) {
  if (v.is_char()) return v.str();
  if (v.is_num()) return xb_str_trimmed(v);
  if (v.is_date()) return dtoc(v.date());
  if (v.is_logical()) return v.logical() ? "T" : "F";
  return "";
}

// Lines of a memo text word-wrapped at `width`: hard returns (CR LF) and soft returns
// (CHR(141) LF) end lines; a long line breaks after its last blank within the width, or at the
// width when it has none; tabs count as the blanks up to the next tab stop.
std::vector<std::string> memo_lines(std::string_view text, int width, int tab, bool wrap) {
  std::vector<std::string> lines;
  // A width of 0 would cut nothing from cur and keep the wrapping loop running forever; a tab of 0
  // would divide by zero.
  if (width < 1) width = 1;
  if (tab < 1) tab = 1;
  std::string cur;
  auto flush = [&] { lines.push_back(cur); cur.clear(); };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A CR or CHR(141) without a following LF is ordinary text and falls through to be appended.
    if ((c == '\r' || c == static_cast<char>(141)) && i + 1 < text.size() && text[i + 1] == '\n') {
      flush();
      ++i;
      continue;
    }
    if (c == '\n') {
      flush();
      continue;
    }
    if (c == '\t') {
      // Stops are measured from the start of the current output line: with tab 4 and 5 characters
      // present, 4 - 5 % 4 = 3 blanks lead to column 8.
      size_t n = static_cast<size_t>(tab) - cur.size() % static_cast<size_t>(tab);
      cur.append(n, ' ');
    } else {
      cur += c;
    }
    // This is a loop because one tab can add more blanks than a whole line holds, which then fills
    // several lines.
    while (static_cast<int>(cur.size()) > width) {
      if (!wrap) {
        // Without wrapping the rest of the physical line is cut off.
        cur.resize(static_cast<size_t>(width));
        // Stops just before a possible line end so that the outer loop still sees it and flushes
        // the cut line.
        while (i + 1 < text.size() && text[i + 1] != '\r' && text[i + 1] != '\n' &&
               text[i + 1] != static_cast<char>(141))
          ++i;
        break;
      }
      // The search includes the character just past the width. At width 5, "AB CDE" breaks into
      // "AB " and "CDE", while "HELLO " has its blank at index 5 and gives "HELLO" with the blank
      // dropped. A blank found only at index 0 doesn't count, so the line is cut at the width.
      size_t brk = cur.rfind(' ', static_cast<size_t>(width));
      size_t cut = brk == std::string::npos || brk == 0 ? static_cast<size_t>(width) : brk + 1;
      size_t skip = cut;
      if (cut > static_cast<size_t>(width)) {
        // The blank right after a word that fills the line is the break itself: it goes with
        // neither line.
        cut = static_cast<size_t>(width);
        skip = cut + 1;
      }
      lines.push_back(cur.substr(0, cut));
      cur.erase(0, skip);
    }
  }
  // Text that ends with a line break gets no extra empty line, and empty text has no lines at all.
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// ---------------------------------------------------------------------------------------------

XB_FUNCTION(LEN) {
  const Value& v = args[0];
  if (v.is_char()) return int_value(static_cast<int64_t>(v.str().size()));
  if (v.is_array()) return int_value(static_cast<int64_t>(v.arr().size()));
  return arg_error(SC_LEN, "LEN", args);
}

XB_FUNCTION(SUBSTR) {
  if (!is_str(args, 0) || !is_num(args, 1) || (args.has(2) && !is_num(args, 2)))
    return arg_error(SC_SUBSTR, "SUBSTR", args);
  const std::string& s = args[0].str();
  // A missing count defaults to one more than the length, which substr clamps to the rest of the
  // text.
  return chars(substr(s, to_i64(args[1].num()), int_arg(args, 2, static_cast<int64_t>(s.size()) + 1)));
}

XB_FUNCTION(LEFT) {
  if (!is_str(args, 0) || !is_num(args, 1)) return arg_error(SC_LEFT, "LEFT", args);
  int64_t n = to_i64(args[1].num());
  const std::string& s = args[0].str();
  if (n <= 0) return chars("");
  return chars(s.substr(0, static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(s.size())))));
}

XB_FUNCTION(RIGHT) {
  if (!is_str(args, 0) || !is_num(args, 1)) return arg_error(SC_RIGHT, "RIGHT", args);
  int64_t n = to_i64(args[1].num());
  const std::string& s = args[0].str();
  if (n <= 0) return chars("");
  size_t k = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(s.size())));
  return chars(s.substr(s.size() - k));
}

XB_FUNCTION(AT) {
  if (!is_str(args, 0) || !is_str(args, 1)) return arg_error(SC_AT, "AT", args);
  return int_value(at(args[0].str(), args[1].str()));
}

XB_FUNCTION(RAT) {
  if (!is_str(args, 0) || !is_str(args, 1)) return arg_error(SC_RAT, "RAT", args);
  const std::string& n = args[0].str();
  // rfind() finds an empty text at the very end, which would be reported as length + 1 instead of
  // 0.
  if (n.empty()) return int_value(0);
  size_t p = args[1].str().rfind(n);
  return int_value(p == std::string::npos ? 0 : static_cast<int64_t>(p) + 1);
}

// A character argument that a function would give back unchanged is returned as it is, without
// copying (filters call UPPER and TRIM on every record).
bool same_text_ok(const Value& v) { return v.type() == Type::Char; }

// lo and hi bound the letters that would change, so UPPER passes 'a' to 'z'. The scan stops at the
// first such letter; a value whose type isn't Char skips it and is rebuilt as character.
Value map_case(const Value& v, const std::array<char, 256>& t, char lo, char hi) {
  const std::string& s = v.str();
  if (same_text_ok(v)) {
    bool any = false;
    for (char c : s)
      if (c >= lo && c <= hi) {
        any = true;
        break;
      }
    if (!any) return v;
  }
  return chars(map_bytes(s, t));
}

XB_FUNCTION(UPPER) {
  if (!is_str(args, 0)) return arg_error(SC_UPPER, "UPPER", args);
  return map_case(args[0], case_tables().up, 'a', 'z');
}

XB_FUNCTION(LOWER) {
  if (!is_str(args, 0)) return arg_error(SC_LOWER, "LOWER", args);
  return map_case(args[0], case_tables().low, 'A', 'Z');
}

Value trimmed(const Value& v, std::string (*fn)(std::string_view)) {
  std::string t = fn(v.str());
  // The trimming functions only remove bytes, so an equal size proves equal text without comparing
  // it.
  if (same_text_ok(v) && t.size() == v.str().size()) return v;
  return chars(std::move(t));
}

XB_FUNCTION(TRIM) {
  if (!is_str(args, 0)) return arg_error(SC_TRIM, "TRIM", args);
  return trimmed(args[0], rtrim);
}

XB_FUNCTION(RTRIM) {
  if (!is_str(args, 0)) return arg_error(SC_TRIM, "RTRIM", args);
  return trimmed(args[0], rtrim);
}

XB_FUNCTION(LTRIM) {
  if (!is_str(args, 0)) return arg_error(SC_LTRIM, "LTRIM", args);
  return trimmed(args[0], ltrim);
}

XB_FUNCTION(ALLTRIM) {
  if (!is_str(args, 0)) return arg_error(SC_TRIM, "ALLTRIM", args);
  return trimmed(args[0], alltrim);
}

static Value pad_fn(Args& args, PadSide side, const char* name) {
  const Value& v = args[0];
  if (!(v.is_char() || v.is_num() || v.is_date() || v.is_logical()) || !is_num(args, 1) ||
      (args.has(2) && !is_str(args, 2)))
    return arg_error(SC_PAD, name, args);
  check_length(args[1].num(), SC_PAD, name);
  char fill = ' ';
  // Only the first byte of the fill text is used; an empty one leaves the blank in place.
  if (args.has(2) && !args[2].str().empty()) fill = args[2].str()[0];
  return chars(pad(any_to_text(v), to_i64(args[1].num()), fill, side));
}

XB_FUNCTION(PADR) { return pad_fn(args, PadSide::Right, "PADR"); }
XB_FUNCTION(PAD) { return pad_fn(args, PadSide::Right, "PAD"); }
XB_FUNCTION(PADL) { return pad_fn(args, PadSide::Left, "PADL"); }
XB_FUNCTION(PADC) { return pad_fn(args, PadSide::Center, "PADC"); }

XB_FUNCTION(SPACE) {
  if (!is_num(args, 0)) return arg_error(SC_SPACE, "SPACE", args);
  int64_t n = to_i64(args[0].num());
  if (n <= 0) return chars("");
  check_length(static_cast<double>(n), SC_SPACE, "SPACE");
  return chars(std::string(static_cast<size_t>(n), ' '));
}

XB_FUNCTION(REPLICATE) {
  if (!is_str(args, 0) || !is_num(args, 1)) return arg_error(SC_REPLICATE, "REPLICATE", args);
  int64_t n = to_i64(args[1].num());
  const std::string& s = args[0].str();
  if (n <= 0 || s.empty()) return chars("");
  // The product is taken in double because multiplying the two integers could overflow before the
  // limit is tested.
  check_length(static_cast<double>(n) * static_cast<double>(s.size()), SC_REPLICATE, "REPLICATE");
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out += s;
  return chars(std::move(out));
}

XB_FUNCTION(STRTRAN) {
  if (!is_str(args, 0) || !is_str(args, 1) || (args.has(2) && !is_str(args, 2)) ||
      (args.has(3) && !is_num(args, 3)) || (args.has(4) && !is_num(args, 4)))
    return arg_error(SC_STRTRAN, "STRTRAN", args);
  std::string repl = args.has(2) ? args[2].str() : std::string();
  const std::string& text = args[0].str();
  const std::string& search = args[1].str();
  int64_t first = int_arg(args, 3, 1), count = int_arg(args, 4, -1);
  // Only a longer replacement can make the text grow. The same test keeps the unsigned size
  // difference below from wrapping, and the empty-search test keeps the counting loop finite.
  if (repl.size() > search.size() && !search.empty()) {
    // Refuse a result beyond the string limit before building it.
    int64_t n = 0, occ = 0;
    // Counts by the same rule as strtran, and the two must stay in step. A 100-byte text with 3
    // replacements of 2 bytes by 5 is checked as 100 + 3 * 3 = 109.
    for (size_t q = text.find(search); q != std::string::npos; q = text.find(search, q + search.size()))
      if (++occ >= first && (count < 0 || n < count)) ++n;
    check_length(static_cast<double>(text.size()) +
                     static_cast<double>(n) * static_cast<double>(repl.size() - search.size()),
                 SC_STRTRAN, "STRTRAN");
  }
  return chars(strtran(text, search, repl, first, count));
}

XB_FUNCTION(STUFF) {
  if (!is_str(args, 0) || !is_num(args, 1) || !is_num(args, 2) || !is_str(args, 3))
    return arg_error(SC_STUFF, "STUFF", args);
  // Removed characters aren't subtracted, so this is an upper bound on the result's size.
  check_length(static_cast<double>(args[0].str().size()) + static_cast<double>(args[3].str().size()),
               SC_STUFF, "STUFF");
  return chars(stuff(args[0].str(), to_i64(args[1].num()), to_i64(args[2].num()), args[3].str()));
}

XB_FUNCTION(ASC) {
  if (!is_str(args, 0)) return arg_error(SC_ASC, "ASC", args);
  const std::string& s = args[0].str();
  return int_value(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
}

XB_FUNCTION(CHR) {
  if (!is_num(args, 0)) return arg_error(SC_CHR, "CHR", args);
  int64_t n = to_i64(args[0].num()) % 256;
  // The C++ remainder keeps the sign: -1 % 256 is -1 and becomes 255 here, while 321 gives 65
  // without it.
  if (n < 0) n += 256;
  return chars(std::string(1, static_cast<char>(n)));
}

// Unlike most functions here, a non-character argument answers false instead of raising an
// argument error; empty text is false as well.
static Value first_byte_test(Args& args, bool (*pred)(unsigned char)) {
  if (!is_str(args, 0)) return Value::logical(false);
  const std::string& s = args[0].str();
  return Value::logical(!s.empty() && pred(static_cast<unsigned char>(s[0])));
}

XB_FUNCTION(ISALPHA) {
  return first_byte_test(args, [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}
XB_FUNCTION(ISDIGIT) {
  return first_byte_test(args, [](unsigned char c) { return c >= '0' && c <= '9'; });
}
XB_FUNCTION(ISUPPER) {
  return first_byte_test(args, [](unsigned char c) { return c >= 'A' && c <= 'Z'; });
}
XB_FUNCTION(ISLOWER) {
  return first_byte_test(args, [](unsigned char c) { return c >= 'a' && c <= 'z'; });
}
XB_FUNCTION(ISSPACE) {
  return first_byte_test(args, [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

XB_FUNCTION(HARDCR) {
  if (!is_str(args, 0)) return arg_error(SC_MISC, "HARDCR", args);
  std::string s = args[0].str();
  // Comparing i + 1 with the size, rather than i with size - 1, keeps empty text from wrapping the
  // unsigned bound. A CHR(141) not followed by LF stays as it is.
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == static_cast<char>(141) && s[i + 1] == '\n') s[i] = '\r';
  return chars(std::move(s));
}

XB_FUNCTION(MEMOTRAN) {
  if (!is_str(args, 0)) return arg_error(SC_MISC, "MEMOTRAN", args);
  std::string hard = args.has(1) && args[1].is_char() ? args[1].str() : ";";
  std::string soft = args.has(2) && args[2].is_char() ? args[2].str() : " ";
  const std::string& s = args[0].str();
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i + 1 < s.size() && s[i + 1] == '\n' && (s[i] == '\r' || s[i] == static_cast<char>(141))) {
      // CR LF becomes the hard text and CHR(141) LF the soft one. An empty replacement given by
      // the caller is accepted and simply removes those breaks.
      out += s[i] == '\r' ? hard : soft;
      ++i;
      // Only replacements can outgrow the source, so the length is tested after each of them and
      // not after copied characters.
      check_length(static_cast<double>(out.size()), SC_MISC, "MEMOTRAN");
    } else {
      out += s[i];
    }
  }
  return chars(std::move(out));
}

XB_FUNCTION(MLCOUNT) {
  if (!is_str(args, 0)) return int_value(0);
  // Clamping happens in 64 bits before narrowing to int. A length of 0 passes, and memo_lines then
  // treats it as 1.
  int len = static_cast<int>(std::clamp<int64_t>(int_arg(args, 1, 79), 0, 65535));
  int tab = static_cast<int>(std::clamp<int64_t>(int_arg(args, 2, 4), 1, 65535));
  bool wrap = args[3].is_logical() ? args[3].logical() : true;
  return int_value(static_cast<int64_t>(memo_lines(args[0].str(), len, tab, wrap).size()));
}

XB_FUNCTION(MEMOLINE) {
  int len = static_cast<int>(std::clamp<int64_t>(int_arg(args, 1, 79), 0, 65535));
  // Here a length of 0 or less means the default 79, because the result is padded to this width.
  if (len < 1) len = 79;
  if (!is_str(args, 0)) return chars(std::string(static_cast<size_t>(len), ' '));
  int64_t line = int_arg(args, 2, 1);
  int tab = static_cast<int>(std::clamp<int64_t>(int_arg(args, 3, 4), 1, 65535));
  bool wrap = args[4].is_logical() ? args[4].logical() : true;
  auto lines = memo_lines(args[0].str(), len, tab, wrap);
  // A line number outside the text gives an empty line, which pad turns into len blanks, so the
  // result has the same width for every line.
  std::string s = line >= 1 && line <= static_cast<int64_t>(lines.size()) ? lines[static_cast<size_t>(line - 1)] : "";
  return chars(pad(s, len, ' ', PadSide::Right));
}

XB_FUNCTION(STRZERO) {
  if (!is_num(args, 0) || (args.has(1) && !is_num(args, 1)) || (args.has(2) && !is_num(args, 2)))
    return arg_error(SC_STR, "STRZERO", args);
  if (args.has(1)) check_length(args[1].num(), SC_STR, "STRZERO");
  std::string s = args.has(1)
                      ? xb_str(args[0].num(), to_int(args[1].num()),
                               int_arg_int(args, 2, 0))
                      : xb_str(args[0]);
  bool neg = s.find('-') != std::string::npos;
  // Turns the leading blanks and sign into zeros and then puts the sign first: -5 in width 4 goes
  // from "  -5" to "0005" to "-005".
  for (char& c : s) {
    if (c == ' ' || c == '-') c = '0';
    else break;
  }
  if (neg) {
    size_t p = s.find('-');
    if (p != std::string::npos) s[p] = '0';
    s[0] = '-';
  }
  return chars(std::move(s));
}

}  // namespace kwz::xb::lib
