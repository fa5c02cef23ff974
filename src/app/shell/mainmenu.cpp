/*
 * Runs a menu over a list of items, either as a vertical window that scrolls or as a bar whose
 * items carry their own positions. MAINMENU works out the layout, then loops: highlight the
 * current item, wait for a key, remove the highlight, act on the key. Menu answers which items the
 * cursor may stop on, and OUTMENU redraws the list whenever the first visible item changes. Item
 * numbers count from 1 throughout, so 0 can mean "none".
 */
#include "app/shell/mainmenu.h"

#include <algorithm>
#include <string>

#include "app/shell/named.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

using term::Slot;

const Value& item_at(const Value& items, int i) { return items.arr().at1(static_cast<size_t>(i)); }

// The text of a record is its first element; an empty record reads as "".
std::string item_text(const Value& items, int i) {
  const Value& it = item_at(items, i);
  if (it.is_array()) return it.arr().size() >= 1 ? as_str(it.arr().at1(1)) : std::string();
  return as_str(it);
}

// A plain text item or a record too short to have field f gives 0.
int item_num(const Value& items, int i, int f) {
  const Value& it = item_at(items, i);
  if (!it.is_array() || it.arr().size() < static_cast<size_t>(f)) return 0;
  return as_int(it.arr().at1(static_cast<size_t>(f)));
}

bool is_separator(const std::string& t) { return !t.empty() && t[0] == kSeparator; }

// A missing flag counts as enabled, so the array may be shorter than the item list.
bool is_enabled(const Value& enabled, int i) {
  if (!enabled.is_array() || static_cast<size_t>(i) > enabled.arr().size()) return true;
  return as_bool(enabled.arr().at1(static_cast<size_t>(i)), true);
}

// Holds references to the arguments of MAINMENU and must not outlive that call. Starting one step
// outside the list finds its ends: next_from(0) gives the first selectable item, prev_from(count +
// 1) the last.
class Menu {
 public:
  Menu(const MenuBox& box, const Value& items, const Value& enabled, int count)
      : box_(box), items_(items), enabled_(enabled), count_(count) {}

  bool selectable(int i) const {
    return i >= 1 && i <= count_ && is_enabled(enabled_, i) && !is_separator(item_text(items_, i));
  }
  int next_from(int i) const {  // nearest selectable after i, or 0
    for (int j = i + 1; j <= count_; ++j)
      if (selectable(j)) return j;
    return 0;
  }
  int prev_from(int i) const {  // nearest selectable before i, or 0
    for (int j = std::min(i - 1, count_); j >= 1; --j)
      if (selectable(j)) return j;
    return 0;
  }

  const MenuBox& box_;
  const Value& items_;
  const Value& enabled_;
  int count_;
};

}  // namespace

void OUTMENU(const Value& items, const Value& enabled, const MenuBox& box, int first, int count,
             bool horiz, int mwidth) {
  if (!items.is_array()) return;
  term::Screen& s = term::screen();
  int n = static_cast<int>(items.arr().size());
  if (count < 0 || count > n) count = n;
  if (first < 1) first = 1;
  for (int i = first; i <= count; ++i) {
    std::string t = item_text(items, i);
    term::Attr a = s.attr(is_enabled(enabled, i) ? term::STANDARD : term::UNSELECTED);
    if (horiz) {
      s.say(item_num(items, i, 3), item_num(items, i, 4), t, a);
      continue;
    }
    // Item `first` stands on the top row: with top 2 and first 4, item 6 goes to row 4. A negative
    // bottom sets no limit.
    int row = box.top + i - first;
    if (box.bottom >= 0 && row > box.bottom) break;
    std::string line = is_separator(t) ? std::string(static_cast<size_t>(std::max(mwidth, 0)), kSeparator)
                                       : padr(t, static_cast<size_t>(std::max(mwidth, 0)));
    s.say(row, box.left, line, a);
  }
}

int MAINMENU(const MenuBox& box, const Value& items, const Value& enabled, const Value& user_fn,
             int* current_ref, int neighbours, int count) {
  term::Screen& s = term::screen();
  term::Keyboard& kb = term::keyboard();
  int n = items.is_array() ? static_cast<int>(items.arr().size()) : 0;
  if (count < 0 || count > n) count = n;
  Menu m(box, items, enabled, count);
  bool vertical_box = box.top >= 0;
  // A box from row 5 to 9 shows 5 of 12 items; a shorter list lowers the number to its own length.
  int visible = vertical_box ? std::min(box.bottom - box.top + 1, count) : count;
  if (visible < 1) visible = 1;
  bool plain = count == 0 || !item_at(items, 1).is_array();
  bool records = !plain && item_at(items, 1).arr().size() >= 3;
  // Two first items on the same row make the menu a bar.
  bool horiz = records && count >= 2 && item_num(items, 1, 3) == item_num(items, 2, 3);
  int mwidth = 0;
  if (box.left >= 0) {
    mwidth = box.right - box.left + 1;
  } else {
    for (int i = 1; i <= count; ++i) mwidth = std::max(mwidth, static_cast<int>(item_text(items, i).size()));
  }
  // Private variables, so that a script's OUTMENU called while this menu runs, for example from
  // the user function, draws with the same layout.
  xb::PrivateFrame frame;
  frame.declare("HORIZ", lgc(horiz));
  frame.declare("MWIDTH", num(mwidth));
  // The cursor is hidden while the menu runs and comes back however it ends.
  struct Cursor {
    term::Screen& s;
    int saved = s.set_cursor(term::SC_NONE);
    ~Cursor() { s.set_cursor(saved); }
  } cursor{s};

  int current = current_ref ? *current_ref : 1;
  if (current < 1 || current > count) current = 1;
  // False when every item is disabled or a separator; the menu still shows and Esc still ends it,
  // but nothing can be chosen.
  bool any = m.next_from(0) != 0;
  if (any && !m.selectable(current)) {
    int f = m.next_from(current);
    current = f ? f : m.prev_from(current);
  }
  // A list longer than its window opens with the current item on the top row.
  int first = count > visible ? current : 1;
  auto redraw = [&] { OUTMENU(items, enabled, box, first, count, horiz, mwidth); };
  auto draw_current = [&](Slot slot) {
    if (!any || current < 1 || current > count) return;
    std::string t = item_text(items, current);
    if (records) {
      s.say(item_num(items, current, 3), item_num(items, current, 4),
            horiz ? t : padr(t, static_cast<size_t>(mwidth)), s.attr(slot));
    } else {
      s.say(box.top + current - first, box.left, padr(t, static_cast<size_t>(mwidth)), s.attr(slot));
    }
  };
  redraw();

  int result = 0;
  bool done = false;
  while (!done) {
    draw_current(term::ENHANCED);
    int key = kb.wait();
    // The highlight goes before the key is handled, because the item may scroll to another row.
    draw_current(term::STANDARD);
    bool up = (!horiz && key == term::K_UP) || (horiz && key == term::K_LEFT) || key == term::K_END;
    bool down = (!horiz && key == term::K_DOWN) || (horiz && key == term::K_RIGHT) || key == term::K_HOME;
    if (up) {
      if (!any) continue;
      // End shares the upward branch but searches from past the last item: with 10 items of which
      // the tenth is a separator it lands on 9. Home mirrors this from 0.
      int from = key == term::K_END ? count + 1 : current;
      int p = m.prev_from(from);
      if (p == 0) continue;
      current = p;
      if (key == term::K_END) {
        // Puts the item on the last visible row: item 9 in a window of 5 gives first 5.
        first = std::max(1, current - visible + 1);
        redraw();
      } else if (current < first) {
        first = current;
        redraw();
      }
    } else if (down) {
      if (!any) continue;
      int from = key == term::K_HOME ? 0 : current;
      int p = m.next_from(from);
      if (p == 0) continue;
      current = p;
      if (key == term::K_HOME) {
        if (first != current) {
          first = current;
          redraw();
        }
      } else if (current > first + visible - 1) {
        first = current - visible + 1;
        redraw();
      }
    } else if (!horiz && key == term::K_PGDN) {
      if (!any || first + visible - 1 >= count) continue;
      // The last visible item becomes the first, but the window stays full: with 12 items and 5
      // visible, first goes 1, 5, 8 and then stops.
      first = std::max(1, std::min(first + visible - 1, count - visible + 1));
      current = m.selectable(first) ? first : m.next_from(first);
      if (current == 0) current = m.prev_from(first);
      if (current < first) first = current;
      redraw();
    } else if (!horiz && key == term::K_PGUP) {
      if (!any || current <= 1) continue;
      // The first press only moves to the top of the window; the next one scrolls, keeping one
      // item in common: first 8 becomes 4 with 5 visible.
      if (current > first) {
        current = first;
      } else {
        first = std::max(1, first - (visible - 1));
        current = first;
        redraw();
      }
      if (!m.selectable(current)) {
        int p = m.next_from(current);
        current = p ? p : m.prev_from(current);
      }
      // Skipping disabled items may have carried the cursor below the window.
      if (current > first + visible - 1) {
        first = current - visible + 1;
        redraw();
      }
    } else if (key == term::K_ESC) {
      result = 0;
      done = true;
    } else if (!horiz && neighbours > 0 && (key == term::K_LEFT || key == term::K_RIGHT)) {
      result = 0;
      // The arrow and an Enter are queued for whoever reads keys next; a bar run by this same
      // routine moves to the neighbour and chooses it.
      kb.keyboard(std::string{static_cast<char>(key), '\r'});
      done = true;
    } else if (key == term::K_ENTER) {
      if (!any) continue;
      result = current;
      done = true;
      // Lit again because the highlight was removed after the key, so the chosen item stays marked
      // on return.
      draw_current(term::ENHANCED);
    } else if (key >= '1' && key <= '9') {
      // The digit is the item's position with separators counted: if item 2 is a separator, '3'
      // still picks the third. A digit that cannot be chosen is ignored and does not reach the
      // user function.
      int d = key - '0';
      if (!m.selectable(d)) continue;
      current = d;
      result = d;
      done = true;
      if (current < first || current > first + visible - 1) {
        first = std::max(1, current - visible + 1);
        redraw();
      }
      draw_current(term::ENHANCED);
    } else if (user_fn.is_block()) {
      Value params[2] = {num(current), num(key)};
      Value r = xb::eval(user_fn, params);
      // An answer that is not a number keeps the menu running. 2 chooses the current item, and any
      // other number, 0 included, ends the menu with itself as the result.
      if (!r.is_num()) continue;
      int v = static_cast<int>(r.num());
      if (v == 2) {
        if (!any) continue;
        result = current;
        draw_current(term::ENHANCED);
      } else {
        result = v;
      }
      done = true;
    }
  }
  // Written back after Esc too, so the next call can start where the cursor was.
  if (current_ref) *current_ref = current;
  return result;
}

namespace {

// An argument that is not a number leaves its side at -1, which the menu code reads as unset.
MenuBox box_args(const xb::Args& args, size_t at) {
  MenuBox b;
  if (args[at].is_num()) b.top = as_int(args[at]);
  if (args[at + 1].is_num()) b.left = as_int(args[at + 1]);
  if (args[at + 2].is_num()) b.bottom = as_int(args[at + 2]);
  if (args[at + 3].is_num()) b.right = as_int(args[at + 3]);
  return b;
}

}  // namespace

XB_FUNCTION(MAINMENU) {
  MenuBox b = box_args(args, 0);
  int current = as_int(args[7], 1);
  int r = MAINMENU(b, args[4], args[5], args[6], &current, as_int(args[8], 0), as_int(args[9], -1));
  // The caller's eighth argument receives the last current item.
  args.set_ref(7, num(current));
  return num(r);
}

XB_FUNCTION(OUTMENU) {
  // Inside a running MAINMENU these are its private variables; elsewhere the menu is vertical
  // unless HORIZ is set, and the width falls back to that of the box, or 0 without one.
  MenuBox b = box_args(args, 2);
  bool horiz = as_bool(xb::memvar_find("HORIZ") ? *xb::memvar_find("HORIZ") : Value());
  Value* w = xb::memvar_find("MWIDTH");
  int mwidth = w ? as_int(*w) : (b.left >= 0 ? b.right - b.left + 1 : 0);
  OUTMENU(args[0], args[1], b, as_int(args[6], 1), as_int(args[7], -1), horiz, mwidth);
  return Value();
}

}  // namespace kwz
