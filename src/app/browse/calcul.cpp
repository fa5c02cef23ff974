/*
 * Provides a pop-up calculator, a progress box and a record lock that waits. CALCUL keeps its
 * display, three memories and number of decimals in one static state, so they are still there at
 * the next call, while the pending operation lasts only for one. ANIMA is driven by its mode and
 * keeps what it needs in the public variable MSANIM: mode 0 must come first, as the other modes
 * read the geometry it stores. CALCUL and ZPLOCK save the screen area and colour they use and put
 * them back before returning.
 */
#include "app/browse/calcul.h"

#include <cstdlib>
#include <string>

#include "app/browse/rt.h"
#include "app/shell/exitpath.h"
#include "term/cp866.h"
#include "term/keys.h"
#include "term/screen.h"
#include "xbase/memvar.h"
#include "xbase/func.h"

namespace kwz {

using xb::Value;

namespace {

// 18 characters, the width VIVCHI formats to, so typed and computed numbers line up on the right.
const std::string kZero = std::string(17, ' ') + "0";

// A display emptied with Backspace is all blanks and counts as 0.
double val(const std::string& s) {
  size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  return std::strtod(s.c_str() + i, nullptr);
}

}  // namespace

CalcState& calc_state() {
  static CalcState s{kZero, {0, 0, 0}, 2};
  return s;
}

// Clears the memories and the decimals setting too, not just the display.
void reset_calc_state() { calc_state() = CalcState{kZero, {0, 0, 0}, 2}; }

// Formats with all decimals, counts the trailing zeros and formats again without them: with 2
// decimals 2.50 becomes 2.5 and 3.00 becomes 3. The count stops at the number of decimals, so the
// zeros of a whole 100 are never taken.
std::string VIVCHI(double value, int decimals) {
  std::string s = rt::str(value, 18, decimals);
  int zeros = 0;
  for (int i = static_cast<int>(s.size()) - 1; i >= 0 && zeros < decimals && s[i] == '0'; --i)
    ++zeros;
  int d = decimals - zeros;
  return d == 0 ? rt::str(value, 18, 0) : rt::str(value, 18, d);
}

void CALCUL() {
  CalcState& st = calc_state();
  std::string under = rt::savescreen(19, 0, 24, 20);
  std::string before = rt::setcolor("R/W");
  rt::box(22, 0, 24, 20, rt::oramka());
  auto show_memories = [&] {
    for (int m = 3; m >= 1; --m)
      if (st.memory[m - 1] != 0) rt::say(22 - m, 1, VIVCHI(st.memory[m - 1], st.decimals) + " ");
  };
  show_memories();

  // acc is the left operand and op the operation waiting for its right one, a blank meaning none.
  // fresh tells that the next digit starts a new number.
  double acc = 0;
  char op = ' ';
  bool fresh = true;
  for (;;) {
    rt::say(23, 1, st.display + std::string(1, op));
    int k = rt::inkey_wait();
    if (k == term::K_ESC) break;
    if ((k >= '0' && k <= '9') || (k == '.' && st.display.find('.') == std::string::npos)) {
      if (fresh) {
        st.display = std::string(17, ' ') + static_cast<char>(k);
        fresh = false;
      } else {
        // Drops the leftmost character for the one added, so the display stays 18 wide.
        st.display = st.display.substr(1) + static_cast<char>(k);
      }
    } else if (k == '+' || k == '-' || k == '*' || k == '/' || k == term::K_ENTER) {
      // The waiting operation is carried out before the new one is noted, so there is no
      // precedence: 2 + 3 * 4 Enter shows 5 at the * and 20 at the end. Enter leaves nothing
      // waiting. Division by zero gives 0.
      double v = val(st.display);
      if (op != ' ') {
        switch (op) {
          case '+': v = acc + v; break;
          case '-': v = acc - v; break;
          case '*': v = acc * v; break;
          case '/': v = v == 0 ? 0 : acc / v; break;
        }
        st.display = VIVCHI(v, st.decimals);
      }
      acc = v;
      fresh = true;
      op = k == term::K_ENTER ? ' ' : static_cast<char>(k);
    } else if (k == ' ') {
      st.display = kZero;
    } else if (k == term::K_BS) {
      st.display = " " + st.display.substr(0, st.display.size() - 1);
    } else if (k == term::K_CTRL_F1 || k == term::K_CTRL_F2 || k == term::K_CTRL_F3) {
      // The subtraction gives index 0, 1 or 2 only while the codes of Ctrl-F1, Ctrl-F2 and Ctrl-F3
      // go down one by one.
      st.memory[term::K_CTRL_F1 - k] = val(st.display);
      show_memories();
    } else if (k == term::K_F1 || k == term::K_F2 || k == term::K_F3) {
      int m = k == term::K_F1 ? 0 : k == term::K_F2 ? 1 : 2;
      // The new-number flag stays: a digit typed after a recall extends the recalled number
      // unless a new number was due anyway.
      if (st.memory[m] != 0) st.display = VIVCHI(st.memory[m], st.decimals);
    } else if (k == term::K_F9) {
      static const std::string label = term::cp866("Дес.знаков: ");
      rt::say(23, 1, std::string(19, ' '));
      rt::say(23, 1, label + std::to_string(st.decimals));
      for (;;) {
        // The label takes 12 characters from column 1, so column 13 puts the cursor on the digit.
        // Other keys are ignored until a digit or Esc comes.
        rt::setpos(23, 13);
        int d = rt::inkey_wait();
        if (d >= '0' && d <= '9') {
          st.decimals = d - '0';
          break;
        }
        if (d == term::K_ESC) break;
      }
    } else if (k == term::K_F10) {
      size_t i = st.display.find_first_not_of(' ');
      // Hands the number, without its leading blanks, to the keyboard buffer for whatever reads
      // keys after the calculator closes.
      rt::keyboard(i == std::string::npos ? std::string() : st.display.substr(i));
      break;
    }
  }
  rt::setcolor(before);
  rt::restscreen(19, 0, 24, 20, under);
}

// ---------------------------------------------------------------------------------------------
// Progress box. Its state lives in MSANIM so that a script can redraw it (mode 3).

namespace {

// Places in MSANIM, counted from 1 for at1. A new one also needs the size 7 in msanim raised.
enum Anim : int { STEPS = 1, CELLS, PER_CELL, TOP, LEFT, RIGHT, TITLE };

// Scripts can reach the variable and put anything in it, so its shape is restored at each access.
Value& msanim() {
  Value& v = xb::memvar_public("MSANIM");
  if (!v.is_array()) v = Value::array(std::vector<Value>(7));
  if (v.arr().size() < 7) v.arr().items.resize(7);
  return v;
}

int anim_int(Anim i) { return rt::as_int(msanim().arr().at1(i)); }
void anim_set(Anim i, Value x) { msanim().arr().at1(i) = std::move(x); }

const std::string kHalfTop(1, '\xDF'), kHalfBottom(1, '\xDC'), kBlock(1, '\xDB');

int centred(const std::string& s) { return (80 - static_cast<int>(s.size())) / 2 + 1; }

// A text centred on the screen that must stay between the panel's frames (columns left + 1
// to right - 1): a longer one is cut and ends in "...".
std::string fit_centred(std::string s, int left, int right) {
  auto fits = [&](const std::string& t) {
    int x = centred(t);
    return x >= left + 1 && x + static_cast<int>(t.size()) - 1 <= right - 1;
  };
  if (fits(s)) return s;
  for (int n = static_cast<int>(s.size()) - 1; n > 3; --n) {
    std::string t = s.substr(0, static_cast<size_t>(n - 3)) + "...";
    if (fits(t)) return t;
  }
  return "";
}

// Draws a raised strip over the track, with light top and left edges and dark bottom and right
// ones. The right edge is at left + 2 + cells, so the largest count ANIMA allows, right - left -
// 4, ends on the track's own edge at right - 2.
void draw_bar(int top, int left, int cells) {
  if (cells <= 0) return;
  int r = left + 2 + cells;
  std::string mid(cells - 1 > 0 ? cells - 1 : 0, '\xC4');
  rt::say(top + 2, left + 2, "\xDA" + mid, "+W/W");
  rt::say(top + 3, left + 2, "\xC0", "+W/W");
  rt::say(top + 2, r, "\xBF", "N/W");
  rt::say(top + 3, left + 3, mid + "\xD9", "N/W");
}

void draw_panel() {
  int top = anim_int(TOP), left = anim_int(LEFT), right = anim_int(RIGHT);
  std::string title = fit_centred(rt::as_str(msanim().arr().at1(TITLE)), left, right);
  std::string frame = kBlock + kHalfTop + kBlock + kBlock + kBlock + kHalfBottom + kBlock + kBlock +
                      " ";
  std::string before = rt::setcolor("+W/W");
  rt::box(top, left, top + 4, right, frame);
  rt::box(top + 2, left + 2, top + 3, right - 2, std::string(term::kFrameSingle.substr(0, 8)));
  rt::say(top + 2, left + 2, "\xDA" + std::string(std::max(0, right - left - 5), '\xC4') + "\xBF",
          "N/W");
  rt::say(top + 3, left + 2, "\xC0", "N/W");
  rt::say(top + 1, centred(title), title);
  rt::setcolor(before);
}

}  // namespace

void ANIMA(int mode, const Value& total, const Value& title, const Value& top, const Value& left,
           const Value& right) {
  switch (mode) {
    case 0: {
      int l = rt::as_int(left), r = rt::as_int(right);
      anim_set(TITLE, title.is_char() ? title : Value::chars(""));
      rt::setcursor(0);
      anim_set(STEPS, Value::number(0));
      anim_set(CELLS, Value::number(0));
      int width = r - l - 4;
      // Steps needed for one more cell, rounded down: a total of 1000 between columns 10 and 70
      // has 56 cells and takes 17 steps for each. A box with no room gets 0, which also avoids
      // dividing by zero.
      anim_set(PER_CELL, Value::number(width > 0 ? static_cast<int>(rt::as_num(total) / width) : 0));
      anim_set(TOP, Value::number(rt::as_int(top)));
      anim_set(LEFT, Value::number(l));
      anim_set(RIGHT, Value::number(r));
      draw_panel();
      break;
    }
    case 1: {
      int steps = anim_int(STEPS) + 1, cells = anim_int(CELLS);
      int l = anim_int(LEFT), r = anim_int(RIGHT);
      anim_set(STEPS, Value::number(steps));
      // The step count restarts with each cell, and the width test keeps the bar inside the frame
      // when more steps come than were announced.
      if (steps == anim_int(PER_CELL) && cells < r - l - 4) {
        anim_set(STEPS, Value::number(0));
        anim_set(CELLS, Value::number(++cells));
        draw_bar(anim_int(TOP), l, cells);
      }
      break;
    }
    case 2: {
      int t = anim_int(TOP), l = anim_int(LEFT), r = anim_int(RIGHT);
      std::string text = fit_centred(rt::as_str(title), l, r);
      // Blanks the title line first, as a shorter text would leave the ends of the old one. The
      // text is not stored, so a redraw with mode 3 brings back the title given to mode 0.
      if (r - l - 1 > 0) rt::say(t + 1, l + 1, std::string(r - l - 1, ' '), "N/W");
      rt::say(t + 1, centred(text), text, "N/W");
      rt::inkey(2);
      break;
    }
    case 3:
      // The panel goes first because it paints the empty track where the bar stands.
      draw_panel();
      draw_bar(anim_int(TOP), anim_int(LEFT), anim_int(CELLS));
      break;
    default: break;
  }
  rt::setcursor(1);
}

// Returns only once the record is locked, so the answer is always true. The message appears only
// if the first try fails.
bool ZPLOCK() {
  if (rt::rlock()) return true;
  static const std::string wait_text = term::cp866("ЖДИТЕ! ЗАПИСЬ ИСПОЛЬЗУЕТСЯ В СЕТИ!");
  std::string under = rt::savescreen(11, 20, 11, 60);
  std::string before = rt::getcolor();
  rt::say(11, 23, wait_text, "+W/R");
  while (!rt::rlock()) {
    if (rt::inkey(1) == term::K_CTRL_F10) {
      // Ctrl-F10 is the way out of the wait: a script's __QUIT is called if there is one,
      // otherwise the program ends. If __QUIT returns, the tries go on.
      if (!rt::call_if_exists("__QUIT")) exit_program(0);
    }
  }
  rt::setcolor(before);
  rt::restscreen(11, 20, 11, 60, under);
  return true;
}

}  // namespace kwz

namespace {
using kwz::xb::Value;
}

XB_FUNCTION(CALCUL) {
  kwz::CALCUL();
  return Value();
}
XB_FUNCTION(VIVCHI) {
  return Value::chars(kwz::VIVCHI(kwz::rt::as_num(args[0]), kwz::rt::as_int(args[1])));
}
// Only the mode is converted here; the rest is passed as it came, since modes 1 and 3 use none of
// it and mode 2 only the title.
XB_FUNCTION(ANIMA) {
  kwz::ANIMA(kwz::rt::as_int(args[0]), args[1], args[2], args[3], args[4], args[5]);
  return Value();
}
XB_FUNCTION(ZPLOCK) { return Value::logical(kwz::ZPLOCK()); }
