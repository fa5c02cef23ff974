/*
 * Draws a framed message box centred on an 80-column screen, waits for one key and reports true.
 * The single-text form and the XBase function both lead to the form taking a list of lines, which
 * does the drawing.
 */
#include "app/util/msgsay.h"

#include <algorithm>
#include <string>

#include "app/shell/saved_region.h"
#include "term/terminal.h"
#include "xbase/func.h"

namespace kwz {

bool MSGSAY(std::string_view text, std::string_view colour) {
  return MSGSAY(std::vector<std::string>{std::string(text)}, colour);
}

bool MSGSAY(const std::vector<std::string>& lines, std::string_view colour) {
  term::Screen& s = term::screen();
  int len = 0;
  for (const std::string& l : lines) len = std::max(len, static_cast<int>(l.size()));
  // Centres by the longest line: for 10 characters the frame runs from column 32 to 46 and the
  // text starts at 34.
  int c = 40 - len / 2 - 3;
  int right = c + len + 4;
  int bottom = 11 + static_cast<int>(lines.size());
  // Must come before the colour change and the drawing, while the old picture is still intact.
  SavedRegion saved(10, c, bottom, right);  // only the visible part of a wider box
  s.set_color(colour.empty() ? std::string_view("+W/R") : colour);
  s.box(10, c, bottom, right, term::kFrameSingle);
  for (size_t i = 0; i < lines.size(); ++i) s.say(11 + static_cast<int>(i), c + 2, lines[i]);
  term::keyboard().wait();
  return true;
}

XB_FUNCTION(MSGSAY) {
  std::string text = args[0].is_char() ? args[0].str() : std::string();
  std::string colour = args[1].is_char() ? args[1].str() : std::string();
  return xb::Value::logical(MSGSAY(text, colour));
}

}  // namespace kwz
