/*
 * Collects pairs of key and record number, sorts them and hands them back one at a time. add()
 * fills a buffer of cap_ pairs, and spill() writes a full one out as a sorted run. finish() sorts
 * what is in memory, or makes the remainder a last run and builds a heap over the runs, from which
 * next() takes the smallest pair. Pairs of up to 40 bytes live in items_, longer ones in buf_ with
 * their order in perm_. Callers add everything, call finish() once, then call next().
 */
#include "engine/index/key_sorter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/io.h"

namespace kwz::engine::idx {

namespace {

struct Item {
  uint64_t p0, p1;  // first 16 bytes big-endian: most comparisons end here
  uint32_t idx;
};

// Bytes past the end count as zero. All records of a sorter have the same length, so this padding
// never decides a comparison.
inline uint64_t prefix_of(const uint8_t* p, size_t n, size_t from) {
  uint64_t v = 0;
  for (size_t i = from; i < from + 8; ++i) v = (v << 8) | (i < n ? p[i] : 0);
  return v;
}

constexpr size_t kRunBuf = 256 * 1024;

}  // namespace

// Short pairs sort as five big-endian words held inline: no indirection in the comparisons.
void KeySorter::pack(const uint8_t* rec, Words& w) const {
  for (size_t k = 0; k < 5; ++k) w.w[k] = prefix_of(rec, rec_, 8 * k);
}

// The bytes go into out_, which the next call overwrites, so a key that next() returns from here
// holds only until the following call.
const uint8_t* KeySorter::unpack(const Words& w) {
  for (size_t i = 0; i < rec_; ++i) out_[i] = uint8_t(w.w[i / 8] >> (56 - 8 * (i % 8)));
  return out_.data();
}

KeySorter::KeySorter(size_t key_len, size_t budget, std::string tmp_dir)
    : klen_(key_len), rec_(key_len + 4), tmp_(std::move(tmp_dir)) {
  // Forty bytes fill the five words of Words, so keys of up to 36 bytes plus the record number
  // sort inline.
  inline_ = rec_ <= 40;
  // At least 1024 pairs are held, however small the budget. With 100-byte keys a pair costs 104 +
  // 24 bytes, so 1 MiB holds 8192.
  cap_ = std::max<size_t>(1024, budget / (inline_ ? sizeof(Words) : rec_ + sizeof(Item)));
  out_.resize(rec_);
}

KeySorter::~KeySorter() {
  for (auto& r : runs_)
    if (r->fd >= 0) ::close(r->fd);
}

int KeySorter::add(const uint8_t* key, uint32_t recno) {
  // A full buffer is spilled before the new pair is stored; if that fails, the pair is not added.
  if (n_ == cap_) {
    int rc = spill();
    if (rc) return rc;
  }
  if (inline_) {
    std::memcpy(out_.data(), key, klen_);
    for (int i = 0; i < 4; ++i) out_[klen_ + size_t(i)] = uint8_t(recno >> (24 - 8 * i));
    Words w;
    pack(out_.data(), w);
    items_.push_back(w);
    ++n_;
    ++total_;
    return kOk;
  }
  if (buf_.empty()) buf_.resize(std::min<size_t>(cap_, 4096) * rec_);
  // Roughly doubles but never passes cap_: 4096 records become 8193, then 16387.
  if ((n_ + 1) * rec_ > buf_.size()) buf_.resize(std::min(cap_, n_ * 2 + 1) * rec_);
  uint8_t* p = buf_.data() + n_ * rec_;
  std::memcpy(p, key, klen_);
  p[klen_] = uint8_t(recno >> 24);
  p[klen_ + 1] = uint8_t(recno >> 16);
  p[klen_ + 2] = uint8_t(recno >> 8);
  p[klen_ + 3] = uint8_t(recno);
  ++n_;
  ++total_;
  return kOk;
}

void KeySorter::sort_buffer() {
  if (inline_) {
    std::sort(items_.begin(), items_.end(), [](const Words& a, const Words& b) {
      for (int k = 0; k < 5; ++k)
        if (a.w[k] != b.w[k]) return a.w[k] < b.w[k];
      return false;
    });
    peak_ = std::max(peak_, items_.capacity() * sizeof(Words));
    return;
  }
  // Only these small items move during the sort; the records stay in place and perm_ receives
  // their order.
  std::vector<Item> items(n_);
  const uint8_t* base = buf_.data();
  for (size_t i = 0; i < n_; ++i)
    items[i] = {prefix_of(base + i * rec_, rec_, 0), prefix_of(base + i * rec_, rec_, 8), uint32_t(i)};
  size_t rec = rec_;
  std::sort(items.begin(), items.end(), [base, rec](const Item& a, const Item& b) {
    if (a.p0 != b.p0) return a.p0 < b.p0;
    if (a.p1 != b.p1) return a.p1 < b.p1;
    // Equal keys are common (the record number decides): compare the rest a word at a time.
    const uint8_t* x = base + size_t(a.idx) * rec;
    const uint8_t* y = base + size_t(b.idx) * rec;
    // The two prefixes covered bytes 0..15, and records on this path are longer than 40 bytes.
    size_t i = 16;
    for (; i + 8 <= rec; i += 8) {
      uint64_t u, v;
      std::memcpy(&u, x + i, 8);
      std::memcpy(&v, y + i, 8);
      // Swapping the bytes makes the integer comparison agree with memcmp on a little-endian
      // machine; the merge compares with memcmp, so both orders must match.
      if (u != v) return __builtin_bswap64(u) < __builtin_bswap64(v);
    }
    for (; i < rec; ++i)
      if (x[i] != y[i]) return x[i] < y[i];
    return false;
  });
  perm_.resize(n_);
  for (size_t i = 0; i < n_; ++i) perm_[i] = items[i].idx;
  peak_ = std::max(peak_, buf_.capacity() + items.capacity() * sizeof(Item) +
                              perm_.capacity() * sizeof(uint32_t));
}

int KeySorter::spill() {
  sort_buffer();
  std::string dir = tmp_.empty() ? std::filesystem::temp_directory_path().string() : tmp_;
  std::string tpl = dir + "/kwzsortXXXXXX";
  std::vector<char> name(tpl.begin(), tpl.end());
  name.push_back(0);
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return err_.set(kErrIo, "cannot create a temporary sort file in " + dir + ": " + std::strerror(errno));
  ::unlink(name.data());  // gone when closed, even after a crash
  const std::string what = "cannot write a temporary sort file in";
  std::vector<uint8_t> out;
  out.reserve(kRunBuf);
  uint64_t off = 0;
  for (size_t i = 0; i < n_; ++i) {
    const uint8_t* p = inline_ ? unpack(items_[i]) : buf_.data() + size_t(perm_[i]) * rec_;
    out.insert(out.end(), p, p + rec_);
    if (out.size() >= kRunBuf || i + 1 == n_) {
      if (pwrite_full(fd, out.data(), out.size(), off) < 0) {
        err_.set_write(dir, errno, what);
        ::close(fd);
        return kErrIo;
      }
      off += out.size();
      out.clear();
    }
  }
  auto run = std::make_unique<Run>();
  run->fd = fd;
  run->left = n_;
  runs_.push_back(std::move(run));
  // The buffer starts again for the next run, while total_ keeps counting across runs.
  n_ = 0;
  items_.clear();
  return kOk;
}

// Makes sure a whole record stands at pos, reading the next block once the buffer is used up.
// False means the run is finished or the read failed; only err tells which.
bool KeySorter::Run::fill(size_t rec, ErrorText& err) {
  // Keep the current record; refill behind it.
  if (pos + rec <= len) return true;
  if (left == 0) return false;
  // A block holds whole records, so none is split between two reads: at 104 bytes each, 2520 of
  // them.
  size_t want = std::min<uint64_t>(left, std::max<size_t>(1, kRunBuf / rec));
  buf.resize(want * rec);
  // A run holds every pair written to it: less is a failed read, never the end of the run.
  ssize_t got = pread_full(fd, buf.data(), buf.size(), at);
  if (got != ssize_t(buf.size())) {
    err.set(kErrIo, std::string("cannot read back a temporary sort file: ") +
                        (got < 0 ? std::strerror(errno) : "it is cut short"));
    return false;
  }
  at += buf.size();
  left -= want;
  pos = 0;
  len = want * rec;
  return true;
}

int KeySorter::finish() {
  if (runs_.empty()) {
    sort_buffer();
    mem_pos_ = 0;
    return kOk;
  }
  if (n_ > 0) {
    int rc = spill();
    if (rc) return rc;
  }
  // Every pair is in a run file by now, so this memory is released before the runs allocate their
  // read buffers.
  buf_.clear();
  buf_.shrink_to_fit();
  items_.clear();
  items_.shrink_to_fit();
  perm_.clear();
  perm_.shrink_to_fit();
  for (auto& r : runs_) {
    if (r->fill(rec_, err_)) heap_.push_back(&r - runs_.data());
    if (err_.code) return err_.code;
  }
  merging_ = true;
  // The standard heap functions keep the largest element in front, so the reversed comparison puts
  // the run with the smallest pair there.
  auto greater = [this](size_t a, size_t b) {
    return std::memcmp(runs_[a]->cur(rec_), runs_[b]->cur(rec_), rec_) > 0;
  };
  std::make_heap(heap_.begin(), heap_.end(), greater);
  return kOk;
}

bool KeySorter::next(const uint8_t*& key, uint32_t& recno) {
  const uint8_t* p;
  if (!merging_) {
    if (mem_pos_ >= n_) return false;
    if (inline_) {
      p = unpack(items_[mem_pos_++]);
      key = p;
      recno = uint32_t(p[klen_]) << 24 | uint32_t(p[klen_ + 1]) << 16 | uint32_t(p[klen_ + 2]) << 8 |
              p[klen_ + 3];
      return true;
    }
    // The records come in a random order of memory: fetch a few ahead.
    if (mem_pos_ + 16 < n_) __builtin_prefetch(buf_.data() + size_t(perm_[mem_pos_ + 16]) * rec_);
    p = buf_.data() + size_t(perm_[mem_pos_++]) * rec_;
  } else {
    auto greater = [this](size_t a, size_t b) {
      return std::memcmp(runs_[a]->cur(rec_), runs_[b]->cur(rec_), rec_) > 0;
    };
    // The record handed out last is still in its run's buffer; advance that run now.
    if (mem_pos_ != SIZE_MAX && mem_pos_ > 0) {
      // While merging, mem_pos_ is the number of the run that gave the last pair, plus one; 0
      // means there is none to advance.
      size_t r = mem_pos_ - 1;
      Run& run = *runs_[r];
      run.pos += rec_;
      if (run.fill(rec_, err_)) {
        heap_.push_back(r);
        std::push_heap(heap_.begin(), heap_.end(), greater);
      }
    }
    if (heap_.empty()) {
      mem_pos_ = 0;
      return false;
    }
    // The run leaves the heap while its pair is in use: advancing it inside the heap would break
    // the heap order.
    std::pop_heap(heap_.begin(), heap_.end(), greater);
    size_t r = heap_.back();
    heap_.pop_back();
    p = runs_[r]->cur(rec_);
    mem_pos_ = r + 1;
  }
  key = p;
  recno = uint32_t(p[klen_]) << 24 | uint32_t(p[klen_ + 1]) << 16 | uint32_t(p[klen_ + 2]) << 8 |
          p[klen_ + 3];
  return true;
}

}  // namespace kwz::engine::idx
