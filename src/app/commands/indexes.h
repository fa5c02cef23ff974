// The create dialog of the index menu: a new index file, or a tag in a multi-tag bag, on a key
// expression and an optional condition, for the current work slot.
#pragma once

#include <string>

namespace kwz {

// NEWINDEX: asks for the names, the key and the condition and creates the order, which then
// controls the work area.  Wrong expressions and refused creations end in a message with
// nothing created.
void NEWINDEX();

// The index name the dialog proposes: the table's file name without path and extension,
// with the index extension of the driver in force.
std::string proposed_index_name();

}  // namespace kwz
