// The XDT side of an open table: the record count and the auto-increment counters live in the
// header's two commit slots (xdt_format.md, "Commit protocol"), and memos in the XDM file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/file_resolve.h"
#include "engine/io.h"
#include "engine/memo_file.h"
#include "engine/table.h"
#include "engine/table_swap.h"
#include "engine/xdt/xdt_format.h"

namespace kwz::engine {

int32_t Table::read_xdt_slot(xdt::Slot* out) {
  // Read once per hold of the header lock: an append reads it to count, then to commit.
  if (slot_held_ && header_fcntl_ && !exclusive_) {
    *out = *held_slot_;
    return kOk;
  }
  slot_held_ = false;
  if (int32_t rc = read_xdt_slot_from_file(out)) return rc;
  hold_xdt_slot(*out);
  return kOk;
}

void Table::hold_xdt_slot(const xdt::Slot& s) {
  if (!header_fcntl_ || exclusive_) return;
  if (!held_slot_) held_slot_ = std::make_unique<xdt::Slot>();
  *held_slot_ = s;
  slot_held_ = true;
}

int32_t Table::read_xdt_slot_from_file(xdt::Slot* out) {
  char b[2 * xdt::kSlotSize];
  for (int tries = 1;; ++tries) {
    const ssize_t got = pread_full(fd_, b, sizeof b, xdt::kSlotOffset[0]);
    if (got < 0) return fail(kIoError, "cannot read the header: " + std::string(std::strerror(errno)));
    if (xdt::current_slot(std::string_view(b, static_cast<size_t>(got)), hdr_.autoinc_next.size(), out))
      return kOk;
    if (exclusive_ || tries >= xdt::kSlotReadTries) return fail(kDamagedTable, xdt::kSlotsDamaged);
    xdt::pause_before_reread();
  }
}

// A commit writes the slot that is not the current one: cut short, it leaves the current slot
// whole, and the next open reads the table as it was before this commit.  Counters never go
// back: another user's (shared) or our own newer value, whichever is larger.
int32_t Table::write_xdt_slot(uint32_t count) {
  xdt::Slot cur;
  if (int32_t rc = read_xdt_slot(&cur)) return rc;
  if (count == kKeepCount) count = static_cast<uint32_t>(cur.count);
  xdt::Slot s = xdt::slot_of(hdr_, cur.seq + 1, count);
  for (size_t i = 0; i < s.autoinc.size() && i < cur.autoinc.size(); ++i)
    s.autoinc[i] = std::max(s.autoinc[i], cur.autoinc[i]);
  const std::string b = xdt::encode_slot(s);
  slot_held_ = false;
  if (pwrite_full(fd_, b.data(), b.size(), xdt::slot_offset(s.seq)) < 0)
    return write_failed(errno, "cannot write the header of");
  hold_xdt_slot(s);
  hdr_.commit_seq = s.seq;
  hdr_.record_count = count;
  hdr_.autoinc_next = s.autoinc;
  date_stamped_ = true;
  return kOk;
}

int32_t Table::reread_xdt_count() {
  xdt::Slot s;
  if (int32_t rc = read_xdt_slot(&s)) return rc;
  hdr_.commit_seq = s.seq;
  hdr_.record_count = static_cast<uint32_t>(std::min<uint64_t>(s.count, 0xFFFFFFFFu));
  for (size_t i = 0; i < s.autoinc.size() && i < hdr_.autoinc_next.size(); ++i)
    hdr_.autoinc_next[i] = std::max(hdr_.autoinc_next[i], s.autoinc[i]);
  // Nobody removes records while the table is shared (pack and zap need it alone).
  uint32_t c = std::max(hdr_.record_count, count_);
  if (c != count_) {
    struct stat st;
    if (::fstat(fd_, &st) == 0) {
      file_size_ = static_cast<uint64_t>(st.st_size);
      uint64_t data = file_size_ > hdr_.header_length ? file_size_ - hdr_.header_length : 0;
      c = static_cast<uint32_t>(std::min<uint64_t>(c, data / hdr_.record_length));
    }
    count_ = c;
  }
  return kOk;
}

// The slot's count is the commit point: records past it are an append that never committed
// (the next append writes over them), so there is nothing to repair.  Fewer records than the
// count is a file cut short by something other than this engine.
int32_t Table::check_xdt_count() {
  const uint64_t rl = hdr_.record_length;
  // The size as it is now, after the slot was read: another user's append writes its record
  // before the slot that counts it, so this size holds every record the slot counts.
  struct stat st;
  if (::fstat(fd_, &st) == 0) file_size_ = static_cast<uint64_t>(st.st_size);
  const uint64_t data = file_size_ > hdr_.header_length ? file_size_ - hdr_.header_length : 0;
  if (hdr_.record_count > data / rl)
    return fail(kDamagedTable, "the header counts " + std::to_string(hdr_.record_count) +
                                   " records but the file holds only " +
                                   std::to_string(data / rl) + " (it is cut short)");
  count_ = hdr_.record_count;
  return kOk;
}

int32_t Table::open_xdm() {
  // The previous table a structure change kept has its memo file beside it as ".tbk".
  const std::string want = is_backup_table(path_) ? backup_memo_path(path_) : with_extension(path_, ".xdm");
  std::string real;
  if (!resolve_existing(want, &real)) {
    read_only_ = true;
    add_notice(kMemoMissing, "table " + path_ + ": memo file " + want +
                                 " is missing; the table is opened read-only without its memos");
    return kOk;
  }
  return MemoFile::open(real, MemoKind::Xdm, read_only_, &memo_);
}

// Called with the header lock held (an append), after the slot was read again in a shared table.
int32_t Table::next_xdt_autoincrement(std::string* rec) {
  size_t k = 0;
  for (const Field& f : hdr_.fields) {
    if (!(f.flags & 0x08) || k >= hdr_.autoinc_next.size()) continue;
    const int64_t v = hdr_.autoinc_next[k];
    if (v > 0x7FFFFFFF || v < -0x7FFFFFFF)
      return fail(kTableFull, "the auto-increment field " + f.name + " has run out of values");
    put_u32le(rec->data() + f.offset, static_cast<uint32_t>(static_cast<int32_t>(v)));
    hdr_.autoinc_next[k++] = v + 1;
  }
  return kOk;
}

// A value written into an auto-increment field: the counter moves past it at once (a gap, should
// the record never commit), so that no later append gives it again.
int32_t Table::note_xdt_autoinc(const Field& f, const char* bytes) {
  size_t k = 0;
  for (const Field& g : hdr_.fields) {
    if (&g == &f) break;
    if (g.flags & 0x08) ++k;
  }
  if (k >= hdr_.autoinc_next.size()) return kOk;
  const int64_t v = static_cast<int32_t>(get_u32le(bytes));
  if (v < hdr_.autoinc_next[k]) return kOk;
  hdr_.autoinc_next[k] = v + 1;
  if (int32_t rc = lock_header()) return rc;
  int32_t rc = write_xdt_slot(kKeepCount);
  unlock_header();
  return rc;
}

std::string Table::xdt_header_image(uint32_t count) const {
  std::string b = raw_header_;
  for (uint64_t seq : {uint64_t(1), uint64_t(2)}) {
    const std::string s = xdt::encode_slot(xdt::slot_of(hdr_, seq, count));
    std::memcpy(b.data() + xdt::slot_offset(seq), s.data(), s.size());
  }
  return b;
}

}  // namespace kwz::engine
