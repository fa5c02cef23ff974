// The memo pack and the memo conversion: the table's kept records and their memos written
// afresh as a new table and memo file pair, which then replaces the old pair (the protocol is
// in memo_pack.h).  The memo file formats are those of memo_file.cpp (formats.md, "DBT" and
// "FPT"); the record bytes other than memo pointers are carried exactly.
#include "engine/memo_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/file_resolve.h"
#include "engine/handles.h"
#include "engine/io.h"
#include "engine/lock_scheme.h"
#include "engine/memo_file.h"
#include "engine/record_cache.h"
#include "engine/record_map.h"
#include "engine/table.h"
#include "engine/xdt/xdt_format.h"

namespace kwz::engine {

namespace {

constexpr const char* kJournalMagic = "kwz memo swap 1";

std::string dir_of(const std::string& p) {
  size_t s = p.rfind('/');
  if (s == std::string::npos) return ".";
  return s == 0 ? "/" : p.substr(0, s);
}

std::string leaf(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Renames and removals in a directory are durable once the directory itself is synced.
int sync_dir(const std::string& file) {
  int fd = ::open(dir_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = sync_file(fd);
  int e = errno;
  ::close(fd);
  errno = e;
  return r;
}

std::string reason() { return std::strerror(errno); }

// The memo files of a replacement, by their names in the table's directory.
struct Journal {
  std::string old_memo, new_memo;
};

bool read_journal(const std::string& path, Journal* j) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text(4096, '\0');
  ssize_t n = pread_full(fd, text.data(), text.size(), 0);
  ::close(fd);
  if (n <= 0) return false;
  text.resize(static_cast<size_t>(n));
  size_t a = text.find('\n');
  size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
  size_t c = b == std::string::npos ? b : text.find('\n', b + 1);
  if (c == std::string::npos || text.substr(0, a) != kJournalMagic) return false;
  j->old_memo = text.substr(a + 1, b - a - 1);
  j->new_memo = text.substr(b + 1, c - b - 1);
  return !j->new_memo.empty() && j->new_memo.find('/') == std::string::npos &&
         j->old_memo.find('/') == std::string::npos;
}

// Puts the journal in place whole: written under another name, synced, renamed, and the
// directory synced, so that it exists only complete.
int32_t write_journal(const std::string& table, const Journal& j) {
  std::string path = memo_swap_journal(table), tmp = path + ".tmp";
  std::string text = std::string(kJournalMagic) + "\n" + j.old_memo + "\n" + j.new_memo + "\n";
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return set_error(kCreateFailed, "cannot create " + tmp + ": " + reason());
  bool ok = pwrite_full(fd, text.data(), text.size(), 0) >= 0 && sync_file(fd) == 0;
  int err = errno;
  ::close(fd);
  if (ok && rename_file(tmp.c_str(), path.c_str()) == 0 && sync_dir(path) == 0) return kOk;
  err = ok ? errno : err;
  ::unlink(tmp.c_str());
  return set_error(write_error_code(err), "cannot write " + path + ": " + std::strerror(err));
}

// The renames the journal stands for.  Each step looks whether it is still to be done, so a
// replacement cut short anywhere in here is finished by running this again.
int32_t apply_journal(const std::string& table, const Journal& j) {
  std::string dir = dir_of(table) + "/";
  std::string new_memo = dir + j.new_memo, old_memo = dir + j.old_memo;
  std::string tmp_memo = memo_swap_temp(new_memo), tmp_table = memo_swap_temp(table);
  if (exists(tmp_memo) && rename_file(tmp_memo.c_str(), new_memo.c_str()) != 0)
    return set_error(kIoError, "cannot rename " + tmp_memo + " to " + new_memo + ": " + reason());
  if (exists(tmp_table) && rename_file(tmp_table.c_str(), table.c_str()) != 0)
    return set_error(kIoError, "cannot rename " + tmp_table + " to " + table + ": " + reason());
  if (!j.old_memo.empty() && j.old_memo != j.new_memo && exists(old_memo) && ::unlink(old_memo.c_str()) != 0)
    return set_error(kIoError, "cannot remove " + old_memo + ": " + reason());
  if (sync_dir(table) != 0) return set_error(write_error_code(errno), "cannot sync " + dir + ": " + reason());
  std::string journal = memo_swap_journal(table);
  if (::unlink(journal.c_str()) != 0 && errno != ENOENT)
    return set_error(kIoError, "cannot remove " + journal + ": " + reason());
  sync_dir(table);
  return kOk;
}

void remove_temporaries(const std::string& table) {
  ::unlink(memo_swap_temp(table).c_str());
  ::unlink(memo_swap_temp(with_extension(table, ".fpt")).c_str());
  ::unlink(memo_swap_temp(with_extension(table, ".dbt")).c_str());
  ::unlink((memo_swap_journal(table) + ".tmp").c_str());
}

// The version byte of a table whose memo file is of this kind.
uint8_t version_for(MemoKind k) {
  switch (k) {
    case MemoKind::Fpt: return 0xF5;
    case MemoKind::DbtBlock: return 0x8B;
    default: return 0x83;
  }
}

// The block size setting of MemoFile::create that gives `bytes`.
int32_t block_setting(uint32_t bytes) {
  if (bytes == 1) return 0;
  if (bytes > 32) return static_cast<int32_t>(bytes);
  return -1;
}

}  // namespace

std::string memo_swap_journal(const std::string& table_path) { return table_path + ".mpj"; }
std::string memo_swap_temp(const std::string& path) { return path + ".mpk"; }

int32_t finish_memo_swap(const std::string& table) {
  bool journal = exists(memo_swap_journal(table));
  if (!journal && !exists(memo_swap_temp(table))) return kOk;
  // Only one who holds the table alone may touch its files: the user who is writing the
  // replacement holds it all along, under the old file and then under the new one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(table.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return kOk;  // the open itself says what is wrong
    if (!ofd_lock(fd, true, xdt::presence_offset_of(fd), 1)) {
      ::close(fd);
      // Left-over temporaries of a replacement that never happened hinder nobody.
      if (!journal) return kOk;
      return set_error(kTableInUse, "table " + table + ": its memo file is being replaced by another user");
    }
    struct stat held, now;
    if (::fstat(fd, &held) != 0 || ::stat(table.c_str(), &now) != 0 || held.st_ino != now.st_ino ||
        held.st_dev != now.st_dev) {
      ::close(fd);  // replaced meanwhile: look again at what is there now
      journal = exists(memo_swap_journal(table));
      continue;
    }
    int32_t rc = kOk;
    Journal j;
    if (exists(memo_swap_journal(table))) {
      if (read_journal(memo_swap_journal(table), &j)) rc = apply_journal(table, j);
      else rc = set_error(kDamagedTable, "table " + table + ": the journal " + memo_swap_journal(table) +
                                             " of a memo file replacement cannot be read");
    } else {
      remove_temporaries(table);
    }
    ::close(fd);
    return rc;
  }
  return set_error(kTableInUse, "table " + table + ": its files are being replaced by another user");
}

int32_t Table::rebuild_memo(int32_t want) {
  origin_.reset();
  if (!exclusive_) return fail(kExclusiveRequired, "the memo file can only be rebuilt exclusively");
  if (int32_t rc = check_writable()) return rc;
  if (!memo_) return fail(kMemoMissing, "has no memo file");
  if (hdr_.xdt && want != 0) return fail(kNotSupported, "an XDT table keeps its memos in an XDM file");
  const MemoKind old_kind = memo_->kind();
  MemoKind kind = old_kind;
  if (want == 1 && old_kind == MemoKind::Fpt) kind = MemoKind::DbtPlain;
  if (want == 2) kind = MemoKind::Fpt;
  if (kind != old_kind && hdr_.extended)
    return fail(kNotSupported, "the memo file of this kind of table cannot be converted");
  if (int32_t rc = Table::flush()) return rc;

  const std::string old_memo = memo_->path();
  const std::string new_memo =
      kind == old_kind ? old_memo : resolve_for_create(with_extension(path_, kind == MemoKind::Fpt ? ".fpt" : ".dbt"));
  const std::string tmp_table = memo_swap_temp(path_);
  remove_temporaries(path_);
  int fd = ::open(tmp_table.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(kCreateFailed, "cannot create " + tmp_table + ": " + reason());
  // The new file carries the exclusive locks before anyone can see it under the table's name.
  ofd_lock(fd, true, locks_.presence_offset(), 1);
  uint64_t ls, ll;
  locks_.table_range(&ls, &ll);
  ofd_lock(fd, true, ls, ll);
  std::unique_ptr<MemoFile> memo;
  auto abandon = [&](int32_t rc) {
    ::close(fd);
    ::unlink(tmp_table.c_str());
    if (memo) {
      ::unlink(memo->path().c_str());
      memo.reset();
    }
    return rc;
  };
  if (int32_t rc = MemoFile::create(memo_swap_temp(new_memo), kind,
                                    kind == old_kind ? block_setting(memo_->block_size()) : -1,
                                    base_name(path_), &memo))
    return abandon(rc);
  // The old file is read from start to end and the new one written behind (memo_file.h).
  struct EndBulk {
    MemoFile* m;
    ~EndBulk() {
      if (m) m->end_bulk();
    }
  } old_bulk{memo_.get()};
  if (int32_t rc = memo_->begin_bulk()) return abandon(rc);
  if (int32_t rc = memo->begin_bulk()) return abandon(rc);

  const uint32_t rl = hdr_.record_length;
  std::string out = raw_header_;
  if (kind != old_kind) out[0] = static_cast<char>(version_for(kind));
  const uint64_t hl = out.size();
  uint64_t written = 0;  // bytes of `out` already on disk
  auto flush = [&]() -> bool {
    if (out.empty()) return true;
    if (pwrite_full(fd, out.data(), out.size(), written) < 0) return false;
    start_writeback(fd, written, out.size());  // the sync before the swap waits less
    written += out.size();
    out.clear();
    return true;
  };
  out.reserve((1 << 20) + rl);
  std::string text;
  uint32_t kept = 0;
  RecordMap map;
  std::vector<size_t> memos;  // the memo fields
  for (size_t i = 0; i < hdr_.fields.size(); ++i)
    if (hdr_.fields[i].is_memo()) memos.push_back(i);
  for (uint32_t r = 1; r <= count_; ++r) {
    if (!report_progress(r, count_)) return abandon(fail(kInterrupted, "memo rebuild interrupted"));
    const char* p = cache_->get(r, count_);
    if (!p) return abandon(fail(kDamagedTable, "record " + std::to_string(r) + " cannot be read"));
    map.add(p[0] != '*');
    if (p[0] == '*') continue;
    // The record goes out as it is, its memo pointers changed in place.
    out.append(p, rl);
    char* rec = out.data() + out.size() - rl;
    for (size_t i : memos) {
      const Field& f = hdr_.fields[i];
      bool bad = false;
      uint32_t block = memo_block_of(rec, static_cast<int>(i), &bad);
      if (bad)
        return abandon(fail(kDamagedMemo, "record " + std::to_string(r) + ", field " + f.name +
                                              " holds no memo block number"));
      if (block == 0) continue;  // no memo: the bytes stay as they are
      if (int32_t rc = memo_->read(block, &text)) return abandon(rc);
      uint32_t nb = 0;
      if (int32_t rc = memo->write(text, 0, &nb, f.type == 'G' ? 2 : f.type == 'P' ? 0 : 1))
        return abandon(rc);
      put_memo_pointer(rec + f.offset, f.length, nb, hdr_.extended);
    }
    ++kept;
    if (out.size() >= (1u << 20) && !flush())
      return abandon(write_failed(errno, "cannot write " + tmp_table + " of"));
  }
  out += '\x1A';
  if (!flush()) return abandon(write_failed(errno, "cannot write " + tmp_table + " of"));
  if (int32_t rc = memo->end_bulk()) return abandon(rc);
  memo_->end_bulk();  // it only read
  old_bulk.m = nullptr;
  const uint64_t size = written;
  char b[7];
  put_today(b);
  put_u32le(b + 3, kept);
  const std::string xh = hdr_.xdt ? xdt_header_image(kept) : std::string();
  if ((hdr_.xdt ? pwrite_full(fd, xh.data(), xh.size(), 0) : pwrite_full(fd, b, sizeof b, 1)) < 0 ||
      sync_file(fd) != 0 || sync_file(memo->fd()) != 0)
    return abandon(write_failed(errno, "cannot write " + tmp_table + " of"));

  // From here the indexes are out of step until they are rebuilt from the new records.
  for (IndexHook* h : hooks_)
    if (int32_t rc = h->before_rebuild(*this)) return abandon(rc);
  if (int32_t rc = write_journal(path_, Journal{leaf(old_memo), leaf(new_memo)})) return abandon(rc);
  if (int32_t rc = apply_journal(path_, Journal{leaf(old_memo), leaf(new_memo)})) {
    // The journal stands: the next open finishes the replacement.  Until then nothing more
    // may be written through the old files.
    ::close(fd);
    read_only_ = true;
    return rc;
  }
  memo.reset();
  take_over(fd);
  raw_header_.assign(hl, '\0');
  if (pread_full(fd_, raw_header_.data(), hl, 0) != static_cast<ssize_t>(hl)) read_only_ = true;
  memo_.reset();
  if (int32_t rc = MemoFile::open(new_memo, kind, false, &memo_)) {
    read_only_ = true;
    return rc;
  }
  if (!hdr_.xdt) hdr_.version = static_cast<uint8_t>(raw_header_[0]);
  hdr_.memo = kind;
  hdr_.record_count = kept;
  count_ = kept;
  written_ = kept;
  file_size_ = size;
  date_stamped_ = true;
  int32_t rc = kOk;
  for (IndexHook* h : hooks_)
    if (int32_t e = h->on_renumber(*this, map); e && rc == kOk) rc = e;
  if (int32_t e = go_top(); e && rc == kOk) rc = e;
  return rc;
}

int32_t rebuild_memo(Handle table, int32_t memo_kind) {
  if (memo_kind < 0 || memo_kind > 2) return set_error(kBadArgument, "memo kind " + std::to_string(memo_kind));
  Table* t;
  if (int32_t rc = resolve_table(table, &t)) return rc;
  return t->rebuild_memo(memo_kind);
}

}  // namespace kwz::engine
