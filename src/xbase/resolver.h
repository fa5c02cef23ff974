// How expressions reach table fields. The core knows nothing of tables: it asks the installed
// FieldResolver. The table layer installs one for the work areas; the engine installs its own,
// bound to a record, while it evaluates index keys and filters (ResolverScope).
#pragma once

#include <functional>

#include "xbase/symbol.h"
#include "xbase/value.h"

namespace kwz::xb {

class FieldResolver {
 public:
  virtual ~FieldResolver() = default;
  // For a resolver that caches its answers in Symbol::field_tag / field_index: the tag those
  // caches carry for the fields in scope now. A name cached under it with no field index is
  // no field, and an unaliased name goes to the variables without asking. 0: always ask.
  uint64_t no_field_tag = 0;
  bool surely_no_field(const Symbol& name) const noexcept {
    return no_field_tag != 0 && name.field_tag == no_field_tag && name.field_index <= 0;
  }
  // An unaliased name: true and the value when the current work area has that field.
  virtual bool read_field(const Symbol& name, Value& out) = 0;
  // An unaliased assignment: true when the current work area has that field (and it was written).
  virtual bool write_field(const Symbol& name, const Value& v) = 0;
  // ALIAS->NAME and (expr)->NAME: `alias` is an alias text or a work-area number. Raises
  // EG_NOALIAS for an unknown alias and EG_NOVAR for a missing field.
  virtual Value read_alias_field(const Value& alias, const Symbol& name) = 0;
  virtual void write_alias_field(const Value& alias, const Symbol& name, const Value& v) = 0;
  // ALIAS->(expr list): evaluates fn with that area selected, then selects the previous one
  // again (also when fn throws).
  virtual Value in_area(const Value& alias, const std::function<Value()>& fn) = 0;
};

namespace detail {
extern FieldResolver* current_resolver;  // never null
}

// The resolver in force; by default one that knows no fields and no aliases.
inline FieldResolver& field_resolver() { return *detail::current_resolver; }

// Installs a resolver for the scope's lifetime.
class ResolverScope {
 public:
  explicit ResolverScope(FieldResolver* r);
  ~ResolverScope();
  ResolverScope(const ResolverScope&) = delete;
  ResolverScope& operator=(const ResolverScope&) = delete;

 private:
  FieldResolver* saved_;
};

// Sets the program's resolver (the table layer calls this once at start).
void set_field_resolver(FieldResolver* r);

}  // namespace kwz::xb
