// Calling the runtime's and other modules' functions by name, as the xBase code of the
// program would, so a module needs nothing of another's C++ interface.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/value.h"

namespace kwz {

using xb::Value;

// True when a function of that name is registered.
bool has_function(std::string_view name);
// Calls a function by name with arguments by value (an unknown name raises EG_NOFUNC).
Value call(std::string_view name, std::initializer_list<Value> args = {});
// Calls a function by name; a non-null entry of `refs` passes that argument by reference
// (the callee may write it back).
Value call_refs(std::string_view name, std::vector<Value*> refs);

// Shorthands for building values.
inline Value num(double d) { return Value::number(d); }
inline Value str(std::string_view s) { return Value::chars(std::string(s)); }
inline Value lgc(bool b) { return Value::logical(b); }

// Reading values loosely, as the routines read their optional arguments.
int as_int(const Value& v, int dflt = 0);
bool as_bool(const Value& v, bool dflt = false);
std::string as_str(const Value& v, std::string_view dflt = {});

// Text helpers on CP866 bytes.
std::string upper(std::string_view s);
std::string rtrim(std::string_view s);
std::string ltrim(std::string_view s);
std::string trim(std::string_view s);
std::string padr(std::string_view s, size_t n);
// Centred in n positions (cut to n when longer).
std::string padc(std::string_view s, size_t n);

}  // namespace kwz
