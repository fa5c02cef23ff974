// An order as a user moves on it: logical direction (descending orders are stored ascending
// and walked backwards), top and bottom scopes, and the seek rules. Keys given to seek and
// scopes are prefixes (shorter than the key: only those bytes compare).
#pragma once

#include <optional>
#include <string>

#include "engine/index/tree.h"

namespace kwz::engine::idx {

class OrderCursor {
 public:
  explicit OrderCursor(Tree* t) : t_(t) {}
  void set_tree(Tree* t) {
    t_ = t;
    pos_.valid = false;
  }
  Tree* tree() const { return t_; }
  bool descending() const { return t_->def().descending; }

  // Scopes: 1 top, 2 bottom, as key prefixes in key encoding.
  void set_scope(int which, std::string prefix);
  void clear_scope(int which);
  const std::optional<std::string>& scope(int which) const { return which == 1 ? top_ : bottom_; }

  // Logical moves within the scopes; kEnd when there is no such entry. The entry reached is
  // in pos().
  int first();
  int last();
  // Inline: an ordered walk makes one of these per record.
  int next() {
    if (!pos_.valid) return kEnd;
    int rc = descending() ? t_->prev(pos_) : t_->next(pos_);
    if (rc == kOk && (top_ || bottom_) && !in_scope(pos_)) rc = kEnd;
    if (rc) pos_.valid = false;
    return rc;
  }
  int prev() {
    if (!pos_.valid) return kEnd;
    int rc = descending() ? t_->next(pos_) : t_->prev(pos_);
    if (rc == kOk && (top_ || bottom_) && !in_scope(pos_)) rc = kEnd;
    if (rc) pos_.valid = false;
    return rc;
  }
  // Positions on (key, recno) exactly when present, else on where it would be (the entry
  // after it, logically); kEnd past the end.
  int locate(const uint8_t* key, uint32_t recno);
  // Seek: the logically first entry whose key starts with the prefix (found), or for a soft
  // seek the entry after where it would be. last = the logically last such entry.
  int seek(const std::string& prefix, bool soft, bool last, bool* found);
  // Entries within the scopes; ordinal (1-based) of the current entry among them.
  int count(uint64_t* n);
  int position(uint64_t* n);
  bool in_scope(const Pos& p) const;

  const Pos& pos() const { return pos_; }
  Pos& pos() { return pos_; }
  bool valid() const { return pos_.valid; }
  void invalidate() { pos_.valid = false; }

 private:
  int phys_lower(const std::string& prefix, Pos& p);       // first with key >= prefix
  int phys_upper_last(const std::string& prefix, Pos& p);  // last with key[:len] <= prefix
  int cmp_prefix(const Pos& p, const std::string& prefix) const;
  int low_edge(Pos& p);   // physical first within the scopes
  int high_edge(Pos& p);  // physical last within the scopes
  bool below_high(const Pos& p) const;
  bool above_low(const Pos& p) const;
  const std::optional<std::string>& low() const { return descending() ? bottom_ : top_; }
  const std::optional<std::string>& high() const { return descending() ? top_ : bottom_; }

  Tree* t_;
  Pos pos_;
  std::optional<std::string> top_, bottom_;
};

}  // namespace kwz::engine::idx
