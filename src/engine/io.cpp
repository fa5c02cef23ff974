/*
 * Wraps the positioned file calls so that a write is whole or fails with -1 and errno, and moves
 * syncs, writeback and closes onto threads. While a fault plan is armed, writes, syncs, truncates
 * and renames go through before() and after(), which count the calls the plan matches and fail,
 * tear or exit at the chosen one. The plan and its counters are plain globals shared by all
 * callers. Each background class holds one thread, joined before its state is used again.
 */
#include "engine/io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <vector>

#include "engine/codes.h"

namespace kwz::engine {

namespace fault {
namespace {
Plan g_plan;
uint64_t g_count = 0;
bool g_failing = false;
}  // namespace

namespace detail {
bool armed = false;

// Whether a call on fd (or on the file at path, for a rename) is one the plan counts.
bool on_planned_file(int fd, const char* path) {
  if (g_plan.file.empty()) return true;
  if (path) return g_plan.file == path;
  char link[64], real[4096];
  // The descriptor's path comes from the kernel, so the plan's file must be spelled as the link
  // resolves. readlink adds no terminator, hence the compare by length.
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, real, sizeof real);
  return n > 0 && g_plan.file.compare(0, std::string::npos, real, static_cast<size_t>(n)) == 0;
}

// -1 with errno when the call must fail; 0 to let it run.
int before(Kind k, int fd, const char* path, const void* buf, size_t n, uint64_t off) {
  // Calls failed by a sticky plan return before the count, so g_count stays at the call that set
  // it off. With at = 0 nothing fires and calls are only counted.
  if (!(g_plan.kinds & k) || !on_planned_file(fd, path)) return 0;
  if (g_failing) {
    errno = g_plan.error;
    return -1;
  }
  ++g_count;
  if (g_plan.at == 0 || g_count != g_plan.at) return 0;
  if ((g_plan.torn || g_plan.torn_page) && k == kWrite && n > 1) {
    size_t half = n / 2;
    if (g_plan.torn_page) {
      // Cuts at the start of the page holding the last byte. With kPageBytes at 4096, say, off
      // 4000 and n 5000 end at byte 8999, so cut is 8192 and 4192 bytes go out; a write inside one
      // page leaves nothing.
      const uint64_t cut = (off + n - 1) / kPageBytes * kPageBytes;
      half = cut > off ? static_cast<size_t>(cut - off) : 0;
    }
    const char* p = static_cast<const char*>(buf);
    while (half > 0) {
      ssize_t w = ::pwrite(fd, p, half, static_cast<off_t>(off));
      if (w <= 0) break;
      p += w, off += static_cast<uint64_t>(w), half -= static_cast<size_t>(w);
    }
    if (g_plan.exit_after) ::_exit(kExitCode);
  }
  if (g_plan.error) {
    g_failing = g_plan.sticky;
    errno = g_plan.error;
    return -1;
  }
  return 0;
}

// Relies on before() having counted this same call; a plan with an error set has failed it there
// instead.
void after(Kind k, int fd, const char* path) {
  if ((g_plan.kinds & k) && g_plan.exit_after && g_count == g_plan.at && !g_plan.error &&
      on_planned_file(fd, path))
    ::_exit(kExitCode);
}
}  // namespace detail

void arm(const Plan& p) {
  g_plan = p;
  g_count = 0;
  g_failing = false;
  detail::armed = true;
}

// The count survives, so counted() can still be read after the plan is off.
void disarm() {
  detail::armed = false;
  g_failing = false;
}

uint64_t counted() { return g_count; }

}  // namespace fault

// The return leaves the function the macro stands in, so that function must answer failure with
// -1.
#define KWZ_FAULT_BEFORE(kind, fd, path, buf, n, off) \
  if (fault::detail::armed) [[unlikely]]              \
    if (fault::detail::before(kind, fd, path, buf, n, off) < 0) return -1
#define KWZ_FAULT_AFTER(kind, fd, path) \
  if (fault::detail::armed) [[unlikely]] fault::detail::after(kind, fd, path)

// A result below n means the end of the file was reached, not an error; callers have to compare
// it.
ssize_t pread_full(int fd, void* buf, size_t n, uint64_t off) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

// Counts as one call for the plan however many pwrites it takes.
ssize_t pwrite_full(int fd, const void* buf, size_t n, uint64_t off) {
  KWZ_FAULT_BEFORE(fault::kWrite, fd, nullptr, buf, n, off);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done,
                         static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // No progress without an error would loop forever, so it is answered as a full disk.
    if (r == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(r);
  }
  KWZ_FAULT_AFTER(fault::kWrite, fd, nullptr);
  return static_cast<ssize_t>(n);
}

ssize_t pwritev_full(int fd, const struct iovec* iov, int n, uint64_t off) {
  if (fault::detail::armed) [[unlikely]] {
    // Through the one write the plan knows how to fail or tear.
    std::string all;
    for (int i = 0; i < n; ++i) all.append(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
    return pwrite_full(fd, all.data(), all.size(), off);
  }
  // A copy, because pieces are trimmed as they go out and the caller's array is const.
  std::vector<struct iovec> left(iov, iov + n);
  size_t total = 0;
  for (const struct iovec& v : left) total += v.iov_len;
  size_t at = 0, done = 0;
  while (at < left.size()) {
    // The kernel refuses more than IOV_MAX pieces in one call.
    const int cnt = static_cast<int>(std::min<size_t>(left.size() - at, IOV_MAX));
    ssize_t r = ::pwritev(fd, left.data() + at, cnt, static_cast<off_t>(off + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += static_cast<size_t>(r);
    // Past the pieces written whole, into the one written in part.
    for (size_t w = static_cast<size_t>(r); w > 0 && at < left.size();) {
      // With pieces of 100 and 50 bytes and r = 120, the first is passed and the second moves on
      // by 20, leaving 30.
      if (w >= left[at].iov_len) {
        w -= left[at].iov_len;
        ++at;
      } else {
        left[at].iov_base = static_cast<char*>(left[at].iov_base) + w;
        left[at].iov_len -= w;
        w = 0;
      }
    }
    while (at < left.size() && left[at].iov_len == 0) ++at;
  }
  return static_cast<ssize_t>(total);
}

int sync_file(int fd) {
  KWZ_FAULT_BEFORE(fault::kSync, fd, nullptr, nullptr, 0, 0);
  int r = ::fsync(fd);
  if (r == 0) KWZ_FAULT_AFTER(fault::kSync, fd, nullptr);
  return r;
}

// fd must stay open until wait() returns, as the thread syncs it directly. A sync still running is
// joined first, since the members hold one at a time.
void BackgroundSync::start(int fd) {
  (void)wait();
  fd_ = fd;
  rc_ = 0;
  auto run = [this] {
    do rc_ = ::fsync(fd_);
    while (rc_ != 0 && errno == EINTR);
    // errno belongs to its thread, so the value is carried over in a member for wait() to restore.
    errno_ = rc_ ? errno : 0;
  };
  // The plan's own failure is answered without a thread.
  auto planned = [&]() -> int {
    KWZ_FAULT_BEFORE(fault::kSync, fd, nullptr, nullptr, 0, 0);
    return 0;
  };
  // fd_ is already set, so wait() reports this failure like one from a real sync.
  if (planned() != 0) {
    rc_ = -1;
    errno_ = errno;
    return;
  }
  // Without a thread to be had, the sync runs here.
  try {
    th_ = std::thread(run);
  } catch (const std::system_error&) {
    run();
  }
}

// Answers each started sync once: fd_ goes back to -1, and a further call returns 0.
int BackgroundSync::wait() {
  if (fd_ < 0) return 0;
  if (th_.joinable()) th_.join();
  const int fd = fd_;
  fd_ = -1;
  if (rc_ != 0) {
    errno = errno_;
    return -1;
  }
  KWZ_FAULT_AFTER(fault::kSync, fd, nullptr);
  return 0;
}

BackgroundWriteback::BackgroundWriteback(int fd) : fd_(fd) {
  auto run = [this] {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      // Sleeps until a full kRun is pending. A shorter tail at finish() gets no writeback from
      // here and is left to the file's sync.
      cv_.wait(l, [&] { return done_ || end_ >= started_ + kRun; });
      if (done_) return;
      const uint64_t from = started_, to = end_;
      // The range is claimed under the lock, then started without it, so written() is not held up
      // by the call.
      started_ = to;
      l.unlock();
      start_writeback(fd_, from, to - from);
      l.lock();
    }
  };
  // Without a thread to be had, the sync that ends the file does it all.
  try {
    th_ = std::thread(run);
  } catch (const std::system_error&) {
  }
}

BackgroundWriteback::~BackgroundWriteback() { finish(); }

// end is the file offset reached so far, not the length of the last write.
void BackgroundWriteback::written(uint64_t end) {
  std::lock_guard<std::mutex> l(m_);
  end_ = end;
  if (end_ >= started_ + kRun) cv_.notify_one();
}

// May be called again, as the destructor does: a joined thread is no longer joinable.
void BackgroundWriteback::finish() {
  {
    std::lock_guard<std::mutex> l(m_);
    done_ = true;
    cv_.notify_one();
  }
  if (th_.joinable()) th_.join();
}

// Takes over fd and map, which the caller must not touch afterwards. A null map or negative fd is
// skipped.
void FileRetirer::retire(int fd, const void* map, size_t len) {
  wait();
  auto let_go = [fd, map, len] {
    if (map) ::munmap(const_cast<void*>(map), len);
    if (fd >= 0) ::close(fd);
  };
  try {
    th_ = std::thread(let_go);
  } catch (const std::system_error&) {
    let_go();  // no thread to be had: here, then
  }
}

void FileRetirer::wait() {
  if (th_.joinable()) th_.join();
}

// Only a hint that starts the writing: the result is ignored, and durability still needs a sync.
void start_writeback(int fd, uint64_t off, uint64_t n) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd, static_cast<off_t>(off), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)off, (void)n;
#endif
}

int truncate_file(int fd, uint64_t length) {
  KWZ_FAULT_BEFORE(fault::kTruncate, fd, nullptr, nullptr, 0, 0);
  int r;
  do r = ::ftruncate(fd, static_cast<off_t>(length));
  while (r != 0 && errno == EINTR);
  if (r == 0) KWZ_FAULT_AFTER(fault::kTruncate, fd, nullptr);
  return r;
}

int rename_file(const char* from, const char* to) {
  // The plan is matched by the target name, as there is no descriptor here.
  KWZ_FAULT_BEFORE(fault::kRename, -1, to, nullptr, 0, 0);
  int r = ::rename(from, to);
  if (r == 0) KWZ_FAULT_AFTER(fault::kRename, -1, to);
  return r;
}

// A file size limit or a used-up quota counts as a full disk too.
int32_t write_error_code(int err) {
  return err == ENOSPC || err == EFBIG || err == EDQUOT ? kDiskFull : kIoError;
}

}  // namespace kwz::engine
