/*
 * Evaluates typed expressions until Esc is pressed, and sets the date format picked from a menu. A
 * typed text passes a type test, then a guarded evaluation, and its value is shown below the
 * input. A picked format goes to the session, the runtime settings and, where it has a function
 * for it, the database engine, so that the three agree. Both dialogs draw over a saved region of
 * the screen.
 */
#include "app/commands/calc_exp.h"

#include <optional>

#include "app/commands/user_expr.h"
#include "app/shell/field.h"
#include "app/shell/mainmenu.h"
#include "app/shell/named.h"
#include "app/shell/saved_region.h"
#include "app/shell/session.h"
#include "app/util/msgsay.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/func.h"
#include "xbase/lib/type.h"
#include "xbase/picture.h"
#include "xbase/set.h"

namespace kwz {

namespace {

// TYPE() answers for an unknown name, a syntax error and a type that can't be told without
// running; such texts are not evaluated.
bool undefined(const std::string& type) { return type == "U" || type == "UE" || type == "UI"; }

}  // namespace

const std::vector<std::string>& date_formats() {
  static const std::vector<std::string> f = {"dd/mm/yy", "mm/dd/yy",   "yy/mm/dd",  "dd.mm.yy",
                                             "dd-mm-yy", "dd/mm/yyyy", "mm/dd/yyyy"};
  return f;
}

void CALC_EXP() {
  term::Screen& s = term::screen();
  SavedRegion saved(8, 12, 13, 66);
  s.set_color("+W/RB,B/W,,,+W/RB");
  s.box(8, 12, 13, 66, session::oramka());
  // Declared outside the loop so that the text stays for correction.
  Value input = str(std::string(200, ' '));
  for (;;) {
    s.say(9, 14, "Input expression:");
    if (edit_field(10, 14, input, "@S50") == term::K_ESC) break;
    std::string text = rtrim(as_str(input));
    // An expression that passes the type test can still fail on evaluation (a division by
    // zero, a field of another table): it is refused the same way, the input kept.
    std::optional<Value> v;
    if (!undefined(xb::type_of_text(text))) v = try_value(text);
    if (!v) {
      MSGSAY("Wrong expression");
      continue;
    }
    s.say(11, 14, "Result:");
    // Clears the row first, or a shorter result would leave the tail of the longer one before.
    s.clear(12, 14, 12, 65);
    s.say(12, 14, xb::transform(*v, "@B"));
  }
}

void DATEMAN(int t, int l, int b, int r) {
  std::vector<Value> items;
  for (const std::string& f : date_formats()) items.push_back(str(f));
  int current = 1;
  int k;
  {
    SavedRegion saved(t, l, b, r);
    term::screen().box(t, l, b, r, session::oramka());
    k = MAINMENU(MenuBox{t + 1, l + 1, b - 1, r - 1}, Value::array(items), Value(), Value(), &current);
  }
  // Leaving the menu without a choice changes nothing. Choices count from 1, so 3 takes index 2,
  // "yy/mm/dd".
  if (k < 1 || k > static_cast<int>(date_formats().size())) return;
  const std::string& f = date_formats()[static_cast<size_t>(k - 1)];
  session::put("DFORMAT", str(f));
  xb::settings().date_format = f;
  if (has_function("DBESETDATEFORMAT")) call("DBESETDATEFORMAT", {str(f)});
}

}  // namespace kwz

namespace {
using kwz::xb::Value;
}

XB_FUNCTION(CALC_EXP) {
  kwz::CALC_EXP();
  return Value();
}
XB_FUNCTION(DATEMAN) {
  kwz::DATEMAN(kwz::as_int(args[0], 6), kwz::as_int(args[1], 60), kwz::as_int(args[2], 14),
               kwz::as_int(args[3], 72));
  return Value();
}
