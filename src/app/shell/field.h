// One field edited through the runtime's field input system (GET/READ), for the dialogs.
#pragma once

#include <string>
#include <string_view>

#include "xbase/value.h"

namespace kwz {

using xb::Value;

// Edits `var` at (row, col) with the picture, in the colours in force (enhanced while it is
// edited), until a key ends the edit (Enter, Esc, Up, Down, PgUp, PgDn, typing past the end);
// `valid` is a block (GET object) -> logical or NIL.
// Returns the key that ended the edit (LASTKEY()).
int edit_field(int row, int col, Value& var, std::string_view picture, const Value& valid = {});

}  // namespace kwz
