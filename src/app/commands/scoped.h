// The scoped record commands of the current work slot: replace a field, delete or recall,
// count and sum, each over a scope (All, Next n, Rest) and an optional FOR condition.
#pragma once

namespace kwz {

void C_REPL();
void C_DELE(bool del);
void C_COUN();
void C_SUM();

}  // namespace kwz
