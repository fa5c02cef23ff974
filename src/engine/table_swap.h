// Replacing a table's files (table, memo file, index files) by new ones made beside them, so
// that a kill at any moment leaves either the whole old set or the whole new set under the
// table's names.  Several renames cannot be one atomic step, so the plan is first written to
// a journal beside the table ("<table file>.swap", synced, renamed into place: that rename is
// the commit); the renames follow, then the journal goes.  An open that finds a journal (the
// process was killed between the two) finishes the renames before it looks at the files.
//
// Each step is idempotent as the journal states it: while the new file `from` still exists,
// the file at `to` is the old one (moved to `keep`, or replaced), then `from` becomes `to`;
// a step without a new file only moves or removes the old one.  A failure of a rename in the
// process itself (not a kill) undoes the steps done and removes the journal: the old set is
// left whole and the error names the file.
//
// The caller keeps the old and the new table open exclusively while the swap runs, so that no
// other process opens a half-swapped set (their opens are refused on the presence lock); the
// journal itself carries a lock while its swap runs, so an open elsewhere never finishes a swap
// that is still going on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::engine {

struct SwapStep {
  std::string from;  // the new file, made beside the table; "" = there is no new file
  std::string to;    // the live name
  std::string keep;  // where the old file at `to` is kept; "" = the old file is dropped
};

// The journal's name for a table file.
std::string swap_journal_path(std::string_view table_path);

// Syncs every `from`, commits the plan and carries it out.  Every name must lie in the table's
// directory.  kOk, or the code of the failed write / rename with the engine's error text (the
// old set is then in place).
int32_t swap_table_files(std::string_view table_path, const std::vector<SwapStep>& steps);

// At open: finishes a swap of the table at `table_path` that was cut short.  kOk when there is
// none or it was finished; kTableInUse while another process is still running it; a write code
// when a rename fails (the journal then stays for the next open).
int32_t finish_table_swap(std::string_view table_path);

// The name the previous table takes, and its memo file's name beside it: "x.bak" and "x.tbk".
// A table so named opens with the memo file ".tbk" and without a structural index.
std::string backup_table_path(std::string_view table_path);
std::string backup_memo_path(std::string_view table_path);
bool is_backup_table(std::string_view table_path);

}  // namespace kwz::engine
