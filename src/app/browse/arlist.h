// Lists over arrays: each element is a row (a one-dimensional array gives one column, an array
// of rows gives one column per value of the first row), run by the list engine; and the
// centred pick list of texts built on it.
#pragma once

#include "xbase/value.h"

namespace kwz {

// Box arguments top, left first (unlike DBFLIST). list NIL makes one with INITAREDIT.
int ARLIST(xb::Value list, int top, int left, int bottom, int right, const xb::Value& array,
           const xb::Value& title, const xb::Value& exit_keys);
xb::Value INITAREDIT();
void ARSKIP(const xb::Value& list, const xb::Value& n);
// Answers the number of the item chosen, 0 for Esc. Arguments after items may be NIL.
int FCHOICE(const xb::Value& items, const xb::Value& top, const xb::Value& left,
            const xb::Value& colour, const xb::Value& selected, const xb::Value& title);

// The bookmark block every array list shares; the list engine knows array lists by it.
const xb::Value& array_mark_block();

}  // namespace kwz
