// The record journal: a double write of the records a kill could tear.
//
// A kill that lands while the kernel copies a write into the file leaves the write cut at a
// page boundary (the copy goes page by page and stops between pages for a fatal signal): a
// record whose bytes cross a boundary can be left new before it and old after it.  A write
// within one page is never cut.  So before a write of whole records in place, each record it
// writes that crosses a page boundary and that the file already holds goes, with the bytes the
// file has there (pre-image) and the bytes written (post-image), into this writer's slot of the
// journal "<table file>.journal"; the slot is cleared once the write is done.  A record past
// the file's end needs nothing: cut short, it is not a whole record and no count holds it.
//
// Each writer holds its slot by an OFD write lock on the slot's first byte for as long as it
// has the journal open.  A slot that is marked and whose lock is free belongs to a writer that
// died inside a write; replaying it rolls each record forward: where the bytes in place are the
// post-image up to a page boundary and the pre-image after it, the post-image is written (its
// memo was written before it; the indexes were marked in commit and are rebuilt from the
// record), anything else (whole old, whole new, or rewritten by someone since) is left alone.
//
// Slot i lies at i * kSpan (the file is sparse):
//   0  u32 magic "KWJ1" (0 once cleared)    4  u32 n, records
//   8  u32 record length                    12 u32 header length
//   16 u32 payload bytes after the header   20 u32 0
//   24 u32 CRC-32 of the slot header (this field as 0) and the payload
//   28 u32 0
//   32 n u64 file offsets of the records, then for each record its pre-image and post-image.
// The journal is the engine's own file; other programs never see it.  It goes when the last
// writer holding a slot closes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kwz::engine {

class RecordJournal {
 public:
  static constexpr uint64_t kSpan = 8ull << 20;  // a slot: one commit or a run's crossing records
  static constexpr uint32_t kSlots = 256;

  // The table's file and where its records lie.
  struct Table {
    int fd;
    uint32_t header_length, record_length;
  };
  // Takes (take) or gives back the lock of record r for a replay; false when another user holds
  // it (the slot is then left for later).  Null: the caller holds the whole table.
  using RecordLock = std::function<bool(uint32_t r, bool take)>;

  explicit RecordJournal(const std::string& table_path) : path_(table_path + ".journal") {}
  ~RecordJournal();  // lets the slot go as it is (closing never replays anything)
  RecordJournal(const RecordJournal&) = delete;
  RecordJournal& operator=(const RecordJournal&) = delete;

  const std::string& path() const { return path_; }

  // Replays every slot of a dead writer.  *wrote: some record was written.  kOk also when
  // there is no journal.
  int32_t recover(const Table& t, const RecordLock& lock, bool* wrote);
  // Before writing n bytes of whole records (an end mark may follow them) at `at` from buf:
  // journals those that need it.  *journaled: end() must follow the write.
  // (A dead writer's slot taken here is replayed first, with `lock`.)
  // `in_file`, when given, is what the file holds from `at` on, in_file_len bytes of it (a
  // mapping of the file), read in place of the file.
  int32_t begin(const Table& t, const RecordLock& lock, uint64_t at, const char* buf, size_t n, bool* journaled,
                const char* in_file = nullptr, size_t in_file_len = 0);
  // After the write: the slot is cleared.  ok false (the write failed, perhaps half done): the
  // records are first put back as they were.
  int32_t end(const Table& t, bool ok);
  // At the table's close: the file goes when no other writer holds a slot and nothing in it
  // is left to replay.
  void close(const Table& t, const RecordLock& lock);
  // Whether some slot holds a write (a live writer's, or a dead one's to replay).
  static bool waiting(const std::string& table_path);
  // Removes the journal of a table that is replaced by a new one nobody has open.
  static void remove(const std::string& table_path);

 private:
  int32_t open_file(bool create);
  int32_t claim(const Table& t, const RecordLock& lock, bool* wrote);
  // Replays slot i, whose lock the caller holds.  forward false: the pre-images are put back.
  // *done false when a record lock could not be had (the slot stays as it is).
  int32_t replay(int slot, const Table& t, const RecordLock& lock, bool forward, bool* done, bool* wrote);
  int32_t clear(int slot);
  int32_t fail(const std::string& what) const;

  std::string path_;
  int fd_ = -1;
  int slot_ = -1;
  std::string buf_, pre_;
};

}  // namespace kwz::engine
