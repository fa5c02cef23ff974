// The browse list engine: a boxed, scrolling grid over whatever rows a list record describes
// (table records, filter matches, array elements), with a cell cursor, in-place editing and
// appending. It moves, tests and marks rows only through the record's blocks.
#pragma once

#include <string>
#include <vector>

#include "xbase/value.h"

namespace kwz {

// Runs the list. title NIL = no title (an empty text is a title); exit_keys NIL or an array of
// key codes. Answers 0 for Esc (or DRAWONLY), 13 for Enter in select mode, else the exit key.
int DBFLIST(xb::Value list, int left, int top, int right, int bottom, const xb::Value& title,
            const xb::Value& exit_keys);

// How many columns fit between x = left and the limit right, starting the scrolled part at
// first_col (at least 1).
int FLDCOUNT(const xb::Value& list, int left, int right, int first_col);
// The header row.
void VIVNAMES(const xb::Value& list);
// Redraws every data row from the current row down; answers the number of rows drawn.
int WNDVIVOD(const xb::Value& list);
// The vertical separators between the visible columns.
void DRAWVSEP(const xb::Value& list);
// Draws data row `row` (1 = first) from the current record: the whole row when cell is 0,
// else only that visible cell.
void VIVSTR(const xb::Value& list, int row, int cell);
// The text of list column `col` on the current row.
std::string FLDSTR(const xb::Value& list, int col);
// Takes every key waiting in the keyboard buffer.
std::vector<int> GETBUF();

// The number of columns of a list (entries of COLUMNS before the first empty one, or FCOUNT()).
int list_columns(const xb::Value& list);

}  // namespace kwz
