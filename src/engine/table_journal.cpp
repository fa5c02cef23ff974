// The table's side of the record journal (record_journal.h): record writes in place go through
// it, opens and writers taking the header lock replay what a dead writer left in it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

int32_t Table::read_record_on_disk(uint32_t r, std::string* out, bool* exists) {
  *exists = false;
  if (!exclusive_)
    if (int32_t rc = reread_count()) return rc;
  if (r == 0 || r > count_) return kOk;
  if ((::fcntl(fd_, F_GETFL) & O_ACCMODE) != O_RDWR) {
    // A torn record cannot be mended through this open: left to the next writer.
    if (RecordJournal::waiting(path_))
      return fail(kReadOnly, "the record journal of " + path_ + " waits for a writer");
  } else if (int32_t rc = recover_journal()) {
    return rc;
  }
  const uint32_t rl = hdr_.record_length;
  out->resize(rl);
  if (exclusive_) {
    // Records of an exclusive open may still be in the cache, not yet written.
    const char* p = cache_->get(r, count_);
    if (!p) return fail(kIoError, "cannot read record " + std::to_string(r) + ": " + std::strerror(errno));
    out->assign(p, rl);
  } else if (pread_full(fd_, out->data(), rl, hdr_.header_length + uint64_t(r - 1) * rl) != ssize_t(rl)) {
    return fail(kIoError, "cannot read record " + std::to_string(r) + ": " + std::strerror(errno));
  }
  *exists = true;
  return kOk;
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
