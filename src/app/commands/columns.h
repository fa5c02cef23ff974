// The browse's own columns of a work slot: three parallel arrays of the slot record (COLUMNS,
// TITLES, COLTEXTS), shared by reference with the main browse's list record, and the dialogs
// that choose, insert, delete and edit them.
#pragma once

#include <string>
#include <string_view>

#include "xbase/value.h"

namespace kwz {

// SELFIEL(): the column chooser.
void SELFIEL();
// USERF1 / USERF2(item, key): the keys of the chooser's all-fields and selected lists; the
// answer follows the menu routine's convention (1 to the other list, 2 with the current item).
int USERF1(int item, int key);
int USERF2(int item, int key);
// ADDFIEL(name): the field as a column after the last selected one, unless it is there already.
void ADDFIEL(const std::string& name);
// INSFIEL(n): asks for an expression and a title; inserts the column before column n.
bool INSFIEL(int n);
// DELFIEL(n): removes column n.
void DELFIEL(int n);
// CHNGFIEL(n): asks for a new title and expression of column n.
void CHNGFIEL(int n);

// The column definition a text becomes, judged by its value on the current record: a block
// of the text for a character value; for a memo value the text itself (as a field name) when
// `memo_by_name`; otherwise a block that shows the value through TRANSFORM(..., '@(').
xb::Value column_of(std::string_view text, bool memo_by_name);

}  // namespace kwz
