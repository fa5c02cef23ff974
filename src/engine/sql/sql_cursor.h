// A statement's result set as a cursor table: a DBF in the temporary directory, opened
// exclusively read-only and unlinked (it goes when its handle closes).  A result of any size
// is never held in memory as values.
//
// A statement that only reads, and is the last of its text, is read as its table is used: its
// first rows are stepped and written, the table is opened, and further rows are stepped and
// appended when a move goes past them or the table is read on (in pieces of at least
// kFillRows), the whole rest when the count is asked or the table is walked back from its end.  Its fields must then be fixed
// before the rest is seen, so each column takes the width its declared type allows: a column
// taken straight from a C, N, F, I, D or L field is typed as that field; a result with another
// kind of column (an expression, a memo) is read to its end first, as is a result whose first
// rows are all there is.  A value that does not fit the field its column was given (a compound
// SELECT whose later arm gives wider values) stops the reading with an error; nothing is cut.
//
// Column types, from the values: TEXT as C of the longest value (a memo beyond 254), INTEGER
// and REAL as N with the width and decimals their values need, the D and L columns of engine
// tables (by their declared type) back as D and L; names made fit for a DBF, each one unique.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "engine/engine.h"

namespace kwz::engine::sql {

class SqlConnection;

// A result still being read, as its connection sees it.
class PendingResult {
 public:
  virtual ~PendingResult() = default;
  // Reads the rest now (a failure is reported by the next count asked of the table).
  virtual void finish() = 0;
  // The connection closes: no more rows come; the table keeps what it has.
  virtual void detach() = 0;
};

// Rows stepped before the table is opened, and the least stepped at a time afterwards.
constexpr uint32_t kFirstRows = 256;
constexpr uint32_t kFillRows = 1024;

// Steps *st to its end, or (lazy) at least its first rows: the cursor table then owns the
// statement (*st is set to null) and reads on through conn.  table_type: 1 gives a DBT memo
// file, anything else FPT.
int32_t spool_result(SqlConnection* conn, sqlite3_stmt** st, int32_t table_type, bool lazy,
                     Handle* cursor);

}  // namespace kwz::engine::sql
