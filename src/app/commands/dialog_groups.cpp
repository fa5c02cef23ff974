/*
 * Draws the shared parts of the command dialogs and turns the marks left in named variables into a
 * scope or a file kind. A caller declares the variables in its own frame, has a group add its
 * inputs to the GET list, reads that list, and then asks for the choice. The inputs of a group
 * meet in those variables: the block run after a mark may rewrite all three, and the block run
 * before a dependent input looks at one. The wrappers at the end offer the same routines by name.
 */
#include "app/commands/dialog_groups.h"

#include <vector>

#include "app/commands/user_expr.h"
#include "app/shell/mainmenu.h"
#include "app/shell/named.h"
#include "app/shell/saved_region.h"
#include "app/shell/session.h"
#include "rdd/workareas.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/func.h"

namespace kwz {

namespace {

// One group of three marks: the variables, the work copy and where the marks stand.
struct Group {
  const char* marks[3];
  const char* copy;
};
constexpr Group kScope{{"PRALL", "PRNEXT", "PRREST"}, "MSKNOP"};
constexpr Group kType{{"PRDBF", "PRSDF", "PRDELIM"}, "MSKNOP1"};

Value marks_init() { return Value::array(std::vector<Value>{str("X"), str(" "), str(" ")}); }

// The first mark starts as X, so a group left untouched means All or DBF. The frame has to outlive
// the READ, because the inputs find these variables by name.
void declare_group(xb::PrivateFrame& frame, const Group& g) {
  frame.declare(g.marks[0], str("X"));
  frame.declare(g.marks[1], str(" "));
  frame.declare(g.marks[2], str(" "));
  frame.declare(g.copy, marks_init());
}

void reset_group(const Group& g) {
  session::put(g.marks[0], str("X"));
  session::put(g.marks[1], str(" "));
  session::put(g.marks[2], str(" "));
}

bool marked(const char* name) { return session::get_str(name) == "X"; }

// The check of one mark; `cols` are the columns of the three marks.
bool check_mark(const Group& g, const Value& mark, int which, int row, const int cols[3]) {
  std::string m = as_str(mark);
  if (m != " " && m != "X") return false;
  // An entry number outside 1 to 3 is accepted with no change, which keeps copy[which - 1] within
  // its three elements.
  if (which < 1 || which > 3) return true;
  // Space on a mark chooses it, although it has just blanked it: Space on Next (which = 2) leaves
  // the three marks as blank, X, blank. The other two change behind their inputs, so they are
  // written to the screen here as well.
  if (term::keyboard().lastkey() == ' ') {
    std::vector<Value> copy{str(" "), str(" "), str(" ")};
    copy[which - 1] = str("X");
    session::put(g.copy, Value::array(copy));
    term::Screen& s = term::screen();
    for (int i = 0; i < 3; ++i) {
      session::put(g.marks[i], copy[i]);
      s.say(row + i, cols[i], as_str(copy[i]));
    }
  }
  return true;
}

xb::Rc<ui::Get> mark_get(const Group& g, int i, int row, int col, int group_row, int group_col,
                         bool scope) {
  auto get = ui::Get::on_memvar(row, col, g.marks[i], "X");
  // Everything is captured by value, the group included, since the block runs during the READ,
  // after this call has returned. Entries count from 0 here and from 1 in `which`.
  get->post_block = xb::make_block([=](std::span<const Value>) -> Value {
    Value v = session::get(g.marks[i]);
    return lgc(scope ? VLDSCOPE(v, i + 1, group_row, group_col) : VLDTYPE(v, i + 1, group_row, group_col));
  });
  return get;
}

// An input open only while a mark is X.
void open_while(const xb::Rc<ui::Get>& get, const char* mark) {
  // The mark is looked up when the input is about to be entered, so a change made earlier in the
  // same READ counts. The block keeps the bare pointer, so `mark` must live as long as the block.
  get->pre_block = xb::make_block([mark](std::span<const Value>) -> Value { return lgc(marked(mark)); });
}

void add(ui::GetList& gets, const xb::Rc<ui::Get>& g) { add_get(gets, g); }

}  // namespace

// ---------------------------------------------------------------- frame

void DialogBox::draw() const {
  // saved_ is initialised before the constructor body calls this, so the old screen is kept before
  // the box covers it.
  term::Screen& s = term::screen();
  s.set_color("+W/GR,N+/W,,,+W/GR");
  s.box(top_, 20, bottom_, 70, session::oramka());
}

xb::Rc<ui::Get> labelled(int row, int col, std::string_view label, const char* var,
                         const std::string& picture) {
  term::screen().say(row, col, label);
  // The label "TO  " at column 22 puts the input at 22 + 4 + 1 = 27. Bytes are counted, so a
  // Cyrillic label must come in CP866, one byte a letter.
  int at = col + static_cast<int>(label.size()) + 1;
  return ui::Get::on_memvar(row, at, var, picture);
}

void add_get(ui::GetList& gets, const xb::Rc<ui::Get>& g) {
  g->display();
  gets.push_back(g);
}

bool read_dialog(const ui::GetList& gets) {
  ui::read_modal(gets);
  return term::keyboard().lastkey() == term::K_ESC;
}

// ---------------------------------------------------------------- FOR condition

std::string var_text(const char* name) { return rtrim(session::get_str(name)); }

bool for_condition_ok() { return var_text("STRFOR").empty() || evaluates_to(var_text("STRFOR"), 'L'); }

void blank_for_is_true(size_t width) {
  if (!var_text("STRFOR").empty()) return;
  std::string t = ".T.";
  // For width 120 this adds 117 blanks; the test keeps the unsigned difference from wrapping when
  // width is under 3.
  if (width > t.size()) t += std::string(width - t.size(), ' ');
  session::put("STRFOR", str(t));
}

// ---------------------------------------------------------------- scope

void declare_scope_vars(xb::PrivateFrame& frame) {
  declare_group(frame, kScope);
  frame.declare("NREST", num(1));
}

void VVSCOPE(ui::GetList& gets, int r, int c) {
  reset_group(kScope);
  session::put("NREST", num(1));
  term::Screen& s = term::screen();
  s.say(r, c, "[ ] All");
  s.say(r + 1, c, "[ ] Next");
  s.say(r + 2, c, "[ ] Rest");
  add(gets, mark_get(kScope, 0, r, c + 1, r, c, true));
  add(gets, mark_get(kScope, 1, r + 1, c + 1, r, c, true));
  auto n = ui::Get::on_memvar(r + 1, c + 10, "NREST", "999999");
  open_while(n, "PRNEXT");
  add(gets, n);
  add(gets, mark_get(kScope, 2, r + 2, c + 1, r, c, true));
}

bool VLDSCOPE(const Value& mark, int which, int r, int c) {
  const int cols[3] = {c + 1, c + 1, c + 1};
  return check_mark(kScope, mark, which, r, cols);
}

Scope chosen_scope() {
  // The order of the tests settles double marks: X typed on Next while All still has its X gives
  // All. With no mark the answer is None, which the caller has to handle.
  if (marked("PRALL")) return {ScopeKind::All, 0};
  if (marked("PRNEXT")) return {ScopeKind::Next, session::get_int("NREST")};
  if (marked("PRREST")) return {ScopeKind::Rest, 0};
  return {};
}

// ---------------------------------------------------------------- file type

namespace {
// The DBF mark stands at a fixed column (the callers draw the group at column 22).
constexpr int kDbfMarkCol = 23;
}  // namespace

void declare_type_vars(xb::PrivateFrame& frame) {
  declare_group(frame, kType);
  frame.declare("CDELIM", str(" "));  // blank: the word "blank"
}

void VVTYPE(ui::GetList& gets, int r, int c) {
  reset_group(kType);
  term::Screen& s = term::screen();
  s.say(r, c, "[ ] DBF");
  s.say(r + 1, c, "[ ] SDF");
  s.say(r + 2, c, "[ ] Delimited");
  s.say(r + 2, c + 14, "With");
  add(gets, mark_get(kType, 0, r, kDbfMarkCol, r, c, false));
  add(gets, mark_get(kType, 1, r + 1, c + 1, r, c, false));
  add(gets, mark_get(kType, 2, r + 2, c + 1, r, c, false));
  auto d = ui::Get::on_memvar(r + 2, c + 19, "CDELIM", "X");
  open_while(d, "PRDELIM");
  add(gets, d);
}

bool VLDTYPE(const Value& mark, int which, int r, int c) {
  const int cols[3] = {kDbfMarkCol, c + 1, c + 1};
  return check_mark(kType, mark, which, r, cols);
}

FileKind chosen_file_kind() {
  if (marked("PRDBF")) return FileKind::Dbf;
  if (marked("PRSDF")) return FileKind::Sdf;
  if (marked("PRDELIM")) return FileKind::Delimited;
  return FileKind::None;
}

// ---------------------------------------------------------------- field chooser

bool VLDFIELD(Value& name) {
  int current = 1;
  int k;
  {
    SavedRegion saved(8, 32, 17, 48);
    term::screen().box(8, 32, 17, 48, session::oramka());
    k = MAINMENU(MenuBox{9, 33, 16, 47}, session::get("AFIEL"), Value(), Value(), &current);
  }
  if (k > 0) name = session::elem("AFIEL", k);
  else term::keyboard().keyboard("\x1b");
  return false;
}

xb::Rc<ui::Get> field_choice_get(int row, int col) {
  auto g = ui::Get::on_memvar(row, col, "FINAME");
  // The block does the input's whole work: it opens the chooser on entry, stores the choice, and
  // answers false so that the cursor passes on. The value changed through the variable, so the
  // input has to be shown again by hand.
  g->pre_block = xb::make_block([](std::span<const Value>) -> Value {
    Value name = session::get("FINAME");
    VLDFIELD(name);
    session::put("FINAME", name);
    ui::Get* self = ui::active_get();
    if (self) self->display();
    return lgc(false);
  });
  return g;
}

void RUNLOCK() {
  if (rdd::Area* a = rdd::current()) a->unlock(0);
}

// ---------------------------------------------------------------- by name

namespace {

// The GET list a dialog written in xBase keeps in GETLIST.
void append_to_getlist(const ui::GetList& gets) {
  Value list = session::get("GETLIST");
  if (!list.is_array()) return;
  // The array is shared with the variable GETLIST, so adding to it here is enough and nothing is
  // put back.
  for (const auto& g : gets) list.arr().items.push_back(Value::object(g));
}

}  // namespace

XB_FUNCTION(VVSCOPE) {
  ui::GetList gets;
  VVSCOPE(gets, as_int(args[0]), as_int(args[1]));
  append_to_getlist(gets);
  return Value();
}
XB_FUNCTION(VLDSCOPE) {
  return lgc(VLDSCOPE(args[0], as_int(args[1]), as_int(args[2]), as_int(args[3])));
}
XB_FUNCTION(VVTYPE) {
  ui::GetList gets;
  VVTYPE(gets, as_int(args[0]), as_int(args[1]));
  append_to_getlist(gets);
  return Value();
}
XB_FUNCTION(VLDTYPE) {
  return lgc(VLDTYPE(args[0], as_int(args[1]), as_int(args[2]), as_int(args[3])));
}
XB_FUNCTION(VLDFIELD) {
  Value name = args[0];
  bool r = VLDFIELD(name);
  // The choice reaches the caller through a reference argument; passed by value, it is lost, and
  // the answer is false either way.
  if (args.by_ref(0)) args.set_ref(0, name);
  return lgc(r);
}
XB_FUNCTION(RUNLOCK) {
  RUNLOCK();
  return Value();
}

}  // namespace kwz
