#include "engine/index/page_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/io.h"

namespace kwz::engine::idx {

PageFile::PageFile(int fd, std::string path, uint32_t page_size, size_t cache_pages)
    : fd_(fd), path_(std::move(path)), page_(page_size), pow2_((page_size & (page_size - 1)) == 0),
      slots_(cache_pages) {
  struct stat st{};
  if (fstat(fd_, &st) == 0) size_ = uint64_t(st.st_size);
  map_.reserve(cache_pages * 2);
}

PageFile::~PageFile() {
  // The owner flushes before it lets go and reports what fails (a table's close does); this
  // is the last chance for pages of a path that did not.
  flush();
  if (mapped_) ::munmap(const_cast<uint8_t*>(mapped_), size_);
  if (fd_ >= 0) ::close(fd_);
}

static size_t cache_pages_for(uint32_t page_size) { return (8u << 20) / page_size; }  // 8 MB

std::unique_ptr<PageFile> PageFile::open(const std::string& path, bool read_only,
                                         uint32_t page_size, ErrorText& err) {
  int fd = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0 && !read_only && (errno == EACCES || errno == EROFS)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    read_only = true;
  }
  if (fd < 0) {
    err.set(kErrIo, "cannot open index " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  auto f = std::make_unique<PageFile>(fd, path, page_size, cache_pages_for(page_size));
  f->ro_ = read_only;
  return f;
}

std::unique_ptr<PageFile> PageFile::open_mapped(const std::string& path, uint32_t page_size, ErrorText& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err.set(kErrIo, "cannot open index " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  auto f = std::make_unique<PageFile>(fd, path, page_size, 0);
  f->ro_ = true;
  if (f->size_ > 0) {
    void* p = ::mmap(nullptr, f->size_, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      err.set(kErrIo, "cannot map index " + path + ": " + std::strerror(errno));
      return nullptr;
    }
    ::madvise(p, f->size_, MADV_SEQUENTIAL);
    f->mapped_ = static_cast<const uint8_t*>(p);
  }
  return f;
}

std::unique_ptr<PageFile> PageFile::create(const std::string& path, uint32_t page_size,
                                           ErrorText& err) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    err.set(kErrIo, "cannot create index " + path + ": " + std::strerror(errno));
    return nullptr;
  }
  return std::make_unique<PageFile>(fd, path, page_size, cache_pages_for(page_size));
}

int PageFile::fail(int code, const std::string& what) { return err_.set(code, path_ + ": " + what); }

int PageFile::write_failed(int err) {
  if (!unreported_) unreported_ = kErrIo;
  return err_.set_write(path_, err, "cannot write the index");
}

int PageFile::write_slot(Slot& s) {
  if (!s.dirty) return kOk;
  if (pwrite_full(fd_, s.buf.get(), page_, s.off) < 0) return write_failed(errno);
  s.dirty = false;
  return kOk;
}

PageFile::Slot* PageFile::slot_for(uint64_t off, bool load) {
  // A walk reads the same page many times in a row: the slot used last answers without the
  // map (a slot that was dropped or reused no longer carries the offset).
  if (last_ < slots_.size() && slots_[last_].off == off) {
    slots_[last_].ref = true;
    return &slots_[last_];
  }
  auto it = map_.find(off);
  if (it != map_.end()) {
    Slot& s = slots_[it->second];
    s.ref = true;
    last_ = it->second;
    return &s;
  }
  size_t idx;
  if (!free_slot(&idx)) return nullptr;
  Slot& s = slots_[idx];
  s.off = off;
  s.dirty = false;
  s.ref = true;
  if (load) {
    // Indexes are built in key order, so a walk meets their pages in file order: a miss just
    // past the one before reads a run of pages with one call.
    const bool onward = last_miss_ != UINT64_MAX && off > last_miss_ &&
                        off - last_miss_ <= kAheadGap;
    uint64_t n = onward ? std::max<uint64_t>(1, kAheadBytes / page_) : 1;
    if (off + n * page_ > size_) n = size_ > off ? (size_ - off + page_ - 1) / page_ : 1;
    if (n <= 1) n = 1;
    last_miss_ = off + (n - 1) * page_;  // the walk's next miss is just past the run
    ahead_.resize(size_t(n) * page_);
    uint8_t* dst = n == 1 ? s.buf.get() : ahead_.data();
    ssize_t r = ::pread(fd_, dst, size_t(n) * page_, off_t(off));
    if (r < 0) {
      fail(kErrIo, std::string("read failed: ") + std::strerror(errno));
      s.off = UINT64_MAX;
      return nullptr;
    }
    if (size_t(r) < page_) std::memset(dst + r, 0, page_ - size_t(r));  // short last page
    if (verify_) {
      if (std::string why = verify_(dst, off); !why.empty()) {
        fail(kErrCorrupt, why);
        s.off = UINT64_MAX;
        s.ref = false;
        return nullptr;
      }
    }
    if (n > 1) {
      std::memcpy(s.buf.get(), dst, page_);
      map_[off] = idx;
      // The pages after it, unless cached already (a cached page may hold newer bytes).
      for (uint64_t k = 1; k < n && (k + 1) * page_ <= uint64_t(r); ++k) {
        const uint64_t po = off + k * page_;
        if (map_.count(po)) continue;
        if (verify_ && !verify_(dst + k * page_, po).empty()) continue;  // answered when asked for
        size_t j;
        if (!free_slot(&j)) break;
        if (j == idx) {  // the clock came round to the page asked for: keep it, stop here
          s.off = off;
          s.ref = true;
          break;
        }
        Slot& a = slots_[j];
        std::memcpy(a.buf.get(), dst + k * page_, page_);
        a.off = po;
        a.dirty = false;
        a.ref = false;  // first to go again unless the walk reaches it
        map_[po] = j;
      }
    }
  }
  map_[off] = idx;
  last_ = idx;
  return &s;
}

// A slot for a page not cached: a never used one, else by clock replacement (a page touched
// since the hand last passed gets a second chance; a dirty one is written first).
bool PageFile::free_slot(size_t* idx) {
  if (used_ < slots_.size()) {
    *idx = used_++;
    slots_[*idx].buf.reset(new uint8_t[page_]);
    return true;
  }
  for (;;) {
    Slot& c = slots_[hand_];
    size_t here = hand_;
    hand_ = (hand_ + 1) % slots_.size();
    if (c.ref) {
      c.ref = false;
      continue;
    }
    if (write_slot(c) != kOk) return false;
    if (c.off != UINT64_MAX) map_.erase(c.off);
    c.off = UINT64_MAX;
    *idx = here;
    return true;
  }
}

const uint8_t* PageFile::read_page(uint64_t off) {
  if ((pow2_ ? off & (page_ - 1) : off % page_) != 0 || off >= size_) {
    fail(kErrCorrupt, "page offset " + std::to_string(off) + " is outside the file");
    return nullptr;
  }
  if (mapped_) {
    if (off + page_ > size_) {
      fail(kErrCorrupt, "page at " + std::to_string(off) + " runs past the end of the file");
      return nullptr;
    }
    if (verify_)
      if (std::string why = verify_(mapped_ + off, off); !why.empty()) {
        fail(kErrCorrupt, why);
        return nullptr;
      }
    return mapped_ + off;
  }
  Slot* s = slot_for(off, true);
  return s ? s->buf.get() : nullptr;
}

int PageFile::read_into(uint64_t off, uint8_t* buf) {
  const uint8_t* p = read(off);
  if (!p) return err_.code;
  std::memcpy(buf, p, page_);
  return kOk;
}

int PageFile::write(uint64_t off, const uint8_t* buf) {
  if (ro_) return fail(kErrReadOnly, "index is read-only");
  if (off % page_ != 0 || off > size_) return fail(kErrCorrupt, "write outside the file");
  Slot* s = slot_for(off, false);
  if (!s) {
    // A page that could not be kept is a lost write, whether or not the caller looks.
    if (!unreported_) unreported_ = err_.code ? err_.code : kErrIo;
    return err_.code;
  }
  std::memcpy(s->buf.get(), buf, page_);
  if (!s->dirty) {
    // Pages evicted since the last flush leave stale entries: between flushes far apart (an
    // exclusive open) the list is cut back to the pages that are dirty now.
    if (dirty_.size() >= 2 * slots_.size()) {
      dirty_.clear();
      for (size_t i = 0; i < used_; ++i)
        if (slots_[i].dirty) dirty_.push_back(i);
    }
    dirty_.push_back(size_t(s - slots_.data()));
  }
  s->dirty = true;
  if (off + page_ > size_) size_ = off + page_;
  return kOk;
}

uint64_t PageFile::append_page() {
  uint64_t off = (size_ + page_ - 1) / page_ * page_;
  std::unique_ptr<uint8_t[]> z(new uint8_t[page_]());
  if (off > size_) size_ = off;
  write(off, z.get());
  return off;
}

// The changed pages in file order, each run of neighbours with one write.
int PageFile::write_runs() {
  std::vector<size_t> ds;
  for (size_t i : dirty_)
    if (slots_[i].dirty) ds.push_back(i);
  std::sort(ds.begin(), ds.end(), [&](size_t a, size_t b) { return slots_[a].off < slots_[b].off; });
  ds.erase(std::unique(ds.begin(), ds.end()), ds.end());
  std::vector<uint8_t> run;
  for (size_t at = 0; at < ds.size();) {
    size_t end = at + 1;
    while (end < ds.size() && slots_[ds[end]].off == slots_[ds[end - 1]].off + page_) ++end;
    if (end - at == 1) {
      if (write_slot(slots_[ds[at]]) != kOk) return kErrIo;
    } else {
      run.resize((end - at) * page_);
      for (size_t k = at; k < end; ++k) std::memcpy(run.data() + (k - at) * page_, slots_[ds[k]].buf.get(), page_);
      if (pwrite_full(fd_, run.data(), run.size(), slots_[ds[at]].off) < 0) return write_failed(errno);
      for (size_t k = at; k < end; ++k) slots_[ds[k]].dirty = false;
    }
    at = end;
  }
  return kOk;
}

int PageFile::flush() {
  if (coalesce_ && last_pages_.empty()) {
    if (write_runs() == kOk) dirty_.clear();
    if (int rc = unreported_) {
      unreported_ = kOk;
      return rc;
    }
    return kOk;
  }
  auto late = [&](uint64_t off) {
    return std::find(last_pages_.begin(), last_pages_.end(), off) != last_pages_.end();
  };
  bool all = true;
  for (int pass = 0; pass < 2 && all; ++pass)
    for (size_t i : dirty_)
      if (slots_[i].dirty && late(slots_[i].off) == (pass == 1) && write_slot(slots_[i]) != kOk) {
        all = false;  // the pages left dirty go with the next flush
        break;
      }
  if (all) dirty_.clear();
  if (int rc = unreported_) {
    unreported_ = kOk;
    return rc;
  }
  return kOk;
}

void PageFile::forget_changes() {
  for (size_t i : dirty_) {
    Slot& s = slots_[i];
    if (!s.dirty) continue;
    map_.erase(s.off);
    s.off = UINT64_MAX;
    s.dirty = false;
    s.ref = false;
  }
  dirty_.clear();
  last_ = SIZE_MAX;
  unreported_ = 0;
  struct stat st{};
  if (fstat(fd_, &st) == 0) size_ = uint64_t(st.st_size);
}

int PageFile::drop_cache() {
  // Changed pages go first; a failure stays for the next flush() to answer too, as the caller
  // of a refresh may not be the one whose change was lost.
  for (size_t i : dirty_)
    if (slots_[i].dirty && write_slot(slots_[i]) != kOk) break;
  int rc = unreported_;
  map_.clear();
  dirty_.clear();
  for (size_t i = 0; i < used_; ++i) {
    Slot& s = slots_[i];
    s.off = UINT64_MAX;
    s.dirty = false;
    s.ref = false;
  }
  hand_ = 0;
  struct stat st{};
  if (fstat(fd_, &st) == 0) size_ = uint64_t(st.st_size);
  return rc;
}

int PageFile::truncate(uint64_t bytes) {
  if (ro_) return fail(kErrReadOnly, "index is read-only");
  map_.clear();
  dirty_.clear();
  for (auto& s : slots_) {
    s.off = UINT64_MAX;
    s.dirty = false;
    s.ref = false;
  }
  if (truncate_file(fd_, bytes) != 0) return err_.set_write(path_, errno, "cannot truncate the index");
  size_ = bytes;
  return kOk;
}

int PageFile::write_raw(uint64_t off, const uint8_t* buf, size_t len) {
  if (ro_) return fail(kErrReadOnly, "index is read-only");
  if (pwrite_full(fd_, buf, len, off) < 0) return err_.set_write(path_, errno, "cannot write the index");
  // Pages written behind the cache's back must not be served stale from it.
  for (uint64_t p = off / page_ * page_; p < off + len; p += page_) {
    auto it = map_.find(p);
    if (it != map_.end()) {
      slots_[it->second].off = UINT64_MAX;
      slots_[it->second].dirty = false;
      map_.erase(it);
    }
  }
  if (off + len > size_) size_ = off + len;
  return kOk;
}

}  // namespace kwz::engine::idx
