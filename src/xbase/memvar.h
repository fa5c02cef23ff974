// Named variables (memvars): PUBLIC and PRIVATE with dynamic scope.
//
// Each name has a stack of bindings. A PRIVATE binding belongs to the innermost PrivateFrame
// alive when it was made and hides older bindings of the name until that frame ends; a PUBLIC
// lives until released or the program ends. Routines that create privates open a PrivateFrame
// (RAII); an assignment to an unknown name creates a private in the innermost frame.
#pragma once

#include <string>
#include <string_view>

#include "xbase/symbol.h"
#include "xbase/value.h"

namespace kwz::xb {

// The visible cell of a name without a call: Symbol::memvar_top points to the value of the
// visible binding.
inline Value* memvar_cell(const Symbol* name) noexcept {
  return static_cast<Value*>(name->memvar_top);
}

// The value cell of the visible binding of a name, or null. The pointer stays valid while the
// binding lives (it is what @name passes).
Value* memvar_find(const Symbol* name);
Value* memvar_find(std::string_view name);
// The value of a visible memvar; raises EG_NOVAR (subcode 1003) when there is none.
Value memvar_get(std::string_view name);
// Assigns the visible binding, or creates a private in the innermost frame.
void memvar_put(std::string_view name, Value v);
void memvar_put(const Symbol* name, Value v);
bool memvar_exists(std::string_view name);
// PUBLIC name: a new public initialised to .F., unless a binding is already visible.
// Returns the visible cell either way.
Value& memvar_public(std::string_view name);
// Releases the visible binding of a name (a public is removed; a private is popped early).
void memvar_release(std::string_view name);

// PRIVATE name in the innermost PrivateFrame (the program's own activation when none is open):
// a new binding initialised to `init`; re-created when that frame already owns the name.
Value& memvar_private(std::string_view name, Value init = {});
// The visible cell of a name, created as a NIL private in the innermost frame when missing
// (what an assignment to an unknown name does).
Value& memvar_private_cell(const Symbol* name);

// Typed reads for C++ callers; a missing variable raises EG_NOVAR, a value of another type
// reads as 0 / "" / .F.
double memvar_num(std::string_view name);
std::string memvar_str(std::string_view name);
bool memvar_bool(std::string_view name);

// A handle on a named variable, bound to its interned name: cheap to keep in a static and to
// read or write many times. It always reaches the binding visible at the moment of the call.
class MemRef {
 public:
  explicit MemRef(std::string_view name) : sym_(intern(name)) {}
  const Symbol* symbol() const noexcept { return sym_; }
  bool exists() const noexcept { return sym_->memvar_top != nullptr; }
  // The visible cell, or null.
  Value* find() const noexcept { return memvar_find(sym_); }
  // The value; raises EG_NOVAR when missing.
  Value get() const;
  void set(Value v) const { memvar_put(sym_, std::move(v)); }
  double num() const;
  std::string str() const;
  bool logical() const;
  // Array element i (1-based) of an array variable, NIL when not an array or out of range.
  Value item(size_t i) const;

 private:
  const Symbol* sym_;
};

// An activation that owns private memvars; they are popped, newest first, when it ends.
class PrivateFrame {
 public:
  PrivateFrame();
  ~PrivateFrame();
  PrivateFrame(const PrivateFrame&) = delete;
  PrivateFrame& operator=(const PrivateFrame&) = delete;

  // PRIVATE name [:= init]: a new binding owned by this frame; declaring the same name again
  // in the same frame re-creates it.
  Value& declare(std::string_view name, Value init = {});
  Value& declare(const Symbol* name, Value init = {});

 private:
  void* impl_;
};

}  // namespace kwz::xb
