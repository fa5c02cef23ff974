// Query files (*.que) and running their SQL: the query editor box with F2 (save) and F5
// (run), reading and writing the file, and the result opened in a work slot under the alias
// "DBESQL".  A query file is the text exactly as the editor left it (CR LF line ends,
// trailing spaces of the whole text removed), no header, no terminator, no conversion.
// The current query lives in TEXTQUERY[1]; FILEQUE names its file; QUE_UPD says the user
// declined to save a change.
#pragma once

#include <string>

namespace kwz {

// A new query of 1200 spaces (asking first to save a declined change), then the editor.
void CREATQUERY();
// Loads a query file into TEXTQUERY[1] (asking first to save a declined change).
void OPENQUERY(const std::string& file);
// The file chooser in its save mode, then the text into the chosen file.
void WRITEQUERY();
// The editor box, until Esc or a run that opened its result.
void EDITQUERY();
// The editor's key function: F5 and F2 keep the text and leave, setting LEXECUTE / LWRITE.
int MEMOFU(int mode, int row, int col);
// Runs TEXTQUERY[1]; true when a result table was opened in the "DBESQL" slot.
bool DOQUERY();

}  // namespace kwz
