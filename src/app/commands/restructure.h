// Rebuilding a table to a new structure: the records carried over with their memos, by field
// name (exact) or, when only names changed, by position; the indexes built again on the new
// table; the files swapped so that a kill leaves the old table or the new one (the previous
// table kept as ".bak" with its memo file as ".tbk").
#pragma once

#include <string>
#include <vector>

namespace kwz {

// A field as its descriptor holds it: the stored type letter, a long character field with
// its whole width.
struct StructField {
  std::string name;
  char type = 'C';
  int len = 0;
  int dec = 0;
};

// The structure of the table open in work area `area` (empty when none).
std::vector<StructField> table_structure(int area);

// What the editor knew about the changes.
struct ChangeFlags {
  bool names = false;   // CHNG_NAME
  bool rows = false;    // CHNG_KOL
  bool params = false;  // CHNG_PAR
};

// The conversion text of the block that fills a new field from an old one, "" when the pair
// has none (the new field stays empty).
std::string conversion_text(const StructField& from, const StructField& to);

// Rebuilds the table of slot `slot` (open exclusively) to `fields`, with the progress box.
// Sets KOLF, B1..B4, C1, C2 as it goes (the caller declares them).  True when the slot holds
// the rebuilt table; false after a message, with the old table in place and open as before.
bool rebuild_table(int slot, const std::vector<StructField>& old_fields,
                   const std::vector<StructField>& fields, const ChangeFlags& flags);

// The engine's field list for creating a table of these fields.
std::string field_list_text(const std::vector<StructField>& fields);

}  // namespace kwz
