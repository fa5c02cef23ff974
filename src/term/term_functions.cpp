// The screen and keyboard as xBase functions callable by name.
#include <cmath>
#include <optional>
#include <string>

#include "term/backend.h"
#include "term/terminal.h"
#include "xbase/format.h"
#include "xbase/func.h"
#include "xbase/lib/set_hooks.h"
#include "xbase/set.h"

namespace kwz::term {
namespace {

using xb::Args;
using xb::Value;

// Falls back to dflt when the argument is not a finite number. The limits are applied before the
// cast because converting a double beyond the range of int is undefined. Within them the fraction
// is cut towards zero, so 3.9 gives 3 and -0.5 gives 0.
int int_arg(const Args& a, size_t i, int dflt) {
  if (!a[i].is_num() || !std::isfinite(a[i].num())) return dflt;
  double d = a[i].num();
  if (d > 1e6) return 1000000;
  if (d < -1e6) return -1000000;
  return static_cast<int>(d);
}

std::string str_arg(const Args& a, size_t i) { return a[i].is_char() ? a[i].str() : std::string(); }

Value num(int n) { return Value::integer(n); }

struct Region {
  int t, l, b, r;
};

// Corners that are not given as numbers default to the edges of the screen: on 25 rows of 80 a
// call without arguments yields 0, 0, 24, 79.
Region region_args(const Args& a, size_t first = 0) {
  Screen& s = screen();
  return {int_arg(a, first, 0), int_arg(a, first + 1, 0), int_arg(a, first + 2, s.maxrow()),
          int_arg(a, first + 3, s.maxcol())};
}

// The frame argument of DISPBOX: 1 single, 2 double, or the characters themselves.
std::string frame_arg(const Value& v) {
  // Taking eight of the nine characters leaves out the fill, so a box drawn by number keeps what
  // was inside it. A number other than 2 gives the single frame.
  if (v.is_num()) return std::string(v.num() == 2 ? kFrameDouble.substr(0, 8) : kFrameSingle.substr(0, 8));
  if (v.is_char()) return v.str();
  return std::string(kFrameSingle.substr(0, 8));
}

// SET(_SET_COLOR) and SET(_SET_CURSOR) are the screen's own colours and cursor.
const bool hooks_installed = [] {
  // A null v only queries. The old text is read before the change, since it is what the hook
  // returns.
  xb::set_hook(xb::_SET_COLOR, [](const Value* v, bool) {
    Value old = Value::chars(screen().color());
    if (v && v->is_char()) screen().set_color(v->str());
    return old;
  });
  xb::set_hook(xb::_SET_CURSOR, [](const Value* v, bool) {
    Value old = Value::integer(screen().cursor());
    if (v && v->is_num()) {
      screen().set_cursor(static_cast<int>(v->num()));
      // Copied back from the screen rather than from v, so the setting records the shape in force
      // after the call.
      xb::settings().cursor = screen().cursor();
    }
    return old;
  });
  return true;
}();

}  // namespace
}  // namespace kwz::term

using namespace kwz::term;

XB_FUNCTION(SETCOLOR) {
  Screen& s = screen();
  if (args[0].is_char()) return Value::chars(s.set_color(args[0].str()));
  return Value::chars(s.color());
}

XB_FUNCTION(ISCOLOR) { return Value::logical(true); }

XB_FUNCTION(DISPBOX) {
  Screen& s = screen();
  Region g = region_args(args);
  // region_args would stretch a missing corner to the screen edge, so the box is drawn only when
  // all four were passed.
  if (!args.has(0) || !args.has(1) || !args.has(2) || !args.has(3)) return Value();
  s.box(g.t, g.l, g.b, g.r, frame_arg(args[4]), s.attr_of(str_arg(args, 5)));
  return Value();
}

// DISPOUT always writes on the screen, whatever SET DEVICE says.
XB_FUNCTION(DISPOUT) {
  Screen& s = screen();
  s.out(kwz::xb::xb_display(args[0]), s.attr_of(str_arg(args, 1)));
  return Value();
}

XB_FUNCTION(SCROLL) {
  Region g = region_args(args);
  // With the last two arguments left out both distances are 0, which clears the region; a bare
  // SCROLL() therefore blanks the whole screen.
  screen().scroll(g.t, g.l, g.b, g.r, int_arg(args, 4, 0), int_arg(args, 5, 0));
  return Value();
}

XB_FUNCTION(SAVESCREEN) {
  Region g = region_args(args);
  return Value::chars(screen().save(g.t, g.l, g.b, g.r));
}

XB_FUNCTION(RESTSCREEN) {
  Region g = region_args(args);
  if (args[4].is_char()) screen().restore(g.t, g.l, g.b, g.r, args[4].str());
  return Value();
}

// Needs a matching DISPEND: updates are held back from the terminal until the outermost batch
// ends.
XB_FUNCTION(DISPBEGIN) {
  screen().begin();
  return Value();
}

XB_FUNCTION(DISPEND) {
  screen().end();
  return Value();
}

XB_FUNCTION(DISPCOUNT) { return num(screen().dispcount()); }

XB_FUNCTION(SETCURSOR) {
  Screen& s = screen();
  int old = s.cursor();
  if (args[0].is_num()) s.set_cursor(int_arg(args, 0, old));
  return num(old);
}

XB_FUNCTION(SETPOS) {
  // A coordinate left out keeps its current value, so SETPOS can move along one axis only.
  screen().set_pos(int_arg(args, 0, screen().row()), int_arg(args, 1, screen().col()));
  return Value();
}

XB_FUNCTION(SETMODE) {
  Screen& s = screen();
  return Value::logical(s.set_mode(int_arg(args, 0, s.rows()), int_arg(args, 1, s.cols())));
}

XB_FUNCTION(MAXROW) { return num(screen().maxrow()); }
XB_FUNCTION(MAXCOL) { return num(screen().maxcol()); }
XB_FUNCTION(ROW) { return num(screen().row()); }
XB_FUNCTION(COL) { return num(screen().col()); }

XB_FUNCTION(INKEY) {
  // Left empty when no number is passed, which keeps INKEY() distinct from INKEY(0).
  std::optional<double> wait;
  if (args[0].is_num()) wait = args[0].num();
  return num(keyboard().inkey(wait));
}

XB_FUNCTION(LASTKEY) { return num(keyboard().lastkey()); }
XB_FUNCTION(NEXTKEY) { return num(keyboard().nextkey()); }

XB_FUNCTION_NAMED("__KEYBOARD", xbfn_keyboard) {
  keyboard().keyboard(str_arg(args, 0));
  return Value();
}

// CLEAR TYPEAHEAD
XB_FUNCTION_NAMED("__CLEARTYPEAHEAD", xbfn_cleartypeahead) {
  keyboard().clear();
  return Value();
}

// SAVE SCREEN / RESTORE SCREEN: one saved copy of the whole screen.
namespace {
std::string& saved_screen() {
  static std::string s;
  return s;
}
}  // namespace

XB_FUNCTION_NAMED("__XSAVESCREEN", xbfn_xsavescreen) {
  saved_screen() = screen().save();
  return Value();
}

XB_FUNCTION_NAMED("__XRESTSCREEN", xbfn_xrestscreen) {
  // The copy is kept after use, so it can be restored repeatedly; before the first save it is
  // empty and the screen stays untouched.
  if (!saved_screen().empty()) screen().restore(saved_screen());
  return Value();
}

XB_FUNCTION(TONE) {
  if (Backend* b = screen().backend()) b->beep();
  return Value();
}

// Blinking backgrounds are shown bright: there is nothing to switch.
XB_FUNCTION(SETBLINK) { return Value::logical(true); }
