// Small helpers of the files that define the table layer's xBase functions (fn_*.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "rdd/workareas.h"
#include "xbase/func.h"

namespace kwz::rdd::fn {

using xb::Args;
using xb::Value;

// The current area when a table is open in it, else null.
inline Area* used() {
  Area* a = current();
  return a && a->open ? a : nullptr;
}

inline Value num(double d) { return Value::number(d); }
inline Value lg(bool b) { return Value::logical(b); }
inline Value str(std::string s) { return Value::chars(std::move(s)); }

// A record number argument; a negative number names no record (rather than wrapping round).
inline uint32_t record_arg(const Value& v) {
  return v.num() < 0 ? UINT32_MAX : v.num_as<uint32_t>();
}

// Optional arguments: the default unless the argument has the type.
inline bool opt_bool(const Args& a, size_t i, bool dflt) {
  return a[i].is_logical() ? a[i].logical() : dflt;
}
inline std::string opt_str(const Args& a, size_t i) {
  return a[i].is_char() ? a[i].str() : std::string();
}

}  // namespace kwz::rdd::fn
