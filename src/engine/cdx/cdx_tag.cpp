/*
 * Walks and changes a B+-tree of 512-byte nodes in a page file: ordered search, steps, whole-leaf
 * runs, and insert and remove of (key, record number) pairs. descend goes from the root to a leaf
 * and notes the node and entry taken at each level in a Pos; insert and remove climb that path
 * again to correct, add or drop parent entries. Leaves are read through a cache of decoded nodes,
 * so code that rewrites a leaf or its links must invalidate its slot. read_header has to succeed
 * first, since it sets the root, key length and cache size.
 */
#include "engine/cdx/cdx_tag.h"

#include <algorithm>
#include <cstring>

#include "engine/index/bytes.h"

namespace kwz::engine::cdx {

using namespace idx;

namespace {
// A node has one possible slot, its node number modulo 1024: offsets 512 (node 1) and 524800 (node
// 1025) both use slot 1 and push each other out.
constexpr size_t kLeafSlots = 1024;  // decoded leaves kept (a few MB at most)
}

// One cache slot. It counts as a hit only when both off and era match; off = UINT64_MAX marks it
// empty while its vectors keep their memory for the next decode.
struct CdxTag::Leaf {
  uint64_t off = UINT64_MAX;
  uint64_t era = 0;  // valid only while it is the tag's era
  uint16_t attr = 0;
  uint32_t left = kNone, right = kNone;
  Entries e;
};

CdxTag::CdxTag(PageFile& f, uint64_t header) : f_(f), header_(header) { f_.write_last(header); }
CdxTag::~CdxTag() = default;

std::unique_ptr<CdxTag> CdxTag::open(PageFile& f, uint64_t header, ErrorText& err) {
  std::unique_ptr<CdxTag> t(new CdxTag(f, header));
  if (t->read_header()) {
    err = f.err();
    return nullptr;
  }
  return t;
}

// Fills root_, counter_, opts_ and def_ from the two header pages. pad_ and def_.tag are not set
// here; they come from set_pad and mutable_def.
int CdxTag::read_header() {
  uint8_t h[2 * kNode];
  if (header_ % kNode || header_ + 2 * kNode > f_.size())
    return f_.fail(kErrCorrupt, "tag header offset " + std::to_string(header_) + " is outside the file");
  if (f_.read_into(header_, h) || f_.read_into(header_ + kNode, h + kNode)) return f_.err().code;
  root_ = le32(h);
  counter_ = le32(h + 8);
  uint16_t kl = le16(h + 12);
  opts_ = h[14];
  if (!(opts_ & kOptCompact)) return f_.fail(kErrCorrupt, "not a compact index tag (wrong signature)");
  if (kl == 0 || kl > kCdxMaxKey) return f_.fail(kErrCorrupt, "bad key length in a tag header");
  // In salvage mode a tag with a bad root pointer still opens, but not the one whose header is at
  // offset 0.
  if ((root_ % kNode || root_ == 0 || root_ >= f_.size()) && !(f_.salvage() && header_ != 0))
    return f_.fail(kErrCorrupt, "bad root node pointer in a tag header");
  def_.key_len = kl;
  def_.unique = opts_ & kOptUnique;
  def_.candidate = opts_ & kOptCandidate;
  def_.nullable = opts_ & kOptNullable;
  def_.descending = le16(h + 502) == 1;
  // start counts from byte 512 of the header. The text ends at a zero byte or at the end of the
  // header, so a start of 512 or more gives an empty string.
  auto text_at = [&](uint16_t start) {
    std::string s;
    for (size_t i = 512 + start; i < 2 * kNode && h[i]; ++i) s.push_back(char(h[i]));
    return s;
  };
  def_.key_expr = text_at(le16(h + 508));
  uint16_t for_start = le16(h + 504);
  // The filter text is taken when either the option bit is set or its stored length is above 1.
  def_.for_expr = (opts_ & kOptFor) || le16(h + 506) > 1 ? text_at(for_start) : "";
  // Decoded leaves are kept as allocated (a shared table reloads after every other writer's
  // commit), only forgotten: a new era makes every one of them stale at once.
  if (cache_.size() != kLeafSlots) cache_.resize(kLeafSlots);
  ++era_;
  ++gen_;
  return kOk;
}

// forget comes first so that decoded leaves go stale even when the header cannot be read again.
int CdxTag::reload() {
  forget();
  return read_header();
}

void CdxTag::forget() {
  ++era_;
  ++gen_;
}

// Needed whenever a leaf's bytes or links change on the page. A slot that holds another node is
// left alone.
void CdxTag::invalidate(uint64_t off) {
  auto& s = cache_[(off / kNode) % kLeafSlots];
  if (s && s->off == off) s->off = UINT64_MAX;
}

// A leaf just encoded from these entries stays decoded: the next change of it (a commit often
// changes one leaf twice) needs no decode.
void CdxTag::remember(uint64_t off, Entries&& e, uint16_t attr, uint32_t left, uint32_t right) {
  // Replaces whatever the slot held, so a Leaf pointer obtained earlier for this slot now shows
  // the new entries.
  auto& s = cache_[(off / kNode) % kLeafSlots];
  if (!s) s = std::make_unique<Leaf>();
  s->e = std::move(e);
  s->attr = attr;
  s->left = left;
  s->right = right;
  s->off = off;
  s->era = era_;
}

// The returned leaf belongs to its slot: a later call for another node that maps to the same slot
// overwrites it. Copy what must outlive that, as insert and remove do.
const CdxTag::Leaf* CdxTag::leaf(uint64_t off) {
  auto& s = cache_[(off / kNode) % kLeafSlots];
  if (s && s->off == off && s->era == era_) return s.get();
  if (!s) s = std::make_unique<Leaf>();
  // The slot is emptied before decoding, so a failed read or decode cannot leave half-filled
  // entries that a later call would take for a hit.
  s->off = UINT64_MAX;
  const uint8_t* pg = f_.read(off);
  if (!pg) return nullptr;
  // In the attribute word, bit 1 marks the root and bit 2 a leaf; a root that is itself a leaf has
  // 3.
  if (!(le16(pg) & 2)) {
    f_.fail(kErrCorrupt, "node at " + std::to_string(off) + " is not a leaf");
    return nullptr;
  }
  s->e.len = def_.key_len;
  std::string bad = decode_leaf(pg, pad_, s->e);
  if (!bad.empty()) {
    f_.fail(kErrCorrupt, bad + " (node at " + std::to_string(off) + ")");
    return nullptr;
  }
  s->attr = le16(pg);
  s->left = le32(pg + 4);
  s->right = le32(pg + 8);
  s->off = off;
  s->era = era_;
  return s.get();
}

// Copies the key into the Pos, so the position does not depend on the leaf staying in its slot,
// and stamps it with the current generation.
int CdxTag::set_at(Pos& p, const Leaf& l, size_t i) {
  std::memcpy(p.key, l.e.key(i), def_.key_len);
  p.recno = l.e.rec[i];
  p.valid = true;
  p.gen = gen_;
  return kOk;
}

// Binary search for the first entry not below (key, recno), or e.size() when all are below. With
// (A,3), (A,7), (B,1), a search for (A,5) tests entry 1, then entry 0, and gives 1.
static int lower(const Entries& e, const uint8_t* key, uint32_t recno) {
  size_t lo = 0, hi = e.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (Tree::compare(e.key(mid), e.rec[mid], key, recno, e.len) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return int(lo);
}

// Interior entry i: key, record number (big-endian), child (big-endian).
static const uint8_t* ientry(const uint8_t* pg, size_t i, size_t kl) { return pg + 12 + i * (kl + 8); }

// Goes down by the first interior entry not below (key, recno), as that entry holds its child's
// last key. For a seek the result is the first pair at or after the target, which need not be
// equal; for an insert it is the slot where the pair belongs, which may be one past the leaf's
// last entry.
int CdxTag::descend(const uint8_t* key, uint32_t recno, bool for_insert, Pos& p) {
  p.depth = 0;
  p.valid = false;
  uint64_t off = root_;
  const size_t kl = def_.key_len;
  for (;;) {
    // Bounds the page and idx arrays of the Pos, and ends the descent if child pointers lead back
    // to a node above.
    if (p.depth >= kMaxDepth)
      return f_.fail(kErrCorrupt, "node pointers form a loop or the tree is too deep");
    const uint8_t* pg = f_.read(off);
    if (!pg) return f_.err().code;
    if (le16(pg) & 2) {
      const Leaf* l = leaf(off);
      if (!l) return f_.err().code;
      int i = lower(l->e, key, recno);
      p.page[p.depth] = off;
      p.idx[p.depth] = uint16_t(i);
      ++p.depth;
      if (for_insert) return kOk;
      if (size_t(i) < l->e.size()) return set_at(p, *l, size_t(i));
      // Past this leaf's keys (its parent's separator was loose): the next leaf has them.
      uint64_t guard = f_.size() / kNode + 1;
      // The guard allows one step more than the file has nodes, so a ring of empty leaves cannot
      // hold the loop for good.
      for (uint32_t r = l->right; r != kNone && guard--; r = l->right) {
        l = leaf(r);
        if (!l) return f_.err().code;
        if (l->e.size()) {
          p.page[p.depth - 1] = r;
          p.idx[p.depth - 1] = 0;
          return set_at(p, *l, 0);
        }
      }
      p.valid = false;
      return kEnd;
    }
    size_t n = le16(pg + 2);
    // A count above the capacity would make the search read past the node. With 10-byte keys an
    // entry takes 18 bytes, so 500 / 18 gives room for 27.
    if (n == 0 || n > interior_cap())
      return f_.fail(kErrCorrupt, "bad key count in interior node at " + std::to_string(off));
    size_t lo = 0, hi = n;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      const uint8_t* e = ientry(pg, mid, kl);
      if (Tree::compare(e, be32(e + kl), key, recno, kl) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    // The target is above the last key of the whole subtree, so a seek has nothing to find.
    if (lo == n) {
      if (!for_insert) {
        p.valid = false;
        return kEnd;
      }
      lo = n - 1;  // a new largest key goes into the last child
    }
    p.page[p.depth] = off;
    p.idx[p.depth] = uint16_t(lo);
    ++p.depth;
    off = be32(ientry(pg, lo, kl) + kl + 4);
  }
}

int CdxTag::seek(const uint8_t* key, uint32_t recno, Pos& p) { return descend(key, recno, false, p); }

// Follows the first or last child down to a leaf, then passes empty leaves by their sibling links.
// An empty tree ends with kEnd and p.valid false.
int CdxTag::edge(Pos& p, bool last) {
  p.depth = 0;
  p.valid = false;
  uint64_t off = root_;
  const size_t kl = def_.key_len;
  for (;;) {
    if (p.depth >= kMaxDepth)
      return f_.fail(kErrCorrupt, "node pointers form a loop or the tree is too deep");
    const uint8_t* pg = f_.read(off);
    if (!pg) return f_.err().code;
    if (le16(pg) & 2) break;
    size_t n = le16(pg + 2);
    if (n == 0 || n > interior_cap())
      return f_.fail(kErrCorrupt, "bad key count in interior node at " + std::to_string(off));
    size_t i = last ? n - 1 : 0;
    p.page[p.depth] = off;
    p.idx[p.depth] = uint16_t(i);
    ++p.depth;
    off = be32(ientry(pg, i, kl) + kl + 4);
  }
  uint64_t guard = f_.size() / kNode + 1;
  for (;;) {
    const Leaf* l = leaf(off);
    if (!l) return f_.err().code;
    if (l->e.size()) {
      p.page[p.depth] = off;
      p.idx[p.depth] = uint16_t(last ? l->e.size() - 1 : 0);
      ++p.depth;
      return set_at(p, *l, p.idx[p.depth - 1]);
    }
    uint32_t nx = last ? l->left : l->right;
    if (nx == kNone) return kEnd;
    if (!guard--) return f_.fail(kErrCorrupt, "sibling links form a loop");
    off = nx;
  }
}

int CdxTag::first(Pos& p) { return edge(p, false); }
int CdxTag::last(Pos& p) { return edge(p, true); }

// Finds the leaf again by its offset in the Pos, through the cache, so no leaf pointer is held
// between steps.
int CdxTag::step_next(Pos& p) {
  if (!p.valid || p.depth == 0) return kEnd;
  const Leaf* l = leaf(p.page[p.depth - 1]);
  if (!l) return f_.err().code;
  size_t i = size_t(p.idx[p.depth - 1]) + 1;
  uint64_t guard = f_.size() / kNode + 1;
  bool crossed = false;  // within one leaf the keys were checked when it was decoded
  while (i >= l->e.size()) {
    if (l->right == kNone) {
      p.valid = false;
      return kEnd;
    }
    if (!guard--) return f_.fail(kErrCorrupt, "sibling links form a loop");
    uint64_t r = l->right;
    l = leaf(r);
    if (!l) return f_.err().code;
    // Only the leaf level of the path moves; the levels above still name the nodes the descent
    // went through. insert and remove therefore make their own descent instead of taking a
    // caller's Pos.
    p.page[p.depth - 1] = r;
    i = 0;
    crossed = true;
  }
  // p.key still holds the pair given last. The next leaf must start strictly above it, so a
  // repeated pair also counts as damage.
  if (crossed && Tree::compare(l->e.key(i), l->e.rec[i], p.key, p.recno, def_.key_len) <= 0)
    return f_.fail(kErrCorrupt, "keys out of order");
  p.idx[p.depth - 1] = uint16_t(i);
  return set_at(p, *l, i);
}

// Runs are whole leaves, followed by their sibling links as step_next does.
int CdxTag::first_run(Run& r) {
  // An empty tree passes on kEnd from edge. The run's pointers lead into the cache slot of the
  // leaf, so they hold only until that slot is reused or changed.
  if (int rc = edge(r.pos, false)) return rc;
  const Leaf* l = leaf(r.pos.page[r.pos.depth - 1]);
  if (!l) return f_.err().code;
  r.keys = l->e.key(0);
  r.recs = l->e.rec.data();
  r.n = l->e.size();
  return kOk;
}

int CdxTag::next_run(Run& r) {
  Pos& p = r.pos;
  if (!p.valid || p.depth == 0) return kEnd;
  const Leaf* l = leaf(p.page[p.depth - 1]);
  if (!l) return f_.err().code;
  // The last key given, to check the next leaf's first one against.
  if (l->e.size()) {
    // edge left the first key of the run in p.key; the order check below needs the last one.
    std::memcpy(p.key, l->e.key(l->e.size() - 1), def_.key_len);
    p.recno = l->e.rec.back();
  }
  uint64_t guard = f_.size() / kNode + 1;
  do {
    if (l->right == kNone) {
      p.valid = false;
      return kEnd;
    }
    if (!guard--) return f_.fail(kErrCorrupt, "sibling links form a loop");
    uint64_t right = l->right;
    l = leaf(right);
    if (!l) return f_.err().code;
    p.page[p.depth - 1] = right;
  } while (l->e.empty());
  if (Tree::compare(l->e.key(0), l->e.rec[0], p.key, p.recno, def_.key_len) <= 0)
    return f_.fail(kErrCorrupt, "keys out of order");
  r.keys = l->e.key(0);
  r.recs = l->e.rec.data();
  r.n = l->e.size();
  return kOk;
}

// Mirror of step_next: i is kept one above the wanted entry, so 0 means going to the left
// neighbour, and an empty neighbour sets i to 0 again and the loop goes on.
int CdxTag::step_prev(Pos& p) {
  if (!p.valid || p.depth == 0) return kEnd;
  const Leaf* l = leaf(p.page[p.depth - 1]);
  if (!l) return f_.err().code;
  size_t i = p.idx[p.depth - 1];
  uint64_t guard = f_.size() / kNode + 1;
  bool crossed = false;
  while (i == 0) {
    if (l->left == kNone) {
      p.valid = false;
      return kEnd;
    }
    if (!guard--) return f_.fail(kErrCorrupt, "sibling links form a loop");
    uint64_t r = l->left;
    l = leaf(r);
    if (!l) return f_.err().code;
    p.page[p.depth - 1] = r;
    i = l->e.size();
    crossed = true;
  }
  --i;
  if (crossed && Tree::compare(l->e.key(i), l->e.rec[i], p.key, p.recno, def_.key_len) >= 0)
    return f_.fail(kErrCorrupt, "keys out of order");
  p.idx[p.depth - 1] = uint16_t(i);
  return set_at(p, *l, i);
}

// ---- changes ----

int CdxTag::load_interior(uint64_t off, uint8_t* buf, Entries& e, std::vector<uint32_t>& child) {
  // buf keeps the raw node, because store_interior takes the attributes and links from it when the
  // node is written back.
  if (f_.read_into(off, buf)) return f_.err().code;
  const size_t kl = def_.key_len;
  size_t n = le16(buf + 2);
  // A count of 0 passes here, unlike in descend; the callers then reject it, as no path index lies
  // inside an empty node.
  if ((le16(buf) & 2) || n > interior_cap())
    return f_.fail(kErrCorrupt, "bad interior node at " + std::to_string(off));
  e.len = kl;
  e.clear();
  child.clear();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* en = ientry(buf, i, kl);
    e.push(en, be32(en + kl));
    child.push_back(be32(en + kl + 4));
  }
  return kOk;
}

int CdxTag::store_interior(uint64_t off, uint8_t* buf, const Entries& e,
                           const std::vector<uint32_t>& child) {
  // The caller provides the attributes and links in buf and no more than interior_cap() entries,
  // as nothing here checks the room.
  const size_t kl = def_.key_len;
  // Clears the old entries first, so a node that shrank keeps no remains behind its last entry.
  std::memset(buf + 12, 0, kNode - 12);
  put16(buf + 2, uint16_t(e.size()));
  for (size_t i = 0; i < e.size(); ++i) {
    uint8_t* en = buf + 12 + i * (kl + 8);
    std::memcpy(en, e.key(i), kl);
    putbe32(en + kl, e.rec[i]);
    putbe32(en + kl + 4, child[i]);
  }
  return f_.write(off, buf);
}

int CdxTag::store_leaf(uint64_t off, uint8_t* buf, const Entries& e) {
  // The slot is dropped before the write, so a failure cannot leave the old entries looking
  // current.
  invalidate(off);
  if (!encode_leaf(e, 0, e.size(), pad_, buf)) return f_.fail(kErrCorrupt, "leaf overflow");
  return f_.write(off, buf);
}

// The child at path level+1 now ends with (key, rec): fix the entry that points at it, and
// upward while that entry is the last of its node.
int CdxTag::update_parents(Pos& path, int level, const uint8_t* key, uint32_t rec) {
  const size_t kl = def_.key_len;
  uint8_t buf[kNode];
  // Entries have a fixed size, so the key is replaced in place. In a node ending K, T whose last
  // child now ends with X, T becomes X and, being the last entry, the change goes on to the level
  // above.
  for (; level >= 0; --level) {
    uint64_t off = path.page[level];
    if (f_.read_into(off, buf)) return f_.err().code;
    size_t n = le16(buf + 2), i = path.idx[level];
    if (i >= n) return f_.fail(kErrCorrupt, "interior position outside its node");
    uint8_t* en = buf + 12 + i * (kl + 8);
    // The entry is right already, so the levels above are too.
    if (std::memcmp(en, key, kl) == 0 && be32(en + kl) == rec) return kOk;
    std::memcpy(en, key, kl);
    putbe32(en + kl, rec);
    if (int rc = f_.write(off, buf)) return rc;
    // A later entry still sets this node's largest key, so its parent does not change.
    if (i + 1 != n) return kOk;
  }
  return kOk;
}

static void set_links(uint8_t* buf, uint16_t attr, uint32_t left, uint32_t right) {
  // Bytes 2 and 3, the entry count of an interior node, are not touched; store_interior sets them.
  put16(buf, attr);
  put32(buf + 4, left);
  put32(buf + 8, right);
}

// The node at path level+1 split into itself (now ending lkey) and a new right node roff
// (ending rkey): record both in the node at `level`, splitting it too when full.
int CdxTag::insert_in_parent(Pos& path, int level, const uint8_t* lkey, uint32_t lrec,
                             const uint8_t* rkey, uint32_t rrec, uint64_t roff) {
  const size_t kl = def_.key_len;
  uint8_t buf[kNode];
  // The node that split had no level above it and was not handled as the root.
  if (level < 0) return f_.fail(kErrCorrupt, "split above the root");
  Entries e;
  std::vector<uint32_t> child;
  uint64_t off = path.page[level];
  if (int rc = load_interior(off, buf, e, child)) return rc;
  size_t i = path.idx[level];
  if (i >= e.size()) return f_.fail(kErrCorrupt, "interior position outside its node");
  // Entry i keeps its child, the left half, and only its key drops to lkey; the right half gets a
  // new entry just after it.
  std::memcpy(e.keys.data() + i * kl, lkey, kl);
  e.rec[i] = lrec;
  e.insert(i + 1, rkey, rrec);
  child.insert(child.begin() + ptrdiff_t(i + 1), uint32_t(roff));
  if (e.size() <= interior_cap()) {
    if (int rc = store_interior(off, buf, e, child)) return rc;
    // The new entry is the last one, so this node's largest key may have grown and its parent must
    // follow.
    if (i + 2 == e.size() && level > 0) return update_parents(path, level - 1, rkey, rrec);
    return kOk;
  }
  // Split this interior node in two.
  size_t s = e.size() / 2;
  // e holds one entry more than fits. With 10-byte keys that is 28, so s = 14 and both nodes get
  // 14.
  Entries le, re;
  le.len = re.len = kl;
  for (size_t k = 0; k < e.size(); ++k) (k < s ? le : re).push(e.key(k), e.rec[k]);
  std::vector<uint32_t> lc(child.begin(), child.begin() + ptrdiff_t(s)),
      rc_(child.begin() + ptrdiff_t(s), child.end());
  // Both are read before set_links overwrites the header bytes in buf.
  uint16_t attr = le16(buf);
  uint32_t oldright = le32(buf + 8);
  uint64_t noff = f_.append_page();
  bool root = level == 0;
  uint8_t nb[kNode] = {};
  // Attribute 0: the new right half is neither root nor leaf.
  set_links(nb, 0, uint32_t(off), oldright);
  if (int rc = store_interior(noff, nb, re, rc_)) return rc;
  // The left half gives up the root bit, as grow_root puts a new root above it.
  set_links(buf, uint16_t(root ? (attr & ~1u) : attr), le32(buf + 4), uint32_t(noff));
  if (int rc = store_interior(off, buf, le, lc)) return rc;
  if (int rc = relink_left(oldright, noff)) return rc;
  if (root)
    return grow_root(off, noff, le.key(le.size() - 1), le.rec.back(), re.key(re.size() - 1),
                     re.rec.back());
  return insert_in_parent(path, level - 1, le.key(le.size() - 1), le.rec.back(),
                          re.key(re.size() - 1), re.rec.back(), noff);
}

// After a split: the old right neighbour of the split node now has the new node on its left.
int CdxTag::relink_left(uint64_t right, uint64_t noff) {
  if (right == kNone) return kOk;
  // A decoded leaf carries its links, so a cached neighbour would still name the old left node.
  // For an interior neighbour this does nothing.
  invalidate(right);
  uint8_t ob[kNode];
  if (f_.read_into(right, ob)) return f_.err().code;
  put32(ob + 4, uint32_t(noff));
  return f_.write(right, ob);
}

// The root split in two: a new root over both halves, recorded in the tag header.
int CdxTag::grow_root(uint64_t left, uint64_t right, const uint8_t* lkey, uint32_t lrec,
                      const uint8_t* rkey, uint32_t rrec) {
  uint64_t r = f_.append_page();
  uint8_t rb[kNode] = {};
  // Attribute 1: a root that is not a leaf, with no siblings.
  set_links(rb, 1, kNone, kNone);
  Entries top;
  top.len = def_.key_len;
  top.push(lkey, lrec);
  top.push(rkey, rrec);
  if (int rc = store_interior(r, rb, top, {uint32_t(left), uint32_t(right)})) return rc;
  root_ = uint32_t(r);
  uint8_t h[kNode];
  // The header page is read back and only its first four bytes change, so the other header fields
  // stay as stored.
  if (f_.read_into(header_, h)) return f_.err().code;
  put32(h, root_);
  return f_.write(header_, h);
}

// The tag's own counter is left as it is: the directory's change counter, which every commit
// moves on (index_sync.h), tells other users that the file changed; rewriting the tag header
// for it would cost a write per tag and commit.  The pages stay in the cache: the commit around
// the change writes them once (end_commit).
int CdxTag::bump(int delta) {
  // changed gets the generation from before this change. gen_ has moved on by then, so positions
  // stamped earlier can be told apart.
  changed(delta, gen_++);
  return kOk;
}

// Adds the pair, or does nothing when it is already there. A unique tag keeps the first record of
// a key and ignores others without an error; a candidate tag refuses them with kErrDuplicate.
int CdxTag::insert(const uint8_t* key, uint32_t recno) {
  if (!writable()) return f_.fail(kErrReadOnly, "this index cannot be updated");
  const size_t kl = def_.key_len;
  Pos p;
  if (def_.unique || def_.candidate) {
    // Record number 0 makes the search land on the first entry with this key, whichever record it
    // belongs to.
    int rc = descend(key, 0, false, p);
    if (rc == kOk && std::memcmp(p.key, key, kl) == 0) {
      if (p.recno == recno || def_.unique) return kOk;
      return f_.fail(kErrDuplicate, "duplicate key in candidate tag " + def_.tag);
    }
    if (rc != kOk && rc != kEnd) return rc;
  }
  // The path from the check above is of no use here: the new pair's place depends on its own
  // record number.
  if (int rc = descend(key, recno, true, p)) return rc;
  int lv = p.depth - 1;
  uint64_t off = p.page[lv];
  size_t i = p.idx[lv];
  const Leaf* l = leaf(off);
  if (!l) return f_.err().code;
  if (i < l->e.size() && Tree::compare(l->e.key(i), l->e.rec[i], key, recno, kl) == 0) return kOk;
  // Works on a copy, so the cached leaf still matches the page if encoding or writing fails.
  Entries e = l->e;
  uint16_t attr = l->attr;
  uint32_t left = l->left, right = l->right;
  e.insert(i, key, recno);
  uint8_t buf[kNode] = {};
  set_links(buf, attr, left, right);
  if (encode_leaf(e, 0, e.size(), pad_, buf)) {
    invalidate(off);
    if (int rc = f_.write(off, buf)) return rc;
    // Must be worked out before e is moved into the cache.
    const bool last = i + 1 == e.size();
    remember(off, std::move(e), attr, left, right);
    // The leaf now ends with the new key; without this the parent's entry would be too low and a
    // search for the key would pass this leaf by.
    if (last && lv > 0)
      if (int rc = update_parents(p, lv - 1, key, recno)) return rc;
    return bump(+1);
  }
  // Split by size: the left half keeps the node, the right half goes to a new node.
  size_t s = e.size() / 2;
  while (s > 1 && !encode_leaf(e, 0, s, pad_, buf)) --s;
  while (s + 1 < e.size() && leaf_bytes(e, s, e.size(), pad_) > kNode - 24) ++s;
  // s is the number of entries that stay. It starts at half, goes down until the left part
  // encodes, then up while the right part needs more than 488 bytes. As the second loop can undo
  // the first, both results are checked again when encoded below.
  uint64_t noff = f_.append_page();
  bool root = attr & 1;
  uint8_t nb[kNode] = {};
  // Attribute 2: a leaf that is not the root, placed between the split node and its old right
  // neighbour.
  set_links(nb, 2, uint32_t(off), right);
  if (!encode_leaf(e, s, e.size(), pad_, nb)) return f_.fail(kErrCorrupt, "leaf split failed");
  if (int rc = f_.write(noff, nb)) return rc;
  set_links(buf, uint16_t(root ? (attr & ~1u) : attr), left, uint32_t(noff));
  if (!encode_leaf(e, 0, s, pad_, buf)) return f_.fail(kErrCorrupt, "leaf split failed");
  // The split leaf is not remembered; its next use decodes it from the page.
  invalidate(off);
  if (int rc = f_.write(off, buf)) return rc;
  if (int rc = relink_left(right, noff)) return rc;
  if (root) {
    // Each half is entered with its last key: entry s - 1 for the left, the final entry for the
    // right.
    if (int rc = grow_root(off, noff, e.key(s - 1), e.rec[s - 1], e.key(e.size() - 1), e.rec.back()))
      return rc;
  } else {
    if (int rc = insert_in_parent(p, lv - 1, e.key(s - 1), e.rec[s - 1], e.key(e.size() - 1),
                                  e.rec.back(), noff))
      return rc;
  }
  return bump(+1);
}

// The node at path level+1 became empty and was unlinked: drop its entry from the node at
// `level` (and further up when that empties too).
int CdxTag::remove_from_parent(Pos& path, int level) {
  const size_t kl = def_.key_len;
  uint8_t buf[kNode];
  Entries e;
  std::vector<uint32_t> child;
  uint64_t off = path.page[level];
  if (int rc = load_interior(off, buf, e, child)) return rc;
  size_t i = path.idx[level];
  if (i >= e.size()) return f_.fail(kErrCorrupt, "interior position outside its node");
  e.erase(i);
  child.erase(child.begin() + ptrdiff_t(i));
  uint16_t attr = le16(buf);
  if (!e.empty()) {
    if (int rc = store_interior(off, buf, e, child)) return rc;
    // After the erase, i equal to the size means the last entry went, so the node now ends with
    // entry i - 1 and the levels above must be lowered to it.
    if (i == e.size() && level > 0) return update_parents(path, level - 1, e.key(i - 1), e.rec[i - 1]);
    return kOk;
  }
  if (attr & 1) {
    // The root lost its last child: it becomes an empty root leaf.
    uint8_t nb[kNode] = {};
    // Attribute 3 is root and leaf together. The node keeps its offset, so root_ and the tag
    // header stay right.
    set_links(nb, 3, kNone, kNone);
    Entries none;
    none.len = kl;
    invalidate(off);
    encode_leaf(none, 0, 0, pad_, nb);
    return f_.write(off, nb);
  }
  uint32_t left = le32(buf + 4), right = le32(buf + 8);
  // The left neighbour's right link is at byte 8, the right one's left link at byte 4. With A, B,
  // C in a row and B going, A gets C at byte 8 and C gets A at byte 4.
  for (auto [nb_off, at] : {std::pair{left, 8}, std::pair{right, 4}}) {
    if (nb_off == kNone) continue;
    uint8_t ob[kNode];
    if (f_.read_into(nb_off, ob)) return f_.err().code;
    put32(ob + at, at == 8 ? right : left);
    if (int rc = f_.write(nb_off, ob)) return rc;
  }
  return remove_from_parent(path, level - 1);
}

// Removing a pair that is not in the tree counts as success, so a repeated call does no harm.
int CdxTag::remove(const uint8_t* key, uint32_t recno) {
  if (!writable()) return f_.fail(kErrReadOnly, "this index cannot be updated");
  const size_t kl = def_.key_len;
  Pos p;
  int rc = descend(key, recno, false, p);
  if (rc == kEnd) return kOk;
  if (rc) return rc;
  // descend stops at the first pair at or after the target, so the match has to be confirmed.
  if (p.recno != recno || std::memcmp(p.key, key, kl) != 0) return kOk;  // not there
  int lv = p.depth - 1;
  uint64_t off = p.page[lv];
  size_t i = p.idx[lv];
  const Leaf* l = leaf(off);
  if (!l) return f_.err().code;
  Entries e = l->e;
  uint16_t attr = l->attr;
  uint32_t left = l->left, right = l->right;
  e.erase(i);
  uint8_t buf[kNode] = {};
  set_links(buf, attr, left, right);
  // A root leaf may stay empty, since the tree needs a root node; other leaves are unlinked when
  // they empty.
  if (!e.empty() || (attr & 1)) {
    if (int rc2 = store_leaf(off, buf, e)) return rc2;
    // The leaf lost its last key, so the parent entry goes down to the one before it. An empty
    // root leaf has no parent to correct.
    if (!e.empty() && i == e.size() && lv > 0)
      if (int rc2 = update_parents(p, lv - 1, e.key(i - 1), e.rec[i - 1])) return rc2;
    remember(off, std::move(e), attr, left, right);
    return bump(-1);
  }
  // The leaf emptied: unlink it and drop its parent entry. The node itself is left unused.
  for (auto [nb_off, at] : {std::pair{left, 8}, std::pair{right, 4}}) {
    if (nb_off == kNone) continue;
    // The neighbours' decoded copies hold the old links, and a step through them would lead to the
    // dropped leaf.
    invalidate(nb_off);
    uint8_t ob[kNode];
    if (f_.read_into(nb_off, ob)) return f_.err().code;
    put32(ob + at, at == 8 ? right : left);
    if (int rc2 = f_.write(nb_off, ob)) return rc2;
  }
  invalidate(off);
  if (lv == 0) return bump(-1);
  if (int rc2 = remove_from_parent(p, lv - 1)) return rc2;
  return bump(-1);
}

}  // namespace kwz::engine::cdx
