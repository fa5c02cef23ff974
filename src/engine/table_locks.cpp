// Record, table and header locks of a shared table (see lock_scheme.h for the offsets).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

#include "engine/record_cache.h"
#include "engine/table.h"

namespace kwz::engine {

int32_t Table::lock_record(uint32_t r) {
  if (exclusive_) return kOk;
  if (r == write_lock_) write_lock_ = 0;  // the user's lock from now on
  if (std::binary_search(locked_.begin(), locked_.end(), r)) return kOk;
  if (!table_locked_ && !ofd_lock(fd_, true, locks_.record_offset(r), 1)) {
    if (errno == EBADF) return fail(kReadOnly, "cannot lock records: the file is read-only");
    return fail(kLockConflict, "record " + std::to_string(r) + " is locked by another user");
  }
  locked_.insert(std::upper_bound(locked_.begin(), locked_.end(), r), r);
  return kOk;
}

int32_t Table::unlock_record(uint32_t r) {
  if (exclusive_) return kOk;
  if (!std::binary_search(locked_.begin(), locked_.end(), r)) return kOk;
  if (int32_t rc = commit()) return rc;  // our change reaches the file before others may write
  auto it = std::lower_bound(locked_.begin(), locked_.end(), r);
  if (it == locked_.end() || *it != r) return kOk;  // it was the change's own lock
  if (!table_locked_) ofd_unlock(fd_, locks_.record_offset(r), 1);
  locked_.erase(it);
  return kOk;
}

// A change of a record of a shared table needs its lock.  Without one of the user's, the
// change takes it itself (one try: another user's lock refuses the change) and gives it back
// once the change is committed.
int32_t Table::lock_for_write() {
  if (exclusive_ || table_locked_ || recno_ == write_lock_) return kOk;
  if (std::binary_search(locked_.begin(), locked_.end(), recno_)) return kOk;
  if (int32_t rc = lock_record(recno_)) return rc;
  write_lock_ = recno_;
  return kOk;
}

void Table::release_write_lock() {
  if (write_lock_ == 0) return;
  const uint32_t r = write_lock_;
  write_lock_ = 0;
  auto it = std::lower_bound(locked_.begin(), locked_.end(), r);
  if (it == locked_.end() || *it != r) return;
  if (!table_locked_) ofd_unlock(fd_, locks_.record_offset(r), 1);
  locked_.erase(it);
}

int32_t Table::lock_table() {
  if (exclusive_ || table_locked_) return kOk;
  uint64_t s, l;
  locks_.table_range(&s, &l);
  if (!ofd_lock(fd_, true, s, l)) {
    if (errno == EBADF) return fail(kReadOnly, "cannot lock: the file is read-only");
    return fail(kLockConflict, "is locked by another user");
  }
  table_locked_ = true;
  // Another user may have changed anything before we held the lock, or died writing it.
  reread_count();
  if (cache_) cache_->invalidate();
  if (int32_t rc = recover_journal()) {
    unlock_table();
    return rc;
  }
  return kOk;
}

int32_t Table::unlock_table() {
  if (exclusive_ || !table_locked_) return kOk;
  if (int32_t rc = commit()) return rc;
  uint64_t s, l;
  locks_.table_range(&s, &l);
  ofd_unlock(fd_, s, l);
  table_locked_ = false;
  // The table lock covered our record bytes too: take the record locks again.
  std::vector<uint32_t> keep;
  for (uint32_t r : locked_)
    if (ofd_lock(fd_, true, locks_.record_offset(r), 1)) keep.push_back(r);
  locked_ = std::move(keep);
  if (header_fcntl_ || header_lock_depth_ > 0) {
    header_fcntl_ = ofd_lock(fd_, true, locks_.header_offset(), 1);
  }
  slot_held_ = false;
  return kOk;
}

int32_t Table::lock_header() {
  if (header_lock_depth_++ > 0) return kOk;
  if (exclusive_ || (table_locked_ && locks_.table_lock_holds_header())) return kOk;
  // A writer killed inside a write leaves its records to the next one that comes here, looked
  // for a few times a second: a writer dies rarely, and the look costs system calls on the
  // journal at every commit otherwise (an open always looks).  The replay takes record locks
  // only, so it comes before the header lock, which serializes every writer's commit.
  const auto now = std::chrono::steady_clock::now();
  if (now - journal_looked_ >= std::chrono::milliseconds(100)) {
    journal_looked_ = now;
    if (int32_t rc = recover_journal()) {
      --header_lock_depth_;
      return rc;
    }
  }
  if (!ofd_lock_wait(fd_, true, locks_.header_offset(), 1, settings().header_lock_wait_ms)) {
    --header_lock_depth_;
    if (errno == EBADF) return fail(kReadOnly, "cannot lock the header: the file is read-only");
    if (errno == EAGAIN) return fail(kLockTimeout, "another user holds the header lock");
    return fail(kIoError, std::string("cannot lock the header: ") + std::strerror(errno));
  }
  header_fcntl_ = true;
  slot_held_ = false;
  return kOk;
}

void Table::unlock_header() {
  if (header_lock_depth_ == 0) return;
  if (--header_lock_depth_ > 0) return;
  if (header_fcntl_) {
    if (!table_locked_ || !locks_.table_lock_holds_header()) ofd_unlock(fd_, locks_.header_offset(), 1);
    header_fcntl_ = false;
  }
  slot_held_ = false;
}

}  // namespace kwz::engine
