// The table's side of the record journal (record_journal.h): record writes in place go through
// it, opens and writers taking the header lock replay what a dead writer left in it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/io.h"
#include "engine/record_cache.h"
#include "engine/record_journal.h"
#include "engine/table.h"

namespace kwz::engine {

RecordJournal::Table Table::journal_view() const {
  return {fd_, hdr_.header_length, hdr_.record_length};
}

// A replay in a shared table writes a dead writer's record under that record's lock; one this
// open holds is its own already.
RecordJournal::RecordLock Table::journal_locks() {
  if (exclusive_ || table_locked_) return nullptr;
  return [this](uint32_t r, bool take) {
    if (std::binary_search(locked_.begin(), locked_.end(), r)) return true;
    const uint64_t at = locks_.record_offset(r);
    return take ? ofd_lock(fd_, true, at, 1) : ofd_unlock(fd_, at, 1);
  };
}

int32_t Table::recover_journal() {
  if (!journal_) {
    // A file opened for reading only cannot be mended here; its next writer does it.
    if ((::fcntl(fd_, F_GETFL) & O_ACCMODE) != O_RDWR) return kOk;
    journal_ = std::make_unique<RecordJournal>(path_);
  }
  bool wrote = false;
  int32_t rc = journal_->recover(journal_view(), journal_locks(), &wrote);
  if (wrote && cache_) cache_->invalidate();
  return rc;
}

ssize_t Table::write_records(const char* p, size_t n, uint64_t at) {
  if (!journal_) journal_ = std::make_unique<RecordJournal>(path_);
  bool journaled = false;
  // An exclusive table is read mapped: the bytes in place come from there, not from a read of
  // the whole run.
  size_t held = 0;
  const char* in_file = exclusive_ && cache_ ? cache_->file_bytes(at, n, &held) : nullptr;
  errno = 0;
  if (journal_->begin(journal_view(), journal_locks(), at, p, n, &journaled, in_file, held) != kOk) {
    if (errno == 0) errno = EIO;
    return -1;
  }
  const ssize_t w = pwrite_full(fd_, p, n, at);
  if (journaled) {
    const int e = errno;
    // A slot that cannot be cleared after a whole write is harmless: its replay finds every
    // record whole and leaves it.
    journal_->end(journal_view(), w >= 0);
    errno = e;
  }
  return w;
}

void Table::close_journal() {
  if (journal_) journal_->close(journal_view(), journal_locks());
  journal_.reset();
}

}  // namespace kwz::engine
