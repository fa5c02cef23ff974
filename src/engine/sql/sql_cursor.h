// A statement's result set as a cursor table: the rows are stepped once into a spool file,
// while the columns' types and widths are learnt, and then written as a DBF in the temporary
// directory, opened exclusively read-only and unlinked (it goes when its handle closes).
// A result of any size is never held in memory as values.
//
// Column types: TEXT as C of the longest value (a memo beyond 254), INTEGER and REAL as N
// with the width and decimals their values need, the D and L columns of engine tables (by
// their declared type) back as D and L; names made fit for a DBF, each one unique.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "engine/engine.h"

namespace kwz::engine::sql {

// Steps st to its end.  table_type: 1 gives a DBT memo file, anything else FPT.
int32_t spool_result(sqlite3* db, sqlite3_stmt* st, int32_t table_type, Handle* cursor);

}  // namespace kwz::engine::sql
