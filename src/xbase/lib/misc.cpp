// DESCEND, environment and version functions.
#include <cstdlib>

#include "xbase/lib/common.h"

namespace kwz::xb::lib {

Value descend(const Value& v) {
  switch (v.type()) {
    case Type::Char:
    case Type::Memo: {
      std::string s = v.str();
      for (char& c : s) c = static_cast<char>((256 - static_cast<unsigned char>(c)) % 256);
      return Value::chars(std::move(s));
    }
    case Type::Num: return Value::number(-v.num(), v.dec(), v.width());
    // Dates become a negative day number; the empty date (0) stays 0 and so sorts after every
    // other date in a descending key.
    case Type::Date: return Value::integer(-static_cast<int64_t>(v.date()));
    case Type::Logical: return Value::logical(!v.logical());
    default: return Value();
  }
}

XB_FUNCTION(DESCEND) { return descend(args[0]); }

XB_FUNCTION(GETENV) {
  if (!args[0].is_char()) return Value::chars("");
  const char* e = std::getenv(args[0].str().c_str());
  return Value::chars(e ? e : "");
}

XB_FUNCTION(GETE) {
  if (!args[0].is_char()) return Value::chars("");
  const char* e = std::getenv(args[0].str().c_str());
  return Value::chars(e ? e : "");
}

XB_FUNCTION(OS) { return Value::chars("Linux"); }

XB_FUNCTION(VERSION) { return Value::chars("kwz xBase runtime 1.0"); }

}  // namespace kwz::xb::lib

namespace kwz::xb::lib {

namespace {

int64_t little_endian(const Value& v, size_t n) {
  if (!v.is_char()) return 0;
  const std::string& s = v.str();
  uint64_t r = 0;
  for (size_t i = 0; i < n; ++i) r |= static_cast<uint64_t>(i < s.size() ? static_cast<unsigned char>(s[i]) : 0) << (8 * i);
  return static_cast<int64_t>(r);
}

std::string to_bytes(int64_t n, size_t count) {
  std::string s(count, '\0');
  uint64_t u = static_cast<uint64_t>(n);
  for (size_t i = 0; i < count; ++i) s[i] = static_cast<char>((u >> (8 * i)) & 0xff);
  return s;
}

}  // namespace

// Binary fields of headers read with FREAD: little-endian integers.
XB_FUNCTION(BIN2I) { return int_value(static_cast<int16_t>(little_endian(args[0], 2))); }
XB_FUNCTION(BIN2W) { return int_value(static_cast<uint16_t>(little_endian(args[0], 2))); }
XB_FUNCTION(BIN2L) { return int_value(static_cast<int32_t>(little_endian(args[0], 4))); }
XB_FUNCTION(I2BIN) { return Value::chars(to_bytes(int_arg(args, 0, 0), 2)); }
XB_FUNCTION(L2BIN) { return Value::chars(to_bytes(int_arg(args, 0, 0), 4)); }

// SOUNDEX(c): the letter and three digits of the classic sound code ("" for a text without
// letters).
XB_FUNCTION(SOUNDEX) {
  if (!args[0].is_char()) return arg_error(SC_MISC, "SOUNDEX", args);
  static const char codes[27] = "01230120022455012623010202";  // A..Z
  std::string out;
  char last = 0;
  for (char ch : args[0].str()) {
    char c = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    if (c < 'A' || c > 'Z') continue;
    char code = codes[c - 'A'];
    if (out.empty()) {
      out += c;
      last = code;
      continue;
    }
    if (c == 'H' || c == 'W') continue;  // they do not separate equal codes
    if (code != '0' && code != last) out += code;
    last = code;
    if (out.size() == 4) break;
  }
  if (!out.empty()) out.append(4 - out.size(), '0');
  return Value::chars(out);
}

}  // namespace kwz::xb::lib
