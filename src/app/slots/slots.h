// The fifteen work slots: opening a table into a slot, closing, switching, the work-area
// chooser, exclusive reopening, and the small file-name and text routines they use.
#pragma once

#include <string>
#include <string_view>

namespace kwz {

// FIOPEN: opens a table into the first free slot (or the slot after LENMSF with `append`);
// the alias defaults to the file's name.  True when opened; the slot is then current.
bool FIOPEN(const std::string& name, const std::string& alias = {}, bool append = false);
// FICLOSE: closes the current slot.
void FICLOSE();
// NEXTAREA / PREVAREA: the next / previous occupied slot becomes current (no wrap-around).
void NEXTAREA();
void PREVAREA();
// SELAREA: the user picks a slot from the list of open tables.
void SELAREA();
// VLDAREAS: the work-area chooser; stores the chosen slot into `target` (unchanged on Esc).
void VLDAREAS(int& target);
// FILELOCK: makes the current slot exclusive, reopening it when needed.
bool FILELOCK();

// Whether a slot holds a table (its MSFILE element is not empty).
bool slot_occupied(int slot);
// Whether the table in `slot` was opened shared, by the open mode recorded for it (MSMODE), not
// by the EXCLUSIVE toggle, which may have changed since.  Every write to a shared table takes
// a lock first and writes nothing when the lock is refused.  False for a free slot.
bool slot_shared(int slot);
// The same for the current work area: its slot's open mode; for a work area outside the
// slots (temporary tables), how the table in it was opened.
bool area_shared();
// Before a single write to the current record: in a shared area, takes the record's lock;
// when another user holds it, shows "Record locked !" and answers false, and nothing may be
// written.  True at once in an exclusive area.  `unlock_after_write` releases the lock again
// (nothing in an exclusive area).
bool lock_for_write();
void unlock_after_write();
// The alias FIOPEN derives from a file name or a given alias.
std::string derive_alias(std::string_view name_or_alias, bool given);

// FILEPATH: the directory part, up to and including the last path separator ("/" or "\").
std::string FILEPATH(std::string_view name);
// CUTPATH: the part after the last path separator.
std::string CUTPATH(std::string_view name);
// STUFMY: `length` characters from `position` (1-based) replaced by `replacement`.
std::string STUFMY(std::string_view text, int position, int length, std::string_view replacement);

}  // namespace kwz
