/*
 * Stores and fetches memo texts in a file of fixed-size blocks, in four layouts that differ in
 * header, byte order and how an entry's length is known. Reads go through entry_length, which
 * checks a pointer and finds the text's place; writes reuse the old blocks when the text fits, or
 * append where append_at says. Between begin_bulk and end_bulk new entries gather in memory and go
 * out in large runs, reads see the file as it was at the start, and the header's next-free block
 * is written once at the end.
 */
#include "engine/memo_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "engine/codes.h"
#include "engine/io.h"
#include "engine/table.h"
#include "engine/xdt/xdt_format.h"

namespace kwz::engine {

namespace {
constexpr uint64_t kMaxMemo = 64ull << 20;  // a sanity cap against damaged lengths
// Compared as four raw bytes with memcmp; the closing zero is part of it, so string functions
// would not do.
const char kSig[4] = {'\xFF', '\xFF', '\x08', '\x00'};
// The first block past the header: FPT and XDM keep 512 header bytes, DBT one block.
uint32_t first_block_of(MemoKind kind, uint32_t bs) {
  // Rounds the 512 header bytes up to whole blocks: block size 64 gives 8, 1000 gives 1, 1 gives
  // 512.
  return kind == MemoKind::Fpt || kind == MemoKind::Xdm ? (512 + bs - 1) / bs : 1;
}
}  // namespace

uint32_t memo_pointer(std::string_view b, bool binary, bool* bad) {
  *bad = false;
  // A four-byte field is read as binary whatever the flag says. With the flag set the field must
  // hold at least four bytes.
  if (binary || b.size() == 4) return get_u32le(b.data());
  uint64_t v = 0;
  bool digits = false;
  for (char c : b) {
    if (c == ' ' || c == '\0') {
      if (digits) {
        // blanks after digits: tolerated only as trailing padding
        continue;
      }
      continue;
    }
    if (c < '0' || c > '9') {
      *bad = true;
      return 0;
    }
    digits = true;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so v stays below 2^32 before the next multiplication and cannot
    // overflow: 4294967295 passes, 4294967296 is bad.
    if (v > 0xFFFFFFFFull) {
      *bad = true;
      return 0;
    }
  }
  return static_cast<uint32_t>(v);
}

void put_memo_pointer(char* field, uint32_t len, uint32_t block, bool binary) {
  if (binary || len == 4) {
    put_u32le(field, block);
    return;
  }
  // Block 123 in a field of ten becomes seven blanks and 123. Block 0, no memo, leaves the field
  // blank, which memo_pointer reads back as 0.
  std::memset(field, ' ', len);
  if (block == 0) return;
  // Filled from the lowest digit up; a 32-bit number has ten at most.
  char digits[16];
  int n = 0;
  while (block > 0 && n < 16) {
    digits[n++] = static_cast<char>('0' + block % 10);
    block /= 10;
  }
  for (int i = 0; i < n && i < static_cast<int>(len); ++i) field[len - 1 - i] = digits[i];
}

MemoFile::~MemoFile() {
  // The mapping has the length bulk_size_ had when it was made. Entries still in gathered_ are not
  // written here, so a bulk run has to be closed with end_bulk first.
  if (map_) ::munmap(const_cast<char*>(map_), bulk_size_);
  if (fd_ >= 0) ::close(fd_);
}

int32_t MemoFile::io_error(const char* op) const {
  // Saved before the message is built, as allocating memory may change errno.
  int e = errno;
  return set_error(write_error_code(e),
                   std::string(op) + " " + path_ + ": " + std::strerror(e));
}

int32_t MemoFile::write_failed(const char* op) const { return set_write_error(path_, errno, op); }

int32_t MemoFile::damaged(uint32_t block, const std::string& what) const {
  return set_error(kDamagedMemo, "memo file " + path_ + ", block " + std::to_string(block) +
                                     ": " + what);
}

int32_t MemoFile::open(const std::string& path, MemoKind kind, bool read_only,
                       std::unique_ptr<MemoFile>* out) {
  std::unique_ptr<MemoFile> m(new MemoFile);
  m->path_ = path;
  m->kind_ = kind;
  m->read_only_ = read_only;
  m->fd_ = ::open(path.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  // Missing write permission or a read-only disk falls back to reading; write() and reset() then
  // answer kReadOnly. Other errors are reported as they are.
  if (m->fd_ < 0 && !read_only && (errno == EACCES || errno == EROFS)) {
    m->read_only_ = true;
    m->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (m->fd_ < 0) return m->io_error("cannot open memo file");
  int32_t rc = m->read_header();
  // m still owns the descriptor, so returning here closes it, and *out is left untouched.
  if (rc) return rc;
  *out = std::move(m);
  return kOk;
}

int32_t MemoFile::read_header() {
  char h[512] = {};
  ssize_t n = pread_full(fd_, h, sizeof h, 0);
  if (n < 0) return io_error("cannot read memo file");
  if (kind_ == MemoKind::Xdm) {
    std::string why;
    if (int32_t rc = xdt::parse_memo_header(std::string_view(h, static_cast<size_t>(n)), &block_size_, &why))
      return set_error(rc, "memo file " + path_ + " " + why);
  } else if (kind_ == MemoKind::Fpt) {
    if (n < 8) return set_error(kDamagedMemo, "memo file " + path_ + " is too short for its header");
    // The size is stored high byte first: bytes 00 40 hex give 64.
    uint32_t bs = (static_cast<unsigned char>(h[6]) << 8) | static_cast<unsigned char>(h[7]);
    block_size_ = bs ? bs : 64;
    // With no size in the header 64 is only assumed; the first memo looked up in entry_length
    // settles it.
    size_unsure_ = guessed_ = bs == 0;
  } else if (kind_ == MemoKind::DbtBlock) {
    // Bytes 20 and 21 hold the size, so a file shorter than 22 bytes gets the default.
    uint32_t bs = n >= 22 ? get_u16le(h + 20) : 0;
    block_size_ = bs ? bs : 512;
  } else {
    block_size_ = 512;
    // Some tools write block-header memos under the plain memo's table version.  Only the
    // 0x03 version byte settles it; otherwise the first memo block (block 1, where every
    // writer starts) tells by its signature.
    if (n >= 22 && h[16] != 0x03) {
      uint32_t bs = get_u16le(h + 20);
      // Block 1 starts exactly one block into the file, so `at` is both the offset to look at and
      // the block size it would prove. With 1024 in the header, 1024 is tried first, then 512.
      for (uint32_t at : {bs ? bs : 512u, 512u}) {
        char sig[4];
        // A file that ends before this block gives fewer than four bytes and stays a plain memo.
        if (pread_full(fd_, sig, 4, at) == 4 && std::memcmp(sig, kSig, 4) == 0) {
          kind_ = MemoKind::DbtBlock;
          block_size_ = at;
          break;
        }
      }
    }
  }
  return kOk;
}

int32_t MemoFile::create(const std::string& path, MemoKind kind, int32_t block_size,
                         const std::string& table_base, std::unique_ptr<MemoFile>* out) {
  std::unique_ptr<MemoFile> m(new MemoFile);
  m->path_ = path;
  m->kind_ = kind;
  uint32_t bs = 512;
  // A negative size means 64 bytes, 0 means 1, 1 to 32 count units of 512 (2 gives 1024), and
  // larger values are bytes, capped at 65535 to fit 16 bits. The DBT kinds stay at 512.
  if (kind == MemoKind::Fpt || kind == MemoKind::Xdm) {
    if (block_size < 0) bs = 64;
    else if (block_size == 0) bs = 1;
    else if (block_size <= 32) bs = 512u * static_cast<uint32_t>(block_size);
    else bs = static_cast<uint32_t>(block_size > 65535 ? 65535 : block_size);
  }
  m->block_size_ = bs;
  // O_TRUNC empties a file that already has this name, so its old content is gone even if a later
  // step fails.
  m->fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m->fd_ < 0) return set_error(kCreateFailed, "cannot create memo file " + path + ": " +
                                                      std::strerror(errno));
  std::string h(512, '\0');
  if (kind == MemoKind::Xdm) {
    h = xdt::memo_header(bs, first_block_of(kind, bs));
    h.resize(uint64_t(first_block_of(kind, bs)) * bs, '\0');
  } else if (kind == MemoKind::Fpt) {
    put_u32be(h.data(), (512 + bs - 1) / bs);
    h[6] = static_cast<char>(bs >> 8);
    h[7] = static_cast<char>(bs & 0xFF);
    // The header fills whole blocks, so that the first memo starts on a block boundary: size 100
    // needs 6 blocks, 600 bytes.
    uint64_t size = uint64_t((512 + bs - 1) / bs) * bs;
    if (size > h.size()) h.resize(size, '\0');
  } else if (kind == MemoKind::DbtBlock) {
    put_u32le(h.data(), 1);
    // At most eight bytes of the name fit; a shorter one is followed by zeros.
    for (size_t i = 0; i < 8 && i < table_base.size(); ++i) h[8 + i] = table_base[i];
    h[17] = 0, h[18] = 2, h[19] = 1;
    put_u16le(h.data() + 20, static_cast<uint16_t>(bs));
  } else {
    put_u32le(h.data(), 1);
    // With this byte set, read_header takes the file as plain without looking for a signature in
    // block 1.
    h[16] = 0x03;
  }
  if (pwrite_full(m->fd_, h.data(), h.size(), 0) < 0) {
    int32_t rc = m->write_failed("cannot create memo file");
    ::unlink(path.c_str());  // nothing of a failed create stays behind
    return rc;
  }
  *out = std::move(m);
  return kOk;
}

int32_t MemoFile::move_to(const std::string& path) {
  if (rename_file(path_.c_str(), path.c_str()) != 0)
    return set_error(kCreateFailed, "cannot rename " + path_ + " to " + path + ": " + std::strerror(errno));
  // Changed only after the rename succeeded. The open descriptor follows the file, so nothing is
  // reopened.
  path_ = path;
  return kOk;
}

int32_t MemoFile::reset() {
  if (read_only_) return set_error(kReadOnly, "memo file " + path_ + " is read-only");
  // The old header is read first so that its other fields survive: for FPT and DBT only the
  // next-free block is replaced, while XDM gets a header built anew.
  char h[512] = {};
  if (pread_full(fd_, h, sizeof h, 0) < 0) return io_error("cannot read memo file");
  uint32_t first = first_block_of(kind_, block_size_);
  uint64_t size = kind_ == MemoKind::Fpt || kind_ == MemoKind::Xdm
                      ? uint64_t(first) * block_size_
                      : (kind_ == MemoKind::DbtBlock ? block_size_ : 512);
  if (kind_ == MemoKind::Xdm) {
    const std::string x = xdt::memo_header(block_size_, first);
    std::memcpy(h, x.data(), 512);
  } else if (kind_ == MemoKind::Fpt) {
    put_u32be(h, first);
  } else {
    put_u32le(h, first);
  }
  if (pwrite_full(fd_, h, 512 < size ? 512 : size, 0) < 0) return write_failed("cannot write memo file");
  // Should this fail after the header was written, append_at still goes by the file size, so new
  // memos do not land on old ones.
  if (truncate_file(fd_, size) != 0) return write_failed("cannot truncate memo file");
  return kOk;
}

// Whether an FPT memo of block size bs could start at block: past the header, a known type, and
// its length inside the file.
bool MemoFile::plausible_fpt(uint32_t block, uint32_t bs, uint64_t size) {
  // Multiplied in 64 bits: a 32-bit block number times the block size can pass 4 GB.
  const uint64_t start = uint64_t(block) * bs;
  char h[8];
  if (block < (512 + bs - 1) / bs || start + 8 > size || read_at(h, 8, start) != 8)
    return false;
  return get_u32be(h) <= 2 && start + 8 + get_u32be(h + 4) <= size;
}

// Where the data of the memo at block starts and how long it is.
int32_t MemoFile::entry_length(uint32_t block, uint64_t* data_off, uint64_t* len,
                               bool* block_header) {
  uint64_t size = 0;
  if (int32_t rc = file_size(&size)) return rc;
  if (size_unsure_) {
    // No block size in the header: the usual 64, unless only 512 makes this memo one.
    if (!plausible_fpt(block, 64, size) && plausible_fpt(block, 512, size)) block_size_ = 512;
    size_unsure_ = false;
  }
  // Has to follow the choice above, since the offset depends on the block size.
  uint64_t start = uint64_t(block) * block_size_;
  uint64_t first_block = first_block_of(kind_, block_size_);
  if (block < first_block) return damaged(block, "the pointer lies inside the memo header");
  if (start >= size)
    return damaged(block, "the pointer lies past the end of the memo file (" +
                              std::to_string(size) + " bytes)");
  *block_header = false;
  if (kind_ == MemoKind::Xdm || kind_ == MemoKind::Fpt) {
    // Both start an entry with its type and length: XDM little-endian, types 0-1; FPT
    // big-endian, types 0-2.
    const bool xdm = kind_ == MemoKind::Xdm;
    char h[8];
    if (read_at(h, 8, start) != 8) return damaged(block, "the memo block is cut short");
    uint32_t type = xdm ? get_u32le(h) : get_u32be(h);
    uint64_t n = xdm ? get_u32le(h + 4) : get_u32be(h + 4);
    if (type > (xdm ? 1u : 2u))
      return damaged(block, "the memo block has the unknown type " + std::to_string(type));
    // The sum is in 64 bits, so even a length near 2^32 cannot wrap round and pass.
    if (start + 8 + n > size)
      return damaged(block, "the memo length " + std::to_string(n) + " runs past the end of the file");
    *data_off = start + 8;
    *len = n;
    return kOk;
  }
  char h[8] = {};
  // Fewer than eight bytes is no error here: an unstructured memo at the end of the file may be
  // that short.
  ssize_t got = read_at(h, 8, start);
  if (got < 0) return io_error("cannot read memo file");
  if (got == 8 && std::memcmp(h, kSig, 4) == 0) {
    // This length counts its own 8 header bytes: a text of 3 bytes is stored as 11.
    uint64_t n = get_u32le(h + 4);
    *block_header = true;
    if (n >= 8 && start + n <= size) {
      *data_off = start + 8;
      *len = n - 8;
      // Some writers count end marks of their own into the length: at most two come off.
      char tail[2];
      // Looks at the last two bytes from the end backwards: a length of 5 over abc and two marks
      // becomes 3. A mark followed by another byte stays part of the text.
      const uint64_t k = *len < 2 ? *len : 2;
      if (k && read_at(tail, k, *data_off + *len - k) == static_cast<ssize_t>(k))
        for (uint64_t i = k; i > 0 && tail[i - 1] == '\x1A'; --i) --*len;
      return kOk;
    }
    if (n < 8 || start + n > size + 0) {
      // A broken length: fall back to reading up to the terminator.
      start += 8;
    }
  } else if (kind_ == MemoKind::DbtBlock && got >= 4) {
    return damaged(block, "the memo block has no block header");
  }
  // Unstructured: up to the first 0x1A or the end of the file.
  uint64_t off = start;
  // Scanned a buffer at a time. For a mark at byte 5000 the first pass adds 4096 and the second
  // 904.
  char buf[4096];
  uint64_t n = 0;
  while (true) {
    ssize_t r = read_at(buf, sizeof buf, off);
    if (r < 0) return io_error("cannot read memo file");
    if (r == 0) break;
    const void* hit = std::memchr(buf, 0x1A, static_cast<size_t>(r));
    if (hit) {
      n += static_cast<uint64_t>(static_cast<const char*>(hit) - buf);
      break;
    }
    n += static_cast<uint64_t>(r);
    off += static_cast<uint64_t>(r);
    // Without this limit a lost end mark would make the scan run through the whole rest of a large
    // file.
    if (n > kMaxMemo) return damaged(block, "the memo has no end mark");
  }
  *data_off = start;
  *len = n;
  return kOk;
}

int32_t MemoFile::read(uint32_t block, std::string* out) {
  out->clear();
  if (block == 0) return kOk;
  uint64_t off = 0, len = 0;
  bool bh = false;
  if (int32_t rc = entry_length(block, &off, &len, &bh)) return rc;
  // Checked before the resize, so that a damaged length does not ask for gigabytes of memory.
  if (len > kMaxMemo) return damaged(block, "the memo is implausibly long");
  out->resize(static_cast<size_t>(len));
  // A short read empties the result, so the caller does not get part of a memo along with the
  // error.
  if (len && read_at(out->data(), len, off) != static_cast<ssize_t>(len)) {
    out->clear();
    return damaged(block, "the memo is cut short");
  }
  return kOk;
}

int32_t MemoFile::length(uint32_t block, uint32_t* len) {
  *len = 0;
  if (block == 0) return kOk;
  uint64_t off = 0, n = 0;
  bool bh = false;
  if (int32_t rc = entry_length(block, &off, &n, &bh)) return rc;
  *len = static_cast<uint32_t>(n);
  return kOk;
}

// The block where a new memo goes: never below what the header or the file size says is used.
int32_t MemoFile::append_at(uint32_t* block) {
  // During a bulk run the header on disk is out of date, and next_free_ is the figure to go by.
  if (bulk_) {
    *block = next_free_;
    return kOk;
  }
  char h[4];
  const uint64_t at = kind_ == MemoKind::Xdm ? xdt::kMemoNextFree : 0;
  if (pread_full(fd_, h, 4, at) != 4) return set_error(kDamagedMemo, "memo file " + path_ + " has no header");
  uint32_t next = kind_ == MemoKind::Fpt ? get_u32be(h) : get_u32le(h);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return io_error("cannot read memo file");
  // A partly filled last block counts as used: 2000 bytes in blocks of 512 make 4, so a header
  // that says 2 is overruled and the memo goes to block 4.
  uint64_t by_size = (static_cast<uint64_t>(st.st_size) + block_size_ - 1) / block_size_;
  uint64_t first = first_block_of(kind_, block_size_);
  uint64_t b = next;
  if (b < by_size) b = by_size;
  if (b < first) b = first;
  // Pointers are 32 bits wide, so no block past that can be named.
  if (b > 0xFFFFFFFFull) return set_error(kTableFull, "memo file " + path_ + " is full");
  *block = static_cast<uint32_t>(b);
  return kOk;
}

void MemoFile::entry_bytes(std::string_view text, uint32_t fpt_type, std::string* out) const {
  // out may already hold earlier entries of a bulk run, so the padding below is reckoned from here
  // and not from the start of the string.
  const size_t start = out->size();
  if (kind_ == MemoKind::Xdm) {
    char h[8];
    put_u32le(h, fpt_type == 1 ? 1 : 0);
    put_u32le(h + 4, static_cast<uint32_t>(text.size()));
    out->append(h, 8);
    out->append(text);
  } else if (kind_ == MemoKind::Fpt) {
    char h[8];
    put_u32be(h, fpt_type);
    put_u32be(h + 4, static_cast<uint32_t>(text.size()));
    out->append(h, 8);
    out->append(text);
  } else if (kind_ == MemoKind::DbtBlock) {
    char h[8];
    std::memcpy(h, kSig, 4);
    // Here the length includes the 8 header bytes, as entry_length expects; FPT and XDM store that
    // of the text alone.
    put_u32le(h + 4, static_cast<uint32_t>(text.size() + 8));
    out->append(h, 8);
    out->append(text);
  } else {
    out->append(text);
    *out += "\x1A\x1A";
  }
  size_t n = out->size() - start;
  // Zeros up to the next block boundary: a 5-byte FPT text with its 8-byte head takes 13 bytes, so
  // 64 in blocks of 64.
  out->resize(start + (n + block_size_ - 1) / block_size_ * block_size_, '\0');
}

int32_t MemoFile::write_entry(uint32_t block, std::string_view text, uint32_t fpt_type) {
  const uint64_t at = uint64_t(block) * block_size_;
  if (bulk_) {
    // Memos of a bulk run follow one another: append_at gave the block after the last.
    if (gathered_.empty()) gathered_at_ = at;
    assert(gathered_at_ + gathered_.size() == at);
    entry_bytes(text, fpt_type, &gathered_);
    // Once a megabyte has gathered it is written, so a disk error can show up at a later memo than
    // the one it hit.
    if (gathered_.size() >= (1u << 20)) return write_gathered();
    return kOk;
  }
  std::string buf;
  entry_bytes(text, fpt_type, &buf);
  if (pwrite_full(fd_, buf.data(), buf.size(), at) < 0) return write_failed("cannot write memo file");
  return kOk;
}

int32_t MemoFile::write_next_free(uint32_t next) {
  char h[4];
  if (kind_ == MemoKind::Fpt) put_u32be(h, next);
  else put_u32le(h, next);
  // Only these four bytes change; the rest of the header is left alone.
  if (pwrite_full(fd_, h, 4, kind_ == MemoKind::Xdm ? xdt::kMemoNextFree : 0) < 0)
    return write_failed("cannot write memo file");
  return kOk;
}

int32_t MemoFile::write_gathered() {
  if (gathered_.empty()) return kOk;
  if (pwrite_full(fd_, gathered_.data(), gathered_.size(), gathered_at_) < 0) {
    // Dropped on failure too, so the next entry starts a new run at its own offset.
    gathered_.clear();
    return write_failed("cannot write memo file");
  }
  start_writeback(fd_, gathered_at_, gathered_.size());  // a bulk run ends in a sync
  gathered_.clear();
  return kOk;
}

ssize_t MemoFile::read_at(void* buf, size_t n, uint64_t off) {
  if (!bulk_) return pread_full(fd_, buf, n, off);
  // Mapped at the first read: a copy in another order than the file's jumps all over it.
  if (!map_ && !map_failed_ && bulk_size_ > 0) {
    void* m = ::mmap(nullptr, bulk_size_, PROT_READ, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) map_failed_ = true;
    else map_ = static_cast<const char*>(m);
  }
  // When mapping fails the run goes on with ordinary reads, and map_failed_ keeps it from trying
  // again for each memo.
  if (!map_) return pread_full(fd_, buf, n, off);
  if (off >= bulk_size_) return 0;
  // Cut at the end of the mapping, so callers see a short count just as they would from
  // pread_full.
  const uint64_t have = n < bulk_size_ - off ? n : bulk_size_ - off;
  std::memcpy(buf, map_ + off, have);
  return static_cast<ssize_t>(have);
}

int32_t MemoFile::file_size(uint64_t* size) {
  if (bulk_) {
    *size = bulk_size_;
    return kOk;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) return io_error("cannot read memo file");
  *size = static_cast<uint64_t>(st.st_size);
  return kOk;
}

int32_t MemoFile::begin_bulk() {
  uint32_t next = 0;
  // Has to come before bulk_ is set, as append_at would otherwise answer with next_free_, which
  // has no value for this run yet.
  if (int32_t rc = append_at(&next)) return rc;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return io_error("cannot read memo file");
  bulk_size_ = static_cast<uint64_t>(st.st_size);
  next_free_ = bulk_first_free_ = next;
  gathered_.clear();
  bulk_ = true;
  return kOk;
}

int32_t MemoFile::end_bulk() {
  if (!bulk_) return kOk;
  // A run that added nothing leaves the header untouched.
  const bool wrote = next_free_ != bulk_first_free_;
  int32_t rc = write_gathered();
  // The run ends even when the last write failed, so later calls use the file directly again.
  bulk_ = false;
  if (map_) ::munmap(const_cast<char*>(map_), bulk_size_);
  map_ = nullptr;
  map_failed_ = false;
  // The header moves on only when the last gathered entries were written.
  if (rc == kOk && wrote) rc = write_next_free(next_free_);
  return rc;
}

int32_t MemoFile::write(std::string_view text, uint32_t old_block, uint32_t* new_block,
                        uint32_t fpt_type) {
  if (read_only_) return set_error(kReadOnly, "memo file " + path_ + " is read-only");
  // A plain memo ends at its first 1A byte, so one inside the text would cut it short when read
  // back.
  if (kind_ == MemoKind::DbtPlain && text.find('\x1A') != std::string_view::npos)
    return set_error(kBadValue, "a memo in " + path_ + " cannot hold the byte 1A hex");
  if (text.size() > kMaxMemo) return set_error(kBadValue, "the memo text is too long");
  // An empty text takes no block: pointer 0 stands for it, and read() gives it back as empty.
  if (text.empty()) {
    *new_block = 0;
    return kOk;
  }
  uint64_t overhead = kind_ == MemoKind::DbtPlain ? 2 : 8;
  uint64_t need = (text.size() + overhead + block_size_ - 1) / block_size_;
  // Not in a bulk run, where entries must follow one another without gaps for gathered_ to go out
  // as one write.
  if (old_block != 0 && !bulk_) {
    uint64_t off = 0, len = 0;
    bool bh = false;
    // A damaged old memo is simply not reused.
    if (entry_length(old_block, &off, &len, &bh) == kOk &&
        (kind_ != MemoKind::DbtPlain || !bh)) {
      // An unstructured memo is sure of only one end mark (some writers put no second one):
      // counting two could take in the first block of the next memo.
      const uint64_t old_overhead = kind_ == MemoKind::DbtPlain ? 1 : overhead;
      // A plain memo of 511 bytes is sure of one block, while writing 511 bytes anew needs 513 and
      // so two; such a text goes to the end of the file instead.
      uint64_t had = (len + old_overhead + block_size_ - 1) / block_size_;
      if (need <= had) {
        // Overwrites in place: the block number stays, and neither the record's pointer nor the
        // header needs a change.
        if (int32_t rc = write_entry(old_block, text, fpt_type)) return rc;
        *new_block = old_block;
        return kOk;
      }
    }
  }
  uint32_t b = 0;
  if (int32_t rc = append_at(&b)) return rc;
  if (uint64_t(b) + need > 0xFFFFFFFFull) return set_error(kTableFull, "memo file " + path_ + " is full");
  // Data first, then the header's next-free block; the record pointer is the caller's last step.
  if (int32_t rc = write_entry(b, text, fpt_type)) return rc;
  const uint32_t next = static_cast<uint32_t>(b + need);
  *new_block = b;
  if (bulk_) {
    next_free_ = next;
    return kOk;
  }
  // If this write fails the entry is already in the file, and append_at keeps the next memo clear
  // of it by the file size.
  return write_next_free(next);
}

}  // namespace kwz::engine
