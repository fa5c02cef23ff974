// Field bytes <-> SQLite values, for the virtual tables over engine tables.
//
// Reading: C (and the variable-width kinds) as TEXT without trailing blanks, N/F with decimals
// as REAL and without as INTEGER (all blanks: NULL), I/Y/B as numbers, D as 'YYYY-MM-DD'
// (empty: NULL), L as 1/0 (empty: NULL), T as 'YYYY-MM-DD HH:MM:SS', memo fields as TEXT (none: NULL).
// Writing takes the same forms back and refuses, with the runtime's texts ("Data width
// error", "Data type error"), a value the field cannot hold; nothing is ever cut to fit.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/dbf_format.h"

namespace kwz::engine::sql {

// The declared SQL type of a field's column.  D, L and memo columns carry a marker after the
// affinity word, so that a result column taken straight from one can be typed back; C, N, F
// and I columns their width, as "TEXT(12)", "INTEGER(5)", "REAL(8,2)".
std::string declared_type(const Field& f);
bool is_date_decl(const char* decl);
bool is_logical_decl(const char* decl);

// The subtype a column's value carries, so that the xBase functions called from SQL take a
// date column as a date, a blank logical as .F., and a number with its field's decimals:
// the field's type letter, or kSubDecimals | decimals for numbers with decimals.
constexpr unsigned kSubChar = 'C', kSubDate = 'D', kSubLogical = 'L', kSubNumber = 'N';
constexpr unsigned kSubDecimals = 0x80;
unsigned subtype_of(const Field& f);

// Sets ctx's result from the bytes of a non-memo field (value_bytes of the record).
void result_field(sqlite3_context* ctx, const Field& f, std::string_view bytes, bool extended);

// The bytes to store in a non-memo field for v (exactly f.length bytes), or false with the
// reason in *why ("Data width error: ..." / "Data type error: ...").
bool encode_field(const Field& f, bool extended, sqlite3_value* v, std::string* out,
                  std::string* why);
// The text for a memo field (NULL gives "").  False for a value that is no text.
bool encode_memo(const Field& f, sqlite3_value* v, std::string* out, std::string* why);

// 'YYYY-MM-DD' or 'YYYYMMDD' (a real date) -> "YYYYMMDD"; false otherwise.
bool iso_to_dbf_date(std::string_view text, std::string* out);

}  // namespace kwz::engine::sql
