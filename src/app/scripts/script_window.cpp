// The scripts' output window: a framed box in "N/W" centred near the middle of the screen,
// whose last inside line takes each new text while the lines above scroll up. Its size and the
// screen under it last for the whole program (height 0: no window). In a batch run the
// window's lines go to standard output and WNDGET reads standard input.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/scripts/script.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "ui/get.h"
#include "ui/read.h"
#include "xbase/format.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

struct Window {
  int rows = 0, cols = 0;  // rows 0: closed
  bool drawn = false;      // the screen under it is saved
  std::string under;
  int top() const { return 13 - rows / 2; }
  int left() const { return 41 - cols / 2; }
  int bottom() const { return top() + rows; }
  int right() const { return left() + cols; }
};

Window& wnd() {
  static Window w;
  return w;
}

bool& to_stdio() {
  static bool on = false;
  return on;
}

// The saved area, clipped to the screen (a wide window stands partly off it).
struct Area {
  int t, l, b, r;
};
Area area() {
  const Window& w = wnd();
  term::Screen& s = term::screen();
  return {std::max(w.top(), 0), std::max(w.left(), 0), std::min(w.bottom(), s.maxrow()),
          std::min(w.right(), s.maxcol())};
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The picture's width as the prompt rule counts it.
int picture_width(const Value& picture) {
  std::string p = as_str(picture);
  return upper(p) == "@D" ? 8 : static_cast<int>(p.size());
}

// A line typed on standard input as a value of the type of `like`.
Value typed_as(const std::string& line, const Value& like) {
  switch (like.valtype()) {
    case 'N': return call("VAL", {str(line)});
    case 'D': return call("CTOD", {str(line)});
    case 'L': return lgc(!line.empty() && std::string("YyTt").find(line[0]) != std::string::npos);
    case 'C':
    case 'M': return like.str().empty() ? str(line) : str(padr(line, like.str().size()));
    default: return str(line);
  }
}

}  // namespace

void script_window_to_stdio(bool on) { to_stdio() = on; }

bool wnd_is_open() { return wnd().rows != 0; }

void WNDOUT(const Value& given, bool no_scroll, bool open) {
  Value text = given.is_nil() || given.is_char() ? given : str(xb::xb_display(given));
  if (to_stdio()) {
    if (text.is_char()) print_line(text.str());
    return;
  }
  Window& w = wnd();
  term::Screen& s = term::screen();
  if (text.is_nil()) {
    if (w.drawn) {
      Area a = area();
      s.restore(a.t, a.l, a.b, a.r, w.under);
    }
    w = Window{};
    return;
  }
  if (w.rows == 0) {
    w.rows = 5, w.cols = 30;
    open = true;
  }
  std::string before = s.set_color("N/W");
  if (open || !w.drawn) {
    if (!w.drawn) {
      Area a = area();
      w.under = s.save(a.t, a.l, a.b, a.r);
      w.drawn = true;
    }
    std::string frame = session::oramka();
    s.box(w.top(), w.left(), w.bottom(), w.right(), frame.size() == 9 ? frame : std::string(term::kFrameSingle));
  } else if (!no_scroll) {
    s.scroll(w.top() + 1, w.left() + 1, w.bottom() - 1, w.right() - 1, 1, 0);
  }
  // Kept inside the frame, so closing the window leaves nothing behind.
  int room = std::max(w.right() - 1 - (w.left() + 2) + 1, 0);
  s.say(w.bottom() - 1, w.left() + 2, text.str().substr(0, static_cast<size_t>(room)));
  s.set_color(before);
}

void WNDOPEN(int rows, int cols) {
  if (to_stdio()) return;
  if (wnd_is_open()) WNDOUT(Value());  // a new size is a new window
  wnd().rows = rows > 0 ? rows : 5;
  wnd().cols = cols > 0 ? cols : 30;
  WNDOUT(str(""), false, true);
}

Value WNDGET(const std::string& prompt, const Value& value, const Value& picture) {
  if (to_stdio()) {
    std::fwrite(prompt.data(), 1, prompt.size(), stdout);
    std::fputc(' ', stdout);
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return Value();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return typed_as(line, value);
  }
  WNDOUT(str(prompt));
  Window& w = wnd();
  term::Screen& s = term::screen();
  int plen = static_cast<int>(prompt.size());
  int row = w.bottom() - 1, col = w.left() + 2 + plen + 1;
  std::string before = s.set_color("N/W");
  if (plen + picture_width(picture) > w.cols - 3) {
    s.scroll(w.top() + 1, w.left() + 1, w.bottom() - 1, w.right() - 1, 1, 0);
    col = w.left() + 2;
  }
  xb::PrivateFrame frame;
  frame.declare("VARGET", value);
  ui::GetList gets{ui::Get::on_memvar(row, col, "VARGET", as_str(picture))};
  ui::read_modal(gets);
  s.set_color(before);
  if (term::keyboard().lastkey() == term::K_ESC) return Value();
  return xb::memvar_get("VARGET");
}

XB_FUNCTION(WNDOPEN) {
  WNDOPEN(as_int(args[0]), as_int(args[1]));
  return Value();
}

XB_FUNCTION(WNDOUT) {
  WNDOUT(args[0], as_bool(args[1]), as_bool(args[2]));
  return Value();
}

XB_FUNCTION(WNDGET) { return WNDGET(as_str(args[0]), args[1], args[2]); }

}  // namespace kwz
