// Field bytes <-> the texts of the engine interface, for every field type we read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/dbf_format.h"

namespace kwz::engine {

// The text of a (non-memo) field: C/N/F as stored, D in the engine's date format, L as
// "T", "F" or " ", I/Y/B as numbers, T as its date in the date format.
int32_t field_to_text(const Field& f, std::string_view bytes, bool extended, std::string* out);
// The bytes to store for a text (as_date: the text is a date in the engine's date format).
// kBadValue when the text cannot be stored (a number too wide, an impossible date).
int32_t text_to_field(const Field& f, std::string_view text, bool as_date, bool extended,
                      std::string* out);
// The numeric value of N/F bytes ("  -12.50"; blanks, "*" overflow and garbage give 0).
double parse_numeric(const char* p, uint32_t len);
// The value strtod reads from the text, for the plain decimal form numeric fields hold:
// blanks, a sign, digits with at most one point, then anything but an exponent or a hex
// mark. False for every other text, or one with more digits than a double holds exactly; the
// caller then asks strtod.
bool parse_plain_decimal(std::string_view text, double* out);
// Day number of "YYYYMMDD" bytes (0 for blanks, zeros or an impossible date).
int32_t parse_dbf_date(const char* p);
// Day number of a stored date-time (T, @): its first four bytes; 0 (the empty date) for a
// number that names no day.
int32_t stored_day(const char* p);

}  // namespace kwz::engine
