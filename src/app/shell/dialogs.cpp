/*
 * Draws the input box, the yes/no question, the information line and box shadows directly on the
 * terminal screen, and offers each to scripts as a function. The two dialogs that ask hold a
 * SavedRegion in an inner block, which ends before the answer is worked out from the last key and
 * the edited value. The information line instead keeps its text in the session variable TXTINF
 * between calls.
 */
#include "app/shell/dialogs.h"

#include "app/shell/field.h"
#include "app/shell/named.h"
#include "app/shell/saved_region.h"
#include "app/shell/session.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/func.h"

namespace kwz {

// An entry left blank gives "" just as Esc does, so a caller cannot tell the two apart.
std::string MSGGET(std::string_view prompt, std::string_view picture, std::string_view initial) {
  Value buf = str(padr(initial, 200));
  term::Screen& s = term::screen();
  int key;
  {
    SavedRegion saved(8, 12, 11, 66);
    s.set_color("+W/RB,B/W,,,+W/RB");
    s.box(8, 12, 11, 66, session::oramka());
    s.say(9, 14, prompt);
    key = edit_field(10, 14, buf, picture.empty() ? std::string_view("@S50") : picture);
  }
  if (key == term::K_ESC) return "";
  return rtrim(as_str(buf));
}

bool MSGYESNO(std::string_view question) {
  term::Screen& s = term::screen();
  Value answer = str(" ");
  int key;
  {
    SavedRegion saved(7, 15, 13, 65);
    s.set_color("+W/R,B/W,,,+W/RB");
    s.box(7, 15, 13, 65, session::dramka());
    // 49 columns from 16 end at 64, which fills the space between the borders at 15 and 65.
    s.say(9, 16, padc(question, 49));
    s.say(11, 23, "(Yes/No)");
    // The GET assigns what was typed to the variable before it runs VALID.
    Value* typed = &answer;
    // The pointer stays good because the answer is declared outside the block that holds this
    // callback.
    Value valid = xb::make_block([typed](std::span<const Value>) -> Value {
      std::string b = as_str(*typed);
      return lgc(!b.empty() && (b[0] == 'Y' || b[0] == 'y' || b[0] == 'N' || b[0] == 'n'));
    });
    key = edit_field(11, 32, answer, "X", valid);
  }
  if (key == term::K_ESC) return false;
  std::string a = as_str(answer);
  return !a.empty() && (a[0] == 'Y' || a[0] == 'y');
}

void MSGINF(std::optional<std::string_view> text) {
  term::Screen& s = term::screen();
  std::string colour = s.set_color("N/W");
  s.clear(2, 0, 2, 22);
  if (text) session::put("TXTINF", str(*text));
  s.say(2, 0, session::get_str("TXTINF"));
  // Emptied only after it was drawn: after MSGINF("Saved") the next call without text shows
  // "Saved" again, and the one after that a blank line.
  if (!text) session::put("TXTINF", str(""));
  s.set_color(colour);
}

// For the box 5,10,8,20 the strip below covers row 9, columns 11 to 21, and the side covers column
// 21 from row 5 to 8. The colour N+/N is still set on return.
void SHADOW(int top, int left, int bottom, int right) {
  term::Screen& s = term::screen();
  s.set_color("N+/N");
  s.say(bottom + 1, left + 1, std::string(static_cast<size_t>(std::max(right - left + 1, 0)), '\xDC'));
  s.clear(top + 1, right + 1, bottom, right + 1);
  s.say(top, right + 1, "\xDF");
}

XB_FUNCTION(MSGGET) {
  return str(MSGGET(as_str(args[0]), as_str(args[1]), as_str(args[2])));
}
XB_FUNCTION(MSGYESNO) { return lgc(MSGYESNO(as_str(args[0]))); }
XB_FUNCTION(MSGINF) {
  if (args[0].is_char()) MSGINF(std::string_view(args[0].str()));
  else MSGINF();
  return Value();
}
XB_FUNCTION(SHADOW) {
  SHADOW(as_int(args[0]), as_int(args[1]), as_int(args[2]), as_int(args[3]));
  return Value();
}
XB_FUNCTION(DESHF) { return Value(); }

}  // namespace kwz
