// The xBase functions inside SQL: UPPER, TRIM, ALLTRIM, DTOS, STR, SUBSTR and VAL under their
// own names, and every function of the runtime's table through XB('NAME', args...).
//
// Arguments go to the runtime as values, typed by the subtype their column gave them
// (sql_value.h): a D column as a date (NULL: the empty date), an L column as a logical, a
// number with its field's decimals; values without one by their SQLite type (NULL as NIL).
// Results come back as SQL values of the same kinds.  A runtime error is the SQL error, with
// the runtime's text.  Nothing is compiled while a function runs: a value from the data never
// becomes code (TYPE() or a key text raise an error instead).
#pragma once

#include <sqlite3.h>

namespace kwz::engine::sql {

int register_xbase_functions(sqlite3* db);

// Whether st may call XB(), and so any runtime function (one that moves or closes work areas):
// such a statement is stepped to its end before its result is used.
bool calls_any_runtime_function(sqlite3* db, sqlite3_stmt* st);

}  // namespace kwz::engine::sql
