/*
 * Keeps the screen as a grid of character and attribute cells in memory and tells the backend when
 * to show it. Drawing calls clip to the grid, change cells, widen one range of dirty rows and then
 * report the change, which presents the screen at once unless a batch is open. Batches nest
 * through a counter, and compound operations open their own so that they appear as a single
 * update. Reading calls take cells straight from the grid and never involve the backend.
 */
#include "term/screen.h"

#include <algorithm>
#include <cstdlib>

#include "term/backend.h"
#include "term/cp866.h"

namespace kwz::term {

Screen::Screen(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(static_cast<size_t>(rows) * cols) {}

bool Screen::set_mode(int rows, int cols) {
  // Both checks come before any change, so a refused mode leaves the grid, its contents and the
  // cursor as they were.
  if (cols != 80 || (rows != 25 && rows != 43 && rows != 50)) return false;
  if (backend_ && !backend_->accepts_mode(rows, cols)) return false;
  rows_ = rows, cols_ = cols;
  cells_.assign(static_cast<size_t>(rows) * cols, Cell{' ', 0x07});
  row_ = col_ = 0;
  touch(0, rows_ - 1);
  changed();
  return true;
}

bool Screen::clip(int& t, int& l, int& b, int& r) const {
  t = std::max(t, 0), l = std::max(l, 0);
  b = std::min(b, rows_ - 1), r = std::min(r, cols_ - 1);
  return t <= b && l <= r;
}

void Screen::touch(int top, int bottom) {
  // A top below the bottom means that nothing is dirty. Otherwise one range covers everything:
  // touching rows 3 and 10 marks 3 to 10.
  if (dirty_top_ > dirty_bottom_) {
    dirty_top_ = top, dirty_bottom_ = bottom;
  } else {
    dirty_top_ = std::min(dirty_top_, top), dirty_bottom_ = std::max(dirty_bottom_, bottom);
  }
}

void Screen::changed() {
  if (batch_ == 0) flush();
}

void Screen::flush() {
  // An open batch holds back even a direct call, such as the one made before a key is read. The
  // dirty state is kept, so the update is delayed and not lost.
  if (batch_ > 0 || !backend_) return;
  if (dirty_top_ > dirty_bottom_ && !cursor_moved_) return;
  backend_->present(*this);
  dirty_top_ = 0, dirty_bottom_ = -1;
  cursor_moved_ = false;
}

void Screen::write(int r, int c, std::string_view text, Attr a) {
  if (r < 0 || r >= rows_ || text.empty() || c >= cols_) return;
  // Text starting left of the screen loses its hidden part: "abcde" at column -2 puts "cde" at
  // column 0.
  size_t skip = c < 0 ? static_cast<size_t>(-c) : 0;
  if (skip >= text.size()) return;
  text.remove_prefix(skip);
  c += static_cast<int>(skip);
  size_t n = std::min(text.size(), static_cast<size_t>(cols_ - c));
  Cell* p = at(r, c);
  for (size_t i = 0; i < n; ++i) p[i] = Cell{static_cast<uint8_t>(text[i]), a};
  touch(r, r);
}

void Screen::put(int r, int c, std::string_view text, Attr a) {
  write(r, c, text, a);
  changed();
}

void Screen::say(int r, int c, std::string_view text, Attr a) {
  // The cursor goes past the full text even when part of it is clipped, and moves before changed()
  // so that one update carries both text and cursor.
  row_ = r, col_ = c + static_cast<int>(text.size());
  cursor_moved_ = true;
  write(r, c, text, a);
  changed();
}

void Screen::box(int t, int l, int b, int r, std::string_view frame, Attr a) {
  if (t > b || l > r) return;
  char f[9];
  // The frame runs clockwise from the top left corner: 0 to 2 along the top, 3 right side, 4 to 6
  // along the bottom from right to left, 7 left side. Missing characters become spaces, but the
  // inside is filled only when a ninth is given.
  for (int i = 0; i < 9; ++i) f[i] = i < static_cast<int>(frame.size()) ? frame[i] : ' ';
  bool filled = frame.size() >= 9;
  batch_++;
  if (t == b) {
    put(t, l, f[0], a);
    for (int c = l + 1; c < r; ++c) put(t, c, f[1], a);
    if (r > l) put(t, r, f[2], a);
  } else if (l == r) {
    put(t, l, f[0], a);
    for (int rr = t + 1; rr < b; ++rr) put(rr, l, f[7], a);
    put(b, l, f[6], a);
  } else {
    put(t, l, f[0], a);
    put(t, r, f[2], a);
    put(b, r, f[4], a);
    put(b, l, f[6], a);
    for (int c = l + 1; c < r; ++c) put(t, c, f[1], a), put(b, c, f[5], a);
    for (int rr = t + 1; rr < b; ++rr) put(rr, r, f[3], a), put(rr, l, f[7], a);
    if (filled && t + 1 <= b - 1 && l + 1 <= r - 1) fill(t + 1, l + 1, b - 1, r - 1, f[8], a);
  }
  batch_--;
  changed();
}

void Screen::fill(int t, int l, int b, int r, char ch, Attr a) {
  if (!clip(t, l, b, r)) return;
  for (int rr = t; rr <= b; ++rr)
    std::fill(at(rr, l), at(rr, r) + 1, Cell{static_cast<uint8_t>(ch), a});
  touch(t, b);
  changed();
}

void Screen::paint(int t, int l, int b, int r, Attr a) {
  if (!clip(t, l, b, r)) return;
  for (int rr = t; rr <= b; ++rr)
    for (int c = l; c <= r; ++c) at(rr, c)->attr = a;
  touch(t, b);
  changed();
}

void Screen::cls() {
  row_ = col_ = 0;
  cursor_moved_ = true;
  fill(0, 0, rows_ - 1, cols_ - 1, ' ', attr());
}

void Screen::scroll(int t, int l, int b, int r, int v, int h) { scroll(t, l, b, r, v, h, attr()); }

void Screen::scroll(int t, int l, int b, int r, int v, int h, Attr blank) {
  if (!clip(t, l, b, r)) return;
  int height = b - t + 1, width = r - l + 1;
  // No shift at all means clear the region, and so does a shift that would push out every cell.
  if ((v == 0 && h == 0) || std::abs(v) >= height || std::abs(h) >= width) {
    fill(t, l, b, r, ' ', blank);
    return;
  }
  std::vector<Cell> copy;
  copy.reserve(static_cast<size_t>(height) * width);
  // Source and target overlap, so cells are read from a copy. Positive v moves rows up: with v = 1
  // and three rows, row 0 takes row 1, row 1 takes row 2, and row 2 becomes blank.
  for (int rr = t; rr <= b; ++rr) copy.insert(copy.end(), at(rr, l), at(rr, r) + 1);
  for (int rr = 0; rr < height; ++rr) {
    for (int c = 0; c < width; ++c) {
      int sr = rr + v, sc = c + h;
      Cell cell{' ', blank};
      if (sr >= 0 && sr < height && sc >= 0 && sc < width)
        cell = copy[static_cast<size_t>(sr) * width + sc];
      *at(t + rr, l + c) = cell;
    }
  }
  touch(t, b);
  changed();
}

std::string Screen::save(int t, int l, int b, int r) const {
  std::string out;
  if (!clip(t, l, b, r)) return out;
  out.reserve(static_cast<size_t>(b - t + 1) * (r - l + 1) * 2);
  for (int rr = t; rr <= b; ++rr)
    for (int c = l; c <= r; ++c) {
      // Each cell takes two bytes, character then attribute, the order restore() reads them in.
      out += static_cast<char>(at(rr, c)->ch);
      out += static_cast<char>(at(rr, c)->attr);
    }
  return out;
}

void Screen::restore(int t, int l, int b, int r, std::string_view saved) {
  // The saved width decides where rows wrap, even when the region reaches past the edge.
  int width = r - l + 1;
  if (t > b || width <= 0) return;
  size_t i = 0;
  // A string that is too short ends the loop early and leaves the remaining cells untouched; a
  // lone last byte is ignored.
  for (int rr = t; rr <= b && i + 1 < saved.size(); ++rr) {
    for (int c = l; c <= r && i + 1 < saved.size(); ++c, i += 2) {
      if (rr < 0 || rr >= rows_ || c < 0 || c >= cols_) continue;
      *at(rr, c) = Cell{static_cast<uint8_t>(saved[i]), static_cast<Attr>(saved[i + 1])};
    }
  }
  touch(std::max(t, 0), std::min(b, rows_ - 1));
  changed();
}

void Screen::tty(std::string_view text) {
  Attr a = attr();
  batch_++;
  auto newline = [&] {
    col_ = 0;
    if (++row_ > maxrow()) {
      scroll(0, 0, maxrow(), maxcol(), 1, 0);
      row_ = maxrow();
    }
  };
  // set_pos() and say() store positions unchecked, so the row may lie off the screen here.
  row_ = std::clamp(row_, 0, maxrow());
  for (char ch : text) {
    switch (ch) {
      case '\r': col_ = 0; break;
      case '\n': newline(); break;
      case '\b': if (col_ > 0) --col_; break;
      case '\a': if (backend_) backend_->beep(); break;
      default:
        // Wrapping waits for the next printable character. Eighty characters on an 80-column row
        // leave col_ at 80, and a following '\n' then moves down one row, not two.
        if (col_ > maxcol()) newline();
        put(row_, std::max(col_, 0), ch, a);
        col_ = std::max(col_, 0) + 1;
        break;
    }
  }
  cursor_moved_ = true;
  batch_--;
  changed();
}

void Screen::begin() { ++batch_; }

void Screen::end() {
  // An end without a matching begin is ignored, which keeps the counter from going negative and
  // later batches working.
  if (batch_ == 0) return;
  if (--batch_ == 0) flush();
}

void Screen::set_pos(int r, int c) {
  row_ = r, col_ = c;
  cursor_moved_ = true;
  changed();
}

int Screen::set_cursor(int shape) {
  int old = cursor_;
  // An unknown shape leaves the cursor unchanged, so the value returned is then still the one in
  // force.
  if (shape >= SC_NONE && shape <= SC_SPECIAL2) cursor_ = shape;
  cursor_moved_ = true;
  changed();
  return old;
}

// Positions off the screen give a default cell, which lets text() and chars() accept regions that
// pass the edges.
Cell Screen::cell(int r, int c) const {
  if (r < 0 || r >= rows_ || c < 0 || c >= cols_) return Cell{};
  return *at(r, c);
}

std::string Screen::text(int t, int l, int b, int r) const {
  std::string out;
  for (int rr = t; rr <= b; ++rr) {
    if (rr > t) out += '\n';
    for (int c = l; c <= r; ++c) append_utf8(out, cp866_glyph(cell(rr, c).ch));
  }
  return out;
}

std::string Screen::line(int r) const {
  std::string s = text(r, 0, r, maxcol());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Gives the raw code page bytes, one for each cell, whereas text() converts to UTF-8, where a cell
// may take several.
std::string Screen::chars(int r, int c, int len) const {
  std::string out;
  for (int i = 0; i < len; ++i) out += static_cast<char>(cell(r, c + i).ch);
  return out;
}

void Screen::set_backend(Backend* b) {
  backend_ = b;
  // Marking every row makes a newly attached backend draw the whole screen, including what was
  // written before it came.
  touch(0, rows_ - 1);
  cursor_moved_ = true;
  flush();
}

}  // namespace kwz::term
