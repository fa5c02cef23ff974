/*
 * Supplies what every tree format shares, built on the first, last, seek and single-step moves a
 * format class implements. A position carries the gen it was taken at; when that differs from the
 * tree's, resync seeks its saved key and recno again before a step. Counts and ordinals come from
 * walking the entries in physical order.
 */
#include "engine/index/tree.h"

#include <cstring>

namespace kwz::engine::idx {

int Tree::first_run(Run& r) {
  int rc = first(r.pos);
  r.keys = r.pos.key;
  r.recs = &r.pos.recno;
  r.n = rc == kOk ? 1 : 0;
  return rc;
}

int Tree::next_run(Run& r) {
  int rc = next(r.pos);
  r.n = rc == kOk ? 1 : 0;
  return rc;
}

// When the entry is gone, p lands on its successor with same false, or turns invalid with kEnd if
// nothing follows.
int Tree::resync(Pos& p, bool& same) {
  same = true;
  if (p.gen == gen()) return kOk;
  Pos q;
  uint8_t key[kNtxMaxKey];
  std::memcpy(key, p.key, def().key_len);
  uint32_t r = p.recno;
  int rc = seek(key, r, q);
  if (rc == kEnd) {
    same = false;
    p = q;
    p.valid = false;
    return kEnd;
  }
  if (rc) return rc;
  same = q.recno == r && std::memcmp(q.key, key, def().key_len) == 0;
  p = q;
  return kOk;
}

int Tree::next_after_change(Pos& p) {
  bool same;
  int rc = resync(p, same);
  if (rc) return rc;
  if (!same) return kOk;  // the entry went away: its successor is next
  return step_next(p);
}

// same needs no look here: from the entry or from its successor, one step back is the predecessor.
// With nothing at or after it, that is the last entry.
int Tree::prev_after_change(Pos& p) {
  bool same;
  int rc = resync(p, same);
  if (rc == kEnd) return last(p);
  if (rc) return rc;
  return step_prev(p);
}

int Tree::count(uint64_t& n) {
  if (count_gen_ == gen()) {
    n = count_;
    return kOk;
  }
  Pos p;
  uint64_t c = 0;
  int rc = first(p);
  while (rc == kOk) {
    ++c;
    rc = step_next(p);
  }
  if (rc != kEnd) return rc;
  count_ = c;
  count_gen_ = gen();
  n = c;
  return kOk;
}

// Answers n = 0 with kOk when the entry is absent; the walk stops at the first greater one.
int Tree::ordinal(const Pos& at, uint64_t& n) {
  Pos p;
  uint64_t c = 0;
  int rc = first(p);
  while (rc == kOk) {
    ++c;
    if (p.recno == at.recno && std::memcmp(p.key, at.key, def().key_len) == 0) {
      n = c;
      return kOk;
    }
    if (compare(p.key, p.recno, at.key, at.recno, def().key_len) > 0) break;
    rc = step_next(p);
  }
  if (rc != kOk && rc != kEnd) return rc;
  n = 0;
  return kOk;
}

int Tree::contains(const uint8_t* key, uint32_t recno, bool& found) {
  Pos p;
  int rc = seek(key, recno, p);
  found = false;
  if (rc == kEnd) return kOk;
  if (rc) return rc;
  found = p.recno == recno && std::memcmp(p.key, key, def().key_len) == 0;
  return kOk;
}

}  // namespace kwz::engine::idx
