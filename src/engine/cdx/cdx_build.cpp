// Bulk build of one CDX tag from sorted pairs: leaves packed left to right as full as they go,
// interior levels made from each node's last key. Every level keeps one finished node back
// until the next one on that level exists, so sibling links are written once. The root goes
// right after the tag header, where other programs put it.  Nodes are gathered in a buffer
// over the pages allocated last and reach the file a megabyte at a time; a node held back
// past its page's write goes on its own.
//
// A tag can also be built in memory, as if its header stood at offset 0 (a pack builds its tags
// on threads of their own that way), and put at its place in a file later: its node pointers
// are all offsets from the file's start, so moving it adds its place to each.
#include <cstring>
#include <vector>

#include "engine/cdx/cdx_tag.h"
#include "engine/index/bytes.h"
#include "engine/io.h"

namespace kwz::engine::cdx {

using namespace idx;

namespace {

void header_bytes(uint8_t* h, uint32_t root, const OrderDef& def, uint8_t options) {
  std::memset(h, 0, 2 * kNode);
  put32(h, root);
  put16(h + 12, def.key_len);
  h[14] = options;
  h[15] = 0x01;
  put16(h + 502, def.descending ? 1 : 0);
  // The pool holds both texts with their NULs (build refuses longer ones): never cut the key.
  size_t kl = std::min<size_t>(def.key_expr.size(), kNode - 2);
  std::memcpy(h + 512, def.key_expr.data(), kl);
  size_t fl = std::min<size_t>(def.for_expr.size(), 2 * kNode - 512 - kl - 2);
  std::memcpy(h + 512 + kl + 1, def.for_expr.data(), fl);
  put16(h + 504, uint16_t(kl + 1));
  put16(h + 506, uint16_t(fl + 1));
  put16(h + 508, 0);
  put16(h + 510, uint16_t(kl + 1));
}

// Where a build's nodes go: a file, or an image in memory whose byte 0 is the header's.
struct Sink {
  PageFile* f = nullptr;
  std::vector<uint8_t>* image = nullptr;
  ErrorText* err = nullptr;  // the image's
  int write(uint64_t off, const uint8_t* p, size_t n) {
    if (f) return f->write_raw(off, p, n);
    if (image->size() < off + n) image->resize(off + n);
    std::memcpy(image->data() + off, p, n);
    return kOk;
  }
  void writeback(uint64_t off, size_t n) {
    if (f) start_writeback(f->fd(), off, n);  // rebuilds end in a sync
  }
  int fail(int code, const std::string& what) { return f ? f->fail(code, what) : err->set(code, what); }
};

class Builder {
 public:
  Builder(Sink f, uint64_t header, const OrderDef& def, uint8_t pad)
      : f_(f), kl_(def.key_len), root_(header + 2 * kNode), next_(header + 3 * kNode),
        packer_(def.key_len, pad), cap_((kNode - 12) / (def.key_len + 8)), buf_at_(next_) {}

  int add(const uint8_t* k, uint32_t r) {
    if (packer_.add(k, r)) return kOk;
    if (int rc = finish_leaf()) return rc;
    packer_.add(k, r);
    return kOk;
  }

  int finish() {
    // Leaves.
    if (levels_.empty()) levels_.emplace_back();
    Level& lv0 = levels_[0];
    if (lv0.done == 0) {
      uint8_t buf[kNode] = {};
      packer_.write(buf);
      put16(buf, 3);
      put32(buf + 4, kNone);
      put32(buf + 8, kNone);
      if (int rc = flush_buffer()) return rc;
      return f_.write(root_, buf, kNode);
    }
    if (packer_.count())
      if (int rc = finish_leaf()) return rc;
    if (int rc = release(levels_[0], kNone)) return rc;
    for (size_t L = 1; L < levels_.size(); ++L) {
      Level& lv = levels_[L];
      if (lv.done == 0) {
        // The only node of the top level: the root.
        uint8_t buf[kNode] = {};
        fill_interior(buf, lv, 1);
        put32(buf + 4, kNone);
        put32(buf + 8, kNone);
        if (int rc = flush_buffer()) return rc;
        return f_.write(root_, buf, kNode);
      }
      if (!lv.cur.empty())
        if (int rc = finish_interior(L)) return rc;
      if (int rc = release(levels_[L], kNone)) return rc;
    }
    return f_.fail(kErrCorrupt, "build ended without a root");
  }

 private:
  struct Level {
    Entries cur;
    std::vector<uint32_t> child;
    std::vector<uint8_t> pending;  // finished node waiting for its right sibling
    uint64_t pending_off = kNone;
    uint64_t done = 0;
  };

  static constexpr size_t kBufferBytes = 1 << 20;

  uint64_t alloc() {
    uint64_t o = next_;
    next_ += kNode;
    buf_.resize(buf_.size() + kNode, 0);
    return o;
  }

  // A node into its page: in the buffer while the page is there, else straight to the file.
  int put(uint64_t off, const uint8_t* node) {
    if (off < buf_at_) return f_.write(off, node, kNode);
    std::memcpy(buf_.data() + (off - buf_at_), node, kNode);
    return kOk;
  }

  // The buffered pages to the file (those of held-back nodes too: written again when done).
  int flush_buffer() {
    if (buf_.empty()) return kOk;
    int rc = f_.write(buf_at_, buf_.data(), buf_.size());
    if (rc == kOk) f_.writeback(buf_at_, buf_.size());
    buf_at_ += buf_.size();
    buf_.clear();
    return rc;
  }

  // Writes the held-back node of a level now that its right sibling (or none) is known.
  int release(Level& lv, uint64_t right) {
    if (lv.pending.empty()) return kOk;
    put32(lv.pending.data() + 8, uint32_t(right));
    int rc = put(lv.pending_off, lv.pending.data());
    lv.pending.clear();
    return rc;
  }

  int finished(size_t L, std::vector<uint8_t> node, const uint8_t* last, uint32_t last_rec) {
    Level& lv = levels_[L];
    uint64_t off = alloc();
    put32(node.data() + 4, lv.pending.empty() ? kNone : uint32_t(lv.pending_off));
    if (int rc = release(lv, off)) return rc;
    lv.pending.swap(node);
    spare_ = std::move(node);  // the released node's buffer serves the next one
    lv.pending_off = off;
    ++lv.done;
    if (buf_.size() >= kBufferBytes)
      if (int rc = flush_buffer()) return rc;
    return push(L + 1, last, last_rec, uint32_t(off));
  }

  int finish_leaf() {
    if (levels_.empty()) levels_.emplace_back();
    std::vector<uint8_t> node = std::move(spare_);
    node.assign(kNode, 0);
    packer_.write(node.data());
    put16(node.data(), 2);
    uint8_t last[kCdxMaxKey];
    std::memcpy(last, packer_.last_key(), kl_);
    uint32_t lr = packer_.last_rec();
    packer_.reset();
    return finished(0, std::move(node), last, lr);
  }

  void fill_interior(uint8_t* buf, Level& lv, uint16_t attr) {
    put16(buf, attr);
    put16(buf + 2, uint16_t(lv.cur.size()));
    for (size_t i = 0; i < lv.cur.size(); ++i) {
      uint8_t* en = buf + 12 + i * (kl_ + 8);
      std::memcpy(en, lv.cur.key(i), kl_);
      putbe32(en + kl_, lv.cur.rec[i]);
      putbe32(en + kl_ + 4, lv.child[i]);
    }
  }

  int finish_interior(size_t L) {
    Level& lv = levels_[L];
    std::vector<uint8_t> node = std::move(spare_);
    node.assign(kNode, 0);
    fill_interior(node.data(), lv, 0);
    uint8_t last[kCdxMaxKey];
    std::memcpy(last, lv.cur.key(lv.cur.size() - 1), kl_);
    uint32_t lr = lv.cur.rec.back();
    lv.cur.clear();
    lv.child.clear();
    return finished(L, std::move(node), last, lr);
  }

  int push(size_t L, const uint8_t* k, uint32_t r, uint32_t child) {
    if (levels_.size() <= L) {
      levels_.emplace_back();
      levels_.back().cur.len = kl_;
    }
    if (levels_[L].cur.size() == cap_)
      if (int rc = finish_interior(L)) return rc;
    levels_[L].cur.push(k, r);
    levels_[L].child.push_back(child);
    return kOk;
  }

  Sink f_;
  size_t kl_;
  uint64_t root_, next_;
  LeafPacker packer_;
  size_t cap_;
  std::vector<Level> levels_;
  std::vector<uint8_t> spare_;  // a node buffer to reuse
  uint64_t buf_at_;            // file offset of buf_'s first byte
  std::vector<uint8_t> buf_;   // the pages from buf_at_ to next_
};

}  // namespace

int CdxTag::write_empty(PageFile& f, uint64_t header, const OrderDef& def, uint8_t options) {
  uint8_t h[2 * kNode];
  header_bytes(h, uint32_t(header + 2 * kNode), def, options);
  if (int rc = f.write_raw(header, h, 2 * kNode)) return rc;
  uint8_t leaf[kNode] = {};
  LeafPacker(def.key_len, ' ').write(leaf);
  put16(leaf, 3);
  put32(leaf + 4, kNone);
  put32(leaf + 8, kNone);
  return f.write_raw(header + 2 * kNode, leaf, kNode);
}

namespace {

// Puts def's tag, from sorted pairs, into f with its header at hdr.
int build_at(Sink f, uint64_t hdr, const OrderDef& def, uint8_t options, const PairSource& src) {
  if (def.key_len == 0 || def.key_len > kCdxMaxKey)
    return f.fail(kErrKeyLength, "key length " + std::to_string(def.key_len) + " is outside 1.." +
                                     std::to_string(kCdxMaxKey));
  if (def.key_expr.size() + def.for_expr.size() + 2 > 512)
    return f.fail(kErrKeyLength, "key and condition texts are too long for a tag header");
  uint8_t pad = key_pad(Format::Cdx, def.type);
  Builder b(f, hdr, def, pad);
  const uint8_t* k;
  uint32_t r;
  while (src(k, r))
    if (int rc = b.add(k, r)) return rc;
  if (int rc = b.finish()) return rc;
  uint8_t h[2 * kNode];
  header_bytes(h, uint32_t(hdr + 2 * kNode), def, options);
  return f.write(hdr, h, 2 * kNode);
}

void move_pointer(uint8_t* p, uint32_t by, bool big_endian) {
  uint32_t v = big_endian ? be32(p) : le32(p);
  if (v == kNone) return;
  if (big_endian) putbe32(p, v + by);
  else put32(p, v + by);
}

}  // namespace

int CdxTag::build(PageFile& f, const OrderDef& def, uint8_t options, const PairSource& src,
                  uint64_t* header) {
  uint64_t hdr = (f.size() + kNode - 1) / kNode * kNode;
  if (int rc = build_at(Sink{.f = &f}, hdr, def, options, src)) return rc;
  *header = hdr;
  return kOk;
}

int CdxTag::build_image(const OrderDef& def, uint8_t options, const PairSource& src,
                        std::vector<uint8_t>* image, ErrorText& err) {
  image->clear();
  return build_at(Sink{.image = image, .err = &err}, 0, def, options, src);
}

void CdxTag::move_image(std::vector<uint8_t>& image, uint32_t to, size_t key_len) {
  if (image.size() < 3 * kNode) return;
  move_pointer(image.data(), to, false);  // the header's root
  for (size_t at = 2 * kNode; at + kNode <= image.size(); at += kNode) {
    uint8_t* node = image.data() + at;
    move_pointer(node + 4, to, false);  // left and right siblings
    move_pointer(node + 8, to, false);
    if (le16(node) & 2) continue;  // a leaf points nowhere else
    const size_t n = le16(node + 2);
    for (size_t i = 0; i < n && 12 + (i + 1) * (key_len + 8) <= kNode; ++i)
      move_pointer(node + 12 + i * (key_len + 8) + key_len + 4, to, true);  // its children
  }
}

}  // namespace kwz::engine::cdx
