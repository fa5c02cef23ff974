// The DBE driver's SQL statements: a statement owned by a work area, its result set opened
// there as a read-only cursor table.
#include "driver/dbe.h"
#include "rdd/workareas.h"
#include "xbase/func.h"
#include "xbase/symbol.h"

namespace kwz::driver {

namespace e = kwz::engine;

XB_FUNCTION(DBECREATESQLSTATEMENT) {
  const DbeSettings& s = dbe_settings();
  if (s.connection == 0) return Value::logical(false);
  e::Handle stmt = 0;
  if (e::create_statement(s.connection, &stmt) != e::kOk) return Value::logical(false);
  rdd::Driver* d = rdd::find_driver("DBE");
  int n = rdd::current_number();
  if (!d || !rdd::place_area(n, d->new_area())) {
    e::close_statement(stmt);
    return Value::logical(false);
  }
  auto* a = static_cast<DbeArea*>(rdd::area_at(n));
  a->new_area();
  std::string alias = args[0].is_char() ? args[0].str().substr(0, 32) : std::string("DBESQL");
  alias = xb::upper_name(alias);
  while (!alias.empty() && alias.back() == ' ') alias.pop_back();
  bool bound = rdd::alias_area(alias) != 0;
  if (bound) {
    // The new area and its statement go again, so nothing is left half made.
    auto drop = [&] {
      e::close_statement(stmt);
      rdd::remove_area(n);
    };
    try {
      a->raise(xb::EG_DUPALIAS, 1011, alias);
    } catch (...) {
      drop();
      throw;
    }
    drop();
    return Value::logical(false);
  }
  a->alias = alias;
  rdd::bind_alias(alias, n);
  if (args[1].is_num() && args[1].num() == 2) e::set_statement_table_type(stmt, 2);
  a->statement = stmt;
  a->table = 0;
  a->order = 0;
  return Value::logical(true);
}

XB_FUNCTION(DBEEXECUTESQLDIRECT) {
  if (dbe_settings().connection == 0 || !args[0].is_char()) return Value::logical(false);
  const int n = rdd::current_number();
  auto* a = dynamic_cast<DbeArea*>(rdd::area_at(n));
  if (!a || a->statement == 0) return Value::logical(false);
  const e::Handle stmt = a->statement;
  e::Handle cursor = 0;
  const int32_t rc = e::execute_direct(stmt, args[0].str(), &cursor);
  // An xBase function the statement called may have closed or replaced this area.
  a = dynamic_cast<DbeArea*>(rdd::area_at(n));
  if (!a || a->statement != stmt) {
    if (cursor) e::close_table(cursor);
    return Value::logical(false);
  }
  if (rc != e::kOk) {
    e::show_last_error("ExecuteSQL error:");
    return Value::logical(false);
  }
  if (cursor != 0) {
    if (a->table) e::close_table(a->table);
    a->table = cursor;
    // A result set is read-only and this program's alone: no locks to take.
    a->shared = false;
    a->readonly = true;
    a->result = true;
    a->open_table(rdd::OpenInfo{});
    return Value::logical(true);
  }
  rdd::close_area();
  return Value::logical(true);
}

}  // namespace kwz::driver
