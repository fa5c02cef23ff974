// Records of one table appended to a new one in bulk, as a structure change carries them: the
// kept fields' bytes copied as they are, memos written afresh into the new memo file, the
// records written in megabyte runs after the last one, the count last (the order of writes of
// an append, field_copy.h).
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/io.h"
#include "engine/memo_file.h"
#include "engine/record_cache.h"
#include "engine/table.h"
#include "xbase/symbol.h"

namespace kwz::engine {

int32_t Table::append_copies(Table& src, RecordOrder* order, const std::vector<FieldCarry>& carry,
                             uint32_t* copied) {
  *copied = 0;
  const bool from_empty = count_ == 0 && !dirty_;
  origin_.reset();
  if (!exclusive_ || !hooks_.empty() || hdr_.xdt || hdr_.extended || src.hdr_.xdt || src.hdr_.extended)
    return fail(kNotSupported, "records are appended in bulk only between plain tables, to one open "
                               "exclusively without indexes");
  if (int32_t rc = check_writable()) return rc;
  bool memos = false;
  for (const FieldCarry& c : carry) {
    const Field& a = src.hdr_.fields[static_cast<size_t>(c.from)];
    const Field& b = hdr_.fields[static_cast<size_t>(c.to)];
    if (a.is_memo() && b.is_memo()) {
      memos = true;
      continue;
    }
    if (a.type != b.type || a.length != b.length || a.decimals != b.decimals)
      return set_error(kFieldType, "field " + a.name + " of " + src.path() + " differs from " + b.name);
  }
  if (memos && (!memo_ || !src.memo_)) return fail(kMemoMissing, "has no memo file");
  // Records the walk must test one by one are copied one by one.
  if (src.filter_ || src.optimized_ || src.narrowest_)
    return fail(kNotSupported, "records are appended in bulk only from a table without a filter");
  if (int32_t rc = Table::flush()) return rc;
  if (int32_t rc = src.commit()) return rc;

  const uint32_t rl = hdr_.record_length;
  const uint64_t start = hdr_.header_length + uint64_t(count_) * rl;
  uint64_t off = start;  // where `out` goes
  std::string out, rec, text;
  out.reserve(1 << 20);
  const uint32_t total = src.record_count(false);
  // Both memo files in bulk for the run; the source's only reads.
  struct Bulk {
    MemoFile* m = nullptr;
    ~Bulk() {
      if (m) m->end_bulk();
    }
  } src_bulk, dst_bulk;
  if (memos) {
    if (int32_t rc = src.memo_->begin_bulk()) return rc;
    src_bulk.m = src.memo_.get();
    if (int32_t rc = memo_->begin_bulk()) return rc;
    dst_bulk.m = memo_.get();
  }
  // A failure leaves the file as it was: what was written after its last record goes again.
  auto abandon = [&](int32_t rc) {
    cut_back(start);
    return rc;
  };
  auto write_out = [&]() -> int32_t {
    if (pwrite_full(fd_, out.data(), out.size(), off) < 0) return write_failed(errno, "cannot write");
    start_writeback(fd_, off, out.size());
    off += out.size();
    out.clear();
    return kOk;
  };
  // The walk's record numbers a batch at a time, then their records, each fetched a few
  // ahead of its copy: an index order jumps all over the file.
  constexpr size_t kBatch = 1 << 16, kAhead = 32;
  const bool hide_deleted = !settings().show_deleted;
  std::vector<uint32_t> batch;
  batch.reserve(kBatch);
  std::unique_ptr<CopyOrigin> origin;
  if (from_empty) {
    origin = std::make_unique<CopyOrigin>();
    origin->source = &src;
    origin->source_count = src.count_;
    origin->new_of.assign(size_t(src.count_) + 1, 0);
    for (const FieldCarry& c : carry) {
      const Field& a = src.hdr_.fields[static_cast<size_t>(c.from)];
      const Field& b = hdr_.fields[static_cast<size_t>(c.to)];
      if (!b.is_memo() && xb::upper_name(a.name) == xb::upper_name(b.name))
        origin->kept.push_back(xb::upper_name(b.name));
    }
  }
  uint32_t n = 0, r = 0;
  if (order) {
    if (int32_t rc = order->first(src, &r)) return abandon(rc);
  } else {
    r = src.count_ ? 1 : 0;
  }
  while (r) {
    batch.clear();
    while (r && batch.size() < kBatch) {
      batch.push_back(r);
      uint32_t next = 0;
      if (order) {
        if (int32_t rc = order->next(src, r, &next)) return abandon(rc);
      } else {
        next = r < src.count_ ? r + 1 : 0;
      }
      r = next;
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      if (i + kAhead < batch.size()) src.cache_->prefetch(batch[i + kAhead]);
      const char* p = src.cache_->get(batch[i], src.count_);
      if (!p) {
        const int e = errno;
        return abandon(e ? src.fail(kIoError, "cannot read record " + std::to_string(batch[i]) + ": " + std::strerror(e))
                         : src.fail(kDamagedTable, "record " + std::to_string(batch[i]) + " lies past the end of the file"));
      }
      if (hide_deleted && p[0] == '*') continue;
      if (count_ + n >= locks_.max_records())
        return abandon(fail(kTableFull, "cannot grow beyond " + std::to_string(count_ + n) + " records"));
      rec = blank_;
      for (const FieldCarry& c : carry) {
        const Field& a = src.hdr_.fields[static_cast<size_t>(c.from)];
        const Field& b = hdr_.fields[static_cast<size_t>(c.to)];
        if (!b.is_memo()) {
          std::memcpy(rec.data() + b.offset, p + a.offset, b.length);
          continue;
        }
        if (int32_t e = src.memo_read_from(p, c.from, &text)) return abandon(e);
        if (text.empty()) continue;  // a blank record's pointer already says "none"
        uint32_t block = 0;
        if (int32_t e = memo_->write(text, 0, &block, b.type == 'G' ? 2 : b.type == 'P' ? 0 : 1))
          return abandon(e);
        put_memo_pointer(rec.data() + b.offset, b.length, block, false);
      }
      out += rec;
      ++n;
      if (origin) origin->new_of[batch[i]] = n;
      if (out.size() >= (1u << 20))
        if (int32_t e = write_out()) return abandon(e);
      report_progress(n, total);
    }
  }
  out += '\x1A';
  if (int32_t e = write_out()) return abandon(e);
  if (memos) {
    dst_bulk.m = nullptr;
    if (int32_t e = memo_->end_bulk()) return abandon(e);
  }
  // The records are in the file: now it counts them.
  if (int32_t e = write_header_count(count_ + n)) return abandon(e);
  cache_->invalidate();
  count_ += n;
  written_ = count_;
  file_size_ = off;
  *copied = n;
  origin_ = std::move(origin);
  return go_top();
}

}  // namespace kwz::engine
