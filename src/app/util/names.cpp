// NUM_STR, CUTEXTEN, FILEXTEN, DOSTOWIN, WINTODOS.
#include <cmath>
#include <cstdio>

#include "app/util/util.h"
#include "xbase/func.h"

namespace kwz {

// Drops the fraction and pads with zeros on the left: 7.9 with width 3 gives "007". The width is a
// minimum, so 12345 with width 3 stays "12345".
std::string NUM_STR(double n, int w) {
  double t = std::trunc(n);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", std::isfinite(t) ? t : 0.0);
  std::string s = buf;
  // Values such as -0.4 truncate to negative zero, which prints with a sign.
  if (s == "-0") s = "0";
  if (static_cast<int>(s.size()) < w) s.insert(0, static_cast<size_t>(w) - s.size(), '0');
  return s;
}

// Cuts at the last period, so "a.b.txt" gives "a.b"; without a period the name comes back whole.
std::string CUTEXTEN(std::string_view name) {
  size_t p = name.rfind('.');
  return std::string(p == std::string_view::npos ? name : name.substr(0, p));
}

std::string FILEXTEN(std::string_view name) {
  size_t p = name.rfind('.');
  return p == std::string_view::npos ? std::string() : std::string(name.substr(p + 1));
}

// Maps byte for byte, so the length never changes. Bytes outside the listed ranges, such as frame
// characters, pass through unchanged.
std::string DOSTOWIN(std::string_view text) {
  std::string s(text);
  for (char& ch : s) {
    unsigned c = static_cast<unsigned char>(ch);
    if (c >= 128 && c <= 175) c += 64;       // А..Я, а..п
    else if (c >= 224 && c <= 239) c += 16;  // р..я
    else if (c == 240) c = 168;              // Ё
    else if (c == 241) c = 184;              // ё
    ch = static_cast<char>(c);
  }
  return s;
}

std::string WINTODOS(std::string_view text) {
  std::string s(text);
  for (char& ch : s) {
    // The tests form one chain on the original value, so a byte is moved once: 240 becomes 224 and
    // is not tested again. Only the letters survive a round trip; 196 passes DOSTOWIN unchanged
    // but comes back from here as 132.
    unsigned c = static_cast<unsigned char>(ch);
    if (c >= 192 && c <= 239) c -= 64;
    else if (c >= 240) c -= 16;
    else if (c == 168) c = 240;
    else if (c == 184) c = 241;
    ch = static_cast<char>(c);
  }
  return s;
}

namespace {
// A missing or non-character argument is treated as empty text.
std::string text_arg(const xb::Args& a, size_t i) { return a[i].is_char() ? a[i].str() : std::string(); }
}  // namespace

XB_FUNCTION(NUM_STR) {
  double n = args[0].is_num() ? args[0].num() : 0;
  int w = args[1].is_num() ? static_cast<int>(args[1].num()) : 0;
  return xb::Value::chars(NUM_STR(n, w));
}
XB_FUNCTION(CUTEXTEN) { return xb::Value::chars(CUTEXTEN(text_arg(args, 0))); }
XB_FUNCTION(FILEXTEN) { return xb::Value::chars(FILEXTEN(text_arg(args, 0))); }
XB_FUNCTION(DOSTOWIN) { return xb::Value::chars(DOSTOWIN(text_arg(args, 0))); }
XB_FUNCTION(WINTODOS) { return xb::Value::chars(WINTODOS(text_arg(args, 0))); }

}  // namespace kwz
