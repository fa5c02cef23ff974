/*
 * Shows a centred message box with a row of buttons and waits for a choice. The message is split
 * into lines that, with the button widths, determine the size of the box. The area beneath, the
 * cursor shape and its position are saved before drawing and put back once the key loop ends. The
 * result is the number of the chosen option counted from 1, or 0 for Esc or a timeout.
 */
#include "ui/alert.h"

#include <algorithm>

#include "term/keys.h"
#include "term/terminal.h"
#include "ui/read.h"
#include "ui/text.h"

namespace kwz::ui {

using namespace kwz::term;

namespace {

constexpr size_t kMaxLine = 60;

// Lines of the message: ';' breaks, long lines wrap at a blank.
std::vector<std::string> message_lines(std::string_view message) {
  std::vector<std::string> lines;
  for (;;) {
    auto semi = message.find(';');
    std::string_view line = message.substr(0, semi);
    while (line.size() > kMaxLine) {
      // The blank may sit at index 60, so a line can use all 60 characters. With 70 characters and
      // the last usable blank at 55, the pieces are 55 and 14 long, the blank itself being
      // dropped.
      size_t cut = line.rfind(' ', kMaxLine);
      if (cut == std::string_view::npos || cut == 0) cut = kMaxLine;
      lines.emplace_back(line.substr(0, cut));
      line.remove_prefix(cut);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    }
    lines.emplace_back(line);
    if (semi == std::string_view::npos) break;
    message.remove_prefix(semi + 1);
  }
  return lines;
}

}  // namespace

int alert(std::string_view message, const std::vector<std::string>& given, std::string_view colour,
          double delay) {
  Screen& s = screen();
  std::vector<std::string> options = given.empty() ? std::vector<std::string>{"Ok"} : given;
  std::vector<std::string> lines = message_lines(message);

  int buttons_w = 0;
  // A blank on either side of each label and two columns between buttons: "Yes" and "No" take 5 +
  // 4 + 2 = 11.
  for (const auto& o : options) buttons_w += static_cast<int>(o.size()) + 2;
  buttons_w += 2 * (static_cast<int>(options.size()) - 1);
  int inner = buttons_w;
  for (const auto& l : lines) inner = std::max(inner, static_cast<int>(l.size()));
  inner = std::min(inner, s.cols() - 6);
  // Six columns for the frame and two blanks on each side; four rows for the frame, an empty row
  // and the buttons.
  int width = inner + 6, height = static_cast<int>(lines.size()) + 4;
  height = std::min(height, s.rows());
  int top = (s.rows() - height) / 2, left = (s.cols() - width) / 2;
  int bottom = top + height - 1, right = left + width - 1;

  Attr box = colour.empty() ? parse_pair("W+/R") : s.colours().of(colour, STANDARD);
  Attr chosen = parse_pair("W+/B");
  if (auto comma = colour.find(','); comma != std::string_view::npos)
    chosen = parse_pair(colour.substr(comma + 1, colour.find(',', comma + 1) - comma - 1), chosen);

  std::string under = s.save(top, left, bottom, right);
  int old_cursor = s.set_cursor(SC_NONE);
  int old_row = s.row(), old_col = s.col();

  s.begin();
  s.box(top, left, bottom, right, kFrameSingle, box);
  // Lines that would reach the empty row above the buttons are left out when the height was cut to
  // the screen.
  for (size_t i = 0; i < lines.size() && top + 1 + static_cast<int>(i) < bottom - 2; ++i) {
    std::string l = lines[i].substr(0, static_cast<size_t>(inner));
    s.put(top + 1 + static_cast<int>(i), left + 3 + (inner - static_cast<int>(l.size())) / 2, l, box);
  }
  s.end();

  int button_row = bottom - 1;
  int button_col = left + 3 + (inner - buttons_w) / 2;
  auto draw_buttons = [&](int current) {
    // The batch has to close before the next wait for a key, or the new highlight would not reach
    // the terminal.
    s.begin();
    int c = button_col;
    for (size_t i = 0; i < options.size(); ++i) {
      std::string b = " " + options[i] + " ";
      s.put(button_row, c, b, static_cast<int>(i) + 1 == current ? chosen : box);
      c += static_cast<int>(b.size()) + 2;
    }
    s.end();
  };

  int n = static_cast<int>(options.size());
  int current = 1, answer = -1;
  while (answer < 0) {
    draw_buttons(current);
    // The delay applies to each wait, so every key that does not end the dialog starts it afresh.
    int key = delay > 0 ? keyboard().inkey(delay) : keyboard().wait();
    if (key == 0) {
      answer = 0;
      break;
    }
    if (run_set_key(key)) continue;
    switch (key) {
      case K_LEFT: case K_UP: case K_SH_TAB: current = current > 1 ? current - 1 : n; break;
      case K_RIGHT: case K_DOWN: case K_TAB: current = current < n ? current + 1 : 1; break;
      case K_HOME: current = 1; break;
      case K_END: current = n; break;
      case K_ENTER: case K_SPACE: answer = current; break;
      case K_ESC: answer = 0; break;
      default:
        // Codes above 255 are not characters. Where several options share a first letter, the
        // leftmost is taken.
        if (key > 32 && key < 256) {
          char k = upper_cp866(static_cast<char>(key));
          for (int i = 0; i < n; ++i)
            if (first_letter(options[static_cast<size_t>(i)]) == k) {
              answer = i + 1;
              break;
            }
        }
        break;
    }
  }
  s.begin();
  s.restore(top, left, bottom, right, under);
  s.set_cursor(old_cursor);
  s.set_pos(old_row, old_col);
  s.end();
  return answer;
}

}  // namespace kwz::ui
