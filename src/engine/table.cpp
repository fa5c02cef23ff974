// Table: open/create, positioning, the current record and its commit.
#include "engine/table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/file_resolve.h"
#include "engine/io.h"
#include "engine/memo_file.h"
#include "engine/memo_pack.h"
#include "engine/record_cache.h"
#include "engine/table_swap.h"
#include "engine/xdt/xdt_format.h"

namespace kwz::engine {

namespace {

std::string sys_reason() { return std::strerror(errno); }

// The convention the other programs that share these files use: the one of the table's own
// index and memo flavour; a table with neither follows its family, or else the index flavour
// this open works with.
LockScheme::Kind scheme_for(int32_t lock_type, int32_t table_type, const DbfHeader& h) {
  if (h.xdt) return LockScheme::Xdt;  // only this engine opens them: their own region
  switch (lock_type) {
    case kLockBase1e9: return LockScheme::Base1e9;
    case kLockDescending: return LockScheme::Descending;
    case kLockBase4e9: return LockScheme::Base4e9;
    default: break;
  }
  if (h.table_flags & 0x01) return LockScheme::Descending;  // a structural compound index
  switch (h.memo) {
    case MemoKind::Fpt: return LockScheme::Descending;
    case MemoKind::DbtPlain: case MemoKind::DbtBlock: return LockScheme::Base1e9;
    case MemoKind::Xdm: case MemoKind::None: break;
  }
  if (h.extended) return LockScheme::Descending;
  return table_type == kTypeNtx ? LockScheme::Base1e9 : LockScheme::Descending;
}

bool has_extension(const std::string& path, std::string_view ext) {
  if (path.size() < ext.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(path[path.size() - ext.size() + i])) != ext[i])
      return false;
  return true;
}

// Open reports what it found without failing: several findings are kept together.
void append_notice(std::string* notice, int32_t code, const std::string& msg) {
  *notice = notice->empty() ? msg : *notice + "; " + msg;
  set_notice(code, *notice);
}

}  // namespace

void Table::add_notice(int32_t code, const std::string& msg) {
  append_notice(&notice_, code, msg);
}

Table::Table() = default;

Table::~Table() {
  if (fd_ >= 0) close();
}

int32_t Table::fail(int32_t code, const std::string& what) const {
  return set_error(code, "table " + path_ + ": " + what);
}

int32_t Table::write_failed(int err, const std::string& what) const {
  return set_write_error(path_, err, what);
}

int32_t Table::check_writable() {
  if (read_only_) return fail(kReadOnly, "opened read-only");
  if (!hdr_.writable) return fail(kReadOnly, "has fields of a type that cannot be written");
  return kOk;
}

const std::string& Table::memo_path() const {
  static const std::string none;
  return memo_ ? memo_->path() : none;
}

// A table may hold two fields of one name: "#n" (field_index) reaches each by its position.
int Table::named_field_index(std::string_view name) const {
  auto find = [&](std::string_view n) {
    for (size_t i = 0; i < hdr_.fields.size(); ++i) {
      if (hdr_.fields[i].hidden) continue;
      const std::string& f = hdr_.fields[i].name;
      if (f.size() != n.size()) continue;
      bool eq = true;
      for (size_t k = 0; k < f.size() && eq; ++k)
        eq = std::toupper(static_cast<unsigned char>(n[k])) == static_cast<unsigned char>(f[k]);
      if (eq) return static_cast<int>(i);
    }
    return -1;
  };
  int i = find(name);
  // A table's field names hold 10 characters; a longer name in an expression (written by
  // someone who named the field in full, as index keys of other programs do) means its first 10.
  // An XDT table keeps the rule for a name that matches none of its own: the keys and
  // expressions of a DBF table still work once it is converted.
  if (i < 0 && name.size() > 10) i = find(name.substr(0, 10));
  return i;
}

// ---------------------------------------------------------------- open / create

int32_t Table::open(const OpenParams& p, std::unique_ptr<Table>* out) {
  std::string real;
  if (!resolve_existing(p.path, &real))
    return set_error(kFileNotFound, "cannot find the table " + p.path);
  if (int32_t rc = finish_memo_swap(real)) return rc;
  std::unique_ptr<Table> t(new Table);
  t->path_ = real;
  t->table_type_ = p.table_type;
  t->exclusive_ = p.exclusive;
  t->read_only_ = p.read_only;
  // Read-write even for a read-only open when the file allows it: write locks need it.
  t->fd_ = ::open(real.c_str(), O_RDWR | O_CLOEXEC);
  if (t->fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    if (!p.read_only && settings().rights == kRightsIgnore)
      return set_error(kReadOnly, "table " + real + ": " + sys_reason());
    t->read_only_ = true;
    t->fd_ = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (t->fd_ < 0) {
    int e = errno;
    t->fd_ = -1;
    return set_error(e == ENOENT ? kFileNotFound : kIoError,
                     "cannot open the table " + real + ": " + std::strerror(e));
  }
  struct stat st;
  if (::fstat(t->fd_, &st) != 0) return t->fail(kIoError, sys_reason());
  if (!S_ISREG(st.st_mode)) return t->fail(kDamagedTable, "is not a regular file");
  t->file_size_ = static_cast<uint64_t>(st.st_size);

  // The signature (never rewritten) says which family the file is of, and so where its locks lie.
  std::string first(xdt::kFixedSize, '\0');
  ssize_t got = pread_full(t->fd_, first.data(), first.size(), 0);
  if (got < 0) return t->fail(kIoError, sys_reason());
  first.resize(static_cast<size_t>(got));
  const bool xdt_file = xdt::is_xdt(first);
  // A file named as an XDT table and opened as one, whose signature is gone, is a damaged XDT.
  if (!xdt_file && p.table_type == kTypeXdt && has_extension(real, ".xdt"))
    return t->fail(kDamagedTable, "the file does not begin with the XDT signature");
  if (xdt_file) {
    t->table_type_ = kTypeXdt;
    t->locks_.kind = LockScheme::Xdt;
  } else if (t->table_type_ == kTypeXdt) {
    t->table_type_ = kTypeCdx;  // a DBF table opened with the XDT driver: the CDX family's
  }

  // Sharing: the presence byte tells every other open of this file what we are doing.
  const uint64_t presence = t->locks_.presence_offset();
  if (t->exclusive_) {
    if (!ofd_lock(t->fd_, true, presence, 1)) {
      if (errno == EBADF) {
        if (!ofd_lock(t->fd_, false, presence, 1))
          return t->fail(kTableInUse, "is open exclusively by another user");
      } else {
        return t->fail(kTableInUse, "is in use by another user (cannot open it exclusively)");
      }
    }
  } else if (!ofd_lock(t->fd_, false, presence, 1)) {
    return t->fail(kTableInUse, "is open exclusively by another user");
  }

  std::string why;
  int32_t code = kDamagedTable;
  uint32_t hl = xdt_file ? xdt::header_length(first, t->file_size_, &code, &why)
                         : dbf_header_length(first.substr(0, 32), t->file_size_, &why);
  if (hl == 0) return t->fail(code, why);
  t->raw_header_.assign(hl, '\0');
  for (int tries = 1;; ++tries) {
    if (pread_full(t->fd_, t->raw_header_.data(), hl, 0) != static_cast<ssize_t>(hl))
      return t->fail(kDamagedTable, "the header is cut short");
    int32_t rc = xdt_file ? xdt::parse_header(t->raw_header_, t->file_size_, &t->hdr_, &why)
                          : parse_dbf_header(t->raw_header_, t->file_size_, &t->hdr_, &why);
    if (rc == kOk) break;
    // Both slots read while other users' commits were writing them one after the other.
    if (!xdt_file || why != xdt::kSlotsDamaged || t->exclusive_ || tries >= xdt::kSlotReadTries)
      return t->fail(rc, why);
    xdt::pause_before_reread();
  }
  if (!t->hdr_.writable) t->read_only_ = true;
  if (!t->hdr_.warning.empty()) {
    append_notice(&t->notice_, kDamagedTable, "table " + real + ": " + t->hdr_.warning);
  }

  t->locks_.kind = scheme_for(p.lock_type, t->table_type_, t->hdr_);
  t->locks_.header_length = t->hdr_.header_length;
  t->locks_.record_length = t->hdr_.record_length;
  if (t->exclusive_) {
    // Other programs' record and table locks must fail while we hold the table.
    uint64_t s, l;
    t->locks_.table_range(&s, &l);
    if (!ofd_lock(t->fd_, true, s, l) && errno != EBADF)
      return t->fail(kTableInUse, "has records locked by another program");
  }
  // Records a writer was killed in the middle of writing are made whole before anything reads.
  if (int32_t rc = t->recover_journal()) return rc;
  t->build_blank();
  // The memo file first: a table left read-only without it gets no header repair either.
  if (t->hdr_.memo != MemoKind::None) {
    if (int32_t rc = t->open_memo()) return rc;
  }
  if (int32_t rc = t->check_count()) return rc;
  t->written_ = t->count_;
  t->cache_ = std::make_unique<RecordCache>(t->fd_, t->hdr_.header_length, t->hdr_.record_length);
  t->cache_->enable_mapping(t->exclusive_);  // nobody else changes the file: read it mapped
  t->go_top();
  *out = std::move(t);
  return kOk;
}

void Table::build_blank() {
  shown_.clear();
  for (size_t i = 0; i < hdr_.fields.size(); ++i)
    if (!hdr_.fields[i].hidden) shown_.push_back(static_cast<int>(i));
  blank_.assign(hdr_.record_length, ' ');
  for (const Field& f : hdr_.fields) {
    bool binary = (hdr_.extended && f.is_memo()) || f.type == 'I' || f.type == 'Y' ||
                  f.type == 'T' || f.type == '0' || f.type == '+' || f.type == 'O' ||
                  f.type == '@' || (f.type == 'B' && hdr_.extended);
    if (binary && f.offset + f.length <= blank_.size())
      std::memset(blank_.data() + f.offset, 0, f.length);
  }
  rec_ = blank_;
  orig_ = blank_;
}

// The record count the file really holds, against the header's.
int32_t Table::check_count() {
  if (hdr_.xdt) return check_xdt_count();
  uint64_t rl = hdr_.record_length;
  uint64_t data = file_size_ > hdr_.header_length ? file_size_ - hdr_.header_length : 0;
  uint64_t avail = data / rl;
  uint64_t stored = hdr_.record_count;
  uint64_t real = stored;
  if (stored > avail) {
    real = avail;
  } else if (stored < avail) {
    // Whole records after the counted ones (and at most an end mark): a count that was never
    // written after an append.  Anything else past the count is ignored as formats require.
    uint64_t extra = data - stored * rl;
    uint64_t k = avail - stored;
    bool whole = extra == k * rl ||
                 (extra == k * rl + 1 && [&] {
                   char c = 0;
                   return pread_full(fd_, &c, 1, file_size_ - 1) == 1 && c == 0x1A;
                 }());
    bool flags_ok = whole;
    std::string buf;
    for (uint64_t r = stored + 1; flags_ok && r <= avail;) {
      uint64_t n = std::min<uint64_t>(avail - r + 1, std::max<uint64_t>(1, (1u << 20) / rl));
      buf.resize(n * rl);
      if (pread_full(fd_, buf.data(), buf.size(), hdr_.header_length + (r - 1) * rl) !=
          static_cast<ssize_t>(buf.size()))
        flags_ok = false;
      for (uint64_t i = 0; flags_ok && i < n; ++i)
        flags_ok = buf[i * rl] == ' ' || buf[i * rl] == '*';
      r += n;
    }
    if (flags_ok) real = avail;
  }
  if (real > 0xFFFFFFFFull) real = 0xFFFFFFFFull;
  count_ = static_cast<uint32_t>(real);
  if (real != stored) {
    std::string msg = "table " + path_ + ": the header says " + std::to_string(stored) +
                      " records but the file holds " + std::to_string(real);
    if (exclusive_ && !read_only_) {
      if (write_header_count(count_) == kOk) msg += "; the header was corrected";
    } else {
      msg += "; using " + std::to_string(real);
    }
    append_notice(&notice_, kCountRepaired, msg);
  }
  return kOk;
}

int32_t Table::open_memo() {
  if (hdr_.xdt) return open_xdm();
  const bool fpt_first = hdr_.memo == MemoKind::Fpt;
  // The previous table kept by a structure change has its memo file beside it as ".tbk".
  const bool backup = is_backup_table(path_);
  std::string want = backup ? backup_memo_path(path_) : with_extension(path_, fpt_first ? ".fpt" : ".dbt");
  std::string real;
  MemoKind kind = hdr_.memo;
  if (!resolve_existing(want, &real)) {
    std::string other = with_extension(path_, fpt_first ? ".dbt" : ".fpt");
    if (!backup && resolve_existing(other, &real)) {
      kind = fpt_first ? MemoKind::DbtPlain : MemoKind::Fpt;
      std::string msg = "table " + path_ + ": memo file " + want + " is missing; using " + real;
      append_notice(&notice_, kMemoMissing, msg);
    } else {
      std::string msg = "table " + path_ + ": memo file " + want +
                        " is missing; the table is opened read-only without its memos";
      read_only_ = true;
      append_notice(&notice_, kMemoMissing, msg);
      return kOk;
    }
  }
  hdr_.memo = kind;
  if (int32_t rc = MemoFile::open(real, kind, read_only_, &memo_)) return rc;
  if (memo_->block_size_guessed()) {
    // Memos written with a guessed block size could land over others: read, never write.
    read_only_ = true;
    add_notice(kDamagedMemo,
               "memo file " + real + ": block size 0 in its header; memos are read with a guessed "
               "block size and the table is opened read-only");
  }
  return kOk;
}

namespace {

// A descriptor closed when it goes out of scope.
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int32_t Table::create(const CreateParams& p, std::unique_ptr<Table>* out) {
  std::string path = resolve_for_create(p.open.path);
  bool has_memo = false;
  for (const FieldSpec& f : p.fields) has_memo |= f.type == 'M';
  uint8_t version = 0x03;
  if (has_memo) version = p.open.table_type == kTypeNtx ? 0x83 : 0xF5;
  // Binary fields make an extended table, whose memos are always in an .fpt.
  if (needs_extended(p.fields)) version = 0x30;
  uint8_t cp = p.open.char_type == kCharOem ? 0x65 : p.open.char_type == kCharAnsi ? 0xC9 : 0;
  std::unique_ptr<Table> t(new Table);
  std::string why;
  const bool xdt_table = p.open.table_type == kTypeXdt;
  if (int32_t rc = xdt_table ? xdt::build_header(p.fields, cp, &t->hdr_, &why)
                             : build_dbf_header(p.fields, version, cp, &t->hdr_, &why))
    return set_error(rc, "cannot create " + path + ": " + why);
  const uint64_t presence = xdt_table ? LockScheme::kXdtPresenceByte : LockScheme::kPresenceByte;
  // Refuse to replace a table somebody has open: its presence byte must be ours until the new
  // file has taken its name.
  FdGuard old;
  old.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (old.fd < 0 && errno != ENOENT)
    return set_error(kCreateFailed, "cannot create " + path + ": " + sys_reason());
  if (old.fd >= 0 && !ofd_lock(old.fd, true, xdt::presence_offset_of(old.fd), 1))
    return set_error(kTableInUse, "cannot create " + path + ": it is in use by another user");
  // The new table (and memo file) are made beside under other names and renamed over the old
  // ones once whole: a create that fails leaves nothing of its own and the old files as they were.
  const std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return set_error(kCreateFailed, "cannot create " + tmp + ": " + sys_reason());
  t->path_ = tmp;
  t->fd_ = fd;
  t->exclusive_ = true;
  t->table_type_ = p.open.table_type;
  t->locks_.kind = scheme_for(p.open.lock_type, p.open.table_type, t->hdr_);
  t->locks_.header_length = t->hdr_.header_length;
  t->locks_.record_length = t->hdr_.record_length;
  std::string memo_tmp;
  auto abandon = [&](int32_t rc) {
    t->memo_.reset();
    if (!memo_tmp.empty()) ::unlink(memo_tmp.c_str());
    ::close(t->fd_);
    t->fd_ = -1;
    ::unlink(tmp.c_str());
    return rc;
  };
  // The new file carries the exclusive locks before anyone can see it under the table's name.
  ofd_lock(fd, true, presence, 1);
  uint64_t s, l;
  t->locks_.table_range(&s, &l);
  ofd_lock(fd, true, s, l);
  std::string bytes = xdt_table ? xdt::serialize_header(t->hdr_) : serialize_dbf_header(t->hdr_);
  bytes += '\x1A';
  if (pwrite_full(fd, bytes.data(), bytes.size(), 0) < 0)
    return abandon(set_write_error(path, errno, "cannot create the table"));
  t->raw_header_ = bytes.substr(0, t->hdr_.header_length);
  t->file_size_ = bytes.size();
  t->build_blank();
  std::string memo_path;
  if (t->hdr_.memo != MemoKind::None) {
    memo_path = resolve_for_create(with_extension(
        path, xdt_table ? ".xdm" : t->hdr_.memo == MemoKind::Fpt ? ".fpt" : ".dbt"));
    memo_tmp = memo_path + ".new";
    if (int32_t rc = MemoFile::create(memo_tmp, t->hdr_.memo, p.memo_block_size, base_name(path),
                                      &t->memo_)) {
      memo_tmp.clear();  // create removed it
      return abandon(rc);
    }
  }
  // What a writer of the old table left in its record journal is not the new table's.
  if (old.fd >= 0) RecordJournal::remove(path);
  // The table takes its name first: should the memo file's rename fail, the new (empty) table
  // is whole and only the old memo file is left over.
  if (rename_file(tmp.c_str(), path.c_str()) != 0)
    return abandon(set_error(kCreateFailed, "cannot create " + path + ": " + sys_reason()));
  t->path_ = path;
  if (t->memo_) {
    if (int32_t rc = t->memo_->move_to(memo_path)) {
      ::unlink(memo_tmp.c_str());
      return rc;
    }
  }
  t->cache_ = std::make_unique<RecordCache>(fd, t->hdr_.header_length, t->hdr_.record_length);
  t->cache_->enable_mapping(t->exclusive_);
  t->count_ = 0;
  t->date_stamped_ = true;
  t->set_eof();
  t->bof_ = true;
  *out = std::move(t);
  return kOk;
}

int32_t Table::close() {
  if (fd_ < 0) return kOk;
  int32_t rc = bulk_ ? end_bulk_append() : commit();
  // The records before the indexes: an index says it is in step only once they are on disk.
  const int32_t behind = write_behind();
  if (behind && rc == kOk) rc = behind;
  for (IndexHook* h : std::vector<IndexHook*>(hooks_))
    if (int32_t e = h->on_close(*this); e && rc == kOk) rc = e;
  // The lost records are what the caller hears of, whatever the indexes said after them.
  if (behind) write_failed(behind_errno_, behind_what_);
  hooks_.clear();
  attachment.reset();
  producer_.reset();  // an unfinished SQL result lets its statement go
  produced_all_ = true;
  memo_.reset();
  close_journal();
  ::close(fd_);  // drops every lock of this open
  fd_ = -1;
  locked_.clear();
  write_lock_ = 0;
  table_locked_ = false;
  return rc;
}

// ---------------------------------------------------------------- header

int32_t Table::write_header_count(uint32_t count) {
  if (hdr_.xdt) return write_xdt_slot(count);
  char b[7];
  put_today(b);
  put_u32le(b + 3, count);
  if (pwrite_full(fd_, b, sizeof b, 1) < 0) return write_failed(errno, "cannot write the header of");
  hdr_.record_count = count;
  date_stamped_ = true;
  return kOk;
}

// Only the date: in a shared table the count belongs to whoever holds the header lock.
int32_t Table::write_header_date() {
  if (hdr_.xdt) {
    date_stamped_ = true;
    return write_xdt_slot(kKeepCount);
  }
  char b[3];
  put_today(b);
  date_stamped_ = true;
  if (pwrite_full(fd_, b, sizeof b, 1) < 0) return write_failed(errno, "cannot write the header of");
  return kOk;
}

int32_t Table::reread_count() {
  if (hdr_.xdt) return reread_xdt_count();
  char b[4];
  if (pread_full(fd_, b, 4, 4) != 4) return fail(kIoError, "cannot read the header: " + sys_reason());
  uint32_t c = get_u32le(b);
  // Nobody can remove records while the table is shared (pack and zap need it exclusively),
  // so a lower header count is a header we already corrected at open, never a shrink.
  if (c < count_) c = count_;
  if (c != count_) {
    struct stat st;
    if (::fstat(fd_, &st) == 0) {
      file_size_ = static_cast<uint64_t>(st.st_size);
      uint64_t data = file_size_ > hdr_.header_length ? file_size_ - hdr_.header_length : 0;
      uint64_t avail = data / hdr_.record_length;
      if (c > avail) c = static_cast<uint32_t>(avail);
    }
    count_ = c;
  }
  return kOk;
}

uint32_t Table::record_count(bool refresh) {
  if (refresh && !exclusive_) reread_count();
  // Every record there will be: a count is never one of a table still being written.
  if (!produced_all_) produce_error_ = grow(UINT32_MAX);
  return count_;
}

int32_t Table::grow(uint32_t want) {
  // The producer may call back into the table (an xBase function reading the result).
  if (producing_now_ || produced_all_) return kOk;
  producing_now_ = true;
  int32_t rc = producer_->produce(*this, want);
  producing_now_ = false;
  if (rc) produced_all_ = true;  // what it gave stays; nothing more will come
  return rc;
}

void Table::begin_shared_call() {
  if (cache_) cache_->invalidate();
  cands_checked_ = false;  // another user may have changed what the candidates came from
  pending_bulk_ = false;  // a record left unread by an earlier call is read fresh
}

// Opens the commit on every index (locks, marker) before the first byte is written; on a
// refusal nothing has been written and the locks taken so far are given back.
int32_t Table::begin_index_commit() {
  for (size_t i = 0; i < hooks_.size(); ++i) {
    if (int32_t rc = hooks_[i]->begin_commit(*this)) {
      for (size_t k = 0; k < i; ++k) hooks_[k]->end_commit(*this, true);
      return rc;
    }
  }
  return kOk;
}

int32_t Table::end_index_commit(bool ok) {
  int32_t rc = kOk;
  for (IndexHook* h : hooks_)
    if (int32_t e = h->end_commit(*this, ok); e && rc == kOk) rc = e;
  return rc;
}

// ---------------------------------------------------------------- positioning

void Table::set_eof() {
  recno_ = count_ + 1;
  eof_ = true;
  bof_ = false;
  rec_ = blank_;
  dirty_ = false;
  pending_ = false;
}

void Table::set_bof() {
  recno_ = 0;
  bof_ = true;
  eof_ = false;
  rec_ = blank_;
  dirty_ = false;
  pending_ = false;
}

int32_t Table::load(uint32_t r, bool bulk) {
  pending_ = false;
  if (r == 0 || r > count_) {
    set_eof();
    return kOk;
  }
  const uint32_t rl = hdr_.record_length;
  if (exclusive_ || bulk) {
    const char* p = cache_->get(r, count_);
    if (!p) {
      int e = errno;
      set_eof();
      return e ? fail(kIoError, "cannot read record " + std::to_string(r) + ": " + std::strerror(e))
               : fail(kDamagedTable, "record " + std::to_string(r) + " lies past the end of the file");
    }
    std::memcpy(rec_.data(), p, rl);
  } else {
    ssize_t got = pread_full(fd_, rec_.data(), rl, hdr_.header_length + uint64_t(r - 1) * rl);
    if (got != static_cast<ssize_t>(rl)) {
      int e = got < 0 ? errno : 0;
      set_eof();
      return e ? fail(kIoError, "cannot read record " + std::to_string(r) + ": " + std::strerror(e))
               : fail(kDamagedTable, "record " + std::to_string(r) + " lies past the end of the file");
    }
  }
  recno_ = r;
  bof_ = eof_ = false;
  dirty_ = false;
  return kOk;
}

int32_t Table::place(uint32_t r, bool bulk) {
  if (r == 0 || r > count_) {
    set_eof();
    return kOk;
  }
  recno_ = r;
  bof_ = eof_ = false;
  dirty_ = false;
  pending_ = true;
  pending_bulk_ = bulk;
  return kOk;
}

int32_t Table::fetch_pending() {
  int32_t rc = load(recno_, pending_bulk_);
  if (rc) fetch_error_ = rc;
  return rc;
}

bool Table::screens() const {
  return !settings().show_deleted || filter_ || optimized_ || narrowest_;
}

bool Table::visible() {
  if (!screens()) return true;
  check_candidates();
  if (narrowest_ && !candidate(recno_)) return false;
  if (fetch() != kOk) return false;
  if (!settings().show_deleted && rec_[0] == '*') return false;
  // A set that holds exactly the records passing its condition answers for it (a record in
  // every set, unless it is the one being changed).
  auto answered = [&](CandidateSlot slot) {
    const Candidates* c = cands_[static_cast<int>(slot)].get();
    return c && c->exact() && !dirty_;
  };
  bool pass = true;
  if (filter_ && !answered(CandidateSlot::Filter) && (filter_->test(*this, &pass) != kOk || !pass))
    return false;
  if (optimized_ && !answered(CandidateSlot::Optimized) &&
      (optimized_->test(*this, &pass) != kOk || !pass))
    return false;
  return true;
}

// The neighbour of `from` in dir (from = 0: before the first, count + 1: past the last).
// Inline in the moves: every step of a walk comes here (the candidate walk is out of line).
// Straight to the next record that can pass; one past the count we know may be another user's
// new record.
int32_t Table::step_candidates(int dir, uint32_t from, uint32_t* next) {
  uint32_t n = next_candidate(dir, std::min(from, count_ + 1));
  if (dir > 0 && n > count_) {
    if (int32_t rc = refresh_count(n)) return rc;
  }
  *next = n <= count_ ? n : 0;
  return kOk;
}

[[gnu::always_inline]] inline int32_t Table::step(RecordOrder* o, int dir, uint32_t from, uint32_t* next) {
  *next = 0;
  check_candidates();
  if (o) {
    // The order may read the record it starts from (to find its key): a failure to read it
    // ends the move, whatever the order answers.
    fetch_error_ = kOk;
    int32_t rc = dir > 0 ? (from == 0 ? o->first(*this, next) : o->next(*this, from, next))
                         : (from > count_ ? o->last(*this, next) : o->prev(*this, from, next));
    if (fetch_error_) {
      *next = 0;
      return fetch_error_;
    }
    return rc;
  }
  if (narrowest_) [[unlikely]] return step_candidates(dir, from, next);
  if (dir > 0) {
    uint32_t n = from + 1;
    if (n > count_) {
      if (int32_t rc = refresh_count(n)) return rc;
    }
    if (n <= count_) *next = n;
  } else {
    if (from > count_) {
      // Back from the end: the end of a table still being written is where its producer stops.
      if (!produced_all_)
        if (int32_t rc = grow(UINT32_MAX)) return rc;
      *next = count_;
    } else if (from > 1) {
      *next = from - 1;
    }
  }
  return kOk;
}

// From the record just loaded, on in dir to the first visible one.  *none when there is none.
int32_t Table::settle(RecordOrder* o, int dir, bool* none) {
  *none = false;
  if (!screens()) return kOk;  // every record is shown: nothing to read or test
  for (;;) {
    // A record outside the candidates is passed over unread.
    if (!narrowest_ || candidate(recno_)) {
      if (int32_t rc = fetch()) return rc;
      if (visible()) return kOk;
    }
    uint32_t n = 0;
    if (int32_t rc = step(o, dir, recno_, &n)) return rc;
    if (n == 0) {
      *none = true;
      return kOk;
    }
    if (int32_t rc = reach(n, true, o)) return rc;
  }
}

// A record reached by a move: through an order it is only placed on (the order jumps about
// the file, and a walk that reads no field should not pay for the record); the natural
// order reads as it goes, in file order.
int32_t Table::reach(uint32_t r, bool bulk, RecordOrder* o) {
  return o ? place(r, bulk) : load(r, bulk);
}

int32_t Table::go_top(RecordOrder* o) {
  if (int32_t rc = commit()) return rc;
  if (!exclusive_) reread_count();
  uint32_t n = 0;
  if (int32_t rc = step(o, +1, 0, &n)) return rc;
  bool none = n == 0;
  if (!none) {
    if (int32_t rc = reach(n, false, o)) return rc;
    if (int32_t rc = settle(o, +1, &none)) return rc;
  }
  if (none) {
    set_eof();
    bof_ = true;
  }
  return kOk;
}

int32_t Table::go_bottom(RecordOrder* o) {
  if (int32_t rc = commit()) return rc;
  if (!exclusive_) reread_count();
  uint32_t n = 0;
  if (int32_t rc = step(o, -1, count_ + 1, &n)) return rc;
  bool none = n == 0;
  if (!none) {
    if (int32_t rc = reach(n, false, o)) return rc;
    if (int32_t rc = settle(o, -1, &none)) return rc;
  }
  if (none) {
    set_eof();
    bof_ = true;
  }
  return kOk;
}

int32_t Table::skip(int32_t n, RecordOrder* o, bool same_call) {
  if (int32_t rc = commit()) return rc;
  if (n == 0) return has_record() ? load(recno_, false) : kOk;
  const int dir = n > 0 ? 1 : -1;
  uint32_t steps = n > 0 ? static_cast<uint32_t>(n) : static_cast<uint32_t>(-(int64_t)n);
  for (uint32_t i = 0; i < steps; ++i) {
    if (dir > 0 && eof_) return kNoCurrentRecord;
    if (dir < 0 && bof_ && !eof_) return kNoCurrentRecord;
    uint32_t from = eof_ ? count_ + 1 : bof_ ? 0 : recno_;
    if (eof_ && dir < 0 && (!exclusive_ || !produced_all_)) {
      if (int32_t rc = refresh_count(UINT32_MAX); rc && exclusive_) return rc;
      from = count_ + 1;
    }
    uint32_t next = 0;
    if (int32_t rc = step(o, dir, from, &next)) return rc;
    bool none = next == 0;
    if (!none) {
      if (int32_t rc = reach(next, same_call || i > 0, o)) return rc;
      // Nothing hidden (the common case): no call to look further.
      if (screens())
        if (int32_t rc = settle(o, dir, &none)) return rc;
    }
    if (none) {
      if (dir > 0) {
        set_eof();
      } else {
        bool was_eof = eof_ && count_ == 0;
        set_bof();
        if (was_eof || count_ == 0) eof_ = true, recno_ = count_ + 1;
      }
      return kNoCurrentRecord;
    }
  }
  return kOk;
}

int32_t Table::go_to(uint32_t r) {
  if (int32_t rc = commit()) return rc;
  found_ = false;
  if (r > count_)
    if (int32_t rc = refresh_count(r); rc && exclusive_) return rc;
  if (r >= 1 && r <= count_) return place(r, false);
  set_eof();
  return kOk;
}

int32_t Table::go_to_visible(uint32_t r, RecordOrder* o) {
  if (int32_t rc = commit()) return rc;
  if (r > count_)
    if (int32_t rc = refresh_count(r); rc && exclusive_) return rc;
  if (r == 0 || r > count_) {
    set_eof();
    return kOk;
  }
  if (int32_t rc = reach(r, false, o)) return rc;
  bool none = false;
  if (int32_t rc = settle(o, +1, &none)) return rc;
  if (none) set_eof();
  return kOk;
}

int32_t Table::refresh() {
  dirty_ = false;
  release_write_lock();
  if (!has_record()) return kOk;
  if (cache_) cache_->invalidate();
  return load(recno_, false);
}

int32_t Table::count_visible(RecordOrder* o, uint32_t* n) {
  *n = 0;
  if (int32_t rc = commit()) return rc;
  if (int32_t rc = refresh_count(UINT32_MAX); rc && exclusive_) return rc;
  if (!o && settings().show_deleted && !filter_ && !optimized_) {
    *n = count_;
    return kOk;
  }
  const uint32_t saved = recno_;
  const bool sbof = bof_, seof = eof_;
  const bool hide_deleted = !settings().show_deleted;
  const uint32_t rl = hdr_.record_length;
  uint32_t c = 0;
  int32_t rc = kOk;
  uint32_t r = 0;
  const bool screened = screens();
  if (int32_t e = step(o, +1, 0, &r)) rc = e;
  auto advance = [&] {
    if (o) {
      if (int32_t e = o->next(*this, r, &r)) rc = e;
    } else if (narrowest_) {
      r = next_candidate(+1, r);
      if (r > count_) r = 0;
    } else {
      r = r < count_ ? r + 1 : 0;
    }
  };
  while (rc == kOk && r != 0) {
    if (narrowest_ && !candidate(r)) {
      advance();
      continue;
    }
    if (!screened) {
      // Every record of the order counts: its bytes are not needed.
      ++c;
      if (int32_t e = o->next(*this, r, &r)) rc = e;
      continue;
    }
    const char* p = cache_->get(r, count_);
    if (!p) {
      rc = fail(kDamagedTable, "record " + std::to_string(r) + " cannot be read");
      break;
    }
    if (!(hide_deleted && p[0] == '*')) {
      std::memcpy(rec_.data(), p, rl);
      recno_ = r;
      eof_ = bof_ = false;
      pending_ = false;
      if (visible()) ++c;
    }
    advance();
  }
  *n = c;
  // Back where we were.
  if (seof) set_eof();
  else if (sbof && saved == 0) set_bof();
  else if (int32_t e = place(saved, false); e && rc == kOk) rc = e;
  bof_ = sbof;
  eof_ = seof;
  return rc;
}

bool Table::filters_exact() {
  if (!filter_ && !optimized_) return false;
  check_candidates();  // a shared table's sets built anew when another user changed an order
  auto exact = [&](CandidateSlot slot) {
    const Candidates* c = cands_[static_cast<int>(slot)].get();
    return c && c->exact_anywhere();
  };
  return (!filter_ || exact(CandidateSlot::Filter)) && (!optimized_ || exact(CandidateSlot::Optimized));
}

// The current record may have been reached without a walk (go to, a run starting where it
// stands): it is answered only if its sets hold it.
bool Table::filter_answered() {
  if (dirty_ || !has_record() || !filters_exact()) return false;
  for (CandidateSlot slot : {CandidateSlot::Filter, CandidateSlot::Optimized}) {
    const Candidates* c = cands_[static_cast<int>(slot)].get();
    if (c && !c->contains(recno_)) return false;
  }
  return true;
}

bool Table::assist_answered() {
  if (dirty_ || !has_record() || !cands_[static_cast<int>(CandidateSlot::Assist)]) return false;
  check_candidates();
  const Candidates* c = cands_[static_cast<int>(CandidateSlot::Assist)].get();
  return c && c->exact_anywhere() && c->contains(recno_);
}

int32_t Table::exact_visible(bool hide_deleted, std::vector<uint32_t>* out, bool* answered) {
  *answered = false;
  out->clear();
  if (int32_t rc = commit()) return rc;
  if (!exclusive_) reread_count();
  // A caller's condition narrowing the walk would leave records out.
  if (!filters_exact() || cands_[static_cast<int>(CandidateSlot::Assist)] || !narrowest_) return kOk;
  const bool hide = hide_deleted || !settings().show_deleted;
  for (uint32_t r : narrowest_->records()) {
    if (r > count_) break;
    bool in_all = true;
    for (const auto& k : cands_)
      if (k && k.get() != narrowest_ && !k->contains(r)) in_all = false;
    if (!in_all) continue;
    if (hide) {
      const char* p = cache_->get(r, count_);
      if (!p) {
        out->clear();
        return fail(kDamagedTable, "record " + std::to_string(r) + " cannot be read");
      }
      if (p[0] == '*') continue;
    }
    out->push_back(r);
  }
  *answered = true;
  return kOk;
}

// ---------------------------------------------------------------- the current record

// A value written into a nullable column of an extended table is no longer NULL to others.
void Table::clear_null_bit(const Field& f) {
  if (f.null_bit < 0 || hdr_.null_flags_field < 0) return;
  const Field& nf = hdr_.fields[static_cast<size_t>(hdr_.null_flags_field)];
  rec_[nf.offset + static_cast<uint32_t>(f.null_bit / 8)] &= static_cast<char>(~(1u << (f.null_bit % 8)));
}

std::string_view Table::value_bytes(const char* rec, int i) const {
  const Field& f = hdr_.fields[static_cast<size_t>(i)];
  std::string_view b(rec + f.offset, f.length);
  if (f.var_bit < 0 || hdr_.null_flags_field < 0) return b;
  const Field& nf = hdr_.fields[static_cast<size_t>(hdr_.null_flags_field)];
  unsigned char flags = static_cast<unsigned char>(rec[nf.offset + static_cast<uint32_t>(f.var_bit / 8)]);
  if (!(flags & (1u << (f.var_bit % 8)))) return b;
  size_t n = static_cast<unsigned char>(b.back());
  return b.substr(0, std::min<size_t>(n, f.length - 1));
}

int32_t Table::keep_original() {
  origin_.reset();  // the records are no longer the copies
  if (dirty_) return kOk;
  if (int32_t rc = fetch()) return rc;
  if (int32_t rc = lock_for_write()) return rc;
  orig_ = rec_;
  dirty_ = true;
  return kOk;
}

int32_t Table::put_field_bytes(int i, std::string_view bytes, bool right_align) {
  if (int32_t rc = check_writable()) return rc;
  if (!has_record()) return kNoCurrentRecord;
  const Field& f = hdr_.fields[static_cast<size_t>(i)];
  if (int32_t rc = keep_original()) return rc;
  clear_null_bit(f);
  char* dst = rec_.data() + f.offset;
  size_t n = std::min<size_t>(bytes.size(), f.length);
  if (f.var_bit >= 0 && hdr_.null_flags_field >= 0) {
    // Shorter than the width: the length goes into the last byte and the bit says so.
    const Field& nf = hdr_.fields[static_cast<size_t>(hdr_.null_flags_field)];
    char& flags = rec_[nf.offset + static_cast<uint32_t>(f.var_bit / 8)];
    const char bit = static_cast<char>(1u << (f.var_bit % 8));
    std::memset(dst, f.type == 'Q' ? 0 : ' ', f.length);
    if (n < f.length) {
      std::memcpy(dst, bytes.data(), n);
      dst[f.length - 1] = static_cast<char>(n);
      flags |= bit;
    } else {
      std::memcpy(dst, bytes.data(), n);
      flags &= static_cast<char>(~bit);
    }
    return kOk;
  }
  if (f.length == 1 && bytes.size() == 1) {
    // A logical's one byte: no copy calls for it.
    *dst = bytes[0];
  } else if (right_align) {
    std::memset(dst, ' ', f.length);
    std::memcpy(dst + f.length - n, bytes.data() + (bytes.size() - n), n);
  } else {
    std::memcpy(dst, bytes.data(), n);
    std::memset(dst + n, ' ', f.length - n);
  }
  if (hdr_.xdt && (f.flags & 0x08)) [[unlikely]]
    return note_xdt_autoinc(f, dst);
  return kOk;
}

bool Table::field_null(int i) {
  if (!nullable(i) || !has_record()) return false;
  fetch();
  return null_in(rec_.data(), i);
}

bool Table::null_in(const char* rec, int i) const {
  if (!nullable(i)) return false;
  const Field& f = hdr_.fields[static_cast<size_t>(i)];
  const Field& nf = hdr_.fields[static_cast<size_t>(hdr_.null_flags_field)];
  return (static_cast<unsigned char>(rec[nf.offset + static_cast<uint32_t>(f.null_bit / 8)]) >>
          (f.null_bit % 8)) & 1u;
}

int32_t Table::put_null(int i) {
  if (int32_t rc = put_raw(i, blank_.data() + hdr_.fields[static_cast<size_t>(i)].offset)) return rc;
  const Field& f = hdr_.fields[static_cast<size_t>(i)];
  if (hdr_.null_flags_field < 0) return kOk;
  char* flags = rec_.data() + hdr_.fields[static_cast<size_t>(hdr_.null_flags_field)].offset;
  // A V field's bytes are now the blank ones, its whole width: its length bit goes.
  if (f.var_bit >= 0) flags[f.var_bit / 8] &= static_cast<char>(~(1u << (f.var_bit % 8)));
  if (f.null_bit >= 0) flags[f.null_bit / 8] |= static_cast<char>(1u << (f.null_bit % 8));
  return kOk;
}

int32_t Table::put_raw(int i, const char* bytes) {
  if (int32_t rc = check_writable()) return rc;
  if (!has_record()) return kNoCurrentRecord;
  const Field& f = hdr_.fields[static_cast<size_t>(i)];
  if (int32_t rc = keep_original()) return rc;
  clear_null_bit(f);
  std::memcpy(rec_.data() + f.offset, bytes, f.length);
  return kOk;
}

int32_t Table::set_deleted(bool del) {
  if (int32_t rc = check_writable()) return rc;
  if (!has_record()) return kNoCurrentRecord;
  if (int32_t rc = fetch()) return rc;
  if ((rec_[0] == '*') == del) return kOk;
  if (int32_t rc = keep_original()) return rc;
  rec_[0] = del ? '*' : ' ';
  return kOk;
}

int32_t Table::commit_changes() {
  const bool was_dirty = dirty_;
  dirty_ = false;
  struct Release {
    Table* t;
    ~Release() { t->release_write_lock(); }
  } release{this};
  if (append_pending_ && (!has_record() || recno_ != append_pending_))
    if (int32_t rc = index_pending_append()) return rc;
  if (!has_record()) return kOk;
  const bool appended = append_pending_ == recno_;
  if (!was_dirty && !appended) return kOk;
  // From the start of the index commit: the indexes put the keys of a pending append in.
  struct Indexing {
    bool& flag;
    ~Indexing() { flag = false; }
  } indexing{indexing_append_};
  indexing_append_ = appended;
  index_recno_ = recno_;
  // Index changes of a shared table are serialized by the header lock; it is taken before the
  // record is written, so a refused lock leaves record and indexes as they were.
  const bool indexed = !hooks_.empty();
  if (indexed) {
    if (int32_t rc = lock_header()) {
      rec_ = orig_;
      return rc;
    }
    if (int32_t rc = begin_index_commit()) {
      rec_ = orig_;
      unlock_header();
      return rc;
    }
  }
  const uint32_t rl = hdr_.record_length;
  // The keys to replace are those of the record as the file has it now: another user may have
  // changed it since we read it.
  std::string on_disk;
  if (indexed && !exclusive_ && !appended) {
    on_disk.resize(rl);
    if (pread_full(fd_, on_disk.data(), rl, hdr_.header_length + uint64_t(recno_ - 1) * rl) ==
            static_cast<ssize_t>(rl) &&
        (on_disk[0] == ' ' || on_disk[0] == '*'))
      orig_.swap(on_disk);
  }
  const std::string_view old_rec = appended ? std::string_view() : std::string_view(orig_);
  for (IndexHook* h : hooks_) {
    if (int32_t rc = h->before_commit(*this, old_rec, rec_, appended)) {
      rec_ = orig_;
      if (indexed) end_index_commit(true), unlock_header();
      return rc;
    }
  }
  if (exclusive_) {
    // A failure lost the run written before this record, and left the position re-read.
    if (int32_t rc = stage_record(recno_, rec_.data())) {
      if (indexed) end_index_commit(false), unlock_header();
      return rc;
    }
  } else {
    // A delete or recall alone writes only the flag byte, leaving the fields as the file has them.
    const bool flag_only = orig_.size() == rl &&
                           std::memcmp(orig_.data() + 1, rec_.data() + 1, rl - 1) == 0;
    if (write_records(rec_.data(), flag_only ? 1 : rl, hdr_.header_length + uint64_t(recno_ - 1) * rl) < 0) {
      int e = errno;
      rec_ = orig_;
      if (indexed) end_index_commit(false), unlock_header();
      return write_failed(e, "cannot write record " + std::to_string(recno_) + " of");
    }
  }
  cache_->update(recno_, rec_.data());
  int32_t rc = kOk;
  if (!date_stamped_) {
    // The date belongs to the header, which writers change only under the header lock.  One
    // try without waiting: the date can as well go with a later commit.  A failed date write
    // is reported once the indexes have followed the record.
    if (exclusive_ || (table_locked_ && locks_.table_lock_holds_header()) || header_lock_depth_ > 0) {
      rc = write_header_date();
    } else if (ofd_lock(fd_, true, locks_.header_offset(), 1)) {
      rc = write_header_date();
      ofd_unlock(fd_, locks_.header_offset(), 1);
    }
  }
  for (IndexHook* h : hooks_) {
    int32_t e = h->on_commit(*this, recno_, old_rec, rec_, appended);
    if (e && rc == kOk) rc = e;
  }
  if (indexed) {
    if (int32_t e = end_index_commit(rc == kOk); e && rc == kOk) rc = e;
    unlock_header();
  }
  if (appended && rc == kOk) append_pending_ = 0;
  return rc;
}

// A refused or failed append leaves no current record: a write that follows must not land on
// the record that was current before.
int32_t Table::append_blank() {
  int32_t rc = add_blank_record();
  if (rc) set_eof();
  return rc;
}

int32_t Table::add_blank_record() {
  origin_.reset();
  if (int32_t rc = commit()) return rc;
  if (int32_t rc = check_writable()) return rc;
  if (int32_t rc = lock_header()) return rc;
  struct Unlock {
    Table* t;
    ~Unlock() { t->unlock_header(); }
  } unlock{this};
  if (!exclusive_) {
    if (int32_t rc = reread_count()) return rc;
  }
  if (count_ >= locks_.max_records())
    return fail(kTableFull, "cannot grow beyond " + std::to_string(count_) + " records");
  const uint32_t rl = hdr_.record_length;
  const uint32_t r = count_ + 1;
  // The record and the end mark first, the count after: a crash in between loses only this
  // record (the next open finds it as a whole record past the count).
  std::string buf = blank_;
  if (int32_t rc = next_autoincrement(&buf)) return rc;
  for (IndexHook* h : hooks_)
    if (int32_t rc = h->before_commit(*this, std::string_view(), buf, true)) return rc;
  // The keys of a new record usually go in with its first commit, which follows at once (an
  // append, then the fields): one index change instead of a blank key put in and taken out.
  bool deferred = !hooks_.empty();
  index_recno_ = r;
  for (IndexHook* h : hooks_) {
    int32_t rc = h->defer_append(*this);
    if (rc == kNotSupported) {
      deferred = false;
      break;
    }
    if (rc) return rc;
  }
  // The indexes know from the start that this commit is an append.
  struct Appending {
    bool& flag;
    ~Appending() { flag = false; }
  } appending{indexing_append_};
  if (!deferred) {
    indexing_append_ = true;
    if (int32_t rc = begin_index_commit()) return rc;
  }
  const uint64_t end = hdr_.header_length + uint64_t(r - 1) * rl;
  if (exclusive_) {
    if (int32_t rc = stage_record(r, buf.data())) {
      if (!deferred) end_index_commit(false);
      return rc;
    }
    count_behind_ = true;
  } else {
    buf += '\x1A';
    if (write_records(buf.data(), buf.size(), end) < 0 || write_header_count(r) != kOk) {
      // Whatever of the record reached the file goes again, so that no later open counts it.
      int e = errno;
      cut_back(end);
      if (!deferred) end_index_commit(false);
      return write_failed(e, "cannot append a record to");
    }
    file_size_ = end + rl + 1;
    written_ = r;
  }
  count_ = r;
  rec_.assign(buf.data(), rl);
  recno_ = r;
  bof_ = eof_ = false;
  dirty_ = false;
  pending_ = false;
  if (!exclusive_ && !table_locked_) lock_record(r);
  if (deferred) {
    append_pending_ = r;
    orig_ = rec_;
    return kOk;
  }
  int32_t rc = kOk;
  indexing_append_ = true;
  for (IndexHook* h : hooks_) {
    int32_t e = h->on_commit(*this, r, std::string_view(), rec_, true);
    if (e && rc == kOk) rc = e;
  }
  if (int32_t e = end_index_commit(rc == kOk); e && rc == kOk) rc = e;
  indexing_append_ = false;
  return rc;
}

// The appended record's keys, when it is no longer the current one without having been
// committed (its image as the file has it).
int32_t Table::index_pending_append() {
  const uint32_t r = append_pending_;
  const uint32_t rl = hdr_.record_length;
  std::string img(rl, ' ');
  if (exclusive_) {
    // It may not have reached the file yet.
    const char* p = cache_->get(r, count_);
    if (!p) return fail(kIoError, "cannot read record " + std::to_string(r) + ": " + sys_reason());
    img.assign(p, rl);
  } else if (pread_full(fd_, img.data(), rl, hdr_.header_length + uint64_t(r - 1) * rl) !=
             static_cast<ssize_t>(rl)) {
    return fail(kIoError, "cannot read record " + std::to_string(r) + ": " + sys_reason());
  }
  if (int32_t rc = lock_header()) return rc;
  indexing_append_ = true;
  index_recno_ = r;
  if (int32_t rc = begin_index_commit()) {
    indexing_append_ = false;
    unlock_header();
    return rc;
  }
  int32_t rc = kOk;
  for (IndexHook* h : hooks_)
    if (int32_t e = h->on_commit(*this, r, std::string_view(), img, true); e && rc == kOk) rc = e;
  if (int32_t e = end_index_commit(rc == kOk); e && rc == kOk) rc = e;
  indexing_append_ = false;
  unlock_header();
  if (rc == kOk) append_pending_ = 0;
  return rc;
}

// After a failed append: the file ends where it did, with its end mark.  Best effort: the
// append's own error is the one reported.
void Table::cut_back(uint64_t end) {
  int e = errno;
  if (truncate_file(fd_, end) == 0) {
    char mark = 0x1A;
    pwrite_full(fd_, &mark, 1, end);
  }
  if (cache_) cache_->invalidate();
  errno = e;
}

int32_t Table::stage_record(uint32_t r, const char* bytes) {
  if (cache_->stage(r, bytes)) return kOk;
  if (int32_t rc = write_behind()) return rc;
  cache_->stage(r, bytes);  // an empty run takes any record
  return kOk;
}

int32_t Table::write_behind() {
  if (!cache_) return kOk;
  const bool staged = cache_->staged();
  if (staged) {
    // The indexes name the run's records before they reach the file.
    for (IndexHook* h : hooks_)
      if (int32_t rc = h->before_write_behind(*this)) {
        drop_behind();
        return rc;
      }
    const uint32_t first = cache_->staged_first();
    const uint32_t last = first + cache_->staged_count() - 1;
    const uint32_t rl = hdr_.record_length;
    std::string& run = cache_->staged_bytes();
    // A run that grows the file ends with the end mark.
    const bool grows = last > written_;
    if (grows) run += '\x1A';
    const uint64_t at = hdr_.header_length + uint64_t(first - 1) * rl;
    const ssize_t w = write_records(run.data(), run.size(), at);
    if (grows) run.pop_back();
    if (w < 0) {
      behind_errno_ = errno;
      behind_what_ = first == last ? "cannot write record " + std::to_string(first) + " of"
                                   : "cannot write records " + std::to_string(first) + " to " +
                                         std::to_string(last) + " of";
      int32_t rc = write_failed(behind_errno_, behind_what_);
      // The file ends where it did, so that no later open counts a part of the run.
      if (grows) cut_back(hdr_.header_length + uint64_t(written_) * rl);
      drop_behind();
      return rc;
    }
    if (grows) {
      written_ = last;
      file_size_ = at + run.size() + 1;
    }
    cache_->clear_staged();
  }
  if (count_behind_ && written_ >= count_) {
    if (int32_t rc = write_header_count(count_)) {
      behind_errno_ = last_error_os();
      behind_what_ = "cannot write the header of";
      return rc;
    }
    count_behind_ = false;
  }
  if (staged)
    for (IndexHook* h : hooks_)
      if (int32_t rc = h->after_write_behind(*this)) return rc;
  return kOk;
}

// After a failed write of the run: the table is again what the file holds (the run's changes
// and appends are lost, as the error says), and the indexes, which followed the run, are out of
// step until they are rebuilt.
void Table::drop_behind() {
  cache_->clear_staged();
  cache_->invalidate();
  if (count_ > written_) count_ = written_;
  count_behind_ = hdr_.record_count != count_;
  if (append_pending_ > count_) append_pending_ = 0;
  for (IndexHook* h : hooks_) h->end_commit(*this, false);
  if (recno_ > count_) set_eof();
  else if (recno_ >= 1 && !bof_) place(recno_, false);
}

int32_t Table::flush() {
  if (int32_t rc = commit()) return rc;
  if (int32_t rc = write_behind()) return rc;
  for (IndexHook* h : hooks_)
    if (int32_t rc = h->on_flush(*this)) return rc;
  return kOk;
}

// Auto-increment columns of an extended table take the descriptor's next value, and the
// descriptor moves on before the record is written: a crash leaves a gap, never a duplicate.
// Called with the header lock held, so another user's value is read fresh.
int32_t Table::next_autoincrement(std::string* rec) {
  if (hdr_.xdt) return next_xdt_autoincrement(rec);
  for (size_t i = 0; i < hdr_.fields.size(); ++i) {
    const Field& f = hdr_.fields[i];
    if (!hdr_.extended || !(f.flags & 0x08) || f.type != 'I' || f.length != 4) continue;
    const uint64_t at = 32 + 32 * i + 19;
    char d[5];
    if (pread_full(fd_, d, 5, at) != 5) return fail(kIoError, "cannot read field " + f.name);
    uint32_t value = get_u32le(d);
    uint32_t step = static_cast<unsigned char>(d[4]);
    if (step == 0) step = 1;
    char nb[4];
    put_u32le(nb, value + step);
    if (pwrite_full(fd_, nb, 4, at) < 0) return write_failed(errno, "cannot write the header of");
    if (raw_header_.size() >= at + 4) std::memcpy(raw_header_.data() + at, nb, 4);
    put_u32le(rec->data() + f.offset, value);
  }
  return kOk;
}

// ---------------------------------------------------------------- memo

uint32_t Table::memo_block_of(const char* rec, int i, bool* bad) const {
  const Field& f = hdr_.fields[static_cast<size_t>(i)];
  return memo_pointer(std::string_view(rec + f.offset, f.length), hdr_.extended, bad);
}

int32_t Table::memo_read_from(const char* rec, int i, std::string* out) {
  out->clear();
  if (!memo_) return fail(kMemoMissing, "has no memo file");
  bool bad = false;
  uint32_t b = memo_block_of(rec, i, &bad);
  if (bad) return fail(kDamagedMemo, "field " + hdr_.fields[static_cast<size_t>(i)].name +
                                         " holds no memo block number");
  return memo_->read(b, out);
}

int32_t Table::memo_read(int i, std::string* out) {
  if (!has_record()) {
    out->clear();
    return kNoCurrentRecord;
  }
  if (int32_t rc = fetch()) {
    out->clear();
    return rc;
  }
  return memo_read_from(rec_.data(), i, out);
}

int32_t Table::memo_length(int i, uint32_t* len) {
  *len = 0;
  if (!has_record()) return kNoCurrentRecord;
  if (int32_t rc = fetch()) return rc;
  if (!memo_) return fail(kMemoMissing, "has no memo file");
  bool bad = false;
  uint32_t b = memo_block_of(rec_.data(), i, &bad);
  if (bad) return fail(kDamagedMemo, "field " + hdr_.fields[static_cast<size_t>(i)].name +
                                         " holds no memo block number");
  return memo_->length(b, len);
}

int32_t Table::memo_write(int i, std::string_view text) {
  if (int32_t rc = check_writable()) return rc;
  if (!has_record()) return kNoCurrentRecord;
  if (int32_t rc = fetch()) return rc;
  if (!memo_) return fail(kMemoMissing, "has no memo file");
  if (int32_t rc = keep_original()) return rc;  // the record lock before the memo changes
  bool bad = false;
  uint32_t old = memo_block_of(rec_.data(), i, &bad);
  if (bad) old = 0;
  // The text the file's record points at stays until the commit that moves the pointer, so a
  // kill in between leaves the old record with its old memo: only a block written since that
  // commit (an edit of the same memo again) is overwritten in place.
  bool was_bad = false;
  if (!dirty_ || memo_block_of(orig_.data(), i, &was_bad) == old) old = 0;
  if (int32_t rc = lock_header()) return rc;
  uint32_t nb = 0;
  const Field& f = hdr_.fields[static_cast<size_t>(i)];
  int32_t rc = memo_->write(text, old, &nb,
                            f.type == 'G' ? 2 : f.type == 'P' || (f.type == 'W' && hdr_.xdt) ? 0 : 1);
  unlock_header();
  if (rc) return rc;
  std::string ptr(f.length, ' ');
  put_memo_pointer(ptr.data(), f.length, nb, hdr_.extended);
  return put_raw(i, ptr.data());
}

// ---------------------------------------------------------------- reading without moving

int32_t Table::read_record(uint32_t r, std::string* out) {
  if (r == 0 || r > count_) return kNoCurrentRecord;
  const char* p = cache_->get(r, count_);
  if (!p) return fail(kDamagedTable, "record " + std::to_string(r) + " cannot be read");
  out->assign(p, hdr_.record_length);
  if (dirty_ && r == recno_) out->assign(rec_);
  return kOk;
}

// ---------------------------------------------------------------- filter and hooks

void Table::set_filter(std::unique_ptr<RecordPredicate> p, std::string text) {
  filter_ = std::move(p);
  filter_text_ = std::move(text);
}
void Table::clear_filter() {
  filter_.reset();
  filter_text_.clear();
  set_candidates(CandidateSlot::Filter, nullptr);
}
void Table::set_optimized(std::unique_ptr<RecordPredicate> p, std::string text) {
  optimized_ = std::move(p);
  optimized_text_ = std::move(text);
}
void Table::clear_optimized() {
  optimized_.reset();
  optimized_text_.clear();
  set_candidates(CandidateSlot::Optimized, nullptr);
}

// ---------------------------------------------------------------- candidates

// A walk asks about the record it was just given: the last place found answers first.
bool Candidates::contains(uint32_t r) const {
  if (hint_ < recs_.size() && recs_[hint_] == r) return true;
  // Walks in natural order ask for the next one.
  if (hint_ + 1 < recs_.size() && recs_[hint_ + 1] == r) {
    ++hint_;
    return true;
  }
  auto it = std::lower_bound(recs_.begin(), recs_.end(), r);
  if (it == recs_.end() || *it != r) return false;
  hint_ = size_t(it - recs_.begin());
  return true;
}

uint32_t Candidates::after(uint32_t r) const {
  size_t i = hint_ < recs_.size() && recs_[hint_] == r
                 ? hint_ + 1
                 : size_t(std::upper_bound(recs_.begin(), recs_.end(), r) - recs_.begin());
  if (i >= recs_.size()) return 0;
  hint_ = i;
  return recs_[i];
}

uint32_t Candidates::before(uint32_t r) const {
  size_t i = hint_ < recs_.size() && recs_[hint_] == r
                 ? hint_
                 : size_t(std::lower_bound(recs_.begin(), recs_.end(), r) - recs_.begin());
  if (i == 0) return 0;
  hint_ = i - 1;
  return recs_[i - 1];
}

int32_t Candidates::on_commit(Table&, uint32_t recno, std::string_view, std::string_view, bool) {
  exact_ = false;
  auto it = std::lower_bound(recs_.begin(), recs_.end(), recno);
  if (it != recs_.end() && *it == recno) return kOk;
  if (recs_.size() >= bound_) {
    broken_ = true;  // kept bounded: the walk goes back to testing every record
    return kOk;
  }
  recs_.insert(it, recno);
  return kOk;
}

void Table::set_candidates(CandidateSlot slot, std::unique_ptr<Candidates> c) {
  std::unique_ptr<Candidates>& at = cands_[static_cast<int>(slot)];
  if (at) remove_hook(at.get());
  at = std::move(c);
  if (at) add_hook(at.get());
  narrowest_ = nullptr;
  for (auto& k : cands_)
    if (k && (!narrowest_ || k->records().size() < narrowest_->records().size())) narrowest_ = k.get();
}

bool Table::candidate(uint32_t r) const {
  if (dirty_ && r == recno_) return true;  // its keys are not in the indexes yet
  for (const auto& k : cands_)
    if (k && !k->contains(r)) return false;
  return true;
}

uint32_t Table::next_candidate(int dir, uint32_t from) const {
  uint32_t r = from;
  do {
    r = dir > 0 ? narrowest_->after(r) : narrowest_->before(r);
  } while (r != 0 && !candidate(r));
  return r;
}

void Table::recheck_candidates() {
  const bool ask = !cands_checked_;
  cands_checked_ = true;
  for (int i = 0; i < 3; ++i) {
    Candidates* k = cands_[i].get();
    if (k && (k->broken() || (ask && !k->current(*this))))
      set_candidates(static_cast<CandidateSlot>(i), nullptr);
  }
}
void Table::add_hook(IndexHook* h) {
  if (std::find(hooks_.begin(), hooks_.end(), h) == hooks_.end()) hooks_.push_back(h);
}
void Table::remove_hook(IndexHook* h) {
  hooks_.erase(std::remove(hooks_.begin(), hooks_.end(), h), hooks_.end());
  bulk_hooks_.erase(std::remove(bulk_hooks_.begin(), bulk_hooks_.end(), h), bulk_hooks_.end());
}

}  // namespace kwz::engine
