// An index file read and written in fixed-size pages through a bounded cache. Writes stay in
// the cache until flush(), which each index operation calls once at its end, so a key insert
// that touches three pages costs three writes, not a page per change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/index/index_status.h"

namespace kwz::engine::idx {

class PageFile {
 public:
  PageFile(int fd, std::string path, uint32_t page_size, size_t cache_pages);
  ~PageFile();
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  // Opens an existing file, or creates (truncates) one.
  static std::unique_ptr<PageFile> open(const std::string& path, bool read_only, uint32_t page_size,
                                        ErrorText& err);
  static std::unique_ptr<PageFile> create(const std::string& path, uint32_t page_size,
                                          ErrorText& err);
  // Opens an existing file read-only through a mapping of it: reads copy nothing and cache
  // nothing (for a walk over a whole file nobody changes meanwhile).
  static std::unique_ptr<PageFile> open_mapped(const std::string& path, uint32_t page_size, ErrorText& err);

  const std::string& path() const { return path_; }
  uint32_t page_size() const { return page_; }
  uint64_t size() const { return size_; }
  bool read_only() const { return ro_; }
  // Opened to be rebuilt after a cut commit: headers may point at pages that never reached the
  // file; only the definitions are read from them.
  bool salvage() const { return salvage_; }
  void set_salvage(bool s) { salvage_ = s; }
  void set_read_only(bool ro) { ro_ = ro; }
  int fd() const { return fd_; }

  // A page's bytes (valid until the next call on this file). Null on an offset that is not
  // page-aligned or past the end; err tells which.
  const uint8_t* read(uint64_t off) {
    // The page read last, again (a walk reads each page many times in a row).
    if (last_ < slots_.size() && slots_[last_].off == off) {
      slots_[last_].ref = true;
      return slots_[last_].buf.get();
    }
    return read_page(off);
  }
  // Copies page `off` into buf; an error code when it cannot.
  int read_into(uint64_t off, uint8_t* buf);
  // Replaces page `off` with buf (grows the file when off == size()).
  int write(uint64_t off, const uint8_t* buf);
  // A new page at the end of the file (zero-filled in the cache).
  uint64_t append_page();
  // Writes the changed pages.  A failure, also one of an earlier write whose caller could not
  // answer it (a page evicted to make room), is answered here.
  int flush();
  // A page that a flush writes after every other one (a header that points at the others), so
  // that a kill during a flush leaves headers that name pages which are on disk.
  void write_last(uint64_t off) {
    for (uint64_t o : last_pages_)
      if (o == off) return;
    last_pages_.push_back(off);
  }
  // A failed write no flush() has answered yet (a page evicted to make room), answered now
  // without writing anything: pages of an exclusive open stay cached until they are evicted
  // or flushed.
  int take_error() {
    int rc = unreported_;
    unreported_ = 0;
    return rc;
  }
  // Checks each page read from the file (pages of ours in the cache are trusted): empty when
  // whole, else what is wrong.  A page that fails is not cached and its read fails.
  using Verify = std::string (*)(const uint8_t* page, uint64_t off);
  void set_verify(Verify v) { verify_ = v; }
  // A flush writes neighbouring changed pages with one call, in file order (for files whose
  // pages may reach the disk in any order).
  void set_coalesce(bool c) { coalesce_ = c; }
  // Drops the changed pages without writing them (a change that is given up).
  void forget_changes();
  // Forget every cached page (another process changed the file); flush()'s answer.
  int drop_cache();
  // Truncate to `bytes` (cache dropped).
  int truncate(uint64_t bytes);
  // Raw unbuffered write of several pages (bulk builds); grows the file.
  int write_raw(uint64_t off, const uint8_t* buf, size_t len);

  ErrorText& err() { return err_; }
  int fail(int code, const std::string& what);

 private:
  struct Slot {
    uint64_t off = UINT64_MAX;
    bool dirty = false;
    bool ref = false;
    std::unique_ptr<uint8_t[]> buf;
  };
  static constexpr uint32_t kAheadBytes = 32 * 1024;  // read at once by a walk in file order
  // A miss this far past the last one (cached pages between) still continues a walk.
  static constexpr uint32_t kAheadGap = kAheadBytes;
  const uint8_t* read_page(uint64_t off);
  Slot* slot_for(uint64_t off, bool load);
  bool free_slot(size_t* idx);
  int write_slot(Slot& s);
  int write_failed(int err);

  int fd_;
  std::string path_;
  uint32_t page_;
  bool pow2_;  // page offsets checked with a mask
  uint64_t size_ = 0;
  bool ro_ = false;
  bool salvage_ = false;
  std::vector<Slot> slots_;
  std::vector<size_t> dirty_;  // slots made dirty since the last flush (may repeat or be clean)
  std::vector<uint64_t> last_pages_;
  std::unordered_map<uint64_t, size_t> map_;
  size_t hand_ = 0;
  size_t used_ = 0;
  size_t last_ = SIZE_MAX;  // the slot slot_for answered last
  uint64_t last_miss_ = UINT64_MAX;
  std::vector<uint8_t> ahead_;
  const uint8_t* mapped_ = nullptr;  // open_mapped's mapping, size_ bytes
  ErrorText err_;
  int unreported_ = 0;  // a failed write flush() has not answered yet
  Verify verify_ = nullptr;
  bool coalesce_ = false;
  int write_runs();
};

}  // namespace kwz::engine::idx
