#include "app/util/msgsay.h"

#include <algorithm>
#include <string>

#include "app/shell/saved_region.h"
#include "term/terminal.h"
#include "xbase/func.h"

namespace kwz {

bool MSGSAY(std::string_view text, std::string_view colour) {
  term::Screen& s = term::screen();
  int len = static_cast<int>(text.size());
  int c = 40 - len / 2 - 3;
  int right = c + len + 4;
  SavedRegion saved(10, c, 12, right);  // only the visible part of a wider box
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
