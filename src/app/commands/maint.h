// Whole-table commands of the current work slot: append from and copy to another table or a
// text file, rebuild the open indexes, pack, zap, the memo file's pack and conversion, and
// the relations into other slots.
#pragma once

namespace kwz {

void C_APPE();
void C_COPY();
void C_REIN();
void C_PACK();
void C_ZAP();
void C_SETR();
// The memo submenu; 0 when it is left with Esc (or no slot is open), else 1.
int MEMOFUNCS();

}  // namespace kwz
