/*
 * Reads and updates an ordered index held as a B-tree in 1024-byte pages, with entries sorted by
 * key and then record number. A Pos keeps the stack of pages and slots from the root down: the
 * descend methods push onto it, and the settle methods pop until they reach an entry. Changes
 * decode pages into Node, alter them in memory and store them whole, with splits and merges
 * working upwards along the recorded path. A completed change ends by putting the counter, root
 * and free list into the header page, which must agree with the tree pages.
 */
#include "engine/ntx/ntx_tree.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "engine/index/bytes.h"
#include "engine/index/index_sync.h"
#include "engine/io.h"

namespace kwz::engine::ntx {

using namespace idx;

// A key page decoded for changing: n keys, n+1 children (the last is the rightmost).
struct NtxTree::Node {
  int n = 0;
  // Starts with one zero child, so the n + 1 rule holds even for an empty node.
  std::vector<uint32_t> child{0};
  std::vector<uint32_t> recno;
  std::vector<uint8_t> keys;
  const uint8_t* key(int i, size_t kl) const { return keys.data() + size_t(i) * kl; }
  // The new item's left child goes in at the same index, which pushes the old child there to at +
  // 1. k must not point into this node's own keys, since the vector moves them while inserting.
  void insert(int at, const uint8_t* k, uint32_t r, uint32_t left_child, size_t kl) {
    keys.insert(keys.begin() + ptrdiff_t(size_t(at) * kl), k, k + kl);
    recno.insert(recno.begin() + at, r);
    child.insert(child.begin() + at, left_child);
    ++n;
  }
  // With children a b c and two keys, erasing key 0 leaves a c when keep_left_child is true and b
  // c when it is false.
  void erase(int at, size_t kl, bool keep_left_child) {
    keys.erase(keys.begin() + ptrdiff_t(size_t(at) * kl), keys.begin() + ptrdiff_t(size_t(at + 1) * kl));
    recno.erase(recno.begin() + at);
    // Removing item `at` drops one child pointer: its own (left) or the one after it.
    child.erase(child.begin() + at + (keep_left_child ? 1 : 0));
    --n;
  }
};

// Each item costs key_len + 8 bytes plus a 2-byte slot, after a 2-byte count, and one more item is
// set aside for the rightmost child. For key_len 10: 1022 / 20 = 51, minus 1 is 50, so half = 25
// and max = 50. An even max lets a page of max + 1 keys split into two halves of exactly half keys
// around the one that moves up.
void ntx_capacity(size_t key_len, uint16_t& max, uint16_t& half) {
  int theo = int(1022 / (key_len + 10)) - 1;
  half = uint16_t(std::max(1, theo / 2));
  max = uint16_t(2 * half);
}

// Offset of the first item: the 2-byte key count, then max + 1 two-byte slots, the extra one for
// the rightmost child. For max = 50 this is 104.
static int slot_base(uint16_t max) { return 2 + 2 * (max + 1); }

std::unique_ptr<NtxTree> NtxTree::open(const std::string& path, bool read_only, ErrorText& err,
                                       bool salvage) {
  auto f = PageFile::open(path, read_only, kPage, err);
  if (!f) return nullptr;
  f->set_salvage(salvage);
  std::unique_ptr<NtxTree> t(new NtxTree(std::move(f)));
  if (int rc = t->read_header(); rc) {
    // The text is copied out because t owns the PageFile that holds it and is destroyed on return.
    err = t->err();
    return nullptr;
  }
  return t;
}

// Fills the members from page 0 and rejects values that the page arithmetic could not work with.
// It also runs on reload, so it must set each field again rather than rely on defaults.
int NtxTree::read_header() {
  uint8_t h[kPage];
  f_->write_last(0);
  if (f_->size() < kPage) return f_->fail(kErrCorrupt, "file is shorter than the index header");
  if (f_->read_into(0, h)) return err().code;
  sig_ = le16(h);
  counter_ = le16(h + 2);
  root_ = le32(h + 4);
  free_ = le32(h + 8);
  item_ = le16(h + 12);
  uint16_t kl = le16(h + 14);
  def_.dec = le16(h + 16);
  max_ = le16(h + 18);
  half_ = le16(h + 20);
  // The key expression ends at a zero byte or after 256 bytes, whichever comes first, so a text
  // that fills its field needs no terminator.
  size_t el = 0;
  while (el < 256 && h[22 + el]) ++el;
  def_.key_expr.assign(reinterpret_cast<const char*>(h + 22), el);
  def_.unique = h[278] != 0;
  uint16_t base = sig_ & 0xFF;
  if (base != 3 && base != 6 && base != 7 && !(sig_ & 0x08) && sig_ != 0x0206)
    return f_->fail(kErrCorrupt, "not an NTX index (signature " + std::to_string(sig_) + ")");
  if (kl == 0 || kl > kNtxMaxKey || item_ != kl + 8)
    return f_->fail(kErrCorrupt, "bad key size in the header");
  // A full page must fit: for max 50 and 18-byte items, 104 + 51 * 18 = 1022 bytes. Later code
  // indexes slots and items up to max_ on the strength of this check.
  if (max_ < 2 || slot_base(max_) + (max_ + 1) * item_ > int(kPage) || half_ == 0 || half_ > max_)
    return f_->fail(kErrCorrupt, "bad page capacity in the header");
  def_.key_len = kl;
  // Multiplying a stored pointer by scale_ gives a byte offset: page number 3 becomes 3072, while
  // an ordinary pointer is already an offset.
  scale_ = (sig_ & 0x0200) ? kPage : 1;
  // Either flag makes writable() false, so insert and remove never meet scaled pointers.
  foreign_ = (sig_ & 0x0200) || (sig_ & 0x08);
  if (sig_ & 0x01) {
    // Conditional order: the FOR text sits after the descending flag.
    size_t fl = 0;
    while (282 + fl < kPage && fl < 256 && h[282 + fl]) ++fl;
    def_.for_expr.assign(reinterpret_cast<const char*>(h + 282), fl);
  }
  def_.descending = h[280] == 1;
  stamp_ = le32(h + kNtxStampAt);
  // The root must be a whole page after the header and inside the file. Salvage mode lets a bad
  // root through, so the file can still be opened.
  uint64_t r = uint64_t(root_) * scale_;
  if ((r == 0 || r % kPage || r >= f_->size()) && !f_->salvage())
    return f_->fail(kErrCorrupt, "bad root page pointer");
  // Positions carry the generation they were filled under, so those taken before a reload can be
  // told apart.
  ++gen_;
  return kOk;
}

// Reads the header straight from the descriptor and not through the page cache, to see what the
// file holds now. The tree's own members stay as they are, which is what makes the comparison with
// counter_ and root_ below meaningful.
int NtxTree::disk_state(DiskState* s) {
  uint8_t h[kPage];
  if (pread_full(f_->fd(), h, kPage, 0) != ssize_t(kPage))
    return f_->fail(kErrCorrupt, "cannot read the index header");
  s->stamp = le32(h + kNtxStampAt);
  s->marked = h[kNtxMarkerAt] == kCommitMarker;
  s->slots = 0;
  // One bit per writer slot: a marker in slot 3 alone gives the value 8.
  for (int k = 0; k < kWriterSlots; ++k)
    if (h[kNtxSlotsAt + size_t(k)] == kCommitMarker) s->slots |= uint64_t(1) << k;
  // Another program's change shows in the standard counter or root, not in our stamp.
  if (le16(h + 2) != counter_ || le32(h + 4) != root_) s->stamp = ~stamp_;
  return kOk;
}

// Patches only the stamp, the marker and at most one writer slot; a negative slot leaves all the
// slots alone. The rest of the header is carried over from the page as read.
int NtxTree::write_state(uint32_t stamp, bool marked, int slot, bool slot_on) {
  uint8_t h[kPage];
  if (f_->read_into(0, h)) return err().code;
  put32(h + kNtxStampAt, stamp);
  h[kNtxMarkerAt] = marked ? kCommitMarker : 0;
  if (slot >= 0) h[kNtxSlotsAt + size_t(slot)] = slot_on ? kCommitMarker : 0;
  if (int rc = f_->write(0, h)) return rc;
  if (int rc = f_->flush()) return rc;
  // Set only after the flush has succeeded, so a failed write does not leave the member ahead of
  // the file.
  stamp_ = stamp;
  return kOk;
}

// The header is read again even when dropping the cache reports a loss, and the loss takes
// precedence over the header's result.
int NtxTree::reload() {
  int lost = f_->drop_cache();  // pages of ours that could not be written: reported
  int rc = read_header();
  return lost ? lost : rc;
}

// Rewrites just the three fields that a change to the tree can move; everything else on the page
// is kept. It does not flush.
int NtxTree::write_header() {
  uint8_t h[kPage];
  if (f_->read_into(0, h)) return err().code;
  put16(h + 2, counter_);
  put32(h + 4, root_);
  put32(h + 8, free_);
  return f_->write(0, h);
}

int NtxTree::flush() { return f_->flush(); }

// Failures are rare: their texts are built out of line, so the steps that call them stay lean.
[[gnu::noinline, gnu::cold]] static const uint8_t* overfull(PageFile& f, uint64_t off) {
  f.fail(kErrCorrupt, "page at " + std::to_string(off) + " holds more keys than allowed");
  return nullptr;
}

[[gnu::noinline, gnu::cold]] static int corrupt(PageFile& f, const char* what) {
  return f.fail(kErrCorrupt, what);
}

// A short key copied with two overlapping fixed-size moves (no library call per step).
static inline void copy_key(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n >= 16 && n <= 32) {
    // For n = 20 the two moves cover bytes 0 to 15 and 4 to 19; the overlap is written twice with
    // the same values.
    std::memcpy(dst, src, 16);
    std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else {
    std::memcpy(dst, src, n);
  }
}

// Limiting the key count to max_ keeps slot numbers 0 to n within the slot table. The item offsets
// stored in those slots still need slot_ok.
const uint8_t* NtxTree::page(uint64_t off) {
  const uint8_t* pg = f_->read(off);
  if (!pg) return nullptr;
  if (le16(pg) > max_) return overfull(*f_, off);
  return pg;
}

// Items are found through the slot table, so they may lie in any order on the page. Check the slot
// with slot_ok first, as the offset is used unchecked here.
const uint8_t* NtxTree::item(const uint8_t* pg, int i) const {
  return pg + le16(pg + 2 + 2 * i);
}

uint64_t NtxTree::child_of(const uint8_t* pg, int i) const {
  return uint64_t(le32(item(pg, i))) * scale_;
}

// An item must start after the count and at least one slot (2 + 2 bytes) and end within the page.
static bool slot_ok(const uint8_t* pg, int i, uint16_t item) {
  uint16_t o = le16(pg + 2 + 2 * i);
  return o >= 4 && o + item <= int(kPage);
}

// The depth limit also ends descents through pointers that form a loop, which would otherwise run
// forever.
int NtxTree::push(Pos& p, uint64_t off, int i) {
  if (p.depth >= kMaxDepth)
    return f_->fail(kErrCorrupt, "page pointers form a loop or the tree is too deep");
  p.page[p.depth] = off;
  p.idx[p.depth] = uint16_t(i);
  ++p.depth;
  return kOk;
}

// Copies the entry into the position, so its key stays usable without the page.
int NtxTree::emit(Pos& p, const uint8_t* pg, int i) {
  if (!slot_ok(pg, i, item_)) return f_->fail(kErrCorrupt, "bad item offset in a page");
  const uint8_t* it = item(pg, i);
  uint32_t r = le32(it + 4);
  std::memcpy(p.key, it + 8, def_.key_len);
  p.recno = r;
  p.valid = true;
  p.gen = gen_;
  return kOk;
}

// Pushes slot 0 of each page down to a leaf, recognised by a zero child pointer. It does not pick
// an entry: the leaf may be empty, so settle_forward has to follow.
int NtxTree::descend_left(Pos& p, uint64_t off) {
  for (;;) {
    const uint8_t* pg = page(off);
    if (!pg) return err().code;
    if (int rc = push(p, off, 0)) return rc;
    if (!slot_ok(pg, 0, item_)) return f_->fail(kErrCorrupt, "bad item offset in a page");
    uint64_t c = child_of(pg, 0);
    if (c == 0) return kOk;
    off = c;
  }
}

// Pushes slot n, one past the last key, at each level. That is the slot of the rightmost child,
// and settle_backward then takes the item before it.
int NtxTree::descend_right(Pos& p, uint64_t off) {
  for (;;) {
    const uint8_t* pg = page(off);
    if (!pg) return err().code;
    int n = le16(pg);
    if (int rc = push(p, off, n)) return rc;
    if (!slot_ok(pg, n, item_)) return f_->fail(kErrCorrupt, "bad item offset in a page");
    uint64_t c = child_of(pg, n);
    if (c == 0) return kOk;
    off = c;
  }
}

// The top slot names the next candidate item. In a parent the slot is the child that was taken,
// and item i follows everything in child i, so after a pop the same slot number is the next entry
// in order.
int NtxTree::settle_forward(Pos& p) {
  while (p.depth > 0) {
    const uint8_t* pg = page(p.page[p.depth - 1]);
    if (!pg) return err().code;
    int i = p.idx[p.depth - 1];
    if (i < le16(pg)) {
      if (!slot_ok(pg, i, item_) || !slot_ok(pg, i + 1, item_)) return corrupt(*f_, "bad item offset in a page");
      // Defensive rule: an interior item with record number 0 is a separator, not a key.
      if (le32(item(pg, i) + 4) == 0 && child_of(pg, i) != 0) {
        // The separator's left subtree is already behind the position, so the walk goes on with
        // the child to its right.
        p.idx[p.depth - 1] = uint16_t(i + 1);
        uint64_t c = child_of(pg, i + 1);
        if (c) {
          if (int rc = descend_left(p, c)) return rc;
        }
        continue;
      }
      return emit(p, pg, i);
    }
    // The page has no items left; the parent's slot now names the next one.
    --p.depth;
  }
  p.valid = false;
  return kEnd;
}

// The mirror of settle_forward: the top slot is one past the candidate, so item i - 1 is taken and
// the slot is moved onto it.
int NtxTree::settle_backward(Pos& p) {
  while (p.depth > 0) {
    const uint8_t* pg = page(p.page[p.depth - 1]);
    if (!pg) return err().code;
    int i = p.idx[p.depth - 1];
    if (i > 0) {
      if (!slot_ok(pg, i - 1, item_)) return corrupt(*f_, "bad item offset in a page");
      p.idx[p.depth - 1] = uint16_t(i - 1);
      // A separator is skipped by entering its left child, which holds the entries just before it.
      if (le32(item(pg, i - 1) + 4) == 0 && child_of(pg, i - 1) != 0) {
        uint64_t c = child_of(pg, i - 1);
        if (int rc = descend_right(p, c)) return rc;
        continue;
      }
      return emit(p, pg, i - 1);
    }
    --p.depth;
  }
  p.valid = false;
  return kEnd;
}

int NtxTree::first(Pos& p) {
  p.depth = 0;
  p.valid = false;
  if (int rc = descend_left(p, uint64_t(root_) * scale_)) return rc;
  return settle_forward(p);
}

int NtxTree::last(Pos& p) {
  p.depth = 0;
  p.valid = false;
  if (int rc = descend_right(p, uint64_t(root_) * scale_)) return rc;
  return settle_backward(p);
}

// The successor of item i is the leftmost entry of child i + 1, or item i + 1 if there is no such
// child, or else an item of an ancestor. The new entry must be strictly greater than the old one,
// which also stops a walk over damaged pages from going round in circles.
int NtxTree::step_next(Pos& p) {
  if (!p.valid || p.depth == 0) return kEnd;
  const uint8_t* pg = page(p.page[p.depth - 1]);
  if (!pg) return err().code;
  int i = p.idx[p.depth - 1] + 1;
  // Moved before any descent, so that when the subtree is used up the pop lands on the item after
  // it.
  p.idx[p.depth - 1] = uint16_t(i);
  if (i > le16(pg)) return corrupt(*f_, "position outside a page");
  if (!slot_ok(pg, i, item_)) return corrupt(*f_, "bad item offset in a page");
  uint64_t c = child_of(pg, i);
  if (c == 0 && i < le16(pg)) {
    // The next item of the same leaf page, the common step: no second look at the page.
    const uint8_t* it = item(pg, i);
    uint32_t r = le32(it + 4);
    if (Tree::compare(it + 8, r, p.key, p.recno, def_.key_len) <= 0)
      return corrupt(*f_, "keys out of order");
    // The slot was checked above: the entry is taken as emit() would.
    copy_key(p.key, it + 8, def_.key_len);
    p.recno = r;
    p.gen = gen_;
    return kOk;
  }
  // Settling overwrites p.key, so the old key is saved for the order check.
  uint8_t before[kNtxMaxKey];
  uint32_t rbefore = p.recno;
  std::memcpy(before, p.key, def_.key_len);
  if (c) {
    if (int rc = descend_left(p, c)) return rc;
  }
  int rc = settle_forward(p);
  if (rc == kOk && Tree::compare(p.key, p.recno, before, rbefore, def_.key_len) <= 0)
    return corrupt(*f_, "keys out of order");
  return rc;
}

// The predecessor of item i is the rightmost entry of child i, or item i - 1, or else an item of
// an ancestor. The slot is left at i because settle_backward itself takes the item before it.
int NtxTree::step_prev(Pos& p) {
  if (!p.valid || p.depth == 0) return kEnd;
  const uint8_t* pg = page(p.page[p.depth - 1]);
  if (!pg) return err().code;
  int i = p.idx[p.depth - 1];
  if (i > le16(pg)) return corrupt(*f_, "position outside a page");
  if (!slot_ok(pg, i, item_)) return corrupt(*f_, "bad item offset in a page");
  uint64_t c = child_of(pg, i);
  if (c == 0 && i > 0 && slot_ok(pg, i - 1, item_) && child_of(pg, i - 1) == 0) {
    // The item before in the same leaf page.
    const uint8_t* it = item(pg, i - 1);
    if (Tree::compare(it + 8, le32(it + 4), p.key, p.recno, def_.key_len) >= 0)
      return corrupt(*f_, "keys out of order");
    p.idx[p.depth - 1] = uint16_t(i - 1);
    return emit(p, pg, i - 1);
  }
  uint8_t before[kNtxMaxKey];
  uint32_t rbefore = p.recno;
  std::memcpy(before, p.key, def_.key_len);
  if (c) {
    if (int rc = descend_right(p, c)) return rc;
  }
  int rc = settle_backward(p);
  if (rc == kOk && Tree::compare(p.key, p.recno, before, rbefore, def_.key_len) >= 0)
    return corrupt(*f_, "keys out of order");
  return rc;
}

// First item of the page >= (key, recno); n when none.
static int lower_bound(const uint8_t* pg, const uint8_t* key, uint32_t recno, size_t kl,
                       uint16_t item, bool& bad) {
  // The result may be n, the slot of the rightmost child, which the loop never checks; callers
  // must run slot_ok on it before using it.
  int lo = 0, hi = le16(pg);
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (!slot_ok(pg, mid, item)) {
      bad = true;
      return 0;
    }
    const uint8_t* it = pg + le16(pg + 2 + 2 * mid);
    if (Tree::compare(it + 8, le32(it + 4), key, recno, kl) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Goes on to a leaf even when an interior item matches. If item 2 of the root is the key, child 2
// holds only smaller entries, so the leaf slot ends up past its last key and settle_forward pops
// back to root item 2.
int NtxTree::seek(const uint8_t* key, uint32_t recno, Pos& p) {
  p.depth = 0;
  p.valid = false;
  uint64_t off = uint64_t(root_) * scale_;
  for (;;) {
    const uint8_t* pg = page(off);
    if (!pg) return err().code;
    bool bad = false;
    int i = lower_bound(pg, key, recno, def_.key_len, item_, bad);
    if (bad || !slot_ok(pg, i, item_)) return f_->fail(kErrCorrupt, "bad item offset in a page");
    if (int rc = push(p, off, i)) return rc;
    uint64_t c = child_of(pg, i);
    if (c == 0) break;
    off = c;
  }
  return settle_forward(p);
}

// ---- changes ----

int NtxTree::load(uint64_t off, Node& nd) {
  const uint8_t* pg = page(off);
  if (!pg) return err().code;
  int n = le16(pg);
  size_t kl = def_.key_len;
  nd.n = n;
  nd.child.resize(size_t(n) + 1);
  nd.recno.resize(size_t(n));
  nd.keys.resize(size_t(n) * kl);
  // Runs to n inclusive: the last item carries only the rightmost child, with no key or record
  // number.
  for (int i = 0; i <= n; ++i) {
    if (!slot_ok(pg, i, item_)) return f_->fail(kErrCorrupt, "bad item offset in a page");
    const uint8_t* it = item(pg, i);
    nd.child[size_t(i)] = le32(it);
    if (i < n) {
      nd.recno[size_t(i)] = le32(it + 4);
      std::memcpy(nd.keys.data() + size_t(i) * kl, it + 8, kl);
    }
  }
  return kOk;
}

// Rebuilds the page from zeros with its items in key order, whatever their physical order was
// before.
int NtxTree::store(uint64_t off, const Node& nd) {
  uint8_t pg[kPage] = {};
  put16(pg, uint16_t(nd.n));
  int base = slot_base(max_);
  size_t kl = def_.key_len;
  // Slots are filled for all max_ + 1 items, not just those in use. With max 50 and 10-byte keys,
  // slot 2 holds 104 + 2 * 18 = 140.
  for (int i = 0; i <= max_; ++i) put16(pg + 2 + 2 * i, uint16_t(base + i * item_));
  for (int i = 0; i <= nd.n; ++i) {
    uint8_t* it = pg + base + i * item_;
    put32(it, nd.child[size_t(i)]);
    if (i < nd.n) {
      put32(it + 4, nd.recno[size_t(i)]);
      std::memcpy(it + 8, nd.key(i, kl), kl);
    }
  }
  return f_->write(off, pg);
}

// Takes the head of the free list, whose first four bytes link to the next free page, and
// otherwise extends the file. A link that is not page-aligned or lies past the end of the file
// cuts the list short there.
uint64_t NtxTree::alloc() {
  if (free_) {
    const uint8_t* pg = f_->read(free_);
    if (pg) {
      uint64_t off = free_;
      uint32_t nxt = le32(pg);
      free_ = (nxt % kPage == 0 && nxt < f_->size()) ? nxt : 0;
      return off;
    }
    free_ = 0;
  }
  return f_->append_page();
}

// Overwrites the whole page with the free-list link, so its contents must already have been moved
// elsewhere. The new list head reaches the header only through write_header.
void NtxTree::release(uint64_t off) {
  uint8_t pg[kPage] = {};
  put32(pg, free_);
  f_->write(off, pg);
  free_ = uint32_t(off);
}

// Records the path down to a leaf, adds the entry there and splits overfull pages upwards. An
// entry that is already present counts as success and changes nothing.
int NtxTree::insert(const uint8_t* key, uint32_t recno) {
  if (!writable()) return f_->fail(kErrReadOnly, "this index cannot be updated");
  size_t kl = def_.key_len;
  if (def_.unique) {
    // One entry per key value: the record that has it keeps it.
    Pos p;
    // Record number 0 sorts before the others, so the seek lands on the first entry with this key,
    // whichever record owns it.
    int rc = seek(key, 0, p);
    if (rc == kOk && std::memcmp(p.key, key, kl) == 0) return kOk;
    if (rc != kOk && rc != kEnd) return rc;
  }
  std::vector<uint64_t> path;
  std::vector<int> at;
  // Used without scale_, because writable() has already refused files whose pointers are page
  // numbers.
  uint64_t off = root_;
  for (;;) {
    const uint8_t* pg;
    int i;
    if (int rc = locate_in(off, path.size(), key, recno, &pg, &i)) return rc;
    if (i < le16(pg)) {
      const uint8_t* it = item(pg, i);
      if (Tree::compare(it + 8, le32(it + 4), key, recno, kl) == 0) return kOk;  // already there
    }
    path.push_back(off);
    at.push_back(i);
    uint64_t c = child_of(pg, i);
    if (c == 0) break;
    off = c;
  }
  Node nd;
  int level = int(path.size()) - 1;
  if (int rc = load(path[size_t(level)], nd)) return rc;
  std::vector<uint8_t> pk(key, key + kl);
  uint32_t pr = recno;
  uint32_t right_child = 0;  // child to the right of the item being inserted
  int pos = at[size_t(level)];
  for (;;) {
    // With children a b and pos 0, the insert gives a a b, and a right half r from a split below
    // makes that a r b. On a leaf all children stay zero.
    nd.insert(pos, pk.data(), pr, nd.child[size_t(pos)], kl);
    nd.child[size_t(pos) + 1] = right_child ? right_child : nd.child[size_t(pos) + 1];
    if (nd.n <= max_) {
      if (int rc = store(path[size_t(level)], nd)) return rc;
      break;
    }
    // Split: items 0..m-1 stay, m goes up, m+1..n-1 move right with the old rightmost child.
    int m = nd.n / 2;
    // With max 50, an overfull page has 51 keys: m = 25, so 25 stay, one moves up and 25 go right,
    // which leaves both pages at the minimum.
    Node right;
    right.n = nd.n - m - 1;
    right.keys.assign(nd.keys.begin() + ptrdiff_t(size_t(m + 1) * kl), nd.keys.end());
    right.recno.assign(nd.recno.begin() + m + 1, nd.recno.end());
    right.child.assign(nd.child.begin() + m + 1, nd.child.end());
    // Must come before the resize below, which cuts the middle item off the node.
    pk.assign(nd.key(m, kl), nd.key(m, kl) + kl);
    pr = nd.recno[size_t(m)];
    nd.keys.resize(size_t(m) * kl);
    nd.recno.resize(size_t(m));
    nd.child.resize(size_t(m) + 1);
    nd.n = m;
    uint64_t roff = alloc();
    if (int rc = store(path[size_t(level)], nd)) return rc;
    if (int rc = store(roff, right)) return rc;
    right_child = uint32_t(roff);
    // The root itself was split: a new root with one key and two children makes the tree one level
    // deeper. The old root keeps its offset as the left child.
    if (level == 0) {
      Node root;
      root.n = 1;
      root.keys = pk;
      root.recno = {pr};
      root.child = {uint32_t(path[0]), right_child};
      uint64_t noff = alloc();
      if (int rc = store(noff, root)) return rc;
      root_ = uint32_t(noff);
      break;
    }
    --level;
    if (int rc = load(path[size_t(level)], nd)) return rc;
    pos = at[size_t(level)];
  }
  // The counter is 16 bits wide and wraps to 0 after 65535; disk_state only tests whether it
  // differs.
  ++counter_;
  changed(+1, gen_++);
  // The pages stay in the cache: the commit around the change writes them once (end_commit).
  return write_header();
}

// One level of a descent for a change: the page at `off` (at depth `depth`) and the slot where
// (key, recno) belongs in it.
int NtxTree::locate_in(uint64_t off, size_t depth, const uint8_t* key, uint32_t recno,
                       const uint8_t** pg, int* i) {
  if (depth >= size_t(kMaxDepth))
    return f_->fail(kErrCorrupt, "page pointers form a loop or the tree is too deep");
  *pg = page(off);
  if (!*pg) return err().code;
  bool bad = false;
  *i = lower_bound(*pg, key, recno, def_.key_len, item_, bad);
  if (bad || !slot_ok(*pg, *i, item_)) return f_->fail(kErrCorrupt, "bad item offset in a page");
  return kOk;
}

// Looks for the exact pair of key and record number, and unlike seek stops at an interior match.
// Pages on the path are edited in memory and written by fix_underflow.
int NtxTree::remove(const uint8_t* key, uint32_t recno) {
  if (!writable()) return f_->fail(kErrReadOnly, "this index cannot be updated");
  size_t kl = def_.key_len;
  std::vector<uint64_t> path;
  std::vector<int> at;
  uint64_t off = root_;
  bool found = false;
  for (;;) {
    const uint8_t* pg;
    int i;
    if (int rc = locate_in(off, path.size(), key, recno, &pg, &i)) return rc;
    path.push_back(off);
    at.push_back(i);
    if (i < le16(pg)) {
      const uint8_t* it = item(pg, i);
      if (Tree::compare(it + 8, le32(it + 4), key, recno, kl) == 0) {
        found = true;
        break;
      }
    }
    uint64_t c = child_of(pg, i);
    if (c == 0) break;
    off = c;
  }
  // Removing an entry that is not there is a success and leaves the counter and pages untouched.
  if (!found) return kOk;
  // The whole path is decoded before anything is edited, so a page that fails to load here ends
  // the call with nothing written.
  std::vector<Node> nodes(path.size());
  for (size_t d = 0; d < path.size(); ++d)
    if (int rc = load(path[d], nodes[d])) return rc;
  size_t d = path.size() - 1;
  int i = at[d];
  if (nodes[d].child[size_t(i)] != 0) {
    // Interior: take the in-order predecessor from the rightmost leaf of the left subtree.
    size_t hit = d;
    // The loop below appends to nodes, which may move its elements, so the matching node is
    // reached through the index hit rather than a reference.
    uint64_t c = nodes[d].child[size_t(i)];
    for (;;) {
      if (path.size() >= size_t(kMaxDepth))
        return f_->fail(kErrCorrupt, "page pointers form a loop or the tree is too deep");
      Node nd;
      if (int rc = load(c, nd)) return rc;
      path.push_back(c);
      at.push_back(nd.n);
      uint32_t nc = nd.child[size_t(nd.n)];
      nodes.push_back(std::move(nd));
      if (nc == 0) break;
      c = nc;
    }
    Node& leaf = nodes.back();
    if (leaf.n == 0) return f_->fail(kErrCorrupt, "empty leaf page");
    // The predecessor sorts after everything else in the left subtree and before the right one, so
    // it can replace the removed separator. The key then has to go from a leaf, where no subtree
    // is left hanging.
    std::memcpy(nodes[hit].keys.data() + size_t(i) * kl, leaf.key(leaf.n - 1, kl), kl);
    nodes[hit].recno[size_t(i)] = leaf.recno[size_t(leaf.n - 1)];
    leaf.erase(leaf.n - 1, kl, true);
    at.back() = leaf.n;
  } else {
    nodes[d].erase(i, kl, true);
  }
  if (int rc = fix_underflow(path, at, nodes)) return rc;
  ++counter_;
  changed(-1, gen_++);
  return write_header();
}

// Restores the minimum fill from the bottom of the path up, then writes every changed page.
int NtxTree::fix_underflow(std::vector<uint64_t>& path, std::vector<int>& at,
                           std::vector<Node>& nodes) {
  size_t kl = def_.key_len;
  // Marks path pages that were merged away, so that the final loop does not store them.
  std::vector<bool> gone(path.size(), false);
  // Stops at d = 1 because the root may hold fewer than half_ keys. Only a merge takes a key from
  // the parent for good, so a borrow ends the loop.
  for (size_t d = path.size() - 1; d > 0; --d) {
    Node& nd = nodes[d];
    if (nd.n >= half_) break;
    Node& par = nodes[d - 1];
    int j = 0;
    // The child index the path took in the parent.
    j = at[d - 1];
    if (par.child[size_t(j)] != path[d]) {
      auto it = std::find(par.child.begin(), par.child.end(), uint32_t(path[d]));
      if (it == par.child.end()) return f_->fail(kErrCorrupt, "parent does not point at its page");
      j = int(it - par.child.begin());
    }
    Node left, rightn;
    bool has_l = j > 0, has_r = j < par.n;
    if (has_l)
      if (int rc = load(par.child[size_t(j - 1)], left)) return rc;
    // Borrowing goes through the parent: its separator moves down to the front of this page, the
    // left page's last key replaces it, and the left page's rightmost child becomes this page's
    // first. More than half_ keys are required so that the neighbour stays at the minimum.
    if (has_l && left.n > half_) {
      nd.insert(0, par.key(j - 1, kl), par.recno[size_t(j - 1)], left.child[size_t(left.n)], kl);
      std::memcpy(par.keys.data() + size_t(j - 1) * kl, left.key(left.n - 1, kl), kl);
      par.recno[size_t(j - 1)] = left.recno[size_t(left.n - 1)];
      left.erase(left.n - 1, kl, true);
      if (int rc = store(par.child[size_t(j - 1)], left)) return rc;
      break;
    }
    if (has_r)
      if (int rc = load(par.child[size_t(j + 1)], rightn)) return rc;
    if (has_r && rightn.n > half_) {
      nd.insert(nd.n, par.key(j, kl), par.recno[size_t(j)], nd.child[size_t(nd.n)], kl);
      // The insert duplicated the old rightmost child; the second copy is replaced by the first
      // child of the right neighbour, which the erase below then drops.
      nd.child[size_t(nd.n)] = rightn.child[0];
      std::memcpy(par.keys.data() + size_t(j) * kl, rightn.key(0, kl), kl);
      par.recno[size_t(j)] = rightn.recno[0];
      rightn.erase(0, kl, false);
      if (int rc = store(par.child[size_t(j + 1)], rightn)) return rc;
      break;
    }
    if (has_l) {
      // Merge this page into its left neighbour with the separator between them.
      left.insert(left.n, par.key(j - 1, kl), par.recno[size_t(j - 1)], left.child[size_t(left.n)], kl);
      left.keys.insert(left.keys.end(), nd.keys.begin(), nd.keys.end());
      left.recno.insert(left.recno.end(), nd.recno.begin(), nd.recno.end());
      // Drops the duplicate rightmost child that the insert left behind, as the first child of nd
      // belongs in that place. The merged page has at most half_ + 1 + (half_ - 1) = 2 * half_
      // keys.
      left.child.pop_back();
      left.child.insert(left.child.end(), nd.child.begin(), nd.child.end());
      left.n += nd.n;
      if (int rc = store(par.child[size_t(j - 1)], left)) return rc;
      // Keeps the pointer to the left page and drops the one to this page. The parent loses a key,
      // so the next round checks it too.
      par.erase(j - 1, kl, true);
      release(path[d]);
      gone[d] = true;
    } else if (has_r) {
      // The leftmost child has no left neighbour, so here the right page is merged into this one,
      // and this page stays on the path to be stored by the final loop.
      nd.insert(nd.n, par.key(j, kl), par.recno[size_t(j)], nd.child[size_t(nd.n)], kl);
      nd.keys.insert(nd.keys.end(), rightn.keys.begin(), rightn.keys.end());
      nd.recno.insert(nd.recno.end(), rightn.recno.begin(), rightn.recno.end());
      nd.child.pop_back();
      nd.child.insert(nd.child.end(), rightn.child.begin(), rightn.child.end());
      nd.n += rightn.n;
      release(par.child[size_t(j + 1)]);
      par.erase(j, kl, true);
    } else {
      return f_->fail(kErrCorrupt, "a page without siblings below the root");
    }
  }
  // Pages in gone are already on the free list, and storing them would overwrite their link.
  for (size_t d = 0; d < path.size(); ++d)
    if (!gone[d])
      if (int rc = store(path[d], nodes[d])) return rc;
  // A root left with no keys and one child is dropped, and the tree becomes one level lower. A
  // root with no keys and a zero child is simply an empty tree and stays. This must follow the
  // loop above, which would otherwise write over the released page.
  if (nodes[0].n == 0 && nodes[0].child[0] != 0 && !gone[0]) {
    uint32_t nr = nodes[0].child[0];
    release(path[0]);
    root_ = nr;
  }
  return kOk;
}

}  // namespace kwz::engine::ntx
