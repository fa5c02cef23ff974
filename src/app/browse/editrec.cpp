/*
 * Shows the current record as a paged form and writes the edited fields back. EDITREC loads each
 * field into a private GETnn variable and keeps two snapshots of it in a Field. Form::run then
 * alternates draw() and edit() until Esc, and save() compares the variables with the snapshots to
 * decide what to write. The variables hold the typed values between pages, so the form has to run
 * while the PrivateFrame that declares them is alive.
 */
#include "app/browse/editrec.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/browse/navigation.h"
#include "app/browse/rt.h"
#include "app/shell/dialogs.h"
#include "app/shell/named.h"
#include "app/shell/saved_region.h"
#include "app/shell/session.h"
#include "app/slots/charset.h"
#include "app/slots/slots.h"
#include "app/util/msgsay.h"
#include "app/util/util.h"
#include "rdd/workareas.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "ui/get.h"
#include "ui/read.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {

using xb::Value;

namespace {

// Sixteen lines starting at row 6 end at row 21, just above the frame's bottom row 22. A larger
// page would need a taller box.
constexpr int kPage = 16;
constexpr int kTop = 4, kLeft = 3, kBottom = 22, kRight = 76;
constexpr const char* kFrameColour = "+GR/RB";
constexpr const char* kFieldColour = "+W/RB,N+/W,,,+W/RB";
// A memo is edited on one line: the blanks after its text are the room it may grow into.
constexpr size_t kMemoRoom = 1024;

// Has to give the same name that FLMSFLD builds for field i, because that function fills the
// variables read here.
std::string var_name(int i) { return "GET" + NUM_STR(i, 2); }

// Values of one field compared exactly (the runtime's = is not exact for text).
bool same(const Value& a, const Value& b) {
  // If either side is text, both must be, and trailing blanks count as a difference.
  if (a.is_char() || b.is_char()) return a.is_char() && b.is_char() && a.str() == b.str();
  if (a.type() != b.type()) return false;
  if (a.is_num()) return a.num() == b.num();
  if (a.is_date()) return a.date() == b.date();
  if (a.is_logical()) return a.logical() == b.logical();
  // Of the types not handled above, two values are equal only when both are NIL.
  return a.is_nil();
}

// The two snapshots answer different questions: a variable that differs from shown was changed by
// the user, while a table value that differs from stored was changed by somebody else.
struct Field {
  rt::FieldInfo info;
  Value stored;  // as read when the form opened, in the table's character set
  Value shown;   // what the edit field started with
};

// Field numbers are 1-based throughout, as in the table, so field i is f_[i - 1].
class Form {
 public:
  explicit Form(std::vector<Field> fields) : f_(std::move(fields)) {}

  // Runs the form until it is closed.
  void run();

 private:
  // Closed also covers the cases where there was nothing to write; StayOpen sends run() back to
  // the form with the typed values intact.
  enum class Saved { Closed, StayOpen };

  // run() asks this when Esc is pressed: a changed form then closes without offering to save.
  bool read_only() const {
    return rt::as_bool(session::field("MSMODE", session::improc(), mode::READONLY));
  }
  int count() const { return static_cast<int>(f_.size()); }
  void draw(int first, int last) const;
  bool edit(int first, int last);
  Saved save();
  // The value the user left in field i, as it would be stored.
  Value to_store(int i) const;

  std::vector<Field> f_;
};

void Form::draw(int first, int last) const {
  term::Screen& s = term::screen();
  s.set_color(kFrameColour);
  s.box(kTop, kLeft, kBottom, kRight, session::oramka());
  if (session::get_bool("PRRDONLY")) s.say(kTop, 6, "(ReadOnly)");
  if (last < count()) s.say(kBottom, 6, std::string(" Page Down ") + '\x19' + ' ');
  if (first > 1) s.say(kBottom, 21, std::string(" Page Up ") + '\x18' + ' ');
  // Rows count from the page's first field: on the second page field 17 lands on row 6 again.
  // edit() uses the same formula, so names and edit fields line up.
  for (int i = first; i <= last; ++i) s.say(6 + i - first, 5, f_[i - 1].info.name);
}

// One page's READ; true when it changed a value.
bool Form::edit(int first, int last) {
  std::string before = rt::setcolor(kFieldColour);
  Value pictures = xb::memvar_get("MASPIC");
  ui::GetList gets;
  for (int i = first; i <= last; ++i) {
    // Memo fields get no picture from FLMSFLD, so they are given a 50-column scrolling one here,
    // which keeps the long padded text inside the frame.
    std::string pict = f_[i - 1].info.type == 'M' ? std::string("@S50") : std::string();
    if (pict.empty() && pictures.is_array() && i <= static_cast<int>(pictures.arr().size()))
      pict = rt::as_str(pictures.arr().at1(i));
    auto g = ui::Get::on_memvar(6 + i - first, 15, var_name(i), pict);
    g->display();
    gets.push_back(g);
  }
  rt::setcursor(1);
  bool changed = ui::read_modal(gets);
  rt::setcursor(0);
  rt::setcolor(before);
  return changed;
}

// Reverses what EDITREC did to the text on loading: the blanks added to a memo come off first,
// then the text goes back to the table's character set. Blanks that ended the memo before are
// dropped with them.
Value Form::to_store(int i) const {
  const Field& f = f_[i - 1];
  Value v = xb::memvar_get(var_name(i));
  if (!v.is_char()) return v;
  std::string t = v.str();
  if (f.info.type == 'M') t = rtrim(t);
  if (table_ansi()) t = DOSTOWIN(t);
  return f.info.type == 'M' ? Value::memo(t) : Value::chars(t);
}

Form::Saved Form::save() {
  if (rt::eof()) {
    MSGSAY("There is no record to save into");
    return Saved::Closed;
  }
  // In a shared table the lock also reads the record again: what others wrote before we held
  // it is what we compare with.
  if (!lock_for_write()) return Saved::StayOpen;
  // Releases the lock on every way out below, including the early returns and a refused question.
  struct Unlock {
    ~Unlock() { unlock_after_write(); }
  } unlock;
  std::vector<int> changed;
  bool overwrite = false;
  for (int i = 1; i <= count(); ++i) {
    if (same(xb::memvar_get(var_name(i)), f_[i - 1].shown)) continue;
    changed.push_back(i);
    Value now = rt::fieldget(i);
    // Ask only if the table's value differs both from what we read and from what we would write.
    // With 5 read and 7 there now, typing 9 raises the question and typing 7 does not.
    if (!same(now, f_[i - 1].stored) && !same(now, to_store(i))) overwrite = true;
  }
  if (changed.empty()) return Saved::Closed;
  if (overwrite && !MSGYESNO("Record changed by another user. Overwrite?")) return Saved::StayOpen;
  std::vector<Value> before;
  // Old values are all collected before the first write, so a failed flush can put each of them
  // back.
  for (int i : changed) before.push_back(rt::fieldget(i));
  for (int i : changed) rt::fieldput(i, to_store(i));
  rdd::Area* a = rdd::current();
  if (a && !a->flush()) {
    // The record keeps what the file holds, so that no later commit writes half of ours.
    for (size_t k = 0; k < changed.size(); ++k) rt::fieldput(changed[k], before[k]);
    MSGSAY("Can't write the record: nothing was saved");
    return Saved::StayOpen;
  }
  return Saved::Closed;
}

void Form::run() {
  int n = count();
  int first = 1, last = std::min(n, kPage);
  // Adds up over pages, since edit() reports only on its own READ; a change on page one must still
  // count when Esc is pressed on page two.
  bool changed = false;
  for (;;) {
    draw(first, last);
    if (edit(first, last)) changed = true;
    int key = term::keyboard().lastkey();
    if (key == term::K_ESC) {
      if (!changed || read_only()) return;
      if (!MSGYESNO("Data was changed. Save?")) return;
      if (save() == Saved::Closed) return;
    } else if (key == term::K_PGDN && last < n) {
      // With 20 fields the second page runs from 17 to 20.
      first = last + 1;
      last = std::min(n, last + kPage);
    } else if (key == term::K_PGUP && first > 1) {
      // A page before another one is always full, so its end needs no limit: from 33 this goes to
      // 17..32.
      first -= kPage;
      last = first + kPage - 1;
    }
  }
}

}  // namespace

void EDITREC() {
  int n = rt::fcount();
  if (n == 0) return;
  xb::PrivateFrame frame;
  for (int i = 1; i <= n; ++i) frame.declare(var_name(i));
  frame.declare("MASPIC", Value::array(std::vector<Value>(static_cast<size_t>(n))));
  frame.declare("VARNAME", Value::chars(""));
  SavedRegion saved(kTop, kLeft, kBottom, kRight);
  frame.declare("BUFSC", Value::chars(rt::savescreen(kTop, kLeft, kBottom, kRight)));

  Value pictures = xb::memvar_get("MASPIC");
  // Fills the GETnn variables from the record and the pictures with a scroll width of 60, so
  // character fields get "@S60". The variables must already be declared in the frame.
  FLMSFLD(&pictures, true, Value::number(60));
  xb::memvar_put("MASPIC", pictures);
  bool win = table_ansi();
  std::vector<rt::FieldInfo> st = rt::dbstruct();
  std::vector<Field> fields;
  for (int i = 1; i <= n; ++i) {
    Field f{st[i - 1], rt::fieldget(i), Value()};
    xb::memvar_put("VARNAME", Value::chars(var_name(i)));
    Value v = xb::memvar_get(var_name(i));
    if (v.is_char()) {
      std::string t = win ? WINTODOS(v.str()) : v.str();
      if (f.info.type == 'M') t.append(kMemoRoom, ' ');
      v = Value::chars(t);
      xb::memvar_put(var_name(i), v);
    }
    // Taken after conversion and padding, so that a field the user leaves alone compares equal in
    // save().
    f.shown = v;
    fields.push_back(std::move(f));
  }
  Form(std::move(fields)).run();
}

}  // namespace kwz

XB_FUNCTION(EDITREC) {
  kwz::EDITREC();
  return kwz::xb::Value();
}
