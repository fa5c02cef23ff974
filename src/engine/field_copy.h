// Field bytes as stored, for the whole-table transfers.  Carrying a field's value from one
// table's current record to another's unchanged, as a structure change does for every field it
// keeps as it was: the stored bytes for a field of the same type, width and decimals, the
// contents for a memo field (whose pointer means nothing in the other table's memo file).  And
// the raw access of copy to and append from text files, which format and parse the stored
// bytes themselves, with the bulk append that spares them an index insert per record.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace kwz::engine {

// Fields numbered from 1 as the API shows them.  kFieldType when the two fields differ in
// type letter, width or decimals (memo fields need only both be memos of one kind).
int32_t copy_field(Handle from, int32_t from_field, Handle to, int32_t to_field);

// Appends to table `to` the records of the table of `from` (a table handle: natural order; an
// index handle: that order) that a walk reaches, deleted and filtered ones passed over as the
// walk passes them, each carrying field from_fields[k] into to_fields[k] as copy_field does and
// blank in the others; *copied: how many.  For a new table open exclusively without indexes
// (they are built after); kNotSupported for other tables and kinds of table, which are copied
// record by record.
int32_t copy_records(Handle from, Handle to, const std::vector<int32_t>& from_fields,
                     const std::vector<int32_t>& to_fields, uint32_t* copied);

// NULL (fields numbered from 1): whether field n can hold it (it has a null flag: every XDT
// field, the nullable ones of an extended DBF), whether the current record's field n holds it,
// and field n made NULL (its empty value where it cannot hold NULL).
int32_t field_nullable(Handle table, int32_t n, bool* nullable);
int32_t field_is_null(Handle table, int32_t n, bool* null);
int32_t write_field_null(Handle table, int32_t n);

// The type letter as the field's descriptor stores it ('C', 'N', 'F', 'I', 'B', ...), as a field
// list of create_table takes it: '+' for an auto-increment integer.
int32_t field_letter(Handle table, int32_t n, char* letter);
// Where field n lies in a record (the deletion flag is byte 0).
int32_t field_offset(Handle table, int32_t n, uint32_t* offset);
// The current record's bytes as the table stores them, the deletion flag first; valid until
// the next call on the table.  5068 without a current record.
int32_t record_bytes(Handle table, std::string_view* bytes);
// Stores bytes as field n's stored bytes (cut, or padded with blanks, to its width): the
// caller gives them in the field's own format.  kFieldType for a memo field.
int32_t write_field_bytes(Handle table, int32_t n, std::string_view bytes);
// Exclusive only: the appends between the two leave the open indexes to one rebuild at the
// end (Table::begin_bulk_append); kNotSupported when an open index cannot be rebuilt here.
int32_t begin_bulk_append(Handle table);
int32_t end_bulk_append(Handle table);

}  // namespace kwz::engine
