// Every write, sync, truncate and rename of the engine's files goes through here, so that one
// switch (the fault plan, used by the tests only) can make any of them fail or end the process
// right after it.  Off, it costs one predictable branch per call.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kwz::engine {

// Bytes read (less than n only at the end of the file), or -1 with errno.
ssize_t pread_full(int fd, void* buf, size_t n, uint64_t off);
// n, or -1 with errno (ENOSPC for a full disk).
ssize_t pwrite_full(int fd, const void* buf, size_t n, uint64_t off);
// The same for the bytes of n pieces, laid one after the other from off (the fault plan counts
// them as one write).
ssize_t pwritev_full(int fd, const struct iovec* iov, int n, uint64_t off);
// 0, or -1 with errno.
int sync_file(int fd);
// Starts writing bytes already written to fd towards the disk without waiting, so that the
// sync_file that makes a large new file durable finds most of it there.  Only a hint: it
// changes nothing in the file and its failure is the later sync's to tell.
void start_writeback(int fd, uint64_t off, uint64_t n);
// sync_file on a thread of its own, so that a large new file reaches the disk while the caller
// builds what goes with it.  The fault plan counts the sync when it starts and acts on its end
// in wait(), both on the caller's thread, so a run counts its calls in the same order every time.
class BackgroundSync {
 public:
  BackgroundSync() = default;
  ~BackgroundSync() { (void)wait(); }
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;
  void start(int fd);
  // 0 once the sync started last is done, or -1 with errno; 0 when none was started.
  int wait();

 private:
  std::thread th_;
  int fd_ = -1;
  int rc_ = 0, errno_ = 0;
};
// Writeback of a file being written from start to end, started on a thread of its own as the
// writer goes (start_writeback, a megabytes-long run at a time), so that the sync that ends
// the file finds most of it on disk and the writer never waits for it.  Only a hint, as
// start_writeback is: the fault plan does not see it.
class BackgroundWriteback {
 public:
  explicit BackgroundWriteback(int fd);
  ~BackgroundWriteback();
  BackgroundWriteback(const BackgroundWriteback&) = delete;
  BackgroundWriteback& operator=(const BackgroundWriteback&) = delete;
  // The file holds its bytes up to `end` now.
  void written(uint64_t end);
  // No more: the thread is done when this returns.
  void finish();

 private:
  static constexpr uint64_t kRun = 8u << 20;
  int fd_;
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t end_ = 0, started_ = 0;
  bool done_ = false;
  std::thread th_;
};

// The descriptor and mapping of a file that was replaced, let go on a thread of its own: the
// last reference to a large replaced file frees its cached pages, which takes longer than
// writing a good part of them anew.  Waits for the thread before taking more, and when it goes.
class FileRetirer {
 public:
  FileRetirer() = default;
  ~FileRetirer() { wait(); }
  FileRetirer(const FileRetirer&) = delete;
  FileRetirer& operator=(const FileRetirer&) = delete;
  // fd -1 or map null: that part is not given.
  void retire(int fd, const void* map, size_t len);
  void wait();

 private:
  std::thread th_;
};
int truncate_file(int fd, uint64_t length);
int rename_file(const char* from, const char* to);
// The engine code of a failed write's errno: a full disk (or quota, or file size limit) is
// kDiskFull, anything else kIoError.
int32_t write_error_code(int err);

namespace fault {

enum Kind : unsigned { kWrite = 1, kSync = 2, kTruncate = 4, kRename = 8, kAll = 15 };

struct Plan {
  unsigned kinds = kAll;  // which calls are counted
  uint64_t at = 0;        // the counted call (1-based) the plan acts on; 0 counts only
  int error = 0;          // fail that call (and, when sticky, every later one) with this errno
  bool sticky = true;     // a full disk stays full
  bool torn = false;      // a failed or last write puts its first half on disk first
  // A failed or last write puts on disk only its bytes up to the last page boundary inside it
  // (none when it lies within one page), as a kill in the middle of a write leaves it: the
  // kernel copies a write page by page and stops between pages for a fatal signal.
  bool torn_page = false;
  bool exit_after = false;  // end the process (_exit(kExitCode)) right after that call
  std::string file = {};    // when set, only calls on this file count (its path as opened)
};
constexpr int kExitCode = 86;
constexpr uint64_t kPageBytes = 4096;  // the unit a kill tears a write at

void arm(const Plan& p);
void disarm();
// Calls counted since arm().
uint64_t counted();

namespace detail {
extern bool armed;
int before(Kind k, int fd, const char* path, const void* buf, size_t n, uint64_t off);
void after(Kind k, int fd, const char* path);
}  // namespace detail

}  // namespace fault
}  // namespace kwz::engine
