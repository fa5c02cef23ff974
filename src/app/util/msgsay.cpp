#include "app/util/msgsay.h"

#include <algorithm>
#include <string>

#include "term/terminal.h"
#include "xbase/func.h"

namespace kwz {

bool MSGSAY(std::string_view text, std::string_view colour) {
  term::Screen& s = term::screen();
  int len = static_cast<int>(text.size());
  int c = 40 - len / 2 - 3;
  int right = c + len + 4;
  // A text wider than the screen puts the box partly off it; only the visible part is saved.
  int sl = std::max(c, 0), sr = std::min(right, s.maxcol());
  // The screen and the colour come back however the wait ends.
  struct Restore {
    term::Screen& s;
    int l, r;
    std::string under = s.save(10, l, 12, r);
    std::string colour = s.color();
    ~Restore() {
      s.set_color(colour);
      s.restore(10, l, 12, r, under);
    }
  } restore{s, sl, sr};
  s.set_color(colour.empty() ? std::string_view("+W/R") : colour);
  s.box(10, c, 12, right, term::kFrameSingle);
  s.say(11, c + 2, text);
  term::keyboard().wait();
  return true;
}

XB_FUNCTION(MSGSAY) {
  std::string text = args[0].is_char() ? args[0].str() : std::string();
  std::string colour = args[1].is_char() ? args[1].str() : std::string();
  return xb::Value::logical(MSGSAY(text, colour));
}

}  // namespace kwz
