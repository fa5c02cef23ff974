// Bulk appends on an exclusive table: a long run of appends (an append from a text file) whose
// keys go into the open indexes in one rebuild at its end instead of record by record.
//
// Safe at any moment: the indexes are marked out of step before the first record of the run
// is committed and stay marked until the rebuild has written them, so a kill in between leaves
// whole records (the write-behind run puts the count after them) and marked indexes, which
// the next exclusive open rebuilds and a shared open refuses.
#include "engine/table.h"

namespace kwz::engine {

int32_t Table::begin_bulk_append() {
  if (bulk_) return kOk;
  if (!exclusive_) return fail(kExclusiveRequired, "a bulk append needs the table opened exclusively");
  if (int32_t rc = check_writable()) return rc;
  // A pending append's keys go in now, while its indexes still follow each commit.
  if (int32_t rc = commit()) return rc;
  for (IndexHook* h : hooks_)
    if (!h->rebuilds_after_bulk()) return kNotSupported;
  if (int32_t rc = mark_rebuild()) return rc;
  bulk_hooks_.swap(hooks_);
  hooks_.clear();
  bulk_ = true;
  return kOk;
}

int32_t Table::end_bulk_append() {
  if (!bulk_) return kOk;
  bulk_ = false;
  // The records reach the file before the indexes are built from them.
  int32_t rc = commit();
  if (int32_t e = write_behind(); e && rc == kOk) rc = e;
  // Hooks added during the run (an index made meanwhile) followed every commit.
  std::vector<IndexHook*> rebuilt;
  rebuilt.swap(bulk_hooks_);
  std::vector<IndexHook*> added;
  added.swap(hooks_);
  hooks_ = rebuilt;
  for (IndexHook* h : added) add_hook(h);
  // Rebuilt whatever became of the run: a run cut short leaves the file's records to index.
  for (IndexHook* h : rebuilt)
    if (int32_t e = h->on_rebuild(*this); e && rc == kOk) rc = e;
  return rc;
}

}  // namespace kwz::engine
