// Pack, zap and the record-count repair: exclusive-only changes of the whole table.
//
// Pack and zap write the new table beside the old one and rename it over it, so that a crash
// or a failed write at any point leaves either the old table or the new one, whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/io.h"
#include "engine/memo_file.h"
#include "engine/record_cache.h"
#include "engine/record_map.h"
#include "engine/table.h"
#include "engine/xdt/xdt_format.h"

namespace kwz::engine {

namespace {

// The file that becomes the table: made beside it, carrying the exclusive locks before anyone
// can see it under the table's name.  -1 with the error set when it cannot be made.
int open_beside(const std::string& tmp, const LockScheme& locks) {
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    set_error(kCreateFailed, "cannot create " + tmp + ": " + std::strerror(errno));
    return -1;
  }
  ofd_lock(fd, true, locks.presence_offset(), 1);
  uint64_t s, l;
  locks.table_range(&s, &l);
  ofd_lock(fd, true, s, l);
  return fd;
}

}  // namespace

// The file beside (fd, at tmp) becomes the table: synced (unless the caller did), renamed over
// it, then used in place of the old descriptor (take_over).  On failure the beside file goes
// and the table is as it was.
int32_t Table::replace_with(int fd, const std::string& tmp, uint32_t count, uint64_t size, bool synced) {
  if (!synced && sync_file(fd) != 0) {
    int32_t rc = set_write_error(tmp, errno, "cannot write");
    ::close(fd);
    ::unlink(tmp.c_str());
    return rc;
  }
  if (rename_file(tmp.c_str(), path_.c_str()) != 0) {
    int32_t rc = fail(write_error_code(errno), "cannot replace the table: " + std::string(std::strerror(errno)));
    ::close(fd);
    ::unlink(tmp.c_str());
    return rc;
  }
  take_over(fd);
  count_ = count;
  written_ = count;
  hdr_.record_count = count;
  file_size_ = size;
  return kOk;
}

// fd, a file just renamed over the table, is used in place of the old descriptor.  The old
// file is let go on a thread of its own: the last reference to a large replaced file frees its
// cached pages, which takes longer than writing a good part of them anew.
void Table::take_over(int fd) {
  if (!retired_) retired_ = std::make_unique<FileRetirer>();
  const auto [map, map_len] = cache_->take_mapping();
  retired_->retire(fd_, map, map_len);
  fd_ = fd;
  cache_->set_fd(fd);
}

// The indexes are out of step from the moment the new table takes the old one's name until
// they are rebuilt: they say so first.
int32_t Table::mark_rebuild() {
  for (IndexHook* h : hooks_)
    if (int32_t rc = h->before_rebuild(*this)) return rc;
  return kOk;
}

int32_t Table::pack() {
  origin_.reset();
  if (!exclusive_) return fail(kExclusiveRequired, "pack needs the table opened exclusively");
  if (int32_t rc = check_writable()) return rc;
  if (int32_t rc = Table::flush()) return rc;
  // Memo pointers are kept as they are: the memo file is not touched, so the kept records'
  // memos stay valid.
  const std::string tmp = path_ + ".pack";
  int fd = open_beside(tmp, locks_);
  if (fd < 0) return last_error_code();
  BackgroundWriteback writeback(fd);
  BackgroundSync sync;
  auto abandon = [&](int32_t rc) {
    for (IndexHook* h : hooks_) h->drop_renumber(*this);
    writeback.finish();
    (void)sync.wait();
    ::close(fd);
    ::unlink(tmp.c_str());
    return rc;
  };
  auto unreadable = [&](uint32_t r) {
    return abandon(fail(kDamagedTable, "record " + std::to_string(r) + " cannot be read"));
  };

  // Which records stay is known before any is copied, so that the indexes can start on their
  // new trees while the records are.
  const uint32_t rl = hdr_.record_length;
  const char* base = cache_->mapped_records(count_);  // null: read through the cache
  auto record = [&](uint32_t r) { return base ? base + uint64_t(r - 1) * rl : cache_->get(r, count_); };
  RecordMap map;
  // Whatever way the pack is left, no index goes on building from the map once it is gone.
  struct DropRenumber {
    Table& t;
    ~DropRenumber() {
      for (IndexHook* h : t.hooks_) h->drop_renumber(t);
    }
  } drop_renumber{*this};
  for (uint32_t r = 1; r <= count_; ++r) {
    const char* p = record(r);
    if (!p) return unreadable(r);
    map.add(p[0] != '*');
  }
  const uint32_t kept = map.kept();
  for (IndexHook* h : hooks_)
    if (int32_t rc = h->start_renumber(*this, map)) return abandon(rc);

  // The kept records go out a megabyte at a time: straight from the mapping (a piece per run
  // of kept neighbours) when the table is read mapped, else through a buffer.
  const std::string head = raw_header_;
  const uint64_t hl = head.size();
  std::vector<struct iovec> pieces;
  std::string out;
  uint64_t off = 0, ready = 0;  // bytes written, bytes gathered after them
  auto put = [&](const char* p, size_t n) {
    if (!base) out.append(p, n);
    else if (!pieces.empty() && static_cast<const char*>(pieces.back().iov_base) + pieces.back().iov_len == p)
      pieces.back().iov_len += n;
    else
      pieces.push_back({const_cast<char*>(p), n});
    ready += n;
  };
  auto flush = [&]() -> bool {
    if (ready == 0) return true;
    if ((base ? pwritev_full(fd, pieces.data(), int(pieces.size()), off) : pwrite_full(fd, out.data(), out.size(), off)) < 0)
      return false;
    off += ready;
    writeback.written(off);
    ready = 0;
    pieces.clear();
    out.clear();
    return true;
  };
  if (!base) out.reserve(1 << 20);
  put(head.data(), hl);
  for (uint32_t r = 1; r <= count_; ++r) {
    if (!report_progress(r, count_)) return abandon(fail(kInterrupted, "pack interrupted"));
    const char* p = record(r);
    if (!p) return unreadable(r);
    if (p[0] == '*') continue;
    put(p, rl);
    if (ready >= (1u << 20) && !flush()) return abandon(set_write_error(tmp, errno, "cannot write"));
  }
  static const char kEnd = '\x1A';
  put(&kEnd, 1);
  if (!flush()) return abandon(set_write_error(tmp, errno, "cannot write"));
  writeback.finish();
  if (off != hl + uint64_t(kept) * rl + 1) return abandon(fail(kDamagedTable, "records changed during the pack"));
  if (hdr_.xdt) {
    const std::string h = xdt_header_image(kept);
    if (pwrite_full(fd, h.data(), h.size(), 0) < 0) return abandon(set_write_error(tmp, errno, "cannot write"));
  } else {
    char b[7];
    std::memcpy(b, raw_header_.data() + 1, 3);
    put_u32le(b + 3, kept);
    if (pwrite_full(fd, b, sizeof b, 1) < 0) return abandon(set_write_error(tmp, errno, "cannot write"));
  }
  // The new table reaches the disk while the indexes that can follow the map are put into
  // files beside theirs: a failure up to the swap leaves everything as it was.
  sync.start(fd);
  for (IndexHook* h : hooks_)
    if (int32_t rc = h->prepare_renumber(*this, map)) return abandon(rc);
  for (IndexHook* h : hooks_)
    if (int32_t rc = h->before_swap(*this, fd)) return abandon(rc);
  if (sync.wait() != 0) return abandon(set_write_error(tmp, errno, "cannot write"));
  if (int32_t rc = replace_with(fd, tmp, kept, off, true)) {
    for (IndexHook* h : hooks_) h->drop_renumber(*this);
    return rc;
  }
  date_stamped_ = false;
  int32_t rc = write_header_count(kept);  // today's date
  for (IndexHook* h : hooks_)
    if (int32_t e = h->on_renumber(*this, map); e && rc == kOk) rc = e;
  if (int32_t e = go_top(); e && rc == kOk) rc = e;
  return rc;
}

int32_t Table::zap() {
  origin_.reset();
  if (!exclusive_) return fail(kExclusiveRequired, "zap needs the table opened exclusively");
  if (int32_t rc = check_writable()) return rc;
  if (int32_t rc = Table::flush()) return rc;
  const std::string tmp = path_ + ".zap";
  int fd = open_beside(tmp, locks_);
  if (fd < 0) return last_error_code();
  std::string bytes = hdr_.xdt ? xdt_header_image(0) : raw_header_;
  if (!hdr_.xdt) put_u32le(bytes.data() + 4, 0);
  bytes += '\x1A';
  int32_t rc = kOk;
  if (pwrite_full(fd, bytes.data(), bytes.size(), 0) < 0) rc = set_write_error(tmp, errno, "cannot write");
  if (rc == kOk) rc = mark_rebuild();
  if (rc) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return rc;
  }
  if (int32_t e = replace_with(fd, tmp, 0, bytes.size())) return e;
  dirty_ = false;
  append_pending_ = 0;  // its record goes, and the indexes are built anew
  date_stamped_ = false;
  rc = write_header_count(0);  // today's date
  // No record points into the memo file any more: emptying it in place is safe at any moment.
  if (memo_)
    if (int32_t e = memo_->reset(); e && rc == kOk) rc = e;
  for (IndexHook* h : hooks_)
    if (int32_t e = h->on_rebuild(*this); e && rc == kOk) rc = e;
  set_eof();
  bof_ = true;
  return rc;
}

int32_t Table::repair_count() {
  if (!exclusive_) return fail(kExclusiveRequired, "the record count can only be repaired exclusively");
  if (int32_t rc = check_writable()) return rc;
  if (int32_t rc = Table::flush()) return rc;
  if (hdr_.record_count == count_) return kOk;
  return write_header_count(count_);
}

}  // namespace kwz::engine
