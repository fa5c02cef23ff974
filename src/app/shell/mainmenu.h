// The menu routine: the menu bar, every pull-down and the pick lists of other commands.
#pragma once

#include "xbase/value.h"

namespace kwz {

using xb::Value;

// The window of a vertical menu; a bar whose items carry their own positions leaves it unset.
struct MenuBox {
  int top = -1, left = -1, bottom = -1, right = -1;
};

// MAINMENU: items are texts or item records {text, , row, col}; `enabled` an array of
// logical flags or NIL; `user_fn` a block called as (current, key) for keys the menu does not
// handle, or NIL.  `current` (may be null) gives the item to start on and receives the last
// current item.  neighbours > 0 lets Left/Right leave a vertical menu towards the next
// pull-down.  count < 0 uses every item.  Returns 0 for Esc, the chosen item, or the user
// function's answer.
int MAINMENU(const MenuBox& box, const Value& items, const Value& enabled, const Value& user_fn,
             int* current, int neighbours = 0, int count = -1);

// OUTMENU: draws items first..count of a vertical menu (horiz false) or a bar (horiz true).
void OUTMENU(const Value& items, const Value& enabled, const MenuBox& box, int first, int count,
             bool horiz, int mwidth);

// The separator character that starts a separator item.
inline constexpr char kSeparator = '\xC4';

}  // namespace kwz
