// The copy-on-write B+-tree of an XDI tag (xdi_format.md, "Tree pages").  Interior entry i
// holds the smallest entry of child i (entry 0's is not used for the descent): every entry of
// child i is >= separator i and < separator i + 1, whatever was removed since.
#include "engine/xdi/xdi_tag.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/xdi/xdi_bag.h"

namespace kwz::engine::xdi {

using idx::kEnd;
using idx::kErrCorrupt;
using idx::kErrReadOnly;
using idx::kOk;
using idx::Pos;

// Sets neither root, depth nor key count: those come in through set_root.
XdiTag::XdiTag(XdiBag& bag, const idx::OrderDef& def, uint64_t def_page)
    : bag_(bag), file_(bag.file()), def_page_(def_page) {
  def_ = def;
}

const std::string& XdiTag::path() const { return bag_.path(); }
bool XdiTag::writable() const { return !bag_.file().read_only(); }
idx::ErrorText& XdiTag::err() { return bag_.err(); }
int XdiTag::flush() { return bag_.file().flush(); }
int XdiTag::fail(const std::string& what) {
  return bag_.file().fail(kErrCorrupt, "tag " + def_.tag + ": " + what);
}

// Moving gen_ on makes positions stamped with the old generation differ from it. count_gen_ is
// taken after that step, so count_ is tied to the new generation.
void XdiTag::set_root(uint64_t root, uint16_t depth, uint64_t keys) {
  root_ = root;
  depth_ = depth;
  keys_ = keys;
  ++gen_;
  count_ = keys;
  count_gen_ = gen_;
}

// Null goes back with the error already recorded, which is why callers that get a null page return
// err().code and add no message of their own.
const uint8_t* XdiTag::wrong_page(uint64_t off, int level) {
  fail("page at " + std::to_string(off) + " is not the " + (level ? "interior" : "leaf") +
       " page of level " + std::to_string(level) + " its parent names");
  return nullptr;
}

namespace {

inline const uint8_t* leaf_entry(const uint8_t* pg, size_t w, size_t i) { return pg + kPrologue + i * w; }
// The child's offset follows the key and the 4 bytes of record number. With kl = 10 an entry is 22
// bytes wide, so child 2 is read at 16 + 2 * 22 + 14 = 74.
inline uint64_t child_at(const uint8_t* pg, size_t kl, size_t i) {
  return get64(pg + kPrologue + i * interior_width(kl) + kl + 4);
}
inline void put_child(uint8_t* pg, size_t kl, size_t i, uint64_t c) {
  put64(pg + kPrologue + i * interior_width(kl) + kl + 4, c);
}
inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// `e` needs kl + 4 bytes. Record 258 is stored as 00 00 01 02, so a byte compare puts it after
// record 3 (00 00 00 03).
inline void make_entry(uint8_t* e, const uint8_t* key, size_t kl, uint32_t r) {
  std::memcpy(e, key, kl);
  e[kl] = uint8_t(r >> 24);
  e[kl + 1] = uint8_t(r >> 16);
  e[kl + 2] = uint8_t(r >> 8);
  e[kl + 3] = uint8_t(r);
}

}  // namespace

// Copies key and record number out of the page, so the position does not point into it. The caller
// has checked that i is below the leaf's count, and p.page and p.idx already lead to this entry.
int XdiTag::settle(Pos& p, const uint8_t* leaf, uint16_t i) {
  const size_t kl = def_.key_len;
  const uint8_t* e = leaf_entry(leaf, leaf_width(kl), i);
  std::memcpy(p.key, e, kl);
  p.recno = be32(e + kl);
  p.valid = true;
  p.gen = gen_;
  return kOk;
}

// Fills p.page and p.idx from the root to a leaf but leaves p invalid; settle makes it valid. The
// leaf index is that of the first entry >= ent, and equals the leaf's count when every entry there
// is smaller, so callers must test it before reading.
int XdiTag::descend(const uint8_t* ent, Pos& p) {
  const size_t kl = def_.key_len, w = kl + 4, iw = interior_width(kl);
  p.valid = false;
  p.depth = depth_;
  uint64_t off = root_;
  for (int L = 0; L < depth_; ++L) {
    const int level = depth_ - 1 - L;
    const uint8_t* pg = page(off, level);
    if (!pg) return err().code;
    const size_t n = count_of(pg);
    p.page[L] = off;
    if (level > 0) {
      // The last child whose separator is <= the entry (child 0 when none is).
      size_t lo = 1, hi = n;
      // Finds the first separator above the entry, then takes the child before it. With separators
      // (unused), 20, 40 and entry 30, lo runs from 1 to 2 and child 1 is taken. An entry equal to
      // a separator goes to that separator's own child, where it would be stored.
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (std::memcmp(pg + kPrologue + mid * iw, ent, w) > 0) hi = mid;
        else lo = mid + 1;
      }
      p.idx[L] = uint16_t(lo - 1);
      off = child_at(pg, kl, lo - 1);
    } else {
      size_t lo = 0, hi = n;
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (std::memcmp(pg + kPrologue + mid * w, ent, w) < 0) lo = mid + 1;
        else hi = mid;
      }
      p.idx[L] = uint16_t(lo);
    }
  }
  return kOk;
}

// From level L (whose page and index are set) down to a leaf, along the first or last child.
int XdiTag::down(Pos& p, int L, bool last) {
  const size_t kl = def_.key_len;
  for (int k = L; k < p.depth - 1; ++k) {
    const uint8_t* pg = page(p.page[k], p.depth - 1 - k);
    if (!pg) return err().code;
    const uint64_t c = child_at(pg, kl, p.idx[k]);
    const uint8_t* ch = page(c, p.depth - 2 - k);
    if (!ch) return err().code;
    const uint16_t n = count_of(ch);
    // Below the root no page may be empty: remove_at takes out a page that loses its last entry.
    // Without this test n - 1 would wrap to 65535 as an index.
    if (n == 0) return fail("an empty leaf at " + std::to_string(c));
    p.page[k + 1] = c;
    p.idx[k + 1] = last ? uint16_t(n - 1) : 0;
  }
  // When L is already the leaf level the loop does not run, and this settles on the index the
  // caller set; edge relies on it for a tree of one leaf.
  const uint8_t* lf = page(p.page[p.depth - 1], 0);
  if (!lf) return err().code;
  return settle(p, lf, p.idx[p.depth - 1]);
}

int XdiTag::edge(Pos& p, bool last) {
  p.valid = false;
  p.depth = depth_;
  p.page[0] = root_;
  const uint8_t* pg = page(root_, depth_ - 1);
  if (!pg) return err().code;
  const uint16_t n = count_of(pg);
  if (n == 0) return kEnd;  // an empty tree: its root is an empty leaf
  p.idx[0] = last ? uint16_t(n - 1) : 0;
  return down(p, 0, last);
}

// Finds the first entry >= (key, recno). Passing recno 0 therefore gives the first entry of that
// key, or the next larger key when there is none.
int XdiTag::seek(const uint8_t* key, uint32_t recno, Pos& p) {
  uint8_t ent[kMaxKey + 4];
  make_entry(ent, key, def_.key_len, recno);
  if (int rc = descend(ent, p)) return rc;
  const int L = p.depth - 1;
  const uint8_t* lf = page(p.page[L], 0);
  if (!lf) return err().code;
  const uint16_t n = count_of(lf);
  if (p.idx[L] < n) return settle(p, lf, p.idx[L]);
  if (n == 0) return kEnd;
  // The entry sought lies past this leaf's last one, so the answer is the first entry of the next
  // leaf. Standing on the last entry lets step_next find it: with 10, 20 in the leaf and 25
  // sought, the index goes from 2 back to 1 and the step moves on to the next leaf.
  p.idx[L] = uint16_t(n - 1);
  p.gen = gen_;
  return step_next(p);
}

// Works from the path stored in p and does not compare p.gen with gen_, so the path must still
// match the tree.
int XdiTag::step_next(Pos& p) {
  const int L = p.depth - 1;
  const uint8_t* lf = page(p.page[L], 0);
  if (!lf) return err().code;
  if (p.idx[L] + 1 < count_of(lf)) return settle(p, lf, ++p.idx[L]);
  // Climbs to the nearest ancestor that has a further child, then goes down that child's left
  // edge; down overwrites the levels below k.
  for (int k = L - 1; k >= 0; --k) {
    const uint8_t* pg = page(p.page[k], p.depth - 1 - k);
    if (!pg) return err().code;
    if (p.idx[k] + 1 < count_of(pg)) {
      ++p.idx[k];
      return down(p, k, false);
    }
  }
  p.valid = false;
  return kEnd;
}

int XdiTag::step_prev(Pos& p) {
  const int L = p.depth - 1;
  if (p.idx[L] > 0) {
    const uint8_t* lf = page(p.page[L], 0);
    if (!lf) return err().code;
    return settle(p, lf, --p.idx[L]);
  }
  // An index above 0 is proof enough of an earlier child, so unlike step_next this climb reads no
  // parent page before it calls down.
  for (int k = L - 1; k >= 0; --k) {
    if (p.idx[k] > 0) {
      --p.idx[k];
      return down(p, k, true);
    }
  }
  p.valid = false;
  return kEnd;
}

// ---------------------------------------------------------------- changes

namespace {

// The page's new place: itself when written since the last commit, else a new page.
uint64_t cow(XdiBag& b, uint64_t off) {
  // The caller writes its changed copy to the returned offset and must store that offset in the
  // parent. A page that is not fresh keeps its bytes here, so the last commit's tree can still be
  // read.
  if (b.fresh(off)) return off;
  // Allocating before releasing means the new page cannot be the one being given up.
  uint64_t n = b.alloc();
  b.release(off);
  return n;
}

}  // namespace

// The page at level L was replaced by `left` (and split, when right != 0, with `right` whose
// smallest entry is sep): each parent up to the root is rewritten to name them.
int XdiTag::split_into_parent(Pos& p, int L, const uint8_t* sep, uint64_t right) {
  const size_t kl = def_.key_len, w = kl + 4, iw = interior_width(kl), icap = interior_cap(kl);
  // The caller must have put the new offset in p.page[L] before the call, since it is read from
  // there.
  uint64_t left = p.page[L];
  uint8_t sepbuf[kMaxKey + 4];
  // The separator is kept in a local copy because on later rounds it comes from `all`, which ends
  // with its round of the loop.
  if (right) std::memcpy(sepbuf, sep, w);
  uint8_t buf[kPage];
  // At the top of each round the page at level L is already written at `left`. A nonzero `right`
  // is a written sibling that no parent names yet, with its smallest entry in sepbuf. root_
  // changes last, once the pages under it are written.
  for (;;) {
    if (L == 0) {
      if (!right) {
        root_ = left;
        return kOk;
      }
      // The root split: a new root above both halves.
      if (depth_ >= idx::kMaxDepth) return fail("the tree is too deep");
      // Entry 0's key stays zero, as the descent does not read it. The new root's level is the old
      // depth: above a single leaf (depth 1) it gets level 1 and the depth becomes 2.
      const uint64_t off = bag_.alloc();
      std::memset(buf, 0, kPage);
      put_child(buf, kl, 0, left);
      std::memcpy(buf + kPrologue + iw, sepbuf, w);
      put_child(buf, kl, 1, right);
      seal(buf, kInterior, uint8_t(depth_), 2, off);
      if (int rc = bag_.file().write(off, buf)) return rc;
      root_ = off;
      ++depth_;
      return kOk;
    }
    const int P = L - 1, level = p.depth - 1 - P;
    const uint8_t* pg = page(p.page[P], level);
    if (!pg) return err().code;
    std::memcpy(buf, pg, kPage);
    size_t n = count_of(buf);
    const size_t c = p.idx[P];
    put_child(buf, kl, c, left);
    // The sibling goes right after its left half. With n = 3 and c = 1, entry 2 moves to place 3
    // and the new one takes place 2. Clearing `right` ends the split, and the levels above merely
    // get the new offset.
    if (right && n < icap) {
      uint8_t* at = buf + kPrologue + (c + 1) * iw;
      std::memmove(at + iw, at, (n - c - 1) * iw);
      std::memcpy(at, sepbuf, w);
      put64(at + w, right);
      ++n;
      right = 0;
    }
    if (!right) {
      const uint64_t off = cow(bag_, p.page[P]);
      seal(buf, kInterior, uint8_t(level), uint16_t(n), off);
      if (int rc = bag_.file().write(off, buf)) return rc;
      p.page[P] = left = off;
      L = P;
      continue;
    }
    // A full interior page: n + 1 entries shared by two pages (all but the new one stay left
    // when it goes at the end, as appends in key order do).
    std::vector<uint8_t> all((n + 1) * iw);
    // buf already names `left` at entry c, so the copy carries the new offset along.
    std::memcpy(all.data(), buf + kPrologue, (c + 1) * iw);
    std::memcpy(all.data() + (c + 1) * iw, sepbuf, w);
    put64(all.data() + (c + 1) * iw + w, right);
    std::memcpy(all.data() + (c + 2) * iw, buf + kPrologue + (c + 1) * iw, (n - c - 1) * iw);
    // With kl = 10 a page holds 185 entries. A split in the middle shares 186 as 93 and 93; one at
    // the end leaves 185 on the left and 1 on the right.
    const size_t m = c + 1 == n ? n : (n + 1) / 2;
    uint8_t rb[kPage] = {};
    std::memcpy(rb + kPrologue, all.data() + m * iw, (n + 1 - m) * iw);
    const uint64_t roff = bag_.alloc();
    seal(rb, kInterior, uint8_t(level), uint16_t(n + 1 - m), roff);
    if (int rc = bag_.file().write(roff, rb)) return rc;
    std::memset(buf + kPrologue, 0, kPage - kPrologue);
    std::memcpy(buf + kPrologue, all.data(), m * iw);
    const uint64_t loff = cow(bag_, p.page[P]);
    seal(buf, kInterior, uint8_t(level), uint16_t(m), loff);
    if (int rc = bag_.file().write(loff, buf)) return rc;
    // The right page's first entry goes up as the separator between the halves; its own copy there
    // becomes entry 0.
    std::memcpy(sepbuf, all.data() + m * iw, w);
    p.page[P] = left = loff;
    right = roff;
    L = P;
  }
}

// Changes the leaf in a copy, then has split_into_parent carry the new offset, and a sibling if
// the leaf was full, up to the root. An entry already present gives kOk and leaves the key count
// and generation alone.
int XdiTag::insert(const uint8_t* key, uint32_t recno) {
  if (!writable()) return bag_.file().fail(kErrReadOnly, "this index cannot be updated");
  const size_t kl = def_.key_len, w = kl + 4, cap = leaf_cap(kl);
  Pos p;
  if (def_.unique || def_.candidate) {
    // One entry per key value: the first record that had it keeps it.
    int rc = seek(key, 0, p);
    if (rc == kOk && std::memcmp(p.key, key, kl) == 0) {
      // In a unique tag a second record with the same key is left out and reported as success. A
      // candidate tag refuses it with an error, unless the same record already holds the key.
      if (p.recno == recno || def_.unique) return kOk;
      return bag_.file().fail(idx::kErrDuplicate, "duplicate key in candidate tag " + def_.tag);
    }
    // kEnd just means that no entry is as large as the key, so there is no duplicate.
    if (rc != kOk && rc != kEnd) return rc;
  }
  uint8_t ent[kMaxKey + 4];
  make_entry(ent, key, kl, recno);
  if (int rc = descend(ent, p)) return rc;
  const int L = p.depth - 1;
  const uint8_t* lf = page(p.page[L], 0);
  if (!lf) return err().code;
  uint8_t buf[kPage];
  std::memcpy(buf, lf, kPage);
  const size_t n = count_of(buf), i = p.idx[L];
  if (i < n && std::memcmp(buf + kPrologue + i * w, ent, w) == 0) return kOk;  // there already
  int rc;
  if (n < cap) {
    uint8_t* at = buf + kPrologue + i * w;
    std::memmove(at + w, at, (n - i) * w);
    std::memcpy(at, ent, w);
    const uint64_t off = cow(bag_, p.page[L]);
    seal(buf, kLeaf, 0, uint16_t(n + 1), off);
    if ((rc = bag_.file().write(off, buf))) return rc;
    p.page[L] = off;
    rc = split_into_parent(p, L, nullptr, 0);
  } else {
    std::vector<uint8_t> all((n + 1) * w);
    std::memcpy(all.data(), buf + kPrologue, i * w);
    std::memcpy(all.data() + i * w, ent, w);
    std::memcpy(all.data() + (i + 1) * w, buf + kPrologue + i * w, (n - i) * w);
    // With kl = 10 a leaf holds 291 entries: an entry added at the end leaves 291 and 1, one in
    // the middle 146 and 146. Keys inserted in ascending order thus leave full leaves behind.
    const size_t m = i == n ? n : (n + 1) / 2;
    uint8_t rb[kPage] = {};
    std::memcpy(rb + kPrologue, all.data() + m * w, (n + 1 - m) * w);
    const uint64_t roff = bag_.alloc();
    seal(rb, kLeaf, 0, uint16_t(n + 1 - m), roff);
    // The right half is written before the left page is touched, so a failure here leaves the old
    // leaf holding all its entries.
    if ((rc = bag_.file().write(roff, rb))) return rc;
    std::memset(buf + kPrologue, 0, kPage - kPrologue);
    std::memcpy(buf + kPrologue, all.data(), m * w);
    const uint64_t loff = cow(bag_, p.page[L]);
    seal(buf, kLeaf, 0, uint16_t(m), loff);
    if ((rc = bag_.file().write(loff, buf))) return rc;
    p.page[L] = loff;
    rc = split_into_parent(p, L, all.data() + m * w, roff);
  }
  if (rc) return rc;
  ++keys_;
  // g is the generation before the change; positions stamped with it no longer match gen_.
  const uint64_t g = gen_++;
  changed(+1, g);
  return kOk;
}

// The page at level L lost its last entry: it goes, and so does its entry in the parent.
int XdiTag::remove_at(Pos& p, int L) {
  const size_t kl = def_.key_len, iw = interior_width(kl);
  // The caller must not pass the root's level, as the parent at L - 1 is needed. When the parent
  // has no other child it is removed in turn by recursion, which releases it here.
  bag_.release(p.page[L]);
  const int P = L - 1, level = p.depth - 1 - P;
  const uint8_t* pg = page(p.page[P], level);
  if (!pg) return err().code;
  uint8_t buf[kPage];
  std::memcpy(buf, pg, kPage);
  const size_t n = count_of(buf), c = p.idx[P];
  if (n == 1) {
    if (P > 0) return remove_at(p, P);
    // The root's last child went: the tree is an empty leaf again.
    bag_.release(p.page[0]);
    // The empty tree keeps a real page as its root: a leaf with count 0, the form for which edge
    // and seek return kEnd.
    const uint64_t off = bag_.alloc();
    std::memset(buf, 0, kPage);
    seal(buf, kLeaf, 0, 0, off);
    if (int rc = bag_.file().write(off, buf)) return rc;
    root_ = off;
    depth_ = 1;
    return kOk;
  }
  // Closing the gap keeps the separators right. If child c > 0 goes, child c - 1 takes over its
  // range; if child 0 goes, the next one becomes entry 0, whose separator is not used, and so
  // covers everything below as well.
  uint8_t* at = buf + kPrologue + c * iw;
  std::memmove(at, at + iw, (n - c - 1) * iw);
  std::memset(buf + kPrologue + (n - 1) * iw, 0, iw);
  const uint64_t off = cow(bag_, p.page[P]);
  seal(buf, kInterior, uint8_t(level), uint16_t(n - 1), off);
  if (int rc = bag_.file().write(off, buf)) return rc;
  p.page[P] = off;
  return split_into_parent(p, P, nullptr, 0);
}

// Removing an entry that is not there gives kOk and changes nothing.
int XdiTag::remove(const uint8_t* key, uint32_t recno) {
  if (!writable()) return bag_.file().fail(kErrReadOnly, "this index cannot be updated");
  const size_t kl = def_.key_len, w = kl + 4;
  uint8_t ent[kMaxKey + 4];
  make_entry(ent, key, kl, recno);
  Pos p;
  if (int rc = descend(ent, p)) return rc;
  const int L = p.depth - 1;
  const uint8_t* lf = page(p.page[L], 0);
  if (!lf) return err().code;
  const size_t n = count_of(lf), i = p.idx[L];
  if (i >= n || std::memcmp(lf + kPrologue + i * w, ent, w) != 0) return kOk;  // not there
  int rc;
  // A leaf stays in place while it has an entry left, with no merging into a neighbour. A leaf
  // that is the root may go down to 0 entries. The parent's separator is not raised when the
  // smallest entry goes, since it remains a lower bound.
  if (n > 1 || L == 0) {
    uint8_t buf[kPage];
    std::memcpy(buf, lf, kPage);
    uint8_t* at = buf + kPrologue + i * w;
    std::memmove(at, at + w, (n - i - 1) * w);
    std::memset(buf + kPrologue + (n - 1) * w, 0, w);
    const uint64_t off = cow(bag_, p.page[L]);
    seal(buf, kLeaf, 0, uint16_t(n - 1), off);
    if ((rc = bag_.file().write(off, buf))) return rc;
    p.page[L] = off;
    rc = split_into_parent(p, L, nullptr, 0);
  } else {
    rc = remove_at(p, L);
  }
  // A root with one child gives way to it.
  while (rc == kOk && depth_ > 1) {
    // Runs again for each level that has become pointless: a root with one child that itself has
    // one leaf goes from depth 3 to 1. The child page needs no rewrite, because its level already
    // equals the new depth - 1.
    const uint8_t* r = page(root_, depth_ - 1);
    if (!r) return err().code;
    if (count_of(r) != 1) break;
    const uint64_t only = child_at(r, kl, 0);
    bag_.release(root_);
    root_ = only;
    --depth_;
  }
  if (rc) return rc;
  --keys_;
  const uint64_t g = gen_++;
  changed(-1, g);
  return kOk;
}

// Adds to what `out` already holds, the root first. Leaves are listed from their parents' entries
// without being read, so a damaged leaf does not show up here.
int XdiTag::pages(std::vector<uint64_t>* out) {
  const size_t kl = def_.key_len;
  std::vector<std::pair<uint64_t, int>> todo{{root_, depth_ - 1}};
  while (!todo.empty()) {
    auto [off, level] = todo.back();
    todo.pop_back();
    out->push_back(off);
    if (level == 0) continue;
    const uint8_t* pg = page(off, level);
    if (!pg) return err().code;
    const size_t n = count_of(pg);
    std::vector<uint64_t> kids(n);
    for (size_t i = 0; i < n; ++i) kids[i] = child_at(pg, kl, i);
    for (uint64_t k : kids) todo.push_back({k, level - 1});
  }
  return kOk;
}

// ---------------------------------------------------------------- bulk build

int XdiTag::build(XdiBag& bag, size_t kl, const idx::PairSource& src, uint64_t* root,
                  uint16_t* depth, uint64_t* keys) {
  // Builds bottom up: leaves are filled to capacity as src delivers entries, `up` gathers one
  // interior entry per finished page, and each round packs `up` into the next level until one page
  // is left. src must deliver in ascending order of key and record number, as nothing here sorts
  // or checks.
  const size_t w = kl + 4, iw = interior_width(kl), lcap = leaf_cap(kl), icap = interior_cap(kl);
  constexpr size_t kBatch = 64;  // pages per write
  idx::PageFile& f = bag.file();
  // The pages go first into the largest free run that no meta page on disk reaches (a tag
  // built again takes the room of an older build), then past the end of the file.
  FreeRun run;
  const bool have_run = bag.take_run(&run);
  uint64_t run_end = have_run ? run.off + uint64_t(run.pages) * kPage : 0;
  uint64_t next = have_run ? run.off : bag.end();
  bool in_run = have_run;
  // Runs on every return. After an error `run` is still unchanged and goes back whole; on success
  // the code at the end has first cut it to the unused part.
  struct GiveBack {
    XdiBag& bag;
    FreeRun* run;  // what is left of the run, unless the pages written there are named
    ~GiveBack() {
      if (run) bag.give_back(*run);
    }
  } give_back{bag, have_run ? &run : nullptr};
  std::vector<uint8_t> out;
  out.reserve(kBatch * kPage);
  uint64_t out_at = next;
  // `next` is the offset of the page being emitted, and `out` holds the bytes that belong at
  // out_at. A full run forces a write, because the pages after it lie elsewhere in the file: a run
  // of 100 pages is written as 64 and then 36.
  auto emit = [&](uint8_t* pg, Kind kind, uint8_t level, size_t n) -> int {
    seal(pg, kind, level, uint16_t(n), next);
    next += kPage;
    const bool run_full = in_run && next == run_end;
    if (out.size() >= kBatch * kPage || run_full) {
      if (int rc = f.write_raw(out_at, out.data(), out.size())) return rc;
      out_at += out.size();
      out.clear();
    }
    if (run_full) {
      in_run = false;
      next = out_at = bag.end();
    }
    return kOk;
  };
  // A page is filled in place at the end of `out`, so it must be emitted before another is taken,
  // and its pointer is not used after emit, which may clear the buffer.
  auto page_slot = [&]() {
    out.resize(out.size() + kPage);
    uint8_t* pg = out.data() + out.size() - kPage;
    std::memset(pg, 0, kPage);
    return pg;
  };
  // The entries of the level above: each page's smallest entry and its offset.
  std::vector<uint8_t> up;
  uint64_t n_keys = 0;
  uint8_t* pg = nullptr;
  size_t in_page = 0;
  const uint8_t* k;
  uint32_t r;
  auto close_leaf = [&]() -> int {
    // These bytes have the layout of an interior entry, so whole blocks of `up` can be copied into
    // a page. The offset must be taken from `next` before emit moves it on.
    up.insert(up.end(), pg + kPrologue, pg + kPrologue + w);
    up.resize(up.size() + 8);
    put64(up.data() + up.size() - 8, next);
    int rc = emit(pg, kLeaf, 0, in_page);
    pg = nullptr;
    in_page = 0;
    return rc;
  };
  while (src(k, r)) {
    if (!pg) pg = page_slot();
    make_entry(pg + kPrologue + in_page * w, k, kl, r);
    ++n_keys;
    // Closing a leaf as soon as it is full means no empty leaf trails behind: 582 keys at 291 a
    // leaf give exactly two.
    if (++in_page == lcap)
      if (int rc = close_leaf()) return rc;
  }
  // An empty source also gets a leaf, with count 0, which becomes the root.
  if (pg || up.empty()) {
    if (!pg) pg = page_slot();
    if (int rc = close_leaf()) return rc;
  }
  uint16_t levels = 1;
  // With kl = 10, 1000 leaves need 6 pages at level 1 (five of 185 and one of 75), then one root,
  // so levels ends at 3.
  while (up.size() / iw > 1) {
    std::vector<uint8_t> above;
    const size_t n = up.size() / iw;
    for (size_t at = 0; at < n; at += icap) {
      const size_t m = std::min(icap, n - at);
      uint8_t* ip = page_slot();
      std::memcpy(ip + kPrologue, up.data() + at * iw, m * iw);
      above.insert(above.end(), ip + kPrologue, ip + kPrologue + w);
      above.resize(above.size() + 8);
      put64(above.data() + above.size() - 8, next);
      if (int rc = emit(ip, kInterior, uint8_t(levels), m)) return rc;
    }
    up.swap(above);
    if (++levels > idx::kMaxDepth) return f.fail(kErrCorrupt, "the tree is too deep");
  }
  if (!out.empty())
    if (int rc = f.write_raw(out_at, out.data(), out.size())) return rc;
  *root = get64(up.data() + w);
  *depth = levels;
  *keys = n_keys;
  if (in_run) {
    // The rest of the run stays free as it was.
    run.pages = uint32_t((run_end - next) / kPage);
    run.off = next;
  } else {
    // The run is used up, so nothing of it may go back as free. The file's end moves only here,
    // after the last write succeeded; a build that failed earlier leaves it where it was.
    if (have_run) run.pages = 0;
    bag.set_end(next);
  }
  return kOk;
}

}  // namespace kwz::engine::xdi
