// Byte-range lock conventions of shared tables and the open-file-description lock calls.
//
// Locks lie in a virtual region far beyond the data, so readers are never blocked:
//  - base 1 000 000 000: record r at 1e9 + r, the header ("record 0") at 1e9, the table lock
//    the whole region [1e9, 2e9);
//  - base 4 000 000 000: the same at 4e9;
//  - descending: the header at 2^31 - 2, record r at 2^31 - 2 - r, the table lock from the
//    lowest possible record byte up to the header byte.
//  - the XDT region (the engine's own tables only): presence at 2^62, the header at 2^62 + 1,
//    record r at 2^62 + 1 + r, the table lock every record byte; far beyond any file.
// Besides, every open holds a lock on one presence byte at 2^31 - 1: shared opens a read lock,
// exclusive opens a write lock, so an exclusive open and any other open exclude each other
// (an XDT table's presence byte is the first of its region).
#pragma once

#include <cstdint>

namespace kwz::engine {

struct LockScheme {
  enum Kind : uint8_t { Base1e9, Base4e9, Descending, Xdt };
  Kind kind = Descending;
  uint32_t header_length = 0;
  uint32_t record_length = 1;

  static constexpr uint64_t kPresenceByte = 0x7FFFFFFFull;
  static constexpr uint64_t kXdtPresenceByte = 1ull << 62;

  uint64_t presence_offset() const { return kind == Xdt ? kXdtPresenceByte : kPresenceByte; }

  uint64_t record_offset(uint32_t recno) const;
  uint64_t header_offset() const;
  // The table lock's range.
  void table_range(uint64_t* start, uint64_t* len) const;
  // Whether the table lock holds the header byte too.  The XDT table lock leaves it free, so
  // that others still append: its holder takes the header lock for its own commits.
  bool table_lock_holds_header() const { return kind != Xdt; }
  // The largest record count whose lock bytes stay clear of the data.
  uint32_t max_records() const;
};

// Open-file-description locks: belong to the descriptor, not the process, so a second open of
// the same file in this process is another user, and closing one descriptor drops nothing else.
// Answer true on success; false when another holder conflicts (errno EAGAIN) or on error.
bool ofd_lock(int fd, bool write, uint64_t start, uint64_t len);
bool ofd_unlock(int fd, uint64_t start, uint64_t len);
// ofd_lock, waiting up to wait_ms while another holder conflicts.  False with errno EAGAIN
// after the wait, or the error.
bool ofd_lock_wait(int fd, bool write, uint64_t start, uint64_t len, int wait_ms);

}  // namespace kwz::engine
