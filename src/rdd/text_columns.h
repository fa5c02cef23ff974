// The fields of a copy to / append from text file read straight from the stored bytes and
// written straight into them, where the area keeps records in the DBF layout.  The text is the
// one the value path gives (STR() with the field's width and decimals, DTOS(), "T"/"F", the
// characters), and the bytes those the value path would store; bytes or text for which the
// two could differ (overflow stars, leading zeros, more digits than a double holds, rounding,
// a date that names no day) are left to the value path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rdd/area.h"

namespace kwz::rdd {

struct TextColumn {
  int n = 0;                    // field number in the area
  const FieldInfo* f = nullptr;
  FieldStorage st;              // kind 0: value by value
  std::string zero;             // N: what a blank field exports as (the text of 0)
};

// The columns of fields (numbers in a); each without stored bytes when the area keeps none.
std::vector<TextColumn> text_columns(Area& a, const std::vector<int>& fields);
// True when some column can be read or written as stored bytes.
bool any_stored(const std::vector<TextColumn>& cols);

// A field's text from the record's stored bytes (which hold it at c.st.offset); false when
// only the value path can tell.
bool stored_text(const TextColumn& c, std::string_view rec, std::string_view* t);
// The stored bytes of a field's text as read from a line; false when only the value path can
// tell (or refuse).
bool text_bytes(const TextColumn& c, std::string_view t, std::string* out);

}  // namespace kwz::rdd
