// Pack, zap and the record-count repair: exclusive-only changes of the whole table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/io.h"
#include "engine/memo_file.h"
#include "engine/record_cache.h"
#include "engine/table.h"

namespace kwz::engine {

int32_t Table::pack() {
  if (!exclusive_) return fail(kExclusiveRequired, "pack needs the table opened exclusively");
  if (int32_t rc = check_writable()) return rc;
  if (int32_t rc = commit()) return rc;
  for (IndexHook* h : hooks_)
    if (int32_t rc = h->before_rebuild(*this)) return rc;
  // The packed table is written beside the old one and renamed over it, so a crash at any
  // point leaves either the old table or the new one, whole.  Memo pointers are kept as they
  // are: the memo file is not touched, so the kept records' memos stay valid.
  std::string tmp = path_ + ".pack";
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(kIoError, "cannot create " + tmp + ": " + std::strerror(errno));
  auto abandon = [&](int32_t code, const std::string& what) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(code, what);
  };
  // The new file carries the exclusive locks before anyone can see it under the table's name.
  ofd_lock(fd, true, LockScheme::kPresenceByte, 1);
  uint64_t s, l;
  locks_.table_range(&s, &l);
  ofd_lock(fd, true, s, l);

  const uint32_t rl = hdr_.record_length;
  std::string out = raw_header_;
  const uint64_t hl = out.size();
  uint32_t kept = 0;
  uint64_t off = hl;
  auto flush = [&]() -> bool {
    if (out.empty()) return true;
    if (pwrite_full(fd, out.data(), out.size(), off - out.size()) < 0) return false;
    out.clear();
    return true;
  };
  out.reserve(1 << 20);
  std::string rec;
  for (uint32_t r = 1; r <= count_; ++r) {
    const char* p = cache_->get(r, count_);
    if (!p) return abandon(kDamagedTable, "record " + std::to_string(r) + " cannot be read");
    if (p[0] == '*') continue;
    out.append(p, rl);
    off += rl;
    ++kept;
    if (out.size() >= (1u << 20) && !flush())
      return abandon(write_error_code(errno), "cannot write " + tmp);
  }
  out += '\x1A';
  off += 1;
  if (!flush()) return abandon(write_error_code(errno), "cannot write " + tmp);
  char b[7];
  std::memcpy(b, raw_header_.data() + 1, 3);
  put_u32le(b + 3, kept);
  if (pwrite_full(fd, b, sizeof b, 1) < 0 || sync_file(fd) != 0)
    return abandon(write_error_code(errno), "cannot write " + tmp);
  if (rename_file(tmp.c_str(), path_.c_str()) != 0)
    return abandon(kIoError, "cannot replace the table: " + std::string(std::strerror(errno)));
  ::close(fd_);
  fd_ = fd;
  cache_->set_fd(fd);
  count_ = kept;
  hdr_.record_count = kept;
  file_size_ = off;
  date_stamped_ = false;
  write_header_count(kept);  // today's date
  int32_t rc = kOk;
  for (IndexHook* h : hooks_)
    if (int32_t e = h->on_rebuild(*this); e && rc == kOk) rc = e;
  if (int32_t e = go_top(); e && rc == kOk) rc = e;
  return rc;
}

int32_t Table::zap() {
  if (!exclusive_) return fail(kExclusiveRequired, "zap needs the table opened exclusively");
  if (int32_t rc = check_writable()) return rc;
  dirty_ = false;
  for (IndexHook* h : hooks_)
    if (int32_t rc = h->before_rebuild(*this)) return rc;
  // The count first: a crash after it leaves an empty table with garbage past its end.
  if (int32_t rc = write_header_count(0)) return rc;
  count_ = 0;
  if (truncate_file(fd_, hdr_.header_length) != 0)
    return fail(kIoError, "cannot truncate: " + std::string(std::strerror(errno)));
  char eof = 0x1A;
  pwrite_full(fd_, &eof, 1, hdr_.header_length);
  file_size_ = hdr_.header_length + 1u;
  cache_->invalidate();
  int32_t rc = kOk;
  if (memo_) rc = memo_->reset();
  for (IndexHook* h : hooks_)
    if (int32_t e = h->on_rebuild(*this); e && rc == kOk) rc = e;
  set_eof();
  bof_ = true;
  return rc;
}

int32_t Table::repair_count() {
  if (!exclusive_) return fail(kExclusiveRequired, "the record count can only be repaired exclusively");
  if (int32_t rc = check_writable()) return rc;
  if (hdr_.record_count == count_) return kOk;
  return write_header_count(count_);
}

}  // namespace kwz::engine
