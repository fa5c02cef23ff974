// The browse's own columns: the column chooser, insert, delete and edit a column, and how a
// column's text becomes its definition.
//
// A slot's columns are three parallel arrays of its slot record (MSMSF fields 1 to 3), the
// first two shared with the main browse's list record (COLUMNS, TITLES). An entry of COLUMNS
// is a number (the field at the column's own position), a memo field's name, a block, or
// empty: the columns are the entries before the first empty one, empty ones after them are
// free places. Both not arrays means every field in table order.
#include "app/commands/columns.h"

#include <algorithm>
#include <vector>

#include "app/browse/list_record.h"
#include "app/browse/rt.h"
#include "app/shell/mainmenu.h"
#include "app/shell/named.h"
#include "app/shell/saved_region.h"
#include "app/shell/session.h"
#include "app/util/util.h"
#include "term/cp866.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "ui/get.h"
#include "ui/read.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {

Value column_of(std::string_view text, bool memo_by_name) {
  std::string t(text);
  Value v = xb::eval(Value::block(xb::compile_expr(t)));
  if (v.type() == xb::Type::Char) return Value::block(xb::compile_expr(t));
  if (v.is_memo() && memo_by_name) return str(trim(t));
  // Every other value is shown as text, negative numbers in parentheses.
  return Value::block(xb::compile_expr("TRANSFORM(" + t + ",'@(')"));
}

namespace {

constexpr size_t kExprWidth = 100, kTitleWidth = 20;
constexpr const char* kDialogColour = "+W/RB,B/W,,,+W/RB";
constexpr const char* kListColour = "+W/N,N/W,,,+W/N";
constexpr const char* kLabelColour = "+W/RB";

std::vector<rt::FieldInfo> fields() { return rt::dbstruct(); }

// The three arrays of the current slot, changed in place.
struct Cols {
  Value columns, titles, texts;

  static Cols current() {
    int s = session::improc();
    return {session::field("MSMSF", s, slot::COLUMNS), session::field("MSMSF", s, slot::TITLES),
            session::field("MSMSF", s, slot::COLTEXTS)};
  }
  bool explicit_list() const { return columns.is_array() && texts.is_array(); }
  std::vector<Value>& c() { return columns.arr().items; }
  std::vector<Value>& t() { return titles.arr().items; }
  std::vector<Value>& x() { return texts.arr().items; }
  size_t size() const { return columns.arr().items.size(); }

  // Every field as a column of its own, with `spare` free entries after them.
  void make_explicit(size_t spare = 0) {
    if (explicit_list()) return;
    std::vector<rt::FieldInfo> st = fields();
    std::vector<Value> c, t, x;
    std::vector<Value> old = titles.is_array() ? titles.arr().items : std::vector<Value>{};
    for (size_t i = 0; i < st.size(); ++i) {
      c.push_back(num(3));
      x.push_back(str(st[i].name));
      t.push_back(i < old.size() && old[i].is_char() ? old[i] : str(st[i].name));
    }
    c.resize(c.size() + spare);
    t.resize(c.size());
    x.resize(c.size());
    columns = Value::array(std::move(c));
    titles = Value::array(std::move(t));
    texts = Value::array(std::move(x));
  }
  // The three arrays the same length (a title list may be shorter or longer than the columns).
  void align() {
    if (!titles.is_array()) titles = Value::array(std::vector<Value>{});
    t().resize(size());
    x().resize(size());
  }
  // Number of columns: the entries before the first empty one.
  size_t selected() const {
    size_t n = 0;
    for (const Value& v : columns.arr().items) {
      if (rt::is_empty(v)) break;
      ++n;
    }
    return n;
  }
  void add_free_entry() {
    c().emplace_back();
    t().emplace_back();
    x().emplace_back();
  }
  // Back into the slot and the main browse's list record; the browse works its column types
  // and widths out again.
  void store() const {
    int s = session::improc();
    session::set_field("MSMSF", s, slot::COLUMNS, columns);
    session::set_field("MSMSF", s, slot::TITLES, titles);
    session::set_field("MSMSF", s, slot::COLTEXTS, texts);
    Value l = session::get("MSLIST");
    if (l.is_array() && l.arr().size() >= static_cast<size_t>(list::kSlots)) {
      list::Ref r(l);
      r.set(list::COLUMNS, columns);
      r.set(list::TITLES, titles);
      r.set(list::COLTYPES, Value());
      r.set(list::COLWIDTHS, Value());
      r.set(list::COLDECS, Value());
    }
  }
};

// What a plain field column at list position k (field k) becomes once columns before it move:
// the memo field's name, or a block that still shows field k.
Value field_column(int k) {
  std::vector<rt::FieldInfo> st = fields();
  if (k >= 1 && static_cast<size_t>(k) <= st.size() && st[k - 1].type == 'M') return str(st[k - 1].name);
  return Value::block(xb::compile_expr("TRANSFORM(FIELDGET(" + NUM_STR(k, 3) + "),'@(')"));
}

// The dialog of insert and edit: two inputs on rows 8 to 12; false after Esc.
bool ask(Value& expr, Value& title, bool edit) {
  term::Screen& s = term::screen();
  SavedRegion saved(8, 12, 12, 66);
  s.set_color(kDialogColour);
  s.box(8, 12, 12, 66, session::oramka());
  ui::GetList gets;
  auto on = [](Value* v, int row, int col, const char* picture) {
    Value block = xb::make_block([v](std::span<const Value> p) -> Value {
      if (!p.empty()) *v = p[0];
      return *v;
    });
    auto g = xb::make<ui::Get>(row, col, block, "KWZCOLUMN", picture);
    g->display();
    return g;
  };
  if (edit) {
    static const std::string name_label = term::cp866("Имя:");
    s.say(9, 14, name_label);
    s.say(10, 14, "Expression for column");
    gets.push_back(on(&title, 9, 14 + static_cast<int>(name_label.size()) + 1, ""));
    gets.push_back(on(&expr, 11, 14, "@S50"));
  } else {
    s.say(9, 14, "Input expression for column");
    s.say(11, 14, "Name:");
    gets.push_back(on(&expr, 10, 14, "@S50"));
    gets.push_back(on(&title, 11, 20, ""));
  }
  rt::setcursor(1);
  ui::read_modal(gets);
  rt::setcursor(0);
  return term::keyboard().lastkey() != term::K_ESC;
}

// ---------------------------------------------------------------- the chooser

Value label(const char* text, int col) {
  return Value::array(std::vector<Value>{str(text), Value(), num(17), num(col)});
}

struct Chooser {
  int all_current = 1, sel_current = 1;

  static void draw_selected_box() {
    term::Screen& s = term::screen();
    std::string before = s.set_color(kListColour);
    s.box(6, 36, 16, selected_right(), session::oramka());
    s.say(6, 38, "Selected fields");
    s.set_color(before);
  }
  // The selected list is drawn wider when its texts are longer than its 19 columns.
  static int selected_right() {
    Cols k = Cols::current();
    size_t w = 19;
    if (k.explicit_list())
      for (size_t i = 0; i < k.selected(); ++i) w = std::max(w, rtrim(as_str(k.x()[i])).size());
    return 37 + static_cast<int>(std::min<size_t>(w, 29));
  }
  // The right edge of the all-fields box: 9 columns inside, 10 for the longest names.
  static int names_right() {
    size_t w = 9;
    for (const rt::FieldInfo& f : fields()) w = std::max(w, f.name.size());
    return 13 + static_cast<int>(std::min<size_t>(w, 10));
  }
  static void labels(const char* var) {
    term::Screen& s = term::screen();
    s.set_color(kLabelColour);
    s.clear(17, 12, 17, 66);
    OUTCTRLS(xb::memvar_get(var));
    s.set_color(kListColour);
  }
};

void select_all() {
  std::vector<rt::FieldInfo> st = fields();
  std::vector<Value> c, t, x;
  for (const rt::FieldInfo& f : st) {
    c.push_back(num(3));
    t.push_back(str(f.name));
    x.push_back(str(f.name));
  }
  Cols k{Value::array(std::move(c)), Value::array(std::move(t)), Value::array(std::move(x))};
  k.store();
}

void remove_all() {
  Cols k = Cols::current();
  k.make_explicit();
  k.align();
  std::vector<rt::FieldInfo> st = fields();
  for (size_t i = 0; i < k.size(); ++i) {
    k.c()[i] = Value();
    k.x()[i] = Value();
    k.t()[i] = i < st.size() ? str(st[i].name) : Value();
  }
  k.store();
}

}  // namespace

void ADDFIEL(const std::string& name) {
  Cols k = Cols::current();
  k.make_explicit();
  k.align();
  // A field already chosen is not chosen twice (compared whole, not by its beginning).
  std::string want = upper(trim(name));
  for (const Value& v : k.x())
    if (v.is_char() && upper(trim(v.str())) == want) return;
  size_t p = k.selected();
  if (p == k.size()) k.add_free_entry();
  int pos = rt::fieldpos(trim(name));
  std::vector<rt::FieldInfo> st = fields();
  char type = pos >= 1 && static_cast<size_t>(pos) <= st.size() ? st[pos - 1].type : 'C';
  k.x()[p] = str(name);
  k.t()[p] = str(name);
  if (type == 'M')
    k.c()[p] = str(name);
  else
    k.c()[p] = Value::block(xb::compile_expr(type == 'C' ? name : "TRANSFORM(" + name + ",'@(')"));
  k.store();
}

bool INSFIEL(int n) {
  Value expr = str(std::string(kExprWidth, ' ')), title = str(std::string(kTitleWidth, ' '));
  if (!ask(expr, title, false)) return false;
  if (trim(as_str(expr)).empty()) return false;
  // The new column is worked out before anything changes: an expression that fails leaves
  // the columns as they were.
  Value column = column_of(as_str(expr), true);
  Cols k = Cols::current();
  if (!k.explicit_list()) {
    k.make_explicit(1);
  } else {
    k.align();
    if (k.size() == 0 || !rt::is_empty(k.c().back())) k.add_free_entry();
  }
  size_t at = static_cast<size_t>(std::clamp(n, 1, static_cast<int>(k.size()))) - 1;
  for (std::vector<Value>* a : {&k.c(), &k.t(), &k.x()}) {
    a->insert(a->begin() + static_cast<std::ptrdiff_t>(at), Value());
    a->pop_back();
  }
  k.x()[at] = expr;
  k.t()[at] = title;
  k.c()[at] = column;
  for (size_t i = at + 1; i < k.size(); ++i)
    if (k.c()[i].is_num()) k.c()[i] = field_column(static_cast<int>(i));  // was field i, now at i + 1
  k.store();
  return true;
}

void DELFIEL(int n) {
  Cols k = Cols::current();
  k.make_explicit();
  k.align();
  if (n < 1 || static_cast<size_t>(n) > k.size()) return;
  size_t at = static_cast<size_t>(n) - 1;
  for (std::vector<Value>* a : {&k.c(), &k.t(), &k.x()}) a->erase(a->begin() + static_cast<std::ptrdiff_t>(at));
  for (size_t i = at; i < k.size(); ++i)
    if (k.c()[i].is_num()) k.c()[i] = field_column(static_cast<int>(i) + 2);  // was field i + 2
  k.store();
}

void CHNGFIEL(int n) {
  Cols k = Cols::current();
  if (n < 1) return;
  std::string old_title, old_expr;
  if (k.explicit_list()) {
    k.align();
    if (static_cast<size_t>(n) > k.size()) return;
    old_title = as_str(k.t()[n - 1]);
    old_expr = as_str(k.x()[n - 1]);
  } else {
    if (n > rt::fcount()) return;
    old_title = k.titles.is_array() && static_cast<size_t>(n) <= k.titles.arr().size()
                    ? as_str(k.titles.arr().at1(n))
                    : rt::fieldname(n);
    old_expr = rt::fieldname(n);
  }
  Value title = str(padr(old_title, kTitleWidth)), expr = str(padr(old_expr, kExprWidth));
  if (!ask(expr, title, true)) return;
  Value column = column_of(as_str(expr), false);
  k.make_explicit();
  k.align();
  k.x()[n - 1] = expr;
  k.t()[n - 1] = title;
  k.c()[n - 1] = column;
  k.store();
}

int USERF1(int item, int key) {
  Value names = xb::memvar_get("ANAMES");
  switch (key) {
    case term::K_TAB: return 1;
    case term::K_INS:
      if (names.is_array() && item >= 1 && static_cast<size_t>(item) <= names.arr().size())
        ADDFIEL(as_str(names.arr().at1(item)));
      term::keyboard().push(term::K_TAB);
      return 2;
    case term::K_F5:
      select_all();
      term::keyboard().push(term::K_TAB);
      return 2;
    default: return 2;
  }
}

int USERF2(int item, int key) {
  switch (key) {
    case term::K_TAB: return 1;
    case term::K_DEL:
      DELFIEL(item);
      Chooser::draw_selected_box();
      term::keyboard().push(term::K_TAB);
      return 2;
    case term::K_INS:
      INSFIEL(item);
      term::keyboard().push(term::K_TAB);
      return 2;
    case term::K_F6:
      remove_all();
      Chooser::draw_selected_box();
      return 2;
    default: return 2;
  }
}

namespace {

Value handler(int (*fn)(int, int)) {
  return xb::make_block([fn](std::span<const Value> p) {
    return num(fn(p.size() > 0 ? as_int(p[0]) : 0, p.size() > 1 ? as_int(p[1]) : 0));
  });
}

}  // namespace

void SELFIEL() {
  xb::PrivateFrame frame;
  std::vector<Value> names;
  for (const rt::FieldInfo& f : fields()) names.push_back(str(f.name));
  frame.declare("ANAMES", Value::array(std::move(names)));
  frame.declare("CTRL_AR1", Value::array(std::vector<Value>{
                                str("+W/RB,+W/B"),
                                Value::array(std::vector<Value>{label("Ins - Select field", 12),
                                                                label("F5 - Select all fields", 32)})}));
  static const std::string remove_label = term::cp866("F6 - Убрать все поля");
  frame.declare("CTRL_AR2", Value::array(std::vector<Value>{
                                str("+W/RB,+W/B"),
                                Value::array(std::vector<Value>{label("Ins - Insert", 12), label("Del - Delete", 32),
                                                                label(remove_label.c_str(), 46)})}));
  term::Screen& s = term::screen();
  SavedRegion saved(5, 10, 18, 68);
  s.set_color(kLabelColour);
  s.box(5, 10, 18, 68, session::oramka());
  Cols k = Cols::current();
  if (!k.explicit_list()) {
    k.make_explicit();
    k.store();
  }
  s.set_color(kListColour);
  s.box(6, 12, 16, Chooser::names_right(), session::oramka());
  s.say(6, 13, "All fields");
  Chooser::draw_selected_box();
  term::keyboard().keyboard("\t");
  Chooser ch;
  for (;;) {
    Chooser::labels("CTRL_AR1");
    int r = MAINMENU(MenuBox{7, 13, 15, Chooser::names_right() - 1}, xb::memvar_get("ANAMES"), Value(),
                     handler(USERF1), &ch.all_current);
    if (r == 0) break;
    Cols now = Cols::current();
    size_t n = now.explicit_list() ? now.selected() : 0;
    if (n == 0) continue;
    Chooser::labels("CTRL_AR2");
    std::vector<Value> shown;
    for (size_t i = 0; i < n; ++i) shown.push_back(str(rtrim(as_str(now.x()[i]))));
    Chooser::draw_selected_box();
    ch.sel_current = std::min(ch.sel_current, static_cast<int>(n));
    r = MAINMENU(MenuBox{7, 37, 15, Chooser::selected_right() - 1}, Value::array(std::move(shown)), Value(),
                 handler(USERF2), &ch.sel_current);
    if (r == 0) break;
  }
  Cols end = Cols::current();
  if (!end.explicit_list() || end.selected() == 0) select_all();
}

}  // namespace kwz

namespace {
using kwz::Value;
}

XB_FUNCTION(SELFIEL) {
  kwz::SELFIEL();
  return Value();
}
XB_FUNCTION(ADDFIEL) {
  kwz::ADDFIEL(kwz::as_str(args[0]));
  return Value();
}
XB_FUNCTION(INSFIEL) { return kwz::lgc(kwz::INSFIEL(kwz::as_int(args[0], 1))); }
XB_FUNCTION(DELFIEL) {
  kwz::DELFIEL(kwz::as_int(args[0], 1));
  return Value();
}
XB_FUNCTION(USERF1) { return kwz::num(kwz::USERF1(kwz::as_int(args[0]), kwz::as_int(args[1]))); }
XB_FUNCTION(USERF2) { return kwz::num(kwz::USERF2(kwz::as_int(args[0]), kwz::as_int(args[1]))); }
XB_FUNCTION(CHNGFIEL) {
  kwz::CHNGFIEL(kwz::as_int(args[0], 1));
  return Value();
}
