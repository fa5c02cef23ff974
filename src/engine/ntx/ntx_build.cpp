// Bulk build of an NTX file from sorted pairs. The number of pairs is known, so the tree's
// shape is computed up front: the smallest height that holds them, children of every page
// filled evenly, which keeps all leaves at one depth and every page at or above half fill.
// Pages are written in post-order, one after the other, so the file is written sequentially.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/index/bytes.h"
#include "engine/ntx/ntx_tree.h"

namespace kwz::engine::ntx {

using namespace idx;

namespace {

class Builder {
 public:
  Builder(PageFile& f, size_t kl, uint16_t max, const PairSource& src)
      : f_(f), kl_(kl), max_(max), item_(uint16_t(kl + 8)), src_(src) {
    buf_.reserve(kBuf);
  }

  // Capacity of a subtree of height h (saturating).
  uint64_t cap(int h) const {
    uint64_t c = 1;
    for (int i = 0; i < h; ++i) {
      if (c > (UINT64_MAX / 2) / (max_ + 1u)) return UINT64_MAX / 2;
      c *= max_ + 1u;
    }
    return c - 1;
  }

  // Writes a subtree of height h holding k pairs; its page offset in `off`.
  int subtree(int h, uint64_t k, uint32_t& off) {
    std::vector<uint8_t> pg(kPage, 0);
    int base = 2 + 2 * (max_ + 1);
    for (int i = 0; i <= max_; ++i) put16(pg.data() + 2 + 2 * i, uint16_t(base + i * item_));
    int n = 0;
    if (h == 1) {
      for (uint64_t i = 0; i < k; ++i) {
        if (int rc = take(pg.data() + base + n * item_)) return rc;
        ++n;
      }
    } else {
      uint64_t cc = cap(h - 1);
      uint64_t c = (k + 1 + cc) / (cc + 1);  // children needed
      if (c < 2) c = 2;
      uint64_t rest = k - (c - 1), each = rest / c, extra = rest % c;
      for (uint64_t i = 0; i < c; ++i) {
        uint32_t child;
        if (int rc = subtree(h - 1, each + (i < extra ? 1 : 0), child)) return rc;
        uint8_t* it = pg.data() + base + n * item_;
        put32(it, child);
        if (i + 1 < c) {
          if (int rc = take(it)) return rc;
          ++n;
        }
      }
    }
    put16(pg.data(), uint16_t(n));
    off = uint32_t(next_);
    next_ += kPage;
    buf_.insert(buf_.end(), pg.begin(), pg.end());
    if (buf_.size() >= kBuf) return drain();
    return kOk;
  }

  int drain() {
    if (buf_.empty()) return kOk;
    int rc = f_.write_raw(next_ - buf_.size(), buf_.data(), buf_.size());
    buf_.clear();
    return rc;
  }

  uint64_t next_ = kPage;

 private:
  // The next pair into an item slot (its child pointer is set by the caller).
  int take(uint8_t* it) {
    const uint8_t* key;
    uint32_t r;
    if (!src_(key, r)) return f_.fail(kErrArgument, "fewer keys than announced during the build");
    put32(it + 4, r);
    std::memcpy(it + 8, key, kl_);
    return kOk;
  }
  static constexpr size_t kBuf = 1 << 20;
  PageFile& f_;
  size_t kl_;
  uint16_t max_, item_;
  const PairSource& src_;
  std::vector<uint8_t> buf_;
};

}  // namespace

std::unique_ptr<NtxTree> NtxTree::build(const std::string& path, const OrderDef& def,
                                        uint64_t count, const PairSource& src, ErrorText& err) {
  if (def.key_len == 0 || def.key_len > kNtxMaxKey) {
    err.set(kErrKeyLength, path + ": key length " + std::to_string(def.key_len) +
                               " is outside 1.." + std::to_string(kNtxMaxKey));
    return nullptr;
  }
  if (def.key_expr.size() > 255) {
    err.set(kErrKeyLength, path + ": key expression longer than 255 characters");
    return nullptr;
  }
  // The header keeps 256 bytes for the condition too, its NUL included.
  if (def.for_expr.size() > 255) {
    err.set(kErrKeyLength, path + ": condition longer than 255 characters");
    return nullptr;
  }
  auto f = PageFile::create(path, kPage, err);
  if (!f) return nullptr;
  uint16_t max, half;
  ntx_capacity(def.key_len, max, half);
  Builder b(*f, def.key_len, max, src);
  int h = 1;
  while (b.cap(h) < count) ++h;
  uint32_t root = 0;
  int rc = b.subtree(h, count, root);
  if (!rc) rc = b.drain();
  uint8_t hdr[kPage] = {};
  bool cond = !def.for_expr.empty();
  put16(hdr, cond ? 7 : 6);
  put16(hdr + 2, 1);
  put32(hdr + 4, root);
  put32(hdr + 8, 0);
  put16(hdr + 12, uint16_t(def.key_len + 8));
  put16(hdr + 14, def.key_len);
  put16(hdr + 16, def.type == KeyType::Numeric ? def.dec : 0);
  put16(hdr + 18, max);
  put16(hdr + 20, half);
  std::memcpy(hdr + 22, def.key_expr.data(), def.key_expr.size());
  hdr[278] = def.unique ? 1 : 0;
  if (cond) {
    // Conditional orders keep their FOR text (and the descending flag) in the extension area.
    hdr[280] = def.descending ? 1 : 0;
    std::memcpy(hdr + 282, def.for_expr.data(), def.for_expr.size());
  } else if (def.descending) {
    hdr[280] = 1;
  }
  if (!rc) rc = f->write_raw(0, hdr, kPage);
  if (rc) {
    err = f->err();
    f.reset();
    ::unlink(path.c_str());  // a half-built file is no index: nothing of it stays
    return nullptr;
  }
  std::unique_ptr<NtxTree> t(new NtxTree(std::move(f)));
  if (t->read_header()) {
    err = t->err();
    return nullptr;
  }
  t->def_.type = def.type;
  t->def_.descending = def.descending;
  t->def_.tag = def.tag;
  t->def_.for_expr = def.for_expr;
  return t;
}

}  // namespace kwz::engine::ntx
