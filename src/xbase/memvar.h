// Named variables (memvars): PUBLIC and PRIVATE with dynamic scope.
//
// Each name has a stack of bindings. A PRIVATE binding belongs to the innermost PrivateFrame
// alive when it was made and hides older bindings of the name until that frame ends; a PUBLIC
// lives until released or the program ends. Routines that create privates open a PrivateFrame
// (RAII); an assignment to an unknown name creates a private in the innermost frame.
#pragma once

#include <string_view>

#include "xbase/symbol.h"
#include "xbase/value.h"

namespace kwz::xb {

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
