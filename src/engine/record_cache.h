// A small page cache over the records of a table: a few windows of consecutive records, read
// with one pread each.  Holds no more than kWindows * kWindowBytes whatever the table size.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kwz::engine {

class RecordCache {
 public:
  static constexpr size_t kWindowBytes = 128 * 1024;
  static constexpr size_t kWindows = 8;
  static constexpr size_t kJumpBytes = 4 * 1024;  // window of a miss that is not a scan

  RecordCache(int fd, uint32_t header_length, uint32_t record_length);
  // Record recno's bytes, valid until the next get/update/invalidate; null when the file does
  // not hold the whole record (errno set on a read error, 0 for a short file).
  const char* get(uint32_t recno, uint32_t count);
  // A hint that get(recno) follows soon: a mapped record is fetched into the processor's cache
  // meanwhile (a copy in an index order reads the file all over).
  void prefetch(uint32_t recno) const {
    const uint64_t at = uint64_t(hl_) + uint64_t(recno - 1) * rl_;
    if (map_ && at + rl_ <= valid_len_) {
      __builtin_prefetch(map_ + at);
      __builtin_prefetch(map_ + at + rl_ - 1);
    }
  }
  // Records 1..count as they lie in the mapping, one after the other (null when the table is not
  // read mapped or the file does not hold them all); valid until invalidate().
  const char* mapped_records(uint32_t count) {
    if (!map_on_ || count == 0 || !mapped(count)) return nullptr;
    return map_ + hl_;
  }
  // Keeps a cached copy in step with a record just written.
  void update(uint32_t recno, const char* bytes) {
    if (windows_filled_) update_windows(recno, bytes);  // a mapped table reads none
  }
  // Drops what was read (never the staged records).
  void invalidate();

  // Write-behind (exclusive opens): committed records not yet in the file, one run of
  // consecutive records of at most kBatchBytes.  get() answers them first.  stage() keeps a
  // record that lies in the run or just after it (false: the caller writes the run first);
  // an empty run takes any record.
  static constexpr size_t kBatchBytes = 1024 * 1024;
  bool stage(uint32_t recno, const char* bytes);
  bool staged() const { return batch_n_ != 0; }
  uint32_t staged_first() const { return batch_first_; }
  uint32_t staged_count() const { return batch_n_; }
  // The run's bytes, room left for one byte more (the end mark) at its end.
  std::string& staged_bytes() { return batch_; }
  void clear_staged() {
    batch_n_ = 0;
    batch_.clear();
  }
  void set_fd(int fd) { fd_ = fd; invalidate(); }
  // The mapping handed to the caller to unmap (null when there is none); the cache maps anew.
  std::pair<const char*, uint64_t> take_mapping() {
    std::pair<const char*, uint64_t> m{map_, map_len_};
    map_ = nullptr;
    map_len_ = valid_len_ = 0;
    return m;
  }
  // For a table nobody else may change (exclusive): records are read straight from a read-only
  // mapping of the file, so jumping between records (an index order, seeks) costs no system
  // call.  invalidate() drops the mapping, so truncating the file must be followed by it.
  void enable_mapping(bool on);
  // The bytes the file holds from `at` on, up to n of them, straight from the mapping (null when
  // the table is not read mapped): what a pread there would give, without the copy.
  const char* file_bytes(uint64_t at, size_t n, size_t* held);
  ~RecordCache();
  RecordCache(const RecordCache&) = delete;
  RecordCache& operator=(const RecordCache&) = delete;

 private:
  const char* mapped(uint32_t recno);
  bool map_through(uint64_t end, uint64_t size);
  void update_windows(uint32_t recno, const char* bytes);
  bool windows_filled_ = false;  // some window holds records (until invalidate)
  void unmap();
  bool map_on_ = false;
  const char* map_ = nullptr;
  uint64_t map_len_ = 0;    // bytes mapped (may run past the end of the file)
  uint64_t valid_len_ = 0;  // bytes of the file known to exist
  struct Window {
    uint32_t first = 0;  // first record held; 0 = empty
    uint32_t n = 0;      // records held
    uint64_t used = 0;   // for replacement
    std::string data;
  };
  int fd_;
  uint32_t hl_, rl_, per_window_, per_jump_;
  uint32_t last_first_ = 0, last_n_ = 0;  // the window read last (tells a scan from a jump)
  uint64_t clock_ = 0;
  std::vector<Window> w_;
  uint32_t batch_first_ = 0, batch_n_ = 0;
  std::string batch_;
};

}  // namespace kwz::engine
