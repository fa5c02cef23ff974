// The record journal (record_journal.h has the protocol and the slot layout).
#include "engine/record_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/codes.h"
#include "engine/dbf_format.h"
#include "engine/io.h"
#include "engine/lock_scheme.h"
#include "engine/table.h"
#include "engine/xdt/xdt_format.h"

namespace kwz::engine {

namespace {

constexpr uint32_t kMagic = 0x314A574B;  // "KWJ1"
constexpr size_t kHead = 32;
constexpr uint64_t kPage = fault::kPageBytes;

uint64_t get_u64le(const char* p) { return get_u32le(p) | uint64_t(get_u32le(p + 4)) << 32; }
void put_u64le(char* p, uint64_t v) {
  put_u32le(p, static_cast<uint32_t>(v));
  put_u32le(p + 4, static_cast<uint32_t>(v >> 32));
}

bool crosses(uint64_t at, uint32_t rl) { return at / kPage != (at + rl - 1) / kPage; }

uint32_t slot_crc(const std::string& slot) {
  uint32_t crc = xdt::crc32(slot.data(), 24);
  const char zero[4] = {};
  crc = xdt::crc32(zero, 4, crc);
  return xdt::crc32(slot.data() + 28, slot.size() - 28, crc);
}

// The bytes in place are the post-image up to a page boundary inside the record and the
// pre-image after it, and not wholly either: the shape a kill inside the write leaves.
bool torn_shape(const char* cur, const char* pre, const char* post, uint64_t at, uint32_t rl) {
  if (std::memcmp(cur, post, rl) == 0 || std::memcmp(cur, pre, rl) == 0) return false;
  for (uint64_t b = (at / kPage + 1) * kPage; b < at + rl; b += kPage) {
    const size_t k = static_cast<size_t>(b - at);
    if (std::memcmp(cur, post, k) == 0 && std::memcmp(cur + k, pre + k, rl - k) == 0) return true;
  }
  return false;
}

bool same_file(int fd, const std::string& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && a.st_nlink > 0 && ::stat(path.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

RecordJournal::~RecordJournal() {
  if (fd_ >= 0) ::close(fd_);
}

int32_t RecordJournal::fail(const std::string& what) const {
  return set_write_error(path_, errno, what);
}

int32_t RecordJournal::open_file(bool create) {
  if (fd_ >= 0) return kOk;
  fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
  if (fd_ >= 0 || (!create && errno == ENOENT)) return kOk;
  return fail("cannot open the record journal");
}

int32_t RecordJournal::clear(int slot) {
  const char zero[4] = {};
  if (pwrite_full(fd_, zero, sizeof zero, uint64_t(slot) * kSpan) < 0) return fail("cannot write");
  return kOk;
}

int32_t RecordJournal::replay(int slot, const Table& t, const RecordLock& lock, bool forward, bool* done,
                              bool* wrote) {
  *done = true;
  const uint64_t base = uint64_t(slot) * kSpan;
  std::string& s = buf_;
  s.resize(kHead);
  if (pread_full(fd_, s.data(), kHead, base) != ssize_t(kHead) || get_u32le(s.data()) != kMagic) return kOk;
  const uint32_t n = get_u32le(s.data() + 4), rl = get_u32le(s.data() + 8);
  const uint64_t payload = get_u32le(s.data() + 16);
  bool sound = rl == t.record_length && get_u32le(s.data() + 12) == t.header_length && n > 0 &&
               payload == uint64_t(n) * (8 + 2 * uint64_t(rl)) && payload <= kSpan - kHead;
  if (sound) {
    s.resize(kHead + payload);
    sound = pread_full(fd_, s.data() + kHead, payload, base + kHead) == ssize_t(payload) &&
            slot_crc(s) == get_u32le(s.data() + 24);
  }
  // A slot whose own write was cut short: the write in place never began.
  if (!sound) return clear(slot);
  std::vector<uint32_t> recs(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t at = get_u64le(s.data() + kHead + 8 * i);
    if (at < t.header_length || (at - t.header_length) % rl != 0) return clear(slot);
    recs[i] = static_cast<uint32_t>((at - t.header_length) / rl + 1);
  }
  uint32_t held = 0;
  auto give_back = [&] {
    for (uint32_t i = 0; lock && i < held; ++i) lock(recs[i], false);
  };
  for (; lock && held < n; ++held) {
    if (!lock(recs[held], true)) {
      give_back();
      *done = false;  // its writer's record is someone else's now; a later replay looks again
      return kOk;
    }
  }
  std::string cur(rl, '\0');
  int32_t rc = kOk;
  for (uint32_t i = 0; i < n && rc == kOk; ++i) {
    const uint64_t at = get_u64le(s.data() + kHead + 8 * i);
    const char* pre = s.data() + kHead + 8 * uint64_t(n) + 2 * uint64_t(rl) * i;
    const char* post = pre + rl;
    if (pread_full(t.fd, cur.data(), rl, at) != ssize_t(rl)) continue;
    if (!torn_shape(cur.data(), pre, post, at, rl)) continue;
    if (pwrite_full(t.fd, forward ? post : pre, rl, at) < 0) {
      rc = set_write_error(path_, errno, "cannot replay the record journal into the table of");
      break;
    }
    *wrote = true;
  }
  give_back();
  if (rc) return rc;
  return clear(slot);
}

int32_t RecordJournal::recover(const Table& t, const RecordLock& lock, bool* wrote) {
  *wrote = false;
  if (int32_t rc = open_file(false); rc || fd_ < 0) return rc;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return fail("cannot read");
  const uint64_t slots = std::min<uint64_t>(kSlots, (uint64_t(st.st_size) + kSpan - 1) / kSpan);
  char magic[4];
  for (uint64_t i = 0; i < slots; ++i) {
    if (int(i) == slot_) continue;
    if (pread_full(fd_, magic, 4, i * kSpan) != 4 || get_u32le(magic) != kMagic) continue;
    if (!ofd_lock(fd_, true, i * kSpan, 1)) continue;  // its writer lives and is at work
    bool done = false;
    int32_t rc = replay(int(i), t, lock, true, &done, wrote);
    ofd_unlock(fd_, i * kSpan, 1);
    if (rc) return rc;
  }
  return kOk;
}

int32_t RecordJournal::claim(const Table& t, const RecordLock& lock, bool* wrote) {
  // A last writer closing removes the file while it holds every slot: a slot had in the file
  // it removed is no slot, and the file is opened anew.
  for (int round = 0; round < 64; ++round) {
    if (int32_t rc = open_file(true)) return rc;
    for (uint32_t i = 0; i < kSlots; ++i) {
      const bool last = i + 1 == kSlots;
      if (!(last ? ofd_lock_wait(fd_, true, uint64_t(i) * kSpan, 1, settings().header_lock_wait_ms)
                 : ofd_lock(fd_, true, uint64_t(i) * kSpan, 1)))
        continue;
      if (!same_file(fd_, path_)) break;
      // A dead writer's slot: what it left is replayed first.
      bool done = false;
      if (int32_t rc = replay(int(i), t, lock, true, &done, wrote)) {
        ofd_unlock(fd_, uint64_t(i) * kSpan, 1);
        return rc;
      }
      if (!done) {
        ofd_unlock(fd_, uint64_t(i) * kSpan, 1);
        continue;
      }
      slot_ = int(i);
      return kOk;
    }
    ::close(fd_);
    fd_ = -1;
  }
  errno = EAGAIN;
  return set_error(kLockConflict, "record journal " + path_ + ": no slot is free");
}

int32_t RecordJournal::begin(const Table& t, const RecordLock& lock, uint64_t at, const char* buf, size_t n,
                             bool* journaled, const char* in_file, size_t in_file_len) {
  *journaled = false;
  const uint32_t rl = t.record_length;
  const size_t count = n / rl;
  size_t first = count, last = 0;
  for (size_t i = 0; i < count; ++i)
    if (crosses(at + i * rl, rl)) {
      if (first == count) first = i;
      last = i;
    }
  if (first == count) return kOk;
  // What the file holds there now; a record it does not hold whole needs nothing.
  const uint64_t from = at + first * rl;
  const size_t span = (last - first + 1) * rl;
  // The pre-images: in the file's mapping when the caller has one (no copy), else read.
  const char* pre = nullptr;
  auto read_pre = [&]() -> ssize_t {
    if (in_file) {
      const size_t skip = first * rl;
      pre = in_file + skip;
      return in_file_len <= skip ? 0 : static_cast<ssize_t>(std::min(span, in_file_len - skip));
    }
    pre_.resize(span);
    pre = pre_.data();
    return pread_full(t.fd, pre_.data(), pre_.size(), from);
  };
  const ssize_t got = read_pre();
  if (got < 0) return set_error(kIoError, "cannot read the table of " + path_ + ": " + std::strerror(errno));
  std::vector<size_t> recs;
  for (size_t i = first; i <= last && (i - first + 1) * rl <= size_t(got); ++i)
    if (crosses(at + i * rl, rl)) recs.push_back(i);
  if (recs.empty()) return kOk;
  const uint64_t payload = recs.size() * (8 + 2 * uint64_t(rl));
  // A run is at most a megabyte and a record 64 KiB: its crossing records fit a slot.
  if (payload > kSpan - kHead) {
    errno = EFBIG;
    return fail("cannot journal so many records in");
  }
  if (slot_ < 0) {
    bool wrote = false;
    if (int32_t rc = claim(t, lock, &wrote)) return rc;
    // The slot's dead writer had a record here: what is in place now is the pre-image.
    if (wrote && read_pre() != got)
      return set_error(kIoError, "cannot read the table of " + path_ + ": " + std::strerror(errno));
  }
  std::string& s = buf_;
  s.assign(kHead + payload, '\0');
  put_u32le(s.data(), kMagic);
  put_u32le(s.data() + 4, static_cast<uint32_t>(recs.size()));
  put_u32le(s.data() + 8, rl);
  put_u32le(s.data() + 12, t.header_length);
  put_u32le(s.data() + 16, static_cast<uint32_t>(payload));
  char* p = s.data() + kHead;
  for (size_t i : recs) put_u64le(p, at + i * rl), p += 8;
  for (size_t i : recs) {
    std::memcpy(p, pre + (i - first) * rl, rl);
    std::memcpy(p + rl, buf + i * rl, rl);
    p += 2 * rl;
  }
  put_u32le(s.data() + 24, slot_crc(s));
  if (pwrite_full(fd_, s.data(), s.size(), uint64_t(slot_) * kSpan) < 0) return fail("cannot write");
  *journaled = true;
  return kOk;
}

int32_t RecordJournal::end(const Table& t, bool ok) {
  if (ok) return clear(slot_);
  bool done = false, wrote = false;
  return replay(slot_, t, nullptr, false, &done, &wrote);
}

void RecordJournal::close(const Table& t, const RecordLock& lock) {
  if (fd_ < 0) return;
  // Every slot held here: no other writer has the journal, none can take a slot meanwhile.
  if (ofd_lock(fd_, true, 0, uint64_t(kSlots) * kSpan) && same_file(fd_, path_)) {
    struct stat st;
    bool clean = ::fstat(fd_, &st) == 0;
    const uint64_t slots = std::min<uint64_t>(kSlots, (uint64_t(st.st_size) + kSpan - 1) / kSpan);
    for (uint64_t i = 0; clean && i < slots; ++i) {
      bool done = false, wrote = false;
      clean = replay(int(i), t, lock, true, &done, &wrote) == kOk && done;
    }
    if (clean) ::unlink(path_.c_str());
  }
  ::close(fd_);
  fd_ = -1;
  slot_ = -1;
}

bool RecordJournal::waiting(const std::string& table_path) {
  const int fd = ::open((table_path + ".journal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool marked = false;
  for (uint64_t i = 0; i < kSlots && !marked; ++i) {
    char magic[4];
    marked = pread_full(fd, magic, 4, i * kSpan) == 4 && get_u32le(magic) == kMagic;
  }
  ::close(fd);
  return marked;
}

void RecordJournal::remove(const std::string& table_path) {
  ::unlink((table_path + ".journal").c_str());
}

}  // namespace kwz::engine
