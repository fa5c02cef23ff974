/*
 * Works out which byte stands for a record, the header or the whole table in each locking
 * convention, and takes and drops locks on such ranges. The offsets are pure arithmetic on the
 * scheme's fields; the lock calls know nothing of records and take whatever range the caller
 * worked out. A failed call leaves its reason in errno, which ofd_lock_wait uses to tell a
 * conflict from an error.
 */
#include "engine/lock_scheme.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace kwz::engine {

namespace {
constexpr uint64_t kBase1 = 1000000000ull;
constexpr uint64_t kBase4 = 4000000000ull;
constexpr uint64_t kTop = 2147483646ull;  // 2^31 - 2
}  // namespace

// Record 5 lies at 1000000005, 4000000005, 2147483641 or 2^62 + 6, in the order of the cases.
uint64_t LockScheme::record_offset(uint32_t recno) const {
  switch (kind) {
    case Base1e9: return kBase1 + recno;
    case Base4e9: return kBase4 + recno;
    case Descending: return kTop - recno;
    case Xdt: return kXdtPresenceByte + 1 + recno;
  }
  return kTop - recno;
}

uint64_t LockScheme::header_offset() const { return record_offset(0); }

uint32_t LockScheme::max_records() const {
  switch (kind) {
    case Base1e9:
    case Base4e9: {
      // Data must stay below the region start; the region itself holds 1e9 - 1 records.
      uint64_t by_data = (kBase1 - header_length) / (record_length ? record_length : 1);
      // A record length of 0 counts as 1. With a 1000-byte header and 100-byte records the data
      // allows 9999990 records.
      uint64_t m = by_data < kBase1 - 1 ? by_data : kBase1 - 1;
      return static_cast<uint32_t>(m);
    }
    case Descending: {
      // Each record costs its data and one lock byte, the two growing towards each other. Header
      // 32 and length 99 give 21474836 records: data ends at 2126008796, below the last lock byte
      // 2126008810.
      uint64_t m = ((1ull << 31) - header_length - 2) / (uint64_t(record_length) + 1);
      return static_cast<uint32_t>(m);
    }
    case Xdt: return 0xFFFFFFFFu;
  }
  return 0;
}

void LockScheme::table_range(uint64_t* start, uint64_t* len) const {
  switch (kind) {
    case Base1e9:
      *start = kBase1;
      *len = kBase1;
      return;
    case Base4e9:
      *start = kBase4;
      *len = kBase1;
      return;
    case Descending: {
      uint64_t m = max_records();
      *start = (1ull << 31) - 1 - m;
      *len = kTop - *start + 1;
      return;
    }
    case Xdt:
      *start = kXdtPresenceByte + 2;
      *len = 0xFFFFFFFFull;
      return;
  }
}

static bool ofd(int fd, short type, uint64_t start, uint64_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(len);
  // The kernel refuses an open-file-description lock call whose l_pid is not 0.
  fl.l_pid = 0;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool ofd_lock(int fd, bool write, uint64_t start, uint64_t len) {
  return ofd(fd, write ? F_WRLCK : F_RDLCK, start, len);
}

bool ofd_unlock(int fd, uint64_t start, uint64_t len) { return ofd(fd, F_UNLCK, start, len); }

bool ofd_lock_wait(int fd, bool write, uint64_t start, uint64_t len, int wait_ms) {
  using namespace std::chrono;
  if (ofd_lock(fd, write, start, len)) return true;
  if (errno != EAGAIN && errno != EACCES) return false;
  // Short sleeps first, growing: a commit holds its locks for microseconds.  (Neither spinning
  // on the lock nor the kernel's blocking wait does better with several writers: both keep the
  // lock changing hands more slowly.)
  const auto until = steady_clock::now() + milliseconds(wait_ms);
  int pause_us = 10;
  for (;;) {
    // With wait_ms 0 the one try above is all. The last sleep, up to 1 ms, can overrun the limit
    // slightly.
    if (steady_clock::now() >= until) {
      errno = EAGAIN;
      return false;
    }
    std::this_thread::sleep_for(microseconds(pause_us));
    pause_us = std::min(pause_us * 2, 1000);
    if (ofd_lock(fd, write, start, len)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
  }
}

}  // namespace kwz::engine
