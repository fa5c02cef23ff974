// Copy to / append from: tables, SDF and delimited text files; structure tables.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rdd/ops.h"

namespace kwz::rdd {

enum class TextFormat { Sdf, Delimited };

// Called after each record a copy or an append has written; answering false stops the run
// there (what was written stays).  Empty: no one watches.
using RecordTick = std::function<bool()>;

// Field names (upper case) from an array of texts; an empty list means all fields.
std::vector<std::string> field_list(const Value& names);

// COPY TO (DBF): creates `file` with the chosen fields and copies the scope's records.
bool copy_to(Area& src, const std::string& file, const std::vector<std::string>& names,
             const Scope& scope, std::string_view driver = {}, const RecordTick& tick = {});
// APPEND FROM (DBF): appends the records of `file` in scope, fields matched by name.
bool append_from(Area& dst, const std::string& file, const std::vector<std::string>& names,
                 const Scope& scope, std::string_view driver = {}, const RecordTick& tick = {});
// COPY TO / APPEND FROM ... SDF | DELIMITED [WITH delim]. `delim`: "" = '"', "BLANK" (any
// case) = blank-separated without enclosing characters.
bool export_text(Area& src, TextFormat fmt, const std::string& file, const std::string& delim,
                 const std::vector<std::string>& names, const Scope& scope,
                 const RecordTick& tick = {});
bool import_text(Area& dst, TextFormat fmt, const std::string& file, const std::string& delim,
                 const std::vector<std::string>& names, const Scope& scope,
                 const RecordTick& tick = {});

// One record as a line of text (without the line end).
std::string text_line(Area& src, TextFormat fmt, const std::string& delim,
                      const std::vector<int>& fields);

// COPY STRUCTURE EXTENDED: a table of FIELD_NAME, FIELD_TYPE, FIELD_LEN, FIELD_DEC.
bool copy_struct_extended(Area& src, const std::string& file, std::string_view driver = {});
// The structure held in a structure table (wide character fields decoded).
std::vector<FieldInfo> struct_from_table(const std::string& struct_file, std::string_view driver);

// The name with `ext` appended when its last component has no ".".
std::string with_ext(const std::string& name, const std::string& ext);

}  // namespace kwz::rdd
