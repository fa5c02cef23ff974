// The logical text screen: 25 or 43 rows of 80 (CP866 byte, attribute) cells, the colours in
// force, the cursor and display batching.  All text here is CP866 bytes.
//
//   auto& s = kwz::term::screen();
//   s.box(5, 10, 12, 60, kwz::term::kFrameDouble, s.attr());
//   s.say(6, 12, "Name:", "+W/B");
//   std::string under = s.save(5, 10, 12, 60);  ...  s.restore(5, 10, 12, 60, under);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "term/colour.h"

namespace kwz::term {

class Backend;

struct Cell {
  uint8_t ch = ' ';
  Attr attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Frames in CP866: top-left, top, top-right, right, bottom-right, bottom, bottom-left, left,
// fill.  Eight characters draw the frame only; the ninth fills the inside.
inline constexpr std::string_view kFrameSingle = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3 ";
inline constexpr std::string_view kFrameDouble = "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA ";

// Cursor shapes (SETCURSOR).
enum Cursor : int { SC_NONE = 0, SC_NORMAL = 1, SC_INSERT = 2, SC_SPECIAL1 = 3, SC_SPECIAL2 = 4 };

class Screen {
 public:
  explicit Screen(int rows = 25, int cols = 80);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int maxrow() const { return rows_ - 1; }
  int maxcol() const { return cols_ - 1; }
  // SETMODE: 25, 43 or 50 rows of 80 columns; the screen is cleared.  False when impossible.
  bool set_mode(int rows, int cols = 80);

  // ---- colours ----
  Colours& colours() { return colours_; }
  const Colours& colours() const { return colours_; }
  std::string set_color(std::string_view c) { return colours_.set(c); }
  std::string color() const { return colours_.text(); }
  Attr attr(Slot s = STANDARD) const { return colours_.attr(s); }
  // Slot 1 of a colour argument, or the standard colour when it is empty.
  Attr attr_of(std::string_view colour) const { return colours_.of(colour, STANDARD); }

  // ---- drawing (coordinates outside the screen are clipped) ----
  // Writes text at (r, c) without moving the cursor.
  void put(int r, int c, std::string_view text, Attr a);
  void put(int r, int c, char ch, Attr a) { put(r, c, std::string_view(&ch, 1), a); }
  // @..SAY / DEVPOS+DEVOUT: writes at (r, c) and leaves the cursor after the text.
  void say(int r, int c, std::string_view text) { say(r, c, text, attr()); }
  void say(int r, int c, std::string_view text, std::string_view colour) {
    say(r, c, text, attr_of(colour));
  }
  void say(int r, int c, std::string_view text, Attr a);
  // DEVOUT / DISPOUT: writes at the cursor and moves it.
  void out(std::string_view text) { say(row_, col_, text, attr()); }
  void out(std::string_view text, Attr a) { say(row_, col_, text, a); }
  // DISPBOX: a frame of 8 or 9 characters (see kFrameSingle); shorter strings are padded
  // with blanks.
  void box(int t, int l, int b, int r, std::string_view frame, Attr a);
  void box(int t, int l, int b, int r, std::string_view frame = kFrameSingle) {
    box(t, l, b, r, frame, attr());
  }
  void fill(int t, int l, int b, int r, char ch, Attr a);
  // @..CLEAR TO: blanks in the standard colour.
  void clear(int t, int l, int b, int r) { fill(t, l, b, r, ' ', attr()); }
  // CLS: the whole screen blank, the cursor at 0,0.
  void cls();
  // SCROLL: v > 0 moves the contents up, h > 0 left; both 0 clear the region.
  void scroll(int t, int l, int b, int r, int v, int h);
  void scroll(int t, int l, int b, int r, int v, int h, Attr blank);
  // Changes the attribute of cells without touching their characters (shadows, highlights).
  void paint(int t, int l, int b, int r, Attr a);

  // ---- SAVESCREEN / RESTSCREEN: two bytes per cell (character, attribute), row by row ----
  std::string save(int t, int l, int b, int r) const;
  std::string save() const { return save(0, 0, maxrow(), maxcol()); }
  void restore(int t, int l, int b, int r, std::string_view saved);
  void restore(std::string_view saved) { restore(0, 0, maxrow(), maxcol(), saved); }

  // ---- console output (?, ??): teletype writing with wrap and scrolling ----
  void tty(std::string_view text);

  // ---- batching: updates reach the terminal at the outermost end() ----
  void begin();
  void end();
  int dispcount() const { return batch_; }

  // ---- cursor ----
  int row() const { return row_; }
  int col() const { return col_; }
  void set_pos(int r, int c);
  int cursor() const { return cursor_; }
  int set_cursor(int shape);  // returns the old shape

  // ---- reading back ----
  Cell cell(int r, int c) const;
  // A region as UTF-8 lines joined with '\n' (tests compare this with expected text);
  // trailing blanks of each line are kept.
  std::string text(int t, int l, int b, int r) const;
  // One row as UTF-8, trailing blanks removed.
  std::string line(int r) const;
  // The CP866 bytes of a stretch of a row.
  std::string chars(int r, int c, int len) const;

  // ---- backend ----
  void set_backend(Backend* b);
  Backend* backend() const { return backend_; }
  int dirty_top() const { return dirty_top_; }
  int dirty_bottom() const { return dirty_bottom_; }
  // Brings the terminal up to date now, unless inside a batch (called before waiting for keys).
  void flush();

 private:
  Cell* at(int r, int c) { return &cells_[static_cast<size_t>(r) * cols_ + c]; }
  const Cell* at(int r, int c) const { return &cells_[static_cast<size_t>(r) * cols_ + c]; }
  void write(int r, int c, std::string_view text, Attr a);  // no flush
  bool clip(int& t, int& l, int& b, int& r) const;
  void touch(int top, int bottom);
  void changed();

  int rows_, cols_;
  std::vector<Cell> cells_;
  Colours colours_;
  int row_ = 0, col_ = 0;
  int cursor_ = SC_NORMAL;
  int batch_ = 0;
  int dirty_top_ = 0, dirty_bottom_ = -1;
  bool cursor_moved_ = false;
  Backend* backend_ = nullptr;
};

}  // namespace kwz::term
