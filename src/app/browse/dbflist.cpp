#include "app/browse/dbflist.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/browse/arlist.h"
#include "app/browse/calcul.h"
#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "app/browse/rt.h"
#include "app/slots/slots.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "ui/read.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

namespace kwz {

using xb::Value;
using list::Ref;

namespace {

// ---------------------------------------------------------------------------------------------
// Columns of a list, resolved once per operation.

struct ColDef {
  bool computed = false;
  int field = 0;  // 1-based field number of a field column (0 when the name is unknown)
  Value block;
  int width = 0;  // a field column shown this wide (its edit scrolls in the cell), 0: the field's
};

struct Cell {
  int col;  // list column
  int x;    // screen column of its start
  int w;    // layout width: the longer of its text and its title
};

class Ctx {
 public:
  explicit Ctx(const Value& lv) : l(lv), st(rt::dbstruct()) {
    const Value& c = l[list::COLUMNS];
    if (rt::is_empty(c) || !c.is_array()) {
      for (size_t i = 1; i <= st.size(); ++i) cols.push_back({false, static_cast<int>(i), {}});
    } else {
      for (const Value& e : c.arr().items) {
        if (rt::is_empty(e)) break;
        ColDef d;
        if (e.is_block()) {
          d.computed = true;
          d.block = e;
        } else if (e.is_num()) {
          d.field = static_cast<int>(cols.size()) + 1;  // the field at the column's position
        } else if (e.is_char()) {
          d.field = field_by_name(e.str());
        } else if (e.is_array() && e.arr().size() == 2 && e.arr().at1(2).is_num()) {
          // {field number or name, width}: a field wider than its room in the window.
          const Value& f = e.arr().at1(1);
          d.field = f.is_num() ? static_cast<int>(f.num()) : f.is_char() ? field_by_name(f.str()) : 0;
          d.width = std::max(1, static_cast<int>(e.arr().at1(2).num()));
        }
        cols.push_back(std::move(d));
      }
    }
  }

  Ref l;
  std::vector<rt::FieldInfo> st;
  std::vector<ColDef> cols;

  int ncols() const { return static_cast<int>(cols.size()); }
  const ColDef* def(int col) const {
    return col >= 1 && col <= ncols() ? &cols[col - 1] : nullptr;
  }
  const rt::FieldInfo* field(int n) const {
    return n >= 1 && static_cast<size_t>(n) <= st.size() ? &st[n - 1] : nullptr;
  }

  std::string title(int col) const {
    const Value& t = l[list::TITLES];
    if (!t.is_array() || col < 1 || static_cast<size_t>(col) > t.arr().size()) return {};
    const Value& v = t.arr().at1(col);
    return v.is_char() ? v.str() : std::string();
  }

  // Cached type, width and decimals of a computed column.
  bool cached(int col, char& type, int& width, int& dec) const {
    const Value& t = l[list::COLTYPES];
    if (!t.is_array() || static_cast<size_t>(col) > t.arr().size()) return false;
    std::string ts = rt::as_str(t.arr().at1(col));
    if (ts.empty()) return false;
    type = ts[0];
    width = elem(list::COLWIDTHS, col);
    dec = elem(list::COLDECS, col);
    return true;
  }

  int date_width() const {
    if (date_w_ < 0) date_w_ = static_cast<int>(rt::dtoc(Value::empty_date()).size());
    return date_w_;
  }

  // Width of a column's cell text (fixed for fields; the cache for computed columns).
  int text_width(int col) const {
    const ColDef* d = def(col);
    if (!d) return 0;
    if (d->computed) {
      char t;
      int w, dec;
      if (cached(col, t, w, dec)) return w;
      return static_cast<int>(computed_text(col, *d).size());
    }
    const rt::FieldInfo* f = field(d->field);
    if (!f) return 0;
    if (d->width > 0) return d->width;
    switch (f->type) {
      case 'D': return date_width();
      case 'L': return 1;
      case 'M': return 10;
      default: return f->len;
    }
  }

  int width(int col) const {
    return std::max(text_width(col), static_cast<int>(title(col).size()));
  }

  std::string fldstr(int col) const {
    const ColDef* d = def(col);
    if (!d) return {};
    if (d->computed) return computed_text(col, *d);
    const rt::FieldInfo* f = field(d->field);
    if (!f) return {};
    std::string s;
    if (f->type == 'M') {
      s = "  <Memo>  ";
    } else {
      Value v = rt::fieldget(d->field);
      s = value_text(v, f->type == 'N' ? f->len : 0, f->dec);
      if (f->type == 'C' || (f->type != 'N' && f->type != 'D' && f->type != 'L'))
        s = fit(s, f->len, false);
    }
    if (d->width > 0) s = fit(s, d->width, f->type == 'N');
    if (l.has_block(list::SHOWCONV)) s = rt::as_str(l.call(list::SHOWCONV, {Value::chars(s)}));
    return s;
  }

  // Visible cell k (1-based) to its list column.
  int col_of_cell(int k) const {
    int frozen = l.num(list::FROZEN);
    return k <= frozen ? k : l.num(list::FIRSTCOL) + (k - frozen - 1);
  }

  // The visible cells from FIRSTCOL and VISCOLS.
  std::vector<Cell> layout() const {
    std::vector<Cell> out;
    int vis = l.num(list::VISCOLS), x = l.num(list::WLEFT) + 2;
    for (int k = 1; k <= vis; ++k) {
      int col = col_of_cell(k);
      if (col < 1 || col > ncols()) break;
      int w = width(col);
      out.push_back({col, x, w});
      x += w + 1;
    }
    return out;
  }

  // Columns follow to the right of the visible ones.
  bool more_right() const {
    return l.num(list::VISCOLS) + l.num(list::FIRSTCOL) - l.num(list::FROZEN) - 1 < ncols();
  }
  int first_hidden() const {
    return l.num(list::FIRSTCOL) + l.num(list::VISCOLS) - l.num(list::FROZEN);
  }

 private:
  int field_by_name(const std::string& name) const {
    std::string u = xb::upper_name(name);
    while (!u.empty() && u.back() == ' ') u.pop_back();
    for (size_t i = 0; i < st.size(); ++i)
      if (st[i].name == u) return static_cast<int>(i) + 1;
    return 0;
  }

  int elem(list::Slot s, int i) const {
    const Value& a = l[s];
    if (!a.is_array() || i < 1 || static_cast<size_t>(i) > a.arr().size()) return 0;
    return rt::as_int(a.arr().at1(i));
  }

  static std::string fit(std::string s, int w, bool left) {
    if (w < 0) w = 0;
    if (static_cast<int>(s.size()) > w) return s.substr(0, w);
    if (left) return std::string(w - s.size(), ' ') + s;
    return s + std::string(w - s.size(), ' ');
  }

  // A value as cell text: numbers by STR(v, len, dec) when a length is given.
  static std::string value_text(const Value& v, int len, int dec) {
    switch (v.type()) {
      case xb::Type::Char:
      case xb::Type::Memo: return v.str();
      case xb::Type::Num: return len > 0 ? rt::str(v.num(), len, dec) : rt::str(v);
      case xb::Type::Date: return rt::dtoc(v);
      case xb::Type::Logical: return v.logical() ? "T" : "F";
      default: return {};
    }
  }

  std::string computed_text(int col, const ColDef& d) const {
    Value v = xb::eval(d.block, std::vector<Value>{l.value()});
    char t;
    int w, dec;
    if (!cached(col, t, w, dec)) return value_text(v, 0, 0);
    switch (t) {
      case 'N':
        if (v.is_num()) return rt::str(v.num(), w, dec);
        return fit(value_text(v, 0, 0), w, true);
      default: return fit(value_text(v, 0, 0), w, false);
    }
  }

  mutable int date_w_ = -1;
};

// The column-type cache of the computed columns, from the current row.
void compute_cache(const Ctx& c) {
  std::vector<Value> types, widths, decs;
  for (int i = 1; i <= c.ncols(); ++i) {
    const ColDef& d = c.cols[i - 1];
    char t = 'U';
    int w = 0, dec = 0;
    if (d.computed) {
      Value v = xb::eval(d.block, std::vector<Value>{c.l.value()});
      t = v.valtype();
      switch (v.type()) {
        case xb::Type::Char:
        case xb::Type::Memo:
          t = 'C';
          w = static_cast<int>(v.str().size());
          break;
        case xb::Type::Num: {
          std::string s = rt::str(v);
          w = static_cast<int>(s.size());
          auto p = s.find('.');
          dec = p == std::string::npos ? 0 : static_cast<int>(s.size() - p - 1);
          break;
        }
        // Dates are as wide as the date format makes them (8 with the usual two-digit year).
        case xb::Type::Date: w = c.date_width(); break;
        case xb::Type::Logical: w = 1; break;
        default: break;
      }
    } else if (const rt::FieldInfo* f = c.field(d.field)) {
      t = f->type;
      w = c.width(i);
      dec = f->dec;
    }
    types.push_back(Value::chars(std::string(1, t)));
    widths.push_back(Value::number(w));
    decs.push_back(Value::number(dec));
  }
  c.l.set(list::COLTYPES, Value::array(std::move(types)));
  c.l.set(list::COLWIDTHS, Value::array(std::move(widths)));
  c.l.set(list::COLDECS, Value::array(std::move(decs)));
}

int fldcount(const Ctx& c, int left, int right, int first_col) {
  int frozen = c.l.num(list::FROZEN), x = left, n = 0;
  auto take = [&](int col) {
    int w = c.width(col);
    if (x + w - 1 > right) return false;
    ++n;
    x += w + 1;
    return true;
  };
  bool go = true;
  for (int col = 1; go && col <= frozen && col <= c.ncols(); ++col) go = take(col);
  for (int col = std::max(first_col, frozen + 1); go && col <= c.ncols(); ++col) go = take(col);
  return std::max(1, n);
}

// Array lists have no deletion mark: the work area's record says nothing about their rows.
bool shows_deleted_mark(const Ref& l) {
  return l[list::MARKBLOCK].identity() != array_mark_block().identity();
}

void vivstr(const Ctx& c, int row, int cell) {
  const Ref& l = c.l;
  int y = l.num(list::WTOP) + row, left = l.num(list::WLEFT), right = l.num(list::WRIGHT);
  std::vector<Cell> cells = c.layout();
  int cur = l.num(list::CURCOL);
  if (cur >= 1 && static_cast<size_t>(cur) <= cells.size())
    l.set_num(list::CELLX, cells[cur - 1].x);
  else if (!cells.empty())
    l.set_num(list::CELLX, cells[0].x);
  if (l.num(list::LISTCOUNT) == 0) return;

  bool del = shows_deleted_mark(l) && rt::deleted();
  if (cell == 0) {
    bool scrolled = l.num(list::FIRSTCOL) > l.num(list::FROZEN) + 1;
    rt::say(y, left + 1, del ? "*" : scrolled ? "<" : " ");
  } else if (del) {
    rt::say(y, left + 1, "*");
  }
  bool titles = l[list::TITLES].is_array();
  for (size_t k = 1; k <= cells.size(); ++k) {
    if (cell != 0 && static_cast<int>(k) != cell) continue;
    const Cell& ce = cells[k - 1];
    std::string s = c.fldstr(ce.col);
    if (titles && k != cells.size()) {
      size_t tw = c.title(ce.col).size();
      if (tw > s.size()) s.append(tw - s.size(), ' ');
    }
    int room = (right - 1) - ce.x;
    if (room <= 0) continue;
    if (static_cast<int>(s.size()) > room) s.resize(room);
    rt::say(y, ce.x, s);
  }
  if (cell == 0 && !cells.empty() && c.more_right()) {
    const Cell& last = cells.back();
    int xn = last.x + last.w + 1;
    if (xn <= right - 2) {
      std::string s = c.fldstr(c.first_hidden());
      if (static_cast<int>(s.size()) > right - 2 - xn + 1) s.resize(right - 2 - xn + 1);
      rt::say(y, xn, s);
    }
    rt::say(y, right - 1, ">");
  }
}

void vivnames(const Ctx& c) {
  const Ref& l = c.l;
  if (!l[list::TITLES].is_array()) return;
  int y = l.num(list::WTOP), left = l.num(list::WLEFT), right = l.num(list::WRIGHT);
  if (right - left - 1 > 0) rt::say(y, left + 1, std::string(right - left - 1, ' '));
  std::string tc = l.text(list::TITLECOLOR);
  for (const Cell& ce : c.layout()) {
    std::string t = c.title(ce.col);
    int room = (right - 1) - ce.x;
    if (room <= 0) continue;
    if (static_cast<int>(t.size()) > room) t.resize(room);
    if (tc.empty())
      rt::say(y, ce.x, t);
    else
      rt::say(y, ce.x, t, tc);
  }
}

void drawvsep(const Ctx& c) {
  const Ref& l = c.l;
  std::string sep = l.text(list::SEPCHAR);
  char ch = sep.empty() ? ' ' : sep[0];
  int top = l.num(list::WTOP) + 1, bottom = l.num(list::WBOTTOM) - 1,
      right = l.num(list::WRIGHT);
  if (bottom < top) return;
  for (const Cell& ce : c.layout()) {
    if (ce.col >= c.ncols()) continue;
    int xs = ce.x + ce.w;
    if (xs > right - 2) continue;
    for (int y = top; y <= bottom; ++y) rt::say(y, xs, std::string(1, ch));
  }
}

int wndvivod(const Ctx& c) {
  const Ref& l = c.l;
  Value mark = l.call(list::MARKBLOCK);
  bool filtered = l.flag(list::FILTERED);
  Value bufpos = l[list::BUFPOS];
  int top = l.num(list::WTOP), bottom = l.num(list::WBOTTOM), left = l.num(list::WLEFT),
      right = l.num(list::WRIGHT);
  int rows = bottom - top - 1, drawn = 0;
  std::string before = rt::setcolor(l.text(list::COLOR));
  rt::dispbegin();
  if (rows > 0 && right - left - 1 > 0) rt::clear(top + 1, left + 1, bottom - 1, right - 1);
  drawvsep(c);
  while (drawn < rows && !rt::as_bool(l.call(list::EOFBLOCK))) {
    ++drawn;
    vivstr(c, drawn, 0);
    l.call(list::SKIPBLOCK, {Value::number(1)});
  }
  rt::dispend();
  rt::setcolor(before);
  // Keys typed during a slow redraw are not replayed.
  rt::keyboard("");
  if (filtered) l.set(list::BUFPOS, bufpos);
  l.call(list::GOTOBLOCK, {mark});
  return drawn;
}

// ---------------------------------------------------------------------------------------------
// The key loop.

// READEXIT on for the edit, put back when it ends (also when an error unwinds it).
class ReadExitGuard {
 public:
  ReadExitGuard() : saved_(ui::read_exit(true)) {}
  ~ReadExitGuard() { ui::read_exit(saved_); }

 private:
  bool saved_;
};

struct ReadResult {
  bool updated = false;
  int lastkey = 0;
};

// One edit field on VARBUF at (row, col), run by the field input system.
ReadResult read_varbuf(int row, int col, const Value& picture, const Value& valid,
                       const std::string& colour) {
  ui::GetList gets{ui::Get::on_memvar(row, col, "VARBUF", rt::as_str(picture), colour)};
  gets[0]->post_block = valid;
  ReadResult r;
  r.updated = ui::read_modal(gets);
  r.lastkey = term::lastkey();
  return r;
}

// Blanks an in-place memo edit offers past the memo's text.
constexpr size_t kMemoEditRoom = 254;

std::string rtrim_blanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Puts a key in front of those waiting, so that the list acts on it next.
void put_first(int key) {
  std::vector<int> keys{key};
  for (int k : GETBUF()) keys.push_back(k);
  rt::keyboard_codes(keys);
}

// DISPBEGIN/DISPEND that are always balanced, also when an error unwinds the list.
class Batch {
 public:
  ~Batch() { end(); }
  void begin() {
    if (!open_) rt::dispbegin(), open_ = true;
  }
  void end() {
    if (open_) rt::dispend(), open_ = false;
  }

 private:
  bool open_ = false;
};

// While a new row is not typed into, the list's exit keys (the menus, the slot keys) end its
// edit and go back to the list: an empty table opens on such a row at once and must still
// take them as a filled one does. A key the user bound with SETKEY keeps its own block.
class ExitKeysLeaveNewRow {
 public:
  ExitKeysLeaveNewRow(const std::vector<int>& keys, bool on) {
    if (!on) return;
    for (int k : keys) {
      if (ui::set_key(k).is_block()) continue;
      bound_.push_back(k);
      ui::set_key(k, xb::make_block([this, k](std::span<const Value>) {
        ui::Get* g = ui::active_get();
        if (g && !g->changed()) {
          key_ = k;
          ui::read_kill();
        }
        return Value();
      }));
    }
  }
  ~ExitKeysLeaveNewRow() {
    for (int k : bound_) ui::set_key(k, Value());
  }
  ExitKeysLeaveNewRow(const ExitKeysLeaveNewRow&) = delete;
  ExitKeysLeaveNewRow& operator=(const ExitKeysLeaveNewRow&) = delete;
  // The exit key that ended the edit, 0 when none did.
  int key() const { return key_; }

 private:
  std::vector<int> bound_;
  int key_ = 0;
};

// Rows of a table still being read that are read at a time while no key waits: a few
// milliseconds of a plain SELECT, so that a key typed meanwhile is taken at once.
constexpr int kRowsBetweenKeys = 4096;

bool is_edit_key(int k) {
  return k == 13 || (k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z') ||
         (k >= 128 && k <= 175) || (k >= 224 && k <= 239);
}

class Engine {
 public:
  explicit Engine(Value lv) : l(std::move(lv)) {}

  Ref l;
  int rows = 0;
  int mode = 1;
  Value mode_array;
  std::vector<int> exits;

  void skip(int n) { l.call(list::SKIPBLOCK, {Value::number(n)}); }
  bool at_eof() { return rt::as_bool(l.call(list::EOFBLOCK)); }
  bool at_bof() { return rt::as_bool(l.call(list::BOFBLOCK)); }
  void go_top() { l.call(list::TOPBLOCK); }
  int count() const { return l.num(list::LISTCOUNT); }
  bool select_mode() const { return mode < 2; }
  int rowpos() const { return l.num(list::ROWPOS); }
  void set_rowpos(int r) { l.set_num(list::ROWPOS, r); }

  void draw_current(const std::string& colour) {
    rt::setcolor(colour);
    Ctx c(l.value());
    vivstr(c, rowpos(), select_mode() ? 0 : l.num(list::CURCOL));
  }
  int redraw() { return wndvivod(Ctx(l.value())); }
  // Redraws the window around the current row, which stays where it is.
  void redraw_around() {
    int r = rowpos();
    if (r > 1) skip(-(r - 1));
    redraw();
    if (r > 1) skip(r - 1);
  }
  void header() { vivnames(Ctx(l.value())); }
  void count_columns() {
    Ctx c(l.value());
    l.set_num(list::VISCOLS,
              fldcount(c, l.num(list::WLEFT) + 2, l.num(list::WRIGHT) - 2, l.num(list::FIRSTCOL)));
  }
  void data_scroll(int n) {
    int top = l.num(list::WTOP), bottom = l.num(list::WBOTTOM);
    if (bottom - top - 1 <= 0) return;
    rt::scroll(top + 1, l.num(list::WLEFT) + 1, bottom - 1, l.num(list::WRIGHT) - 1, n);
  }
  void draw_row_and_seps(int row) {
    Ctx c(l.value());
    vivstr(c, row, 0);
    drawvsep(c);
  }

  void key_down() {
    skip(1);
    bool past = at_eof();
    if (past && (!l.flag(list::APPENDOK) || l.flag(list::FILTERED))) {
      skip(-1);
      return;
    }
    if (past) {
      int frozen = l.num(list::FROZEN);
      bool scrolled = l.num(list::FIRSTCOL) > frozen + 1;
      l.set_num(list::FIRSTCOL, frozen + 1);
      l.set_num(list::CURCOL, frozen + 1);
      count_columns();
      if (scrolled) {
        skip(-1);
        redraw_around();
        header();
        skip(1);
      }
    }
    set_rowpos(rowpos() + 1);
    if (rowpos() > rows) {
      set_rowpos(rows);
      data_scroll(1);
      draw_row_and_seps(rows);
    }
    if (past) put_first(term::K_ENTER);
  }

  void key_up() {
    skip(-1);
    if (at_bof()) {
      go_top();
      return;
    }
    set_rowpos(rowpos() - 1);
    if (rowpos() < 1) {
      set_rowpos(1);
      data_scroll(-1);
      draw_row_and_seps(1);
    }
  }

  void key_right() {
    int vis = l.num(list::VISCOLS), cur = l.num(list::CURCOL);
    if (!select_mode() && cur < vis) {
      l.set_num(list::CURCOL, cur + 1);
      return;
    }
    Ctx c(l.value());
    if (!c.more_right()) return;
    int target = c.first_hidden();
    int frozen = l.num(list::FROZEN);
    for (;;) {
      l.set_num(list::FIRSTCOL, l.num(list::FIRSTCOL) + 1);
      count_columns();
      Ctx now(l.value());
      if (!(now.more_right() && now.first_hidden() == target)) break;
    }
    l.set_num(list::CURCOL, frozen + target - l.num(list::FIRSTCOL) + 1);
    redraw_around();
    header();
  }

  void key_left() {
    int frozen = l.num(list::FROZEN);
    if (!select_mode()) l.set_num(list::CURCOL, l.num(list::CURCOL) - 1);
    if (l.num(list::FIRSTCOL) > frozen + 1 &&
        (select_mode() || l.num(list::CURCOL) < frozen + 1)) {
      l.set_num(list::FIRSTCOL, l.num(list::FIRSTCOL) - 1);
      count_columns();
      l.set_num(list::CURCOL, frozen + 1);
      redraw_around();
      header();
    }
    if (l.num(list::CURCOL) < 1) l.set_num(list::CURCOL, 1);
  }

  void key_pgdn() {
    // Nothing to page through; an empty table waiting for its first row (ROWPOS 0) keeps
    // waiting, so that Down still opens that row on the first line.
    if (count() == 0) return;
    skip(rows - rowpos() + 1);
    set_rowpos(1);
    if (at_eof()) skip(-1);
    redraw();
  }

  void key_pgup() {
    if (rowpos() > 1) {
      skip(-(rowpos() - 1));
      set_rowpos(1);
      return;
    }
    skip(-rows);
    if (at_bof()) go_top();
    redraw();
  }

  void key_end() {
    l.call(list::BOTTOMBLOCK);
    if (rows > 1) skip(-(rows - 1));
    if (at_bof()) go_top();
    set_rowpos(redraw());
    if (rowpos() > 1) skip(rowpos() - 1);
  }

  void key_home() {
    set_rowpos(1);
    go_top();
    redraw();
  }

  void edit(int key);
  int run(int left, int top, int right, int bottom, const Value& title,
          const std::vector<int>& exits);
};

void Engine::edit(int key) {
  Ctx c(l.value());
  int col = c.col_of_cell(l.num(list::CURCOL));
  const ColDef* d = c.def(col);
  if (!d) return;
  const Value& whens = l[list::WHENBLOCKS];
  if (whens.is_array() && col <= static_cast<int>(whens.arr().size()) &&
      whens.arr().at1(col).is_block() &&
      !rt::as_bool(xb::eval(whens.arr().at1(col), std::vector<Value>{l.value()})))
    return;
  bool lederr = false;
  int field = 0;
  Value picture;
  if (mode_array.is_array()) {
    const auto& items = mode_array.arr().items;
    Value entry = col <= static_cast<int>(items.size()) ? items[col - 1] : Value::number(1);
    if (entry.is_num() && rt::as_int(entry) == 2) {
      field = d->computed ? 0 : d->field;
      picture = DEFPICT(field, Value::number(l.num(list::WRIGHT) - l.num(list::WLEFT) - 3));
    } else if (entry.is_char()) {
      picture = entry;
      if (d->computed)
        lederr = true;
      else
        field = d->field;
    } else {
      return;
    }
  } else {
    // The numeric edit mode edits the table field a column shows; computed columns stay
    // read-only, since no field of theirs is in view.
    if (d->computed) return;
    field = d->field;
  }
  if (!lederr && !c.field(field)) return;
  xb::memvar_put("LEDERR", Value::logical(lederr));

  Value v = lederr ? xb::eval(d->block, std::vector<Value>{l.value()}) : rt::fieldget(field);
  // A memo has no width of its own: its text is edited in a buffer with room to grow, and
  // the blanks of that room are trimmed again before it is stored.
  bool memo = !lederr && c.field(field)->type == 'M';
  if (v.is_memo() || memo) v = Value::chars(v.is_char() || v.is_memo() ? v.str() : std::string());
  if (!lederr && v.is_char() && l.has_block(list::SHOWCONV))
    v = l.call(list::SHOWCONV, {v});
  if (memo) v = Value::chars(v.str() + std::string(kMemoEditRoom, ' '));
  // An edit without a single position would leave the key that started it waiting, and the
  // list would start the edit again on it for ever: the key is dropped instead.
  if (v.is_char() && v.str().empty() && picture.is_nil()) return;
  xb::memvar_put("VARBUF", v);

  bool newrow = at_eof() && !l.flag(list::FILTERED);
  // Typing into an empty table that waits for its first row (ROWPOS 0) opens that row on the
  // first line, not over the header; Esc there makes it wait again.
  if (newrow && rowpos() < 1) set_rowpos(1);
  int y = l.num(list::WTOP) + rowpos(), x = l.num(list::CELLX);
  int room = l.num(list::WRIGHT) - 1 - x;
  // A field shown narrower than it is scrolls in its cell.
  if (!lederr && d->width > 0 && d->width < room) room = d->width;
  if (picture.is_nil() && v.is_char() && room > 0 && static_cast<int>(v.str().size()) > room)
    picture = Value::chars("@S" + std::to_string(room));
  // A text wider than its cell (a memo's) is edited over the cells to its right.
  bool overlaps = false;
  if (v.is_char()) {
    std::vector<Cell> cells = c.layout();
    int cur = l.num(list::CURCOL);
    if (cur >= 1 && static_cast<size_t>(cur) <= cells.size())
      overlaps = static_cast<int>(v.str().size()) > cells[cur - 1].w;
  }

  rt::setcursor(1);
  std::string hi = l.text(list::HICOLOR);
  rt::setcolor(hi + "," + hi);
  if (key != term::K_ENTER) put_first(key);
  ReadResult r;
  {
    ReadExitGuard exit_on;
    ExitKeysLeaveNewRow leave(exits, newrow);
    Value valid;
    const Value& valids = l[list::VALIDBLOCKS];
    if (valids.is_array() && col <= static_cast<int>(valids.arr().size()) &&
        valids.arr().at1(col).is_block()) {
      Value vb = valids.arr().at1(col), lv = l.value();
      valid = xb::make_block([vb, lv](std::span<const Value> p) {
        std::vector<Value> args{lv};
        args.insert(args.end(), p.begin(), p.end());
        return xb::eval(vb, args);
      });
    }
    r = read_varbuf(y, x, picture, valid, hi + "," + hi);
    rt::setcolor(l.text(list::COLOR));
    bool stored = false, dropped = false;
    if (r.lastkey != term::K_ESC && r.updated) {
      l.set_flag(list::CHANGED, true);
      bool shared = area_shared();
      bool go_on = true;
      if (newrow) {
        static const rt::Fn fDBAPPEND("DBAPPEND");
        fDBAPPEND();
        l.set(list::LISTCOUNT, l.call(list::COUNTBLOCK));
      } else if (!lederr && !lock_for_write()) {
        go_on = false;  // someone else holds the record: nothing is written
      }
      if (go_on) {
        Value nv = xb::memvar_get("VARBUF");
        if (memo && nv.is_char()) nv = Value::chars(rtrim_blanks(nv.str()));
        if (nv.is_char() && l.has_block(list::STORECONV)) nv = l.call(list::STORECONV, {nv});
        if (lederr)
          xb::eval(d->block, std::vector<Value>{l.value(), nv});
        else
          rt::fieldput(field, nv);
        if (!lederr && shared) rt::dbunlock();
        stored = true;
        // A new record has values in its other cells too (zeros, blank dates): its row is
        // drawn whole below.
        if (newrow) overlaps = true;
      } else {
        dropped = true;
      }
    }
    int left = l.num(list::WLEFT), right = l.num(list::WRIGHT);
    // A value stored under an active order may move the record among its neighbours: the
    // window is drawn again around it, so that no row shows cells of two records.
    if (stored && shows_deleted_mark(l) && !l.flag(list::FILTERED)) {
      static const rt::Fn fINDEXORD("INDEXORD");
      if (rt::as_int(fINDEXORD()) > 0) {
        std::vector<int> waiting = GETBUF();
        // As many rows above it as before, fewer near the top, more near the end so that the
        // window stays full: the record stays current.
        int below = 0;
        for (; below < rows - 1; ++below) {
          skip(1);
          if (at_eof()) {
            skip(-1);
            break;
          }
        }
        if (below > 0) skip(-below);
        int want = std::max(rowpos() - 1, rows - 1 - below);
        int above = 0;
        while (above < want) {
          skip(-1);
          if (at_bof()) break;
          ++above;
        }
        set_rowpos(above + 1);
        redraw();
        if (above > 0) skip(above);
        rt::keyboard_codes(waiting);
        overlaps = false;
      }
    }
    if (dropped) {
      // the edit simply ends
    } else if (!stored && newrow) {
      if (right - left - 1 > 0) rt::clear(y, left + 1, y, right - 1);
      set_rowpos(rowpos() - 1);
      skip(-1);
      overlaps = false;
      if (leave.key() != 0) put_first(leave.key());
    } else if (r.lastkey != term::K_ENTER && r.lastkey != term::K_ESC && r.lastkey > 0 &&
               r.lastkey < 32) {
      put_first(r.lastkey);
    }
    if (overlaps && right - left - 1 > 0) {
      // What the edit left over the neighbouring cells goes: the row is drawn anew.
      rt::clear(y, left + 1, y, right - 1);
      Ctx after(l.value());
      vivstr(after, rowpos(), 0);
      drawvsep(after);
    }
  }
  rt::setcursor(0);
}

int Engine::run(int left, int top, int right, int bottom, const Value& title,
                const std::vector<int>& exit_keys) {
  exits = exit_keys;
  xb::PrivateFrame frame;
  frame.declare("VARBUF");
  frame.declare("LEDERR", Value::logical(false));

  l.set_num(list::WTOP, top);
  l.set_num(list::WLEFT, left);
  l.set_num(list::WBOTTOM, bottom);
  l.set_num(list::WRIGHT, right);
  {
    Ctx c(l.value());
    l.set_num(list::NCOLS, c.ncols());
    if (!rt::is_empty(l[list::COLUMNS]) && rt::is_empty(l[list::COLTYPES])) compute_cache(c);
  }
  const Value& em = l[list::EDITMODE];
  if (em.is_array()) {
    mode = 2;
    mode_array = em;
  } else {
    mode = em.is_num() ? rt::as_int(em) : 1;
  }

  rt::setcursor(0);
  xb::settings().exact = false;
  bool save = l.flag(list::SAVESCR);
  std::string under;
  if (save) under = rt::savescreen(top, left, bottom, right);

  std::string before = rt::setcolor(l.text(list::COLOR));
  rt::box(top, left, bottom, right, rt::oramka());
  if (title.is_char()) {
    // Centred on the top frame line and never over its corners.
    std::string t = title.str();
    int room = right - left - 1 - 2;
    if (room < 0) room = 0;
    if (static_cast<int>(t.size()) > room) t.resize(static_cast<size_t>(room));
    int x = left + (right - left - 1 - static_cast<int>(t.size())) / 2;
    rt::say(top, x, " " + t + " ");
    if (l[list::TITLES].is_array()) l.set_num(list::WTOP, top + 1);
  }
  rows = l.num(list::WBOTTOM) - l.num(list::WTOP) - 1;
  if (!l.flag(list::FILTERED)) l.set(list::LISTCOUNT, l.call(list::COUNTBLOCK));

  l.set_num(list::CURCOL, 1);
  l.set_num(list::FIRSTCOL, l.num(list::FROZEN) + 1);
  count_columns();
  header();

  if (rowpos() < 1) set_rowpos(1);
  if (rows > 0 && rowpos() > rows) set_rowpos(rows);
  if (at_eof()) {
    go_top();
    set_rowpos(1);
  } else if (rowpos() > 1) {
    skip(-(rowpos() - 1));
    if (at_bof()) {
      go_top();
      set_rowpos(1);
    }
  }
  redraw();
  if (rowpos() > 1) skip(rowpos() - 1);
  if (count() == 0 && l.flag(list::APPENDOK)) {
    set_rowpos(0);
    put_first(term::K_DOWN);
  }

  int result = 0;
  // A table still being read (an SQL result) is shown from the rows it holds; the rest is read
  // between keys, a piece at a time while none is waiting, and the count reaches LISTCOUNT and
  // the status line once it is whole.  Keys that need the end (End) read on at once.
  bool growing = rows_pending(l.value());
  // What one key changes reaches the terminal at once: the status line and the highlight
  // before the key is read, the old highlight and the move after it.
  Batch batch;
  auto show_status = [&] {
    if (growing) {
      l.set(list::LISTCOUNT, l.call(list::COUNTBLOCK));
      growing = rows_pending(l.value());
    }
    rt::setcolor(l.text(list::COLOR));
    l.call(list::STATUSBLOCK);
    draw_current(l.text(list::HICOLOR));
    rt::setcolor(l.text(list::COLOR));
  };
  auto read_key = [&] {
    while (growing && rt::nextkey() == 0) {
      if (read_more_rows(kRowsBetweenKeys)) continue;
      batch.begin();
      show_status();
      batch.end();
    }
    return rt::inkey_wait();
  };
  for (bool done = false; !done;) {
    batch.begin();
    show_status();
    batch.end();
    int key = l.flag(list::DRAWONLY) ? term::K_ESC : read_key();
    batch.begin();
    draw_current(l.text(list::COLOR));
    if (key >= 500) continue;
    switch (key) {
      case term::K_DOWN:
        if ((count() > 0 || l.flag(list::APPENDOK)) && (count() == 0 || !at_eof())) key_down();
        continue;
      case term::K_UP:
        if (count() > 0) key_up();
        continue;
      case term::K_RIGHT:
        if (count() != 0) key_right();
        continue;
      case term::K_LEFT: key_left(); continue;
      case term::K_PGDN: key_pgdn(); continue;
      case term::K_PGUP: key_pgup(); continue;
      case term::K_END:
        if (count() > 0) key_end();
        continue;
      case term::K_HOME:
        if (count() > 0) key_home();
        continue;
      default: break;
    }
    batch.end();  // what follows may wait for keys
    if (key == term::K_ENTER && select_mode()) {
      result = 13;
      break;
    }
    if (!select_mode() && is_edit_key(key)) {
      edit(key);
      continue;
    }
    if (key == term::K_ESC) {
      result = 0;
      break;
    }
    if (key == term::K_F1) {
      CALCUL();
      continue;
    }
    if (std::find(exits.begin(), exits.end(), key) != exits.end()) {
      result = key;
      done = true;
    }
  }

  if (save)
    rt::restscreen(top, left, bottom, right, under);
  else
    draw_current(l.text(list::HICOLOR));
  rt::setcolor(before);
  rt::setcursor(1);
  return result;
}

}  // namespace

int DBFLIST(Value lv, int left, int top, int right, int bottom, const Value& title,
            const Value& exit_keys) {
  if (!lv.is_array()) lv = INITLIST();
  std::vector<int> exits;
  if (exit_keys.is_array())
    for (const Value& k : exit_keys.arr().items)
      if (k.is_num()) exits.push_back(rt::as_int(k));
  Engine e(Ref(lv).value());
  return e.run(left, top, right, bottom, title, exits);
}

// ---------------------------------------------------------------------------------------------

int list_columns(const Value& lv) { return Ctx(lv).ncols(); }

int FLDCOUNT(const Value& list, int left, int right, int first_col) {
  return fldcount(Ctx(list), left, right, first_col);
}
void VIVNAMES(const Value& list) { vivnames(Ctx(list)); }
int WNDVIVOD(const Value& list) { return wndvivod(Ctx(list)); }
void DRAWVSEP(const Value& list) { drawvsep(Ctx(list)); }
void VIVSTR(const Value& list, int row, int cell) { vivstr(Ctx(list), row, cell); }
std::string FLDSTR(const Value& list, int col) { return Ctx(list).fldstr(col); }

std::vector<int> GETBUF() {
  std::vector<int> keys;
  while (rt::nextkey() != 0) keys.push_back(rt::inkey(-1));
  return keys;
}

}  // namespace kwz

// ---- registered names ----
namespace {
using kwz::xb::Value;
Value list_arg(kwz::xb::Args& a) { return a[0]; }
}  // namespace

XB_FUNCTION(DBFLIST) {
  return Value::number(kwz::DBFLIST(args[0], kwz::rt::as_int(args[1]), kwz::rt::as_int(args[2]),
                                    kwz::rt::as_int(args[3]), kwz::rt::as_int(args[4]), args[5],
                                    args[6]));
}
XB_FUNCTION(FLDCOUNT) {
  return Value::number(kwz::FLDCOUNT(list_arg(args), kwz::rt::as_int(args[1]),
                                     kwz::rt::as_int(args[2]), kwz::rt::as_int(args[3])));
}
XB_FUNCTION(VIVNAMES) {
  kwz::VIVNAMES(list_arg(args));
  return Value();
}
XB_FUNCTION(WNDVIVOD) { return Value::number(kwz::WNDVIVOD(list_arg(args))); }
XB_FUNCTION(DRAWVSEP) {
  kwz::DRAWVSEP(list_arg(args));
  return Value();
}
XB_FUNCTION(VIVSTR) {
  kwz::VIVSTR(list_arg(args), args.has(1) ? kwz::rt::as_int(args[1]) : kwz::list::Ref(args[0]).num(kwz::list::ROWPOS),
              kwz::rt::as_int(args[2]));
  return Value();
}
XB_FUNCTION(FLDSTR) { return Value::chars(kwz::FLDSTR(list_arg(args), kwz::rt::as_int(args[1]))); }
XB_FUNCTION(GETBUF) {
  std::string s;
  for (int k : kwz::GETBUF())
    if (k >= 0 && k <= 255) s.push_back(static_cast<char>(k));
  return Value::chars(s);
}
