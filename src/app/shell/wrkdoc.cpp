#include "app/shell/wrkdoc.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "app/browse/dbflist.h"
#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "app/browse/rt.h"
#include "app/shell/exitpath.h"
#include "app/shell/session.h"
#include "app/slots/charset.h"
#include "app/slots/slots.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

namespace kwz {

using list::Ref;
using xb::Value;

namespace {

// A private of the loop (or whatever binding is visible).
Value var(std::string_view name) {
  const Value* v = xb::memvar_find(name);
  return v ? *v : Value();
}
int var_int(std::string_view name) { return rt::as_int(var(name)); }
bool var_bool(std::string_view name) { return rt::as_bool(var(name)); }
void set_var(std::string_view name, Value v) { xb::memvar_put(name, std::move(v)); }

bool split_mode() { return session::get_bool("MODESPLIT"); }

// Keys of the loop's own pending replay (CDATA), put in after the browse's first redraw.
std::vector<int>& pending_keys() {
  static std::vector<int> keys;
  return keys;
}

struct Geometry {
  int top, bottom;
};

Geometry geometry() {
  bool big = session::mode43();
  if (split_mode()) {
    if (var_bool("WNDFIRST")) return {3, big ? 21 : 13};
    return {big ? 22 : 14, big ? 42 : 24};
  }
  return {3, big ? 42 : 24};
}

Value slot_field(int slot, int f) { return session::field("MSMSF", slot, f); }

std::string upper_ext(const std::string& name) {
  auto dot = name.find_last_of('.');
  auto sep = name.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return {};
  std::string e = name.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return e;
}

// Calls a command by name; a command not in this build does nothing.
Value command(std::string_view name, std::initializer_list<Value> args = {}) {
  Value r;
  rt::call_if_exists(name, args, &r);
  return r;
}

void repaint_menu_bar() { command("OUTCTRLS", {session::get("AMMENU")}); }

// The first memo column of the browse, 0 when none (only with the memo window on).
int find_memo_field(const Ref& l) {
  if (!session::get_bool("MEMOWND")) return 0;
  std::vector<rt::FieldInfo> st = rt::dbstruct();
  const Value& cols = l[list::COLUMNS];
  if (cols.is_array() && cols.arr().size() > 0) {
    int k = 0;
    for (const Value& e : cols.arr().items) {
      ++k;
      if (e.is_char()) return rt::fieldpos(e.str());
      if (e.is_num() && rt::as_int(e) != 1 && k <= static_cast<int>(st.size()) &&
          st[k - 1].type == 'M')
        return k;
    }
    return 0;
  }
  for (size_t i = 0; i < st.size(); ++i)
    if (st[i].type == 'M') return static_cast<int>(i) + 1;
  return 0;
}

Value conv_block(const char* fn) {
  return xb::make_block([fn](std::span<const Value> p) {
    Value text = p.size() > 1 ? p[1] : Value::chars("");
    Value r;
    if (rt::call_if_exists(fn, {text}, &r)) return r;
    return text;
  });
}

Value status_block() {
  return xb::make_block([](std::span<const Value> p) {
    Value lv = p.empty() ? Value() : p[0];
    Ref l(lv);
    rt::say(var_int("_Y2"), l.num(list::WLEFT) + 2, wrkdoc_counter(lv));
    DBFLUSR(lv);
    // Keys a script left for the loop reach the browse once it is drawn.
    if (!pending_keys().empty()) {
      for (int k : pending_keys()) term::keyboard().push(k);
      pending_keys().clear();
    }
    return Value();
  });
}

}  // namespace


std::string wrkdoc_counter(const Value& lv) {
  Ref l(lv);
  bool filtered = l.flag(list::FILTERED);
  std::string pos = std::to_string(filtered ? l.num(list::BUFPOS) : rt::recno());
  // A result still being read does not know its count yet: "?" until it does.
  std::string count = rows_pending(lv) ? "?" : std::to_string(l.num(list::LISTCOUNT));
  // Six places each, both wider when a number needs more (a table past 999,999 records).
  size_t w = std::max<size_t>({6, pos.size(), count.size()});
  std::string s = std::string(w - pos.size(), ' ') + pos + "/" + std::string(w - count.size(), ' ') + count;
  if (filtered) s += " Filter: " + rt::as_str(command("DBFILTER"));
  return s;
}

std::string wrkdoc_title() {
  int slot = session::improc();
  std::string mode = rt::as_bool(session::field("MSMODE", slot, mode::EXCLUSIVE)) ? "(Exclusive)  "
                                                                                   : "(Shared)  ";
  std::string file = rt::as_str(session::elem("MSFILE", slot));
  std::string rest = "  Order: ";
  int order = rt::as_int(command("INDEXORD"));
  rest += order > 0 ? rt::as_str(command("ORDNAME", {Value::number(order)})) : "None";
  if (rt::as_bool(session::field("MSMODE", slot, mode::READONLY))) rest += ", (ReadOnly)";
  // The title with its two blanks fits between the frame's corners (78 columns) with a line
  // on each side: a long path gives up its beginning, the file's own name and the order stay.
  constexpr size_t kRoom = 78 - 2 - 2;
  size_t fixed = mode.size() + rest.size();
  if (fixed + file.size() > kRoom && fixed + 3 < kRoom)
    file = "..." + file.substr(file.size() - (kRoom - fixed - 3));
  return mode + file + rest;
}

void DBFLUSR(const Value& lv) {
  Ref l(lv);
  if (var_bool("PRFI")) {
    int frozen = l.num(list::FROZEN), ncols = l.num(list::NCOLS);
    int old = l.num(list::FIRSTCOL);
    int first = var_int("DBFI_F"), cur = var_int("DBNUMF");
    if (first <= 1) first = frozen + 1;
    // The remembered position belongs to whatever list was shown last: keep it inside this one.
    first = std::clamp(first, frozen + 1, std::max(frozen + 1, ncols));
    l.set_num(list::FIRSTCOL, first);
    if (first != old) {
      l.set_num(list::VISCOLS, FLDCOUNT(lv, l.num(list::WLEFT) + 2, l.num(list::WRIGHT) - 2, first));
      VIVNAMES(lv);
      // The window is drawn from its top row, so that the current record stays on its row;
      // the keys the browse put in for itself (an empty table's first Down) survive the redraw.
      std::vector<int> waiting = GETBUF();
      int r = l.num(list::ROWPOS);
      if (r > 1) l.call(list::SKIPBLOCK, {Value::number(-(r - 1))});
      WNDVIVOD(lv);
      if (r > 1) l.call(list::SKIPBLOCK, {Value::number(r - 1)});
      rt::keyboard_codes(waiting);
    }
    l.set_num(list::CURCOL, std::clamp(cur, 1, std::max(1, l.num(list::VISCOLS))));
    set_var("PRFI", Value::logical(false));
  } else {
    set_var("DBFI_F", l[list::FIRSTCOL]);
    set_var("DBNUMF", l[list::CURCOL]);
  }
  int memo = var_int("PRMEMO");
  if (memo > 0) {
    int y2 = var_int("_Y2");
    // Shown without waiting for keys, so the keys waiting for the browse stay where they are.
    // Its two rows of 78 columns never show more than the text's first 2 x (78 + a line end)
    // characters: only those are laid out, however long the memo is.
    Value text = rt::fieldget(memo);
    constexpr size_t kShown = 2 * (78 + 2);
    if (text.is_char() && text.str().size() > kShown) text = Value::chars(text.str().substr(0, kShown));
    command("MEMOEDIT", {text, Value::number(y2 + 1), Value::number(1), Value::number(y2 + 2),
                         Value::number(78), Value::logical(false), Value::logical(false)});
  }
}

namespace {

// What the loop keeps from turn to turn: the per-window row positions of the split screen,
// and the slot shown last.
struct SplitRows {
  int upper = 1, lower = 1;
  int shown = 0;
};

void rebuild(SplitRows& rows) {
  int slot = session::improc();
  Ref l(INITLIST());
  l.set(list::FILTERED, slot_field(slot, kwz::slot::FILTERED));
  l.set(list::LISTCOUNT, slot_field(slot, kwz::slot::FILTCOUNT));
  Value buf = slot_field(slot, kwz::slot::RECBUF);
  if (buf.is_array()) l.set(list::RECBUF, buf);
  if (!l[list::FILTERED].is_logical()) l.set_flag(list::FILTERED, false);
  l.set(list::STATUSBLOCK, status_block());
  if (split_mode()) l.set_num(list::ROWPOS, var_bool("WNDFIRST") ? rows.upper : rows.lower);
  rt::select_area(slot);
  // Another table, or one opened anew, starts at its first column: the sideways position of
  // the last one means nothing here.
  if (slot != rows.shown || var_bool("PRKORST")) {
    set_var("DBFI_F", Value::number(1));
    set_var("DBNUMF", Value::number(1));
  }
  rows.shown = slot;
  if (var_bool("PRKORST")) {
    std::vector<Value> names;
    int n = rt::fcount();
    for (int i = 1; i <= n; ++i) names.push_back(Value::chars(rt::fieldname(i)));
    session::set_field("MSMSF", slot, kwz::slot::TITLES, Value::array(std::move(names)));
    set_var("PRKORST", Value::logical(false));
  }
  l.set(list::TITLES, slot_field(slot, kwz::slot::TITLES));
  set_var("PRKORF", Value::logical(false));
  bool ro = rt::as_bool(session::field("MSMODE", slot, mode::READONLY));
  l.set_num(list::EDITMODE, ro ? 1 : 3);
  l.set_flag(list::APPENDOK, !ro);
  l.set(list::COLUMNS, slot_field(slot, kwz::slot::COLUMNS));
  set_var("MSLIST", l.value());
}

void toggle_deleted() {
  if (!lock_for_write()) return;
  static const rt::Fn fDBRECALL("DBRECALL"), fDBDELETE("DBDELETE");
  if (rt::deleted())
    fDBRECALL();
  else
    fDBDELETE();
  unlock_after_write();
}

void open_from_chooser() {
  Value chosen = command("FILEMAN", {Value::chars("*.dbf"), Value(), Value::logical(true)});
  std::string path = session::mypath();
  bool ok = false;
  if (chosen.is_array() && chosen.arr().size() >= 2) {
    ok = rt::as_bool(command("FIOPEN", {Value::chars(path + rt::as_str(chosen.arr().at1(1))),
                                        chosen.arr().at1(2)}));
  } else if (chosen.is_char() && !chosen.str().empty()) {
    ok = rt::as_bool(command("FIOPEN", {Value::chars(path + chosen.str())}));
  }
  if (ok) {
    set_var("PRKORF", Value::logical(true));
    set_var("PRKORST", Value::logical(true));
  }
}

void switch_window(SplitRows& rows) {
  // An empty window has no list of its own: MSLIST still belongs to the other one.
  int row = session::improc() > 0 ? rt::as_int(Ref(var("MSLIST"))[list::ROWPOS]) : 1;
  if (row < 1) row = 1;
  if (var_bool("WNDFIRST")) {
    set_var("IMPR1", Value::number(session::improc()));
    rows.upper = row;
  } else {
    set_var("IMPR2", Value::number(session::improc()));
    rows.lower = row;
  }
  bool first = !var_bool("WNDFIRST");
  set_var("WNDFIRST", Value::logical(first));
  session::put("IMPROC", Value::number(var_int(first ? "IMPR1" : "IMPR2")));
  set_var("PRKORF", Value::logical(true));
}

void dispatch(int key, SplitRows& rows) {
  bool table = session::improc() > 0;
  int column = var_int("DBFI_F") + var_int("DBNUMF") - 1;
  switch (key) {
    case 0:
      command("FMENU", {Value::number(9)});
      repaint_menu_bar();
      return;
    case term::K_F2: case term::K_F3: case term::K_F4: case term::K_F5: case term::K_F6:
    case term::K_F7: case term::K_F8: case term::K_F9: case term::K_F10:
      command("FMENU", {Value::number(-key)});
      repaint_menu_bar();
      return;
    case term::K_ALT_0: command("SELAREA"); return;
    case term::K_ALT_COMMA: command("PREVAREA"); return;
    case term::K_ALT_PERIOD: command("NEXTAREA"); return;
    case term::K_ALT_O: open_from_chooser(); return;
    case term::K_TAB:
      if (split_mode()) switch_window(rows);
      return;
    default: break;
  }
  if (!table) return;  // the rest acts on a record or on the table
  switch (key) {
    case term::K_DEL: toggle_deleted(); return;
    case term::K_ALT_P: command("PECH"); return;
    case term::K_ALT_E: command("EDITREC"); return;
    case term::K_ALT_INS: command("INSFIEL", {Value::number(column)}); return;
    case term::K_ALT_DEL: command("DELFIEL", {Value::number(column)}); return;
    case term::K_ALT_L: command("F_LOCATE"); return;
    case term::K_ALT_N: command("F_CONTIN"); return;
    case term::K_ALT_S: command("F_SEEK"); return;
    case term::K_ALT_F: command("F_FILTER"); return;
    case term::K_ALT_G: command("F_GO"); return;
    default: return;
  }
}

int one_turn(SplitRows& rows) {
  set_var("PRFI", Value::logical(true));
  Geometry g = geometry();
  if (session::improc() > 0) {
    if (var_bool("PRKORF")) rebuild(rows);
    Ref l(var("MSLIST"));
    set_var("PRMEMO", Value::number(find_memo_field(l)));
    if (table_ansi()) {
      l.set(list::SHOWCONV, conv_block("WINTODOS"));
      l.set(list::STORECONV, conv_block("DOSTOWIN"));
    } else {
      l.set(list::SHOWCONV, Value());
      l.set(list::STORECONV, Value());
    }
    if (var_int("PRMEMO") > 0) {
      g.bottom -= 4;
      rt::box(g.bottom, 0, g.bottom + 4, 79, rt::oramka());
    }
    set_var("_Y2", Value::number(g.bottom));
    command("MSGINF");
    std::string cdata = rt::as_str(var("CDATA"));
    if (!cdata.empty()) {
      for (unsigned char c : cdata) pending_keys().push_back(c);
      set_var("CDATA", Value::chars(""));
    }
    l.set_flag(list::SAVESCR, false);
    return DBFLIST(l.value(), 0, g.top, 79, g.bottom, Value::chars(wrkdoc_title()),
                   session::get("SLKEYS"));
  }
  set_var("_Y2", Value::number(g.bottom));
  std::string before = rt::setcolor("W+/B");
  rt::box(g.top, 0, g.bottom, 79, rt::oramka());
  rt::setcolor(before);
  int key = rt::inkey_wait();
  return key == term::K_ESC ? 0 : key;
}

}  // namespace

void WRKDOC(const std::string& argument) {
  xb::PrivateFrame frame;
  frame.declare("PRKORF", Value::logical(true));
  frame.declare("PRKORST", Value::logical(!argument.empty()));
  frame.declare("DBFI_F", Value::number(1));
  frame.declare("DBNUMF", Value::number(1));
  frame.declare("PRFI", Value::logical(true));
  frame.declare("PRMEMO", Value::number(0));
  frame.declare("_Y2", Value::number(24));
  frame.declare("IMPR1", Value::number(session::improc()));
  frame.declare("IMPR2", Value::number(0));
  frame.declare("WNDFIRST", Value::logical(true));
  frame.declare("CDATA", Value::chars(""));
  frame.declare("MSLIST", INITLIST());
  pending_keys().clear();

  if (!argument.empty()) {
    if (upper_ext(argument) == "VEW")
      command("RDVIEW", {Value::chars(argument)});
    else
      command("FIOPEN", {Value::chars(argument)});
  }
  SplitRows rows;
  for (;;) {
    try {
      int key = one_turn(rows);
      dispatch(key, rows);
    } catch (const CommandAbandoned&) {
      // The error alert's Continue: the loop takes over again.
    }
  }
}

}  // namespace kwz

namespace {
using kwz::xb::Value;
}

XB_FUNCTION(WRKDOC) { kwz::WRKDOC(kwz::rt::as_str(args[0])); }
XB_FUNCTION(DBFLUSR) {
  kwz::DBFLUSR(args[0]);
  return Value();
}
