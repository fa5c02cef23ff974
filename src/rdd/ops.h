// Table operations as the runtime's functions perform them on an area: moves that also
// position related child areas, record loops with FOR/WHILE/NEXT/RECORD/REST scopes, and
// the field and structure helpers shared by the xBase functions and the C++ callers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rdd/area.h"

namespace kwz::rdd {

// Moves (each positions the area's relation children afterwards).
bool db_go_top(Area& a);
bool db_go_bottom(Area& a);
bool db_go_to(Area& a, const Value& id);
bool db_skip(Area& a, int64_t n);
bool db_seek(Area& a, const Value& key, bool soft, bool last);
bool db_append(Area& a, bool release_locks);
void after_move(Area& a);

// A record scope as DBEVAL takes it.
struct Scope {
  Value for_block;    // NIL = every record
  Value while_block;  // NIL = no WHILE
  int64_t next = -1;  // -1 = not given
  Value record;       // NIL = not given
  bool rest = false;
};
// Scope from the five trailing arguments in DBEVAL order (for, while, next, record, rest).
Scope scope_from(const Value& for_b, const Value& while_b, const Value& next, const Value& record,
                 const Value& rest);
// Calls fn on each record of the scope that passes FOR (with the area selected); fn answers
// false to stop. Answers the number of records fn was called on.
int64_t for_each_record(Area& a, const Scope& s, const std::function<bool()>& fn);

// LOCATE and CONTINUE; both answer FOUND().
bool db_locate(Area& a, const Scope& s);
bool db_continue(Area& a);

// A field value (blank at EOF or on failure).
Value field_get(Area& a, int n);
// DBSTRUCT of an area.
Value struct_array(const Area& a);
// A structure array ({name, type, len, dec} rows) to descriptors; bad rows raise EG_ARG.
std::vector<FieldInfo> struct_from_array(const Value& arr, std::string_view operation);

// Is the value's type acceptable for a field of this type?
bool type_fits(const FieldInfo& f, const Value& v);

}  // namespace kwz::rdd
