// The lock operations of the engine interface.
#include <algorithm>

#include "engine/engine.h"
#include "engine/handles.h"
#include "engine/table.h"

namespace kwz::engine {

// Resolves a handle to its table and hands the lock request on, returning the table's own code.
// Once a lock is gained, a current record without pending changes is refreshed; a dirty one is
// left alone so that unsaved edits are not overwritten. The listing functions only read the
// table's list of locked records.
int32_t lock_record(Handle table, uint32_t recno) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  int32_t rc = tg.table->lock_record(recno);
  if (rc == kOk && !tg.table->exclusive()) {
    // What another user wrote before we held the lock must be what we see.
    if (tg.table->recno() == recno && tg.table->has_record() && !tg.table->dirty()) tg.table->refresh();
    tg.table->record_count(true);
  }
  return rc;
}

int32_t unlock_record(Handle table, uint32_t recno) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  return tg.table->unlock_record(recno);
}

int32_t lock_table(Handle table) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  int32_t rc = tg.table->lock_table();
  if (rc == kOk && tg.table->has_record() && !tg.table->dirty()) tg.table->refresh();
  return rc;
}

int32_t unlock_table(Handle table) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  return tg.table->unlock_table();
}

int32_t lock_count(Handle table, int32_t* count) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  *count = static_cast<int32_t>(tg.table->locked().size());
  return kOk;
}

int32_t locked_records(Handle table, uint32_t* list, int32_t capacity, int32_t* count) {
  Target tg;
  *count = 0;
  if (int32_t rc = resolve(table, &tg)) return rc;
  const auto& l = tg.table->locked();
  if (capacity < 0) capacity = 0;
  int32_t n = std::min<int32_t>(capacity, static_cast<int32_t>(l.size()));
  for (int32_t i = 0; i < n; ++i) list[i] = l[static_cast<size_t>(i)];
  *count = n;
  // The count tells how many entries were written, not how many exist. With 5 locks and a capacity
  // of 3, the list gets 3 numbers, the count is 3 and kMoreLocks comes back; a negative capacity
  // is treated as 0.
  if (static_cast<int32_t>(l.size()) > n)
    return set_error(kMoreLocks, "table " + tg.table->path() + ": more locked records remain");
  return kOk;
}

}  // namespace kwz::engine
