/*
 * Prompts collect in one shared list as they are drawn, and the next menu takes the whole list
 * before it reads a key. So at_prompt must run before menu_to, and a menu started from inside a
 * key block works only on its own prompts. The loop lights the current prompt, waits, offers the
 * key to the key blocks, then moves or answers. wait_key stands apart: it prints through the
 * console channels and returns one key.
 */
#include "ui/menu.h"

#include <vector>

#include "term/keys.h"
#include "term/terminal.h"
#include "ui/output.h"
#include "ui/read.h"
#include "ui/text.h"
#include "xbase/set.h"

namespace kwz::ui {

using namespace kwz::term;

namespace {

struct Prompt {
  int row, col;
  std::string text, message;
};

std::vector<Prompt>& prompts() {
  static std::vector<Prompt> p;
  return p;
}

}  // namespace

void at_prompt(int row, int col, std::string_view text, std::string_view message) {
  screen().say(row, col, text);
  prompts().push_back({row, col, std::string(text), std::string(message)});
}

void clear_prompts() { prompts().clear(); }

int menu_to(int initial) {
  std::vector<Prompt> list;
  list.swap(prompts());
  int n = static_cast<int>(list.size());
  if (n == 0) return 0;
  Screen& s = screen();
  const auto& set = xb::settings();
  int msg_row = set.message_row;
  // Message row 0, or one below the last screen row, turns the messages off.
  bool show_messages = msg_row > 0 && msg_row <= s.maxrow();
  std::string msg_under = show_messages ? s.save(msg_row, 0, msg_row, s.maxcol()) : std::string();

  int current = initial >= 1 && initial <= n ? initial : 1;
  auto draw = [&](int idx, bool lit) {
    const Prompt& p = list[static_cast<size_t>(idx - 1)];
    s.put(p.row, p.col, p.text, s.attr(lit ? ENHANCED : STANDARD));
  };
  auto show = [&](int idx) {
    s.begin();
    draw(idx, true);
    if (show_messages) {
      // Putting the saved row back first keeps the tail of a longer message from showing behind a
      // shorter one.
      s.restore(msg_row, 0, msg_row, s.maxcol(), msg_under);
      const std::string& m = list[static_cast<size_t>(idx - 1)].message;
      if (!m.empty()) {
        // Centred on 80 columns, a 20-character message starts at column 30; one wider than the
        // screen would start below 0, so it is held at 0.
        int c = set.message_center ? (s.cols() - static_cast<int>(m.size())) / 2 : 0;
        s.put(msg_row, std::max(c, 0), m, s.attr());
      }
    }
    const Prompt& p = list[static_cast<size_t>(idx - 1)];
    s.set_pos(p.row, p.col);
    s.end();
  };
  // Only unlights the old prompt; show lights the new one on the next pass of the loop.
  auto move_to = [&](int idx) {
    if (idx == current) return;
    draw(current, false);
    current = idx;
  };

  int answer = -1;
  while (answer < 0) {
    show(current);
    int key = keyboard().wait();
    // A key with a block is used up here, and the next pass draws the current prompt again over
    // whatever the block painted.
    if (run_set_key(key)) continue;
    switch (key) {
      case K_UP: case K_LEFT:
        if (current > 1) move_to(current - 1);
        else if (set.wrap) move_to(n);
        break;
      case K_DOWN: case K_RIGHT:
        if (current < n) move_to(current + 1);
        else if (set.wrap) move_to(1);
        break;
      case K_HOME: case K_PGUP: move_to(1); break;
      case K_END: case K_PGDN: move_to(n); break;
      case K_ENTER: answer = current; break;
      case K_ESC:
        if (set.escape) answer = 0;
        break;
      default:
        if (key > 32 && key < 256) {
          char k = upper_cp866(static_cast<char>(key));
          // The search starts after the current prompt and comes round to it last: with n = 4 and
          // current = 3, i runs 4, 1, 2, 3. Repeating a letter thus steps through equal initials.
          // A match answers at once, without Enter.
          for (int step = 1; step <= n; ++step) {
            int i = (current - 1 + step) % n + 1;
            if (first_letter(list[static_cast<size_t>(i - 1)].text) == k) {
              move_to(i);
              answer = i;
              break;
            }
          }
        }
        break;
    }
  }
  s.begin();
  // A letter choice leaves the loop before its prompt was lit, so that is done here.
  if (answer > 0) show(answer);
  if (show_messages) s.restore(msg_row, 0, msg_row, s.maxcol(), msg_under);
  s.end();
  return answer;
}

std::string wait_key(std::string_view prompt) {
  if (!prompt.empty()) {
    xb::Value v = xb::Value::chars(prompt);
    qout(std::span<const xb::Value>(&v, 1));
  }
  int key = keyboard().wait();
  // Codes 1 to 255 give a one-byte string; other codes, such as those of 256 and above, give "".
  if (key > 0 && key < 256) return std::string(1, static_cast<char>(key));
  return {};
}

}  // namespace kwz::ui
