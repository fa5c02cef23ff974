// What the table side calls on the index side, beyond the per-table hooks of table.h.
#pragma once

#include <cstdint>

namespace kwz::engine {

class Table;

// After every move of a table: positions the children of its relations.
int32_t sync_relations(Table& parent);
// After a table opens: opens its structural compound index when there is one.
int32_t open_structural_index(Table& t);

}  // namespace kwz::engine
