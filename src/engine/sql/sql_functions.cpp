#include "engine/sql/sql_functions.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/sql/dbf_vtab.h"
#include "engine/sql/sql_value.h"
#include "xbase/compile.h"
#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/symbol.h"
#include "xbase/value.h"

namespace kwz::engine::sql {

namespace {

using xb::Value;

// Decimals a double shows in its shortest form (at most 9), for values without a field's.
int shown_decimals(double d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.15g", d);
  std::string t = b;
  if (t.find_first_of("eEn") != std::string::npos) return 0;
  size_t dot = t.find('.');
  return dot == std::string::npos ? 0 : std::min(9, int(t.size() - dot - 1));
}

Value to_runtime(sqlite3_value* v) {
  const unsigned sub = sqlite3_value_subtype(v);
  const int type = sqlite3_value_type(v);
  auto text = [&] {
    const auto* p = static_cast<const char*>(type == SQLITE_BLOB ? sqlite3_value_blob(v)
                                                                 : static_cast<const void*>(sqlite3_value_text(v)));
    return std::string(p ? p : "", size_t(sqlite3_value_bytes(v)));
  };
  if (sub == kSubDate) {
    if (type == SQLITE_NULL) return Value::empty_date();
    std::string d;
    if (type == SQLITE_TEXT && iso_to_dbf_date(text(), &d)) return Value::date(xb::stod(d));
  } else if (sub == kSubLogical) {
    if (type == SQLITE_NULL) return Value::logical(false);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return Value::logical(sqlite3_value_double(v) != 0);
  } else if (sub == kSubChar && type == SQLITE_NULL) {
    return Value::chars("");
  } else if (sub == kSubNumber || (sub & kSubDecimals)) {
    const int dec = (sub & kSubDecimals) ? int(sub & 0x7F) : 0;
    if (type == SQLITE_NULL) return Value::number(0, dec);
    if (type == SQLITE_INTEGER && !dec) return Value::integer(sqlite3_value_int64(v));
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return Value::number(sqlite3_value_double(v), dec);
  }
  switch (type) {
    case SQLITE_NULL: return Value();
    case SQLITE_INTEGER: return Value::integer(sqlite3_value_int64(v));
    case SQLITE_FLOAT: {
      double d = sqlite3_value_double(v);
      return Value::number(d, shown_decimals(d));
    }
    default: return Value::chars(text());
  }
}

void to_sql(sqlite3_context* ctx, const Value& r, const std::string& name) {
  switch (r.type()) {
    case xb::Type::Nil:
      sqlite3_result_null(ctx);
      return;
    case xb::Type::Char:
    case xb::Type::Memo:
      sqlite3_result_text(ctx, r.str().data(), int(r.str().size()), SQLITE_TRANSIENT);
      sqlite3_result_subtype(ctx, kSubChar);
      return;
    case xb::Type::Num: {
      double d = r.num();
      if (r.dec() == 0 && std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) {
        sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(d));
        sqlite3_result_subtype(ctx, kSubNumber);
      } else {
        sqlite3_result_double(ctx, d);
        if (r.dec() > 0) sqlite3_result_subtype(ctx, kSubDecimals | unsigned(std::min(r.dec(), 0x7F)));
      }
      return;
    }
    case xb::Type::Date:
      if (!xb::is_day(r.date())) {
        sqlite3_result_null(ctx);
      } else {
        int y, m, d;
        xb::jdn_to_ymd(r.date(), y, m, d);
        char iso[16];
        int n = std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", y, m, d);
        sqlite3_result_text(ctx, iso, n, SQLITE_TRANSIENT);
      }
      sqlite3_result_subtype(ctx, kSubDate);
      return;
    case xb::Type::Logical:
      sqlite3_result_int(ctx, r.logical() ? 1 : 0);
      sqlite3_result_subtype(ctx, kSubLogical);
      return;
    default: {
      std::string msg = name + "() gave a value SQL cannot hold (type " + std::string(1, r.valtype()) + ")";
      sqlite3_result_error(ctx, msg.c_str(), -1);
      return;
    }
  }
}

// Calls the runtime function `name` with SQL's arguments, turning every way out of the
// runtime (errors, BREAK, anything thrown) into an SQL error: nothing may unwind through SQLite.
void call(sqlite3_context* ctx, const std::string& name, int argc, sqlite3_value** argv) {
  // The function may wait for a key, or write to a table whose index a lookup holds.
  release_index_holds();
  try {
    std::vector<Value> args;
    args.reserve(size_t(argc));
    for (int i = 0; i < argc; ++i) args.push_back(to_runtime(argv[i]));
    xb::NoCompileScope no_code;
    // The user's error block is not asked: a statement cannot stop for a dialog or a retry.
    xb::ErrorHandlerScope errors([](const xb::Rc<xb::ErrorObj>& e) -> Value { throw xb::XbError(e); });
    to_sql(ctx, xb::call_function(name, args), name);
  } catch (const xb::XbError& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  } catch (const xb::BreakSignal&) {
    sqlite3_result_error(ctx, ("BREAK in " + name + "()").c_str(), -1);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, (name + "(): " + e.what()).c_str(), -1);
  } catch (...) {
    sqlite3_result_error(ctx, (name + "() cannot run inside SQL").c_str(), -1);
  }
}

void named(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  call(ctx, static_cast<const char*>(sqlite3_user_data(ctx)), argc, argv);
}

// XB('NAME', args...): the function is looked up by name in the runtime's table, never
// compiled from the text.
void generic(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 1 || sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(ctx, "XB() takes the name of an xBase function first", -1);
    return;
  }
  std::string name(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])), size_t(sqlite3_value_bytes(argv[0])));
  size_t b = name.find_first_not_of(' '), e = name.find_last_not_of(' ');
  name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
  call(ctx, xb::upper_name(name), argc - 1, argv + 1);
}

}  // namespace

int register_xbase_functions(sqlite3* db) {
  // Each with the argument counts the runtime takes; SQLite's own forms of other counts
  // (TRIM(x, chars)) stay as they are.
  struct Named {
    const char* name;
    int min_args, max_args;
  };
  static const Named kNamed[] = {
      {"UPPER", 1, 1}, {"TRIM", 1, 1}, {"ALLTRIM", 1, 1}, {"DTOS", 1, 1},
      {"STR", 1, 3},   {"SUBSTR", 2, 3}, {"VAL", 1, 1},
  };
  for (const Named& f : kNamed)
    for (int n = f.min_args; n <= f.max_args; ++n)
      if (int rc = sqlite3_create_function_v2(db, f.name, n, SQLITE_UTF8, const_cast<char*>(f.name), named,
                                              nullptr, nullptr, nullptr))
        return rc;
  return sqlite3_create_function_v2(db, "XB", -1, SQLITE_UTF8, nullptr, generic, nullptr, nullptr, nullptr);
}

bool calls_any_runtime_function(sqlite3* db, sqlite3_stmt* st) {
  // The statement's program names the functions it calls ("xb(-1)" among the operands).
  const char* text = sqlite3_sql(st);
  sqlite3_stmt* ex = nullptr;
  if (!text || sqlite3_prepare_v2(db, (std::string("EXPLAIN ") + text).c_str(), -1, &ex, nullptr) != SQLITE_OK) {
    sqlite3_finalize(ex);
    return true;  // cannot tell: as if it did
  }
  bool calls = false;
  while (!calls && sqlite3_step(ex) == SQLITE_ROW) {
    const auto* p4 = reinterpret_cast<const char*>(sqlite3_column_text(ex, 5));  // addr, opcode, p1..p3, p4
    calls = p4 && sqlite3_strnicmp(p4, "xb(", 3) == 0;
  }
  sqlite3_finalize(ex);
  return calls;
}

}  // namespace kwz::engine::sql
