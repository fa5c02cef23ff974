#include "engine/record_cache.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/io.h"

namespace kwz::engine {

RecordCache::RecordCache(int fd, uint32_t header_length, uint32_t record_length)
    : fd_(fd), hl_(header_length), rl_(record_length ? record_length : 1) {
  per_window_ = static_cast<uint32_t>(kWindowBytes / rl_);
  if (per_window_ == 0) per_window_ = 1;
  per_jump_ = static_cast<uint32_t>(kJumpBytes / rl_);
  if (per_jump_ == 0) per_jump_ = 1;
  w_.resize(kWindows);
}

RecordCache::~RecordCache() { unmap(); }

void RecordCache::enable_mapping(bool on) {
  map_on_ = on;
  if (!on) unmap();
}

void RecordCache::unmap() {
  if (map_) ::munmap(const_cast<char*>(map_), map_len_);
  map_ = nullptr;
  map_len_ = valid_len_ = 0;
}

// The record from the mapping; null when it lies past what the file holds (or mapping failed).
const char* RecordCache::mapped(uint32_t recno) {
  const uint64_t end = uint64_t(hl_) + uint64_t(recno) * rl_;
  if (end > valid_len_) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return nullptr;
    if (end > uint64_t(st.st_size) || !map_through(end, uint64_t(st.st_size))) return nullptr;
  }
  return map_ + hl_ + uint64_t(recno - 1) * rl_;
}

// The mapping reaches `end` of a file of `size` bytes (end <= size); false when it cannot.
bool RecordCache::map_through(uint64_t end, uint64_t size) {
  if (end <= valid_len_ && map_) return true;
  if (size > map_len_ || !map_) {
    // Room to grow: pages past the end are never touched (only bytes below valid_len_ are).
    uint64_t want = size + size / 2 + (64u << 20);
    unmap();
    void* p = ::mmap(nullptr, want, PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
      map_on_ = false;
      return false;
    }
    map_ = static_cast<const char*>(p);
    map_len_ = want;
  }
  valid_len_ = size;
  return true;
}

const char* RecordCache::file_bytes(uint64_t at, size_t n, size_t* held) {
  *held = 0;
  if (!map_on_) return nullptr;
  // The size as it is now: the last look may be older than the file's growth.
  struct stat st;
  if (::fstat(fd_, &st) != 0) return nullptr;
  const uint64_t size = uint64_t(st.st_size);
  static const char none = 0;
  if (at >= size) return &none;
  const uint64_t end = std::min<uint64_t>(size, at + n);
  if (!map_through(end, size)) return nullptr;
  *held = static_cast<size_t>(end - at);
  return map_ + at;
}

const char* RecordCache::get(uint32_t recno, uint32_t count) {
  if (recno == 0 || recno > count) {
    errno = 0;
    return nullptr;
  }
  if (recno - batch_first_ < batch_n_) return batch_.data() + size_t(recno - batch_first_) * rl_;
  if (map_on_)
    if (const char* p = mapped(recno)) return p;
  for (Window& w : w_) {
    if (w.first && recno >= w.first && recno < w.first + w.n) {
      w.used = ++clock_;
      return w.data.data() + size_t(recno - w.first) * rl_;
    }
  }
  Window* victim = &w_[0];
  for (Window& w : w_)
    if (w.used < victim->used) victim = &w;
  // A miss next to the last window read is a scan: read a whole window. Any other miss is a
  // jump (an index order, a seek): read only the few records around it.
  const bool scan = last_first_ == 0 || recno == last_first_ + last_n_ || recno + 1 == last_first_;
  const uint32_t per = scan ? per_window_ : per_jump_;
  uint32_t first = (recno - 1) / per * per + 1;
  uint32_t n = per;
  if (first + n - 1 > count) n = count - first + 1;
  victim->data.resize(size_t(n) * rl_);
  victim->first = 0;
  ssize_t got = pread_full(fd_, victim->data.data(), victim->data.size(),
                           uint64_t(hl_) + uint64_t(first - 1) * rl_);
  if (got < 0) return nullptr;
  uint32_t whole = static_cast<uint32_t>(static_cast<size_t>(got) / rl_);
  if (whole == 0 || first + whole <= recno) {
    errno = 0;
    return nullptr;
  }
  victim->first = first;
  victim->n = whole;
  windows_filled_ = true;
  last_first_ = first;
  last_n_ = whole;
  victim->used = ++clock_;
  return victim->data.data() + size_t(recno - first) * rl_;
}

void RecordCache::update_windows(uint32_t recno, const char* bytes) {
  // Windows may overlap (a window read before the table grew, a short one around a jump and a
  // long one of a scan): every copy of the record must follow.
  for (Window& w : w_) {
    if (w.first && recno >= w.first && recno < w.first + w.n) {
      std::memcpy(w.data.data() + size_t(recno - w.first) * rl_, bytes, rl_);
    }
  }
}

bool RecordCache::stage(uint32_t recno, const char* bytes) {
  if (batch_n_ == 0) {
    batch_.reserve(std::max(kBatchBytes, size_t(rl_)) + 1);
    batch_.assign(bytes, rl_);
    batch_first_ = recno;
    batch_n_ = 1;
    return true;
  }
  const uint32_t at = recno - batch_first_;
  if (at < batch_n_) {
    std::memcpy(batch_.data() + size_t(at) * rl_, bytes, rl_);
    return true;
  }
  if (at != batch_n_ || batch_.size() + rl_ > kBatchBytes) return false;
  batch_.append(bytes, rl_);
  ++batch_n_;
  return true;
}

void RecordCache::invalidate() {
  unmap();
  windows_filled_ = false;
  for (Window& w : w_) {
    w.first = 0;
    w.n = 0;
  }
}

}  // namespace kwz::engine
