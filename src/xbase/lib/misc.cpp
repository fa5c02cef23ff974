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
