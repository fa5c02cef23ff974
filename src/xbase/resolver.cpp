/*
 * Keeps the pointer to the FieldResolver in force and supplies the fallback used when no table
 * layer is installed, under which plain names fall through to variables and anything with an alias
 * raises EG_NOALIAS.
 */
#include "xbase/resolver.h"

#include "xbase/error.h"

namespace kwz::xb {
namespace {

// Knows no fields and no aliases: every name is a memvar.
class NoTables final : public FieldResolver {
 public:
  bool read_field(const Symbol&, Value&) override { return false; }
  bool write_field(const Symbol&, const Value&) override { return false; }
  Value read_alias_field(const Value& alias, const Symbol& name) override { no_alias(alias); }
  void write_alias_field(const Value& alias, const Symbol&, const Value&) override {
    no_alias(alias);
  }
  // The function is never run, since there is no area to select.
  Value in_area(const Value& alias, const std::function<Value()>&) override { no_alias(alias); }

 private:
  [[noreturn]] static void no_alias(const Value& alias) {
    // A numeric alias is cut to a whole number for the message, so 3.7 shows as "3".
    std::string text = alias.is_char() ? alias.str()
                       : alias.is_num() ? std::to_string(static_cast<long long>(alias.num()))
                                        : std::string();
    fail(EG_NOALIAS, 1002, text);
  }
};

// Constant-initialised, so expressions evaluated by static initialisers already see it.
NoTables g_no_tables;
NoTables& no_tables() { return g_no_tables; }

}  // namespace

namespace detail {
FieldResolver* current_resolver = &g_no_tables;
}

static FieldResolver*& current() { return detail::current_resolver; }

// Null selects the fallback, which keeps the pointer from ever being null.
void set_field_resolver(FieldResolver* r) { current() = r ? r : &no_tables(); }

ResolverScope::ResolverScope(FieldResolver* r) : saved_(current()) { set_field_resolver(r); }

// Puts back the saved pointer, so scopes must end in reverse order of their creation.
ResolverScope::~ResolverScope() { current() = saved_; }

}  // namespace kwz::xb
