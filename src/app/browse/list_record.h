// The browse list record: a runtime array of 44 values that describes one scrolling list
// (box, colours, columns, current row and cell, caches) and holds the code blocks through which
// the list engine moves, tests and marks rows. User expressions and view files reach it by slot
// number (MSLIST[1] is the row position), so it stays an array; C++ names the slots.
#pragma once

#include <initializer_list>
#include <span>
#include <string>

#include "xbase/value.h"

namespace kwz::list {

enum Slot : int {
  ROWPOS = 1,
  COLOR = 2,
  HICOLOR = 3,
  SKIPBLOCK = 4,
  TOPBLOCK = 5,
  BOTTOMBLOCK = 6,
  EOFBLOCK = 7,
  BOFBLOCK = 8,
  STATUSBLOCK = 9,
  COLUMNS = 10,
  TITLES = 11,
  TITLECOLOR = 12,
  FROZEN = 13,
  COUNTBLOCK = 14,
  RECBUF = 15,
  FILTERED = 16,
  BUFPOS = 17,
  LISTCOUNT = 18,
  VALIDBLOCKS = 19,
  WHENBLOCKS = 20,
  // 21 is not used
  COLTYPES = 22,
  COLWIDTHS = 23,
  COLDECS = 24,
  // 25 is not used
  SHOWCONV = 26,
  STORECONV = 27,
  MARKBLOCK = 28,
  GOTOBLOCK = 29,
  WTOP = 30,
  WLEFT = 31,
  WBOTTOM = 32,
  WRIGHT = 33,
  SAVESCR = 34,
  DRAWONLY = 35,
  VISCOLS = 36,
  FIRSTCOL = 37,
  CURCOL = 38,
  CELLX = 39,
  EDITMODE = 40,
  NCOLS = 41,
  APPENDOK = 42,
  SEPCHAR = 43,
  CHANGED = 44,
};

inline constexpr int kSlots = 44;

// A view of a list record. Holding the Value keeps the array alive; reads are tolerant of
// whatever a user expression may have stored (a slot that should be a number and is not reads 0).
class Ref {
 public:
  explicit Ref(xb::Value list);
  // A record that is not an array of 44 gets its missing slots added.
  static Ref of(const xb::Value& list) { return Ref(list); }

  const xb::Value& value() const noexcept { return list_; }
  xb::Value& operator[](Slot s) const noexcept { return list_.arr().at1(s); }

  int num(Slot s) const;
  bool flag(Slot s) const;
  std::string text(Slot s) const;
  void set(Slot s, xb::Value v) const { (*this)[s] = std::move(v); }
  void set_num(Slot s, double n) const { (*this)[s] = xb::Value::number(n); }
  void set_flag(Slot s, bool b) const { (*this)[s] = xb::Value::logical(b); }

  // Calls the block in a slot with the record as first argument; NIL when the slot holds none.
  xb::Value call(Slot s, std::initializer_list<xb::Value> more = {}) const;
  bool has_block(Slot s) const { return (*this)[s].is_block(); }

 private:
  xb::Value list_;
};

// A fresh record of 44 empty (NIL) slots.
xb::Value make_empty();

// Parameter i of a list block (the record itself is parameter 0); NIL when not passed.
inline xb::Value block_arg(std::span<const xb::Value> p, size_t i = 0) {
  return i < p.size() ? p[i] : xb::Value();
}

}  // namespace kwz::list
