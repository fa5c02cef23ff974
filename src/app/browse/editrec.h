// The record form: the current record of the current slot, one line per field, sixteen fields
// to a page. Nothing is written until the user leaves with Esc and answers the save question;
// the save then writes, under the record lock, only the fields the user changed, so that what
// another user changed meanwhile in the other fields survives.
#pragma once

namespace kwz {

// EDITREC(): edits the current record of the current work area.
void EDITREC();

}  // namespace kwz
