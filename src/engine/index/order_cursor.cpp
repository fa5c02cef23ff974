/*
 * Moves through an index in logical order, ascending or descending, within optional top and bottom
 * scopes. low_edge() and high_edge() find the physical ends of the allowed range on t_, and
 * descending order swaps their roles. locate() and seek() land on an entry first and then check it
 * against the scopes. The current place is kept in pos_, which ended() marks invalid when a move
 * runs out or fails.
 */
#include "engine/index/order_cursor.h"

#include <cstring>

namespace kwz::engine::idx {

void OrderCursor::set_scope(int which, std::string prefix) {
  if (prefix.size() > t_->def().key_len) prefix.resize(t_->def().key_len);
  (which == 1 ? top_ : bottom_) = std::move(prefix);
}

void OrderCursor::clear_scope(int which) { (which == 1 ? top_ : bottom_).reset(); }

// Compares only the bytes of the prefix, so with a high bound of AB the entry ABC is still in
// range.
int OrderCursor::cmp_prefix(const Pos& p, const std::string& prefix) const {
  return std::memcmp(p.key, prefix.data(), prefix.size());
}

int OrderCursor::phys_lower(const std::string& prefix, Pos& p) {
  uint8_t k[kNtxMaxKey];
  size_t kl = t_->def().key_len;
  std::memset(k, 0, kl);
  std::memcpy(k, prefix.data(), std::min(prefix.size(), kl));
  return t_->seek(k, 0, p);
}

// Fills the rest of the key with 0xFF and takes the highest record number to land past the entries
// with this prefix, then steps back one. The result need not have the prefix, as when nothing
// matches, so callers compare it.
int OrderCursor::phys_upper_last(const std::string& prefix, Pos& p) {
  uint8_t k[kNtxMaxKey];
  size_t kl = t_->def().key_len;
  std::memset(k, 0xFF, kl);
  std::memcpy(k, prefix.data(), std::min(prefix.size(), kl));
  int rc = t_->seek(k, UINT32_MAX, p);
  if (rc == kEnd) return t_->last(p);
  if (rc) return rc;
  return t_->prev(p);
}

bool OrderCursor::below_high(const Pos& p) const {
  const auto& h = high();
  return !h || cmp_prefix(p, *h) <= 0;
}

bool OrderCursor::above_low(const Pos& p) const {
  const auto& l = low();
  return !l || cmp_prefix(p, *l) >= 0;
}

bool OrderCursor::in_scope(const Pos& p) const { return p.valid && below_high(p) && above_low(p); }

int OrderCursor::low_edge(Pos& p) {
  int rc = low() ? phys_lower(*low(), p) : t_->first(p);
  if (rc) return rc;
  // A first entry already past the high bound means that the range is empty.
  return below_high(p) ? kOk : kEnd;
}

int OrderCursor::high_edge(Pos& p) {
  int rc = high() ? phys_upper_last(*high(), p) : t_->last(p);
  if (rc) return rc;
  return above_low(p) ? kOk : kEnd;
}

static int ended(Pos& p, int rc) {
  if (rc) p.valid = false;
  return rc;
}

int OrderCursor::first() { return ended(pos_, descending() ? high_edge(pos_) : low_edge(pos_)); }
int OrderCursor::last() { return ended(pos_, descending() ? low_edge(pos_) : high_edge(pos_)); }

// With keys A, C and E, looking for B gives C in ascending order and A in descending order.
int OrderCursor::locate(const uint8_t* key, uint32_t recno) {
  int rc = t_->seek(key, recno, pos_);
  if (descending()) {
    // The logical successor of a missing entry is the physical predecessor.
    if (rc == kEnd) {
      rc = t_->last(pos_);
    } else if (rc == kOk && (pos_.recno != recno || std::memcmp(pos_.key, key, t_->def().key_len))) {
      rc = t_->prev(pos_);
    }
  }
  if (rc == kOk && !in_scope(pos_)) {
    // Outside the scopes: before the range continues at its start, after it ends.
    bool before = descending() ? !below_high(pos_) : !above_low(pos_);
    if (before) return first();
    rc = kEnd;
  }
  return ended(pos_, rc);
}

int OrderCursor::seek(const std::string& prefix_in, bool soft, bool last, bool* found) {
  *found = false;
  std::string prefix = prefix_in.substr(0, t_->def().key_len);
  // Ascending: first entry >= prefix (its last match for find-last); descending: the mirror.
  bool from_top = descending() == last;
  int rc = from_top ? phys_lower(prefix, pos_) : phys_upper_last(prefix, pos_);
  if (rc && rc != kEnd) return ended(pos_, rc);
  bool hit = rc == kOk && cmp_prefix(pos_, prefix) == 0;
  if (last && !hit) {
    // Find-last without a match behaves like a plain seek of the key.
    return seek(prefix_in, soft, false, found);
  }
  if (rc == kOk && !in_scope(pos_)) {
    // A match outside the scopes does not count as found. A soft seek that falls before the range
    // goes to its first entry; otherwise the seek ends.
    hit = false;
    bool before = descending() ? !below_high(pos_) : !above_low(pos_);
    if (before && soft) return ended(pos_, first());
    return ended(pos_, kEnd);
  }
  *found = hit;
  if (!hit && !soft) return ended(pos_, kEnd);
  return ended(pos_, rc);
}

int OrderCursor::count(uint64_t* n) {
  *n = 0;
  if (!top_ && !bottom_) return t_->count(*n);
  // A position of its own leaves pos_ where it is. The walk takes one step per entry in scope.
  Pos p;
  int rc = low_edge(p);
  uint64_t c = 0;
  while (rc == kOk && below_high(p)) {
    ++c;
    rc = t_->next(p);
  }
  if (rc && rc != kEnd) return rc;
  *n = c;
  return kOk;
}

// Counts from the logical start of the range, so its first entry is 1. The result stays 0 when the
// cursor is not on an entry in scope, or the walk does not meet that entry.
int OrderCursor::position(uint64_t* n) {
  *n = 0;
  if (!pos_.valid || !in_scope(pos_)) return kOk;
  Pos p;
  int rc = descending() ? high_edge(p) : low_edge(p);
  uint64_t c = 0;
  while (rc == kOk) {
    ++c;
    if (p.recno == pos_.recno && std::memcmp(p.key, pos_.key, t_->def().key_len) == 0) {
      *n = c;
      return kOk;
    }
    rc = descending() ? t_->prev(p) : t_->next(p);
    if (rc == kOk && !in_scope(p)) break;
  }
  return rc == kEnd || rc == kOk ? kOk : rc;
}

}  // namespace kwz::engine::idx
