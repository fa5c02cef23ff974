/*
 * Runs browse lists over in-memory arrays by filling a list record with blocks that stand in for
 * table navigation. INITAREDIT builds the record, ARLIST adds the array and its columns and hands
 * it to DBFLIST, and FCHOICE wraps that as a pick list. The blocks share one piece of state,
 * BUFPOS: 1 to LISTCOUNT is a row, 0 means before the first and LISTCOUNT + 1 past the last. The
 * blocks read LISTCOUNT from the record, so it has to be set before they can move or test the
 * position.
 */
#include "app/browse/arlist.h"

#include <algorithm>
#include <vector>

#include "app/browse/dbflist.h"
#include "app/browse/list_record.h"
#include "app/browse/rt.h"
#include "xbase/func.h"

namespace kwz {

using xb::Value;
using list::Ref;

namespace {

// Element BUFPOS of RECBUF (NIL outside the array).
Value current_element(const Ref& l) {
  // BUFPOS may rightly be 0 or one past the end, so the range test is part of normal use: a column
  // block then shows NIL instead of reading outside the array.
  const Value& a = l[list::RECBUF];
  int i = l.num(list::BUFPOS);
  if (!a.is_array() || i < 1 || static_cast<size_t>(i) > a.arr().size()) return Value();
  return a.arr().at1(i);
}

// Rows may differ in length: a row shorter than the first one gives NIL in the columns it lacks.
Value value_k(const Value& row, int k) {
  if (!row.is_array() || k < 1 || static_cast<size_t>(k) > row.arr().size()) return Value();
  return row.arr().at1(k);
}

}  // namespace

// Built once, so that every caller gets the same block; one made per list would answer the same
// number but could not be told apart as the shared one.
const Value& array_mark_block() {
  static const Value b = xb::make_block(
      [](std::span<const Value> p) { return Value::number(Ref(list::block_arg(p)).num(list::BUFPOS)); });
  return b;
}

Value INITAREDIT() {
  Ref l(list::make_empty());
  l.set_num(list::ROWPOS, 1);
  l.set(list::COLOR, Value::chars("W+/B"));
  l.set(list::HICOLOR, Value::chars("R/W"));
  l.set(list::SKIPBLOCK, xb::make_block([](std::span<const Value> p) {
          ARSKIP(list::block_arg(p), list::block_arg(p, 1));
          return Value();
        }));
  l.set(list::TOPBLOCK, xb::make_block([](std::span<const Value> p) {
          Ref(list::block_arg(p)).set_num(list::BUFPOS, 1);
          return Value();
        }));
  // With no elements this leaves BUFPOS at 0, which BOFBLOCK reports as the beginning, while
  // TOPBLOCK leaves 1, which EOFBLOCK reports as the end.
  l.set(list::BOTTOMBLOCK, xb::make_block([](std::span<const Value> p) {
          Ref r(list::block_arg(p));
          r.set_num(list::BUFPOS, r.num(list::LISTCOUNT));
          return Value();
        }));
  l.set(list::EOFBLOCK, xb::make_block([](std::span<const Value> p) {
          Ref r(list::block_arg(p));
          return Value::logical(r.num(list::BUFPOS) > r.num(list::LISTCOUNT));
        }));
  l.set(list::BOFBLOCK, xb::make_block([](std::span<const Value> p) {
          return Value::logical(Ref(list::block_arg(p)).num(list::BUFPOS) == 0);
        }));
  l.set(list::STATUSBLOCK, xb::make_block([](std::span<const Value> p) {
          Ref r(list::block_arg(p));
          // On the bottom frame line, short of its right corner: a narrow box gets the counter
          // without its padding, one too narrow even for that gets none.
          int room = r.num(list::WRIGHT) - (r.num(list::WLEFT) + 2);
          std::string pos = std::to_string(r.num(list::BUFPOS)), count = std::to_string(r.num(list::LISTCOUNT));
          // The padded form takes 4 + 1 + 4 = 9 characters. With WLEFT 10 and WRIGHT 20 the room
          // is 8, so row 3 of 12 is written as "3/12".
          std::string text = rt::str(r.num(list::BUFPOS), 4, 0) + "/" + rt::str(r.num(list::LISTCOUNT), 4, 0);
          if (static_cast<int>(text.size()) > room) text = pos + "/" + count;
          if (static_cast<int>(text.size()) <= room) rt::say(r.num(list::WBOTTOM), r.num(list::WLEFT) + 2, text);
          return Value();
        }));
  l.set_num(list::FROZEN, 0);
  // Asks the array itself, so rows added to or removed from RECBUF show in the next count.
  l.set(list::COUNTBLOCK, xb::make_block([](std::span<const Value> p) {
          const Value& a = Ref(list::block_arg(p))[list::RECBUF];
          return Value::number(a.is_array() ? static_cast<double>(a.arr().size()) : 0.0);
        }));
  l.set_flag(list::FILTERED, false);
  l.set_num(list::BUFPOS, 1);
  l.set(list::MARKBLOCK, array_mark_block());
  // Called without a position it goes to 0, before the first element.
  l.set(list::GOTOBLOCK, xb::make_block([](std::span<const Value> p) {
          Ref(list::block_arg(p)).set(list::BUFPOS, p.size() > 1 ? p[1] : Value::number(0));
          return Value();
        }));
  l.set_flag(list::SAVESCR, true);
  l.set_flag(list::DRAWONLY, false);
  l.set_num(list::EDITMODE, 1);
  l.set_flag(list::APPENDOK, false);
  l.set(list::SEPCHAR, Value::chars(" "));
  l.set_flag(list::CHANGED, false);
  return l.value();
}

// Moves BUFPOS by n, or by 1 when n is not a number, and stops at 0 and LISTCOUNT + 1. An empty
// list keeps its position.
void ARSKIP(const Value& lv, const Value& nv) {
  Ref l(lv);
  int count = l.num(list::LISTCOUNT);
  if (count == 0) return;
  int n = nv.is_num() ? rt::as_int(nv) : 1;
  int old = l.num(list::BUFPOS);
  // Position 0 counts as standing on row 1, as a table does at its beginning: from 0 a skip of 1
  // lands on 2, a skip of 0 on 1, and a skip of -1 stays at 0.
  int pos = old + n + (old == 0 ? 1 : 0);
  if (pos < 1) pos = 0;
  if (pos > count) pos = count + 1;
  l.set_num(list::BUFPOS, pos);
}

int ARLIST(Value lv, int top, int left, int bottom, int right, const Value& array,
           const Value& title, const Value& exit_keys) {
  // A record made here is not handed back. A caller that needs the final BUFPOS must pass its own,
  // as FCHOICE does.
  if (!lv.is_array()) lv = INITAREDIT();
  Ref l(lv);
  // An array already in the record wins over the argument, and so do columns already set below.
  if (rt::is_empty(l[list::RECBUF])) l.set(list::RECBUF, array);
  if (rt::is_empty(l[list::COLUMNS])) {
    std::vector<Value> cols;
    const Value& a = l[list::RECBUF];
    const Value first = a.is_array() && a.arr().size() > 0 ? a.arr().at1(1) : Value();
    if (first.is_array()) {
      // The block outlives the loop, so k is captured by value; by reference, the columns would
      // not keep their own numbers.
      for (size_t k = 1; k <= first.arr().size(); ++k)
        cols.push_back(xb::make_block([k](std::span<const Value> p) {
          return value_k(current_element(Ref(list::block_arg(p))), static_cast<int>(k));
        }));
    } else {
      cols.push_back(xb::make_block(
          [](std::span<const Value> p) { return current_element(Ref(list::block_arg(p))); }));
    }
    l.set(list::COLUMNS, Value::array(std::move(cols)));
  }
  return DBFLIST(l.value(), left, top, right, bottom, title, exit_keys);
}

// Sizes the box from the longest text and the number of items, then centres it on whichever axis
// has no position given. Items that are not texts add nothing to the width, and items that is no
// array answers 0, like Esc.
int FCHOICE(const Value& items, const Value& top_v, const Value& left_v, const Value& colour,
            const Value& selected, const Value& title) {
  if (!items.is_array()) return 0;
  int w = 0;
  for (const Value& it : items.arr().items)
    if (it.is_char()) w = std::max(w, static_cast<int>(it.str().size()));
  w = std::min(w, left_v.is_num() ? 78 - rt::as_int(left_v) : 70);
  int r = static_cast<int>(items.arr().size());
  r = std::min(r, top_v.is_num() ? 24 - rt::as_int(top_v) : 16);

  Ref l(INITAREDIT());
  l.set(list::COLOR, colour.is_char() ? colour : Value::chars("W+/GR"));
  l.set(list::HICOLOR, selected.is_char() ? selected : Value::chars("R/W"));
  int left = left_v.is_num() ? rt::as_int(left_v) : (76 - w) / 2;
  int right = left + w + 4;
  int top = top_v.is_num() ? rt::as_int(top_v) : (20 - r) / 2;
  int bottom = top + r + 1;
  // Set before ARLIST, which would otherwise derive the columns from the first item.
  l.set(list::COLUMNS, Value::array(std::vector<Value>{xb::make_block(
                           [](std::span<const Value> p) { return current_element(Ref(list::block_arg(p))); })}));
  l.set(list::COLTYPES, Value::array(std::vector<Value>{Value::chars("C")}));
  l.set(list::COLWIDTHS, Value::array(std::vector<Value>{Value::number(w)}));
  // ARLIST works on the same record that l refers to, so BUFPOS holds the chosen row afterwards.
  int k = ARLIST(l.value(), top, left, bottom, right, items, title, Value());
  // An empty list has nothing to choose, whatever key left it.
  return k == 0 || l.num(list::LISTCOUNT) == 0 ? 0 : l.num(list::BUFPOS);
}

}  // namespace kwz

namespace {
using kwz::xb::Value;
using kwz::rt::as_int;
}  // namespace

XB_FUNCTION(INITAREDIT) { return kwz::INITAREDIT(); }
XB_FUNCTION(ARSKIP) {
  kwz::ARSKIP(args[0], args[1]);
  return Value();
}
XB_FUNCTION(ARLIST) {
  return Value::number(kwz::ARLIST(args[0], as_int(args[1]), as_int(args[2]), as_int(args[3]),
                                   as_int(args[4]), args[5], args[6], args[7]));
}
XB_FUNCTION(FCHOICE) {
  return Value::number(kwz::FCHOICE(args[0], args[1], args[2], args[3], args[4], args[5]));
}
