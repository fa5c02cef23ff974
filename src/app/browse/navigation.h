// The list record of a table (INITLIST) and the moves its default blocks make: over the work
// area in its own order and filter, or over a filtered list, the record-number buffer built
// when a filter is set (first KLRECF-1 matches, the last match in the last entry).
#pragma once

#include "xbase/value.h"

namespace kwz {

// A new table list record with every default.
xb::Value INITLIST();

void FGOTOP(const xb::Value& list);
void FGOBOT(const xb::Value& list);
// n NIL means 1.
void FSKIP(const xb::Value& list, const xb::Value& n);
bool FBOF(const xb::Value& list);
bool FEOF(const xb::Value& list);

// Field helpers of the record editor: the GETnn variables, edit pictures and empty values.
// pictures may be null; otherwise it is resized to FCOUNT() and filled.
void FLMSFLD(xb::Value* pictures, bool from_record, const xb::Value& width);
xb::Value DEFPICT(int field, const xb::Value& width);
xb::Value EMPVAR(int field);

// A table still being read as it is used (an SQL result): its list counts the rows read so
// far, shows its first screen at once and reads the rest between keys.
// True while `list` counts the rows of such a table (unfiltered, with INITLIST's count block):
// its LISTCOUNT is not the whole count yet, and the status texts show "?" for it.
bool rows_pending(const xb::Value& list);
// Reads about `rows` more of the current table; false once it holds them all (or the rest
// could not be read, which raised its error).
bool read_more_rows(int rows);

// KLRECF, the length of a record-number buffer (200 when the variable is missing).
int klrecf();
// Where the last match of a filtered list stands in its buffer.
int last_match_entry(int listcount);

}  // namespace kwz
