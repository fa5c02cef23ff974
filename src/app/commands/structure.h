// The structure viewer and editor: the field list of the current table, and an editable
// structure table ("kwzstru", work area 20) from which a new table is created or the current
// table is rebuilt (restructure.h).
#pragma once

namespace kwz {

// STRUVIEW: the field list in a box, Alt-P prints it (M1 holds its lines meanwhile).
void STRUVIEW();
// STRUMAN: the editor; is_new designs a new table, else changes the current one.
void STRUMAN(bool is_new);
// VLDSTRU: the check of an edited cell of column n (1 name, 2 type, 3 length, 4 decimals).
bool VLDSTRU(int column);

// The work area of the structure table.
inline constexpr int kStructArea = 20;

}  // namespace kwz
