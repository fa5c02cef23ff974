// Helpers for the library tests: calling functions by name and keeping settings.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/set.h"
#include "xbase/value.h"

namespace kwz::xb::test {

inline Value call(const char* name, std::initializer_list<Value> args = {}) {
  std::vector<Value> v(args);
  return call_function(name, v);
}

inline Value S(const char* s) { return Value::chars(s); }
inline Value N(double d, int dec = 0) { return Value::number(d, dec); }
inline Value L(bool b) { return Value::logical(b); }

// The general and sub code of the error a call raises, {0, 0} when it raises none.
inline std::pair<int, int> error_of(const char* name, std::initializer_list<Value> args) {
  try {
    call(name, args);
  } catch (const XbError& e) {
    return {e.error()->genCode, e.error()->subCode};
  }
  return {0, 0};
}

struct SettingsGuard {
  Settings saved = settings();
  ~SettingsGuard() { settings() = saved; }
};

}  // namespace kwz::xb::test
