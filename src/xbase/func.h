// The function table: every function callable by name from expressions.
//
// Registering a C++ function is one line at namespace scope:
//
//   XB_FUNCTION(UPPER) { return Value::chars(to_upper(args.str(0))); }
//   XB_FUNCTION_NAMED("__KEYBOARD", fn_keyboard) { ... }
//
// Functions receive their arguments in Args: missing ones read as NIL; an argument passed by
// reference (@x) can be written back with set_ref().
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "xbase/value.h"

namespace kwz::xb {

class Args {
 public:
  Args(std::span<const Value> values, std::span<Value* const> refs = {}) noexcept
      : values_(values), refs_(refs) {}

  size_t size() const noexcept { return values_.size(); }
  // 0-based; an argument that was not passed is NIL.
  const Value& operator[](size_t i) const noexcept { return i < values_.size() ? values_[i] : nil_; }
  // Passed and not NIL.
  bool has(size_t i) const noexcept { return i < values_.size() && !values_[i].is_nil(); }
  bool by_ref(size_t i) const noexcept { return i < refs_.size() && refs_[i] != nullptr; }
  // Writes a value back to a by-reference argument (ignored when it was passed by value).
  void set_ref(size_t i, Value v) const {
    if (by_ref(i)) *refs_[i] = std::move(v);
  }
  std::span<const Value> all() const noexcept { return values_; }

 private:
  std::span<const Value> values_;
  std::span<Value* const> refs_;
  static inline const Value nil_{};
};

using NativeFn = Value (*)(Args&);

struct FuncEntry {
  std::string name;  // upper case
  NativeFn fn = nullptr;
};

// Adds or replaces a function. Names are case-insensitive.
void register_function(std::string_view name, NativeFn fn);
// The entry of a function, or null. Entries stay at the same address for the program's life
// (a replaced function keeps its entry), so compiled code may hold the pointer.
const FuncEntry* find_function(std::string_view name);
// The entry for a name, created empty (fn == nullptr) when unknown, so that compiled code can
// bind to a function registered later.
FuncEntry* function_slot(std::string_view name);
// Calls a function by name; an unknown name raises EG_NOFUNC (subcode 1001).
Value call_function(std::string_view name, std::span<const Value> args);

// Wraps a C++ callable as a code block.
Value make_block(std::function<Value(std::span<const Value>)> fn);

struct FuncRegistrar {
  FuncRegistrar(const char* name, NativeFn fn) { register_function(name, fn); }
};

}  // namespace kwz::xb

#define XB_FUNCTION_NAMED(NAME_TEXT, IDENT)                                         \
  static ::kwz::xb::Value IDENT(::kwz::xb::Args& args);                             \
  static const ::kwz::xb::FuncRegistrar IDENT##_registrar_{NAME_TEXT, &IDENT};      \
  static ::kwz::xb::Value IDENT([[maybe_unused]] ::kwz::xb::Args& args)

#define XB_FUNCTION(NAME) XB_FUNCTION_NAMED(#NAME, xbfn_##NAME)
