// Carrying a field's value from one table's current record to another's unchanged, as a
// structure change does for every field it keeps as it was: the stored bytes for a field of
// the same type, width and decimals, the contents for a memo field (whose pointer means
// nothing in the other table's memo file).
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace kwz::engine {

// Fields numbered from 1 as the API shows them.  kFieldType when the two fields differ in
// type letter, width or decimals (memo fields need only both be memos of one kind).
int32_t copy_field(Handle from, int32_t from_field, Handle to, int32_t to_field);

// The type letter as the field's descriptor stores it ('C', 'N', 'F', 'I', 'B', ...).
int32_t field_letter(Handle table, int32_t n, char* letter);

}  // namespace kwz::engine
