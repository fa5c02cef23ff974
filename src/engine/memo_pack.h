// Replacing a table and its memo file as a pair (the memo pack and the memo conversion).
//
// The new pair is written beside the old one under temporary names (table + ".mpk", new memo
// + ".mpk") and made durable.  Then a journal (table + ".mpj") naming the old and the new memo
// file is put in place: its arrival is the moment the replacement happens.  After it the
// temporary files are renamed over the old ones and a memo file of the other kind is
// removed; the journal goes last.  A crash before the journal leaves the old pair (the
// temporaries are left-overs); a crash after it leaves a journal, and the next open of the
// table finishes the renames before it reads anything, so it finds the new pair whole.
#pragma once

#include <cstdint>
#include <string>

namespace kwz::engine {

// Called by every open before the table is read: finishes a replacement that a journal
// names, or removes the temporary files of one that never reached its journal.  Refused
// (kTableInUse) while another user holds the table, who may be in the middle of one.
int32_t finish_memo_swap(const std::string& table_path);

// The file names of the replacement.
std::string memo_swap_journal(const std::string& table_path);
std::string memo_swap_temp(const std::string& path);

}  // namespace kwz::engine
