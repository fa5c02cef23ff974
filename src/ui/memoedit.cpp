/*
 * Edits a multi-line text in a screen window and returns either the edited text or the original.
 * load() splits the text into lines, marking those that end in a soft return; run() then repeats
 * display, read a key and handle() until the state leaves Running. Keys are carried out directly
 * or offered to a user function, whose answer apply_return() turns into an action. Edits change
 * the current line and then call changed(), which wraps the paragraph again and carries the cursor
 * along.
 */
#include "ui/memoedit.h"

#include <algorithm>
#include <vector>

#include "term/keys.h"
#include "term/terminal.h"
#include "ui/read.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/set.h"

namespace kwz::ui {

using xb::Value;
using namespace kwz::term;

namespace {

// One screen line without its line end characters. A paragraph is a run of soft lines and the line
// after them.
struct Line {
  std::string text;
  bool soft = false;  // ends with a soft return: the paragraph goes on in the next line
};

// Trailing blanks do not count, so a line that is over the width just by its blanks is not split.
size_t visible_length(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// Splits a paragraph into lines of at most `width` characters (trailing blanks may hang
// over): after the last blank that fits, or at the width for a longer word.
std::vector<std::string> wrap_paragraph(std::string s, int width) {
  std::vector<std::string> out;
  // Without this a width of 0 would take nothing from the string on each pass and the loop would
  // not end.
  if (width <= 0) {
    out.push_back(std::move(s));
    return out;
  }
  auto w = static_cast<size_t>(width);
  while (visible_length(s) > w) {
    // The search includes position w, so a blank right after a full line goes with that line:
    // "hello world" at width 5 gives "hello " and "world". A blank at position 0 is no use as a
    // break and the text is cut at the width. Nothing is dropped, so the pieces joined give the
    // paragraph again.
    size_t cut = s.rfind(' ', w);
    size_t take = (cut == std::string::npos || cut == 0) ? w : cut + 1;
    out.push_back(s.substr(0, take));
    s.erase(0, take);
  }
  out.push_back(std::move(s));
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

class Editor {
 public:
  Editor(std::string_view text, const MemoEdit& o) : original_(text) {
    Screen& s = screen();
    top_ = o.top, left_ = o.left;
    bottom_ = o.bottom < 0 ? s.maxrow() : o.bottom;
    right_ = o.right < 0 ? s.maxcol() : o.right;
    height_ = std::max(bottom_ - top_ + 1, 1);
    width_ = std::max(right_ - left_ + 1, 1);
    // The default is one less than the window width, which leaves a column for the cursor behind a
    // full line: columns 0 to 79 give 79 characters.
    line_len_ = o.line_length < 0 ? right_ - left_ : o.line_length;
    tab_ = o.tab_size > 0 ? o.tab_size : 4;
    edit_ = o.edit;
    ufunc_ = o.user_function;
    load(text);
    // The row is given from 1 and kept here from 0. load() has to run first: it leaves at least
    // one line, which keeps the clamp's upper bound at 0 or more.
    li_ = std::clamp(o.buffer_row - 1, 0, static_cast<int>(lines_.size()) - 1);
    ci_ = std::max(o.buffer_col, 0);
    wt_ = std::max(li_ - std::max(o.window_row, 0), 0);
    wl_ = std::max(ci_ - std::max(o.window_col, 0), 0);
  }

  std::string run() {
    // A logical false in place of a user function means show the text and return at once, without
    // reading a key.
    if (ufunc_.is_logical() && !ufunc_.logical()) {
      if (wrap_) rewrap_all();
      display();
      return original_;
    }
    // The text is formatted after ME_INIT, which may turn wrapping off.
    initialising_ = true;
    if (has_ufunc()) {
      // ME_INIT is repeated until the function answers ME_DEFAULT; the limit ends the loop for one
      // that does not.
      for (int i = 0; i < 1000 && state_ == Running; ++i) {
        int r = call_ufunc(ME_INIT);
        if (r == ME_DEFAULT) break;
        apply_return(r, 0);
      }
    }
    // Has to be cleared before wrapping, since rewrap() leaves the text alone while it is set.
    initialising_ = false;
    if (wrap_) rewrap_all();
    else unwrap_all();
    while (state_ == Running) {
      display();
      // The idle call is made when no key is waiting, and its answer is not used. The screen is
      // drawn again afterwards because the function may have drawn over it.
      if (has_ufunc() && keyboard().nextkey() == 0) {
        call_ufunc(ME_IDLE);
        if (state_ != Running) break;
        display();
      }
      handle(keyboard().wait());
    }
    hide_scoreboard();
    // Any ending other than Saved gives back the text exactly as it was passed in.
    return state_ == Saved ? text() : original_;
  }

 private:
  enum State { Running, Saved, Abandoned };

  // ---- text ----
  void load(std::string_view t) {
    lines_.clear();
    Line cur;
    for (size_t i = 0; i < t.size(); ++i) {
      char c = t[i];
      bool next_lf = i + 1 < t.size() && t[i + 1] == '\n';
      // CR LF ends a paragraph, 8D LF is a soft return, and a lone CR or LF also counts as a hard
      // end. An 8D without LF stays in the text as a character.
      if ((c == '\r' || c == '\x8D') && next_lf) {
        cur.soft = c == '\x8D';
        lines_.push_back(std::move(cur));
        cur = Line{};
        ++i;
      } else if (c == '\n' || c == '\r') {
        lines_.push_back(std::move(cur));
        cur = Line{};
      } else {
        cur.text += c;
      }
    }
    // The rest is stored even when empty, so lines_ holds at least one line and a final line end
    // survives as an empty last line.
    lines_.push_back(std::move(cur));
  }

  void rewrap_all() {
    // rewrap() returns the last line of the paragraph as it is after wrapping, so adding 1 gives
    // the next paragraph although the number of lines changed.
    for (int i = 0; i < count();) i = rewrap(i) + 1;
  }

  // Wrap off: the soft returns go, each paragraph is one line again.
  void unwrap_all() {
    for (int i = 0; i < count(); ++i) {
      while (lines_[static_cast<size_t>(i)].soft && i + 1 < count()) {
        Line& a = lines_[static_cast<size_t>(i)];
        // Done before the text is appended, as it needs the old length: a cursor at column 3 of
        // the line after one of 10 characters moves to column 13.
        if (li_ == i + 1) li_ = i, ci_ += static_cast<int>(a.text.size());
        else if (li_ > i + 1) --li_;
        a.text += lines_[static_cast<size_t>(i + 1)].text;
        // The joined line takes over the flag of the line it swallowed, so the loop goes on until
        // the paragraph's hard end.
        a.soft = lines_[static_cast<size_t>(i + 1)].soft;
        lines_.erase(lines_.begin() + i + 1);
      }
    }
  }

  std::string text() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
      out += lines_[i].text;
      // No line end follows the last line. Hard ends are written as CR LF, including those that
      // were read as a lone CR or LF.
      if (i + 1 < lines_.size()) out += lines_[i].soft ? kSoftReturn : std::string_view("\r\n");
    }
    return out;
  }

  int count() const { return static_cast<int>(lines_.size()); }
  Line& cur() { return lines_[static_cast<size_t>(li_)]; }
  int cur_len() { return static_cast<int>(cur().text.size()); }

  int paragraph_start(int i) const {
    while (i > 0 && lines_[static_cast<size_t>(i - 1)].soft) --i;
    return i;
  }

  // Re-wraps the paragraph holding line i, keeping the cursor on its character; returns the
  // paragraph's last line.
  int rewrap(int i) {
    int first = paragraph_start(i), last = first;
    while (last + 1 < count() && lines_[static_cast<size_t>(last)].soft) ++last;
    // With wrapping off, or before the text is first formatted, the caller still gets the
    // paragraph's end but no line changes.
    if (!wrap_ || initialising_) return last;
    std::string joined;
    int offset = -1;
    for (int k = first; k <= last; ++k) {
      // The cursor is noted as a distance from the start of the paragraph, which stays valid
      // however the lines are cut. It is -1 when the cursor is in another paragraph.
      if (k == li_) offset = static_cast<int>(joined.size()) + std::min(ci_, static_cast<int>(lines_[static_cast<size_t>(k)].text.size()));
      joined += lines_[static_cast<size_t>(k)].text;
    }
    bool end_soft = lines_[static_cast<size_t>(last)].soft && last + 1 < count();
    auto pieces = wrap_paragraph(std::move(joined), line_len_);
    std::vector<Line> repl;
    for (size_t p = 0; p < pieces.size(); ++p)
      repl.push_back({std::move(pieces[p]), p + 1 < pieces.size() ? true : end_soft});
    // Replacing the lines makes references into lines_ invalid, so a caller must not use a
    // reference to a line's text after changed() or rewrap().
    lines_.erase(lines_.begin() + first, lines_.begin() + last + 1);
    lines_.insert(lines_.begin() + first, repl.begin(), repl.end());
    if (offset >= 0) {
      int k = first;
      for (; k < first + static_cast<int>(repl.size()) - 1; ++k) {
        int n = static_cast<int>(lines_[static_cast<size_t>(k)].text.size());
        // A cursor at the very end of a wrapped line belongs to the next one: with "hello " and
        // "world", offset 6 becomes column 0 of the second line. The last line takes whatever is
        // left.
        if (offset < n) break;
        offset -= n;
      }
      li_ = k, ci_ = offset;
    }
    return first + static_cast<int>(repl.size()) - 1;
  }

  void changed() {
    changed_ = true;
    rewrap(li_);
  }

  // ---- editing ----
  void put_char(char c, bool insert) {
    std::string& t = cur().text;
    // The cursor may stand beyond the end of the line, for example through the starting column;
    // the gap is filled with blanks.
    if (static_cast<int>(t.size()) < ci_) t.resize(static_cast<size_t>(ci_), ' ');
    if (insert || ci_ >= static_cast<int>(t.size())) t.insert(static_cast<size_t>(ci_), 1, c);
    else t[static_cast<size_t>(ci_)] = c;
    // Moved before changed(), because the wrap carries the cursor along from its current column.
    ++ci_;
    changed();
  }

  void new_line() {
    // In overwrite mode Enter just goes to the next line; on the last line it still makes a new
    // one.
    if (!xb::settings().insert && li_ + 1 < count()) {
      ++li_, ci_ = 0;
      return;
    }
    std::string& t = cur().text;
    size_t at = std::min(static_cast<size_t>(ci_), t.size());
    // The rest of the line goes on in the same paragraph as before, so it inherits the flag, while
    // the line above becomes a hard end.
    Line next{t.substr(at), cur().soft};
    t.erase(at);
    cur().soft = false;
    lines_.insert(lines_.begin() + li_ + 1, std::move(next));
    int first = li_;
    ++li_, ci_ = 0;
    changed_ = true;
    // The break made two paragraphs out of one, so each is wrapped on its own.
    rewrap(first);
    rewrap(li_);
  }

  void backspace() {
    if (ci_ > 0) {
      // Beyond the end of the text there is nothing to erase and the cursor just steps back.
      if (ci_ <= cur_len()) cur().text.erase(static_cast<size_t>(ci_ - 1), 1);
      --ci_;
      changed();
      return;
    }
    if (li_ == 0) return;
    Line& prev = lines_[static_cast<size_t>(li_ - 1)];
    if (prev.soft && !prev.text.empty()) {
      // The break is the wrap's own: take the character before it.
      prev.text.pop_back();
      --li_, ci_ = static_cast<int>(prev.text.size());
    } else {
      // The join column is taken before the text is appended: at the start of "cd" below "ab" the
      // cursor lands at column 2 of "abcd".
      ci_ = static_cast<int>(prev.text.size());
      prev.text += cur().text;
      prev.soft = cur().soft;
      lines_.erase(lines_.begin() + li_);
      --li_;
    }
    changed();
  }

  void del() {
    if (ci_ < cur_len()) {
      cur().text.erase(static_cast<size_t>(ci_), 1);
      changed();
      return;
    }
    if (li_ + 1 >= count()) return;
    Line& next = lines_[static_cast<size_t>(li_ + 1)];
    // At a soft break the next character of the paragraph is the first one of the following line;
    // at a hard break the two lines are joined instead.
    if (cur().soft && !next.text.empty()) {
      next.text.erase(0, 1);
    } else {
      // The cursor is at or beyond the end here, so this can add blanks but not cut text.
      cur().text.resize(static_cast<size_t>(ci_), ' ');
      cur().text += next.text;
      cur().soft = next.soft;
      lines_.erase(lines_.begin() + li_ + 1);
    }
    changed();
  }

  void delete_line() {
    bool was_soft = cur().soft;
    lines_.erase(lines_.begin() + li_);
    if (lines_.empty()) lines_.push_back(Line{});
    // When the deleted line ended its paragraph, the line above must become the new end; left
    // soft, it would run on into the next paragraph.
    if (li_ > 0 && !was_soft && li_ - 1 < count()) lines_[static_cast<size_t>(li_ - 1)].soft = false;
    if (li_ >= count()) li_ = count() - 1;
    ci_ = 0;
    changed();
  }

  void delete_word_right() {
    std::string& t = cur().text;
    size_t e = std::min(static_cast<size_t>(ci_), t.size());
    size_t b = e;
    while (e < t.size() && !is_blank(t[e])) ++e;
    while (e < t.size() && is_blank(t[e])) ++e;
    // At the end of the line nothing is deleted; the next line is not drawn up.
    if (e == b) return;
    t.erase(b, e - b);
    changed();
  }

  // ---- movement ----
  void clamp_col() { ci_ = std::min(ci_, cur_len()); }
  void up() {
    if (li_ > 0) --li_;
    clamp_col();
  }
  void down() {
    if (li_ + 1 < count()) ++li_;
    clamp_col();
  }
  void left() {
    if (ci_ > 0) --ci_;
    else if (li_ > 0) --li_, ci_ = cur_len();
  }
  void right() {
    if (ci_ < cur_len()) ++ci_;
    else if (li_ + 1 < count()) ++li_, ci_ = 0;
  }
  void word_left() {
    // From the start of a line this goes to the end of the line above, not to its last word.
    if (ci_ == 0) {
      left();
      return;
    }
    const std::string& t = cur().text;
    int p = std::min(ci_, static_cast<int>(t.size()));
    while (p > 0 && is_blank(t[static_cast<size_t>(p - 1)])) --p;
    while (p > 0 && !is_blank(t[static_cast<size_t>(p - 1)])) --p;
    ci_ = p;
  }
  void word_right() {
    const std::string& t = cur().text;
    int p = ci_;
    while (p < static_cast<int>(t.size()) && !is_blank(t[static_cast<size_t>(p)])) ++p;
    while (p < static_cast<int>(t.size()) && is_blank(t[static_cast<size_t>(p)])) ++p;
    // When no further word is left in the line, the cursor goes to the first non-blank character
    // of the next one.
    if (p >= static_cast<int>(t.size()) && li_ + 1 < count()) {
      ++li_, ci_ = 0;
      const std::string& n = cur().text;
      while (ci_ < static_cast<int>(n.size()) && is_blank(n[static_cast<size_t>(ci_)])) ++ci_;
    } else {
      ci_ = p;
    }
  }
  void page(int dir) {
    li_ = std::clamp(li_ + dir * height_, 0, count() - 1);
    wt_ = std::clamp(wt_ + dir * height_, 0, std::max(count() - 1, 0));
    clamp_col();
  }

  // ---- keys ----
  static bool configurable(int k) {
    // These keys have a default action, but a user function, if there is one, is asked first.
    return k == K_CTRL_Y || k == K_CTRL_T || k == K_CTRL_B || k == K_INS || k == K_CTRL_W ||
           k == K_ESC;
  }
  bool handled_itself(int k) const {
    switch (k) {
      case K_UP: case K_DOWN: case K_LEFT: case K_RIGHT: case K_CTRL_LEFT: case K_HOME:
      case K_END: case K_CTRL_HOME: case K_PGUP: case K_PGDN: case K_CTRL_PGUP:
      case K_CTRL_PGDN:
        return true;
      // In a read-only text these keys and the printable ones are not the editor's own, so they
      // reach the user function.
      case K_ENTER: case K_BS: case K_DEL: case K_TAB:
        return edit_;
      default:
        return edit_ && k >= 32 && k <= 255;
    }
  }

  void handle(int key) {
    if (run_set_key(key)) return;
    if (handled_itself(key) || (!has_ufunc() && (configurable(key)))) {
      action(key);
      return;
    }
    if (!has_ufunc()) return;  // a key the editor does not know: ignored
    // The mode tells the function whether the text has been changed since editing began.
    int r = call_ufunc(changed_ ? ME_UNKEYX : ME_UNKEY);
    if (state_ == Running) apply_return(r, key);
  }

  void apply_return(int r, int key) {
    switch (r) {
      // During ME_INIT the key is 0, so there is nothing to carry out.
      case ME_DEFAULT: if (key) action(key); break;
      case ME_IGNORE: break;
      case ME_DATA:
        if (edit_ && key >= 32 && key <= 255) put_char(static_cast<char>(key), xb::settings().insert);
        break;
      case ME_TOGGLEWRAP:
        wrap_ = !wrap_;
        // During ME_INIT just the flag is switched; run() formats the text once the function is
        // finished.
        if (initialising_) break;
        if (wrap_) rewrap_all();
        else unwrap_all();
        break;
      case ME_TOGGLESCROLL: break;
      case ME_WORDRIGHT: word_right(); break;
      case ME_BOTTOMRIGHT:
        li_ = std::min(wt_ + height_ - 1, count() - 1);
        ci_ = cur_len();
        break;
      // Saving a read-only text ends like Esc, with the original returned.
      case ME_SAVE_AND_LEAVE: state_ = edit_ ? Saved : Abandoned; break;
      default:
        // An answer from 1 to 31 not caught by the cases above is taken as a key code to carry out
        // in place of the key pressed.
        if (r >= 1 && r <= 31) action(r);
        else if (key) action(key);
        break;
    }
  }

  // What a key code does by default.
  void action(int k) {
    auto& set = xb::settings();
    switch (k) {
      case K_UP: up(); return;
      case K_DOWN: down(); return;
      case K_LEFT: left(); return;
      case K_RIGHT: right(); return;
      case K_CTRL_LEFT: word_left(); return;
      case K_HOME: ci_ = 0; return;
      case K_END: ci_ = cur_len(); return;
      case K_CTRL_HOME: li_ = std::min(wt_, count() - 1), ci_ = 0; return;
      case K_PGUP: page(-1); return;
      case K_PGDN: page(1); return;
      case K_CTRL_PGUP: li_ = 0, ci_ = 0; return;
      case K_CTRL_PGDN: li_ = count() - 1, ci_ = cur_len(); return;
      case K_CTRL_W: state_ = edit_ ? Saved : Abandoned; return;
      case K_ESC: state_ = Abandoned; return;
      default: break;
    }
    // The keys above move or leave and work in a read-only text too; those below change the text
    // or the insert mode.
    if (!edit_) return;
    switch (k) {
      case K_ENTER: new_line(); return;
      case K_BS: backspace(); return;
      case K_DEL: del(); return;
      case K_TAB:
        // Fills up to the next tab stop: column 5 with a tab size of 4 needs 3 blanks. The count
        // is fixed beforehand, because put_char() may wrap and change the column.
        for (int n = tab_ - ci_ % tab_; n > 0; --n) put_char(' ', true);
        return;
      case K_INS:
        set.insert = !set.insert;
        if (set.scoreboard) show_insert_indicator();
        return;
      case K_CTRL_Y: delete_line(); return;
      case K_CTRL_T: delete_word_right(); return;
      case K_CTRL_B: rewrap(li_); return;
      default:
        if (k >= 32 && k <= 255) put_char(static_cast<char>(k), set.insert);
        return;
    }
  }

  // ---- the user function ----
  bool has_ufunc() const {
    return (ufunc_.is_char() && !ufunc_.str().empty()) || ufunc_.is_block();
  }

  int call_ufunc(int mode) {
    // The line is passed counting from 1, the column from 0.
    Value args[3] = {Value::integer(mode), Value::integer(li_ + 1), Value::integer(ci_)};
    Value r = ufunc_.is_block() ? xb::eval(ufunc_, args)
                                : xb::call_function(ufunc_.str(), std::span<const Value>(args, 3));
    // An answer that is not a number, such as NIL, means the default action.
    return r.is_num() ? r.num_as<int>() : ME_DEFAULT;
  }

  // ---- screen ----
  void display() {
    Screen& s = screen();
    if (li_ < wt_) wt_ = li_;
    if (li_ >= wt_ + height_) wt_ = li_ - height_ + 1;
    if (ci_ < wl_) wl_ = ci_;
    if (ci_ >= wl_ + width_) wl_ = ci_ - width_ + 1;
    Attr a = s.attr();
    s.begin();
    for (int r = 0; r < height_; ++r) {
      // Each row is drawn at full width, so blanks wipe what is left of longer lines and of rows
      // below the text.
      std::string shown(static_cast<size_t>(width_), ' ');
      int k = wt_ + r;
      if (k < count()) {
        const std::string& t = lines_[static_cast<size_t>(k)].text;
        for (int c = 0; c < width_ && wl_ + c < static_cast<int>(t.size()); ++c) {
          char ch = t[static_cast<size_t>(wl_ + c)];
          // A tab takes one cell, which keeps screen columns and text positions equal for the
          // cursor.
          shown[static_cast<size_t>(c)] = ch == '\t' ? ' ' : ch;
        }
      }
      s.put(top_ + r, left_, shown, a);
    }
    s.set_pos(top_ + li_ - wt_, left_ + ci_ - wl_);
    s.end();
  }

  std::string original_;
  std::vector<Line> lines_;
  int top_, left_, bottom_, right_, height_, width_, line_len_, tab_;
  bool edit_;
  bool wrap_ = true;
  bool initialising_ = false;
  // Set by the first edit and not reset; it selects the mode given to the user function and does
  // not decide what is returned.
  bool changed_ = false;
  Value ufunc_;
  // Cursor line and column, then the first line and column shown in the window, all counted from
  // 0.
  int li_ = 0, ci_ = 0, wt_ = 0, wl_ = 0;
  State state_ = Running;
};

}  // namespace

std::string memoedit(std::string_view text, const MemoEdit& options) {
  Editor e(text, options);
  return e.run();
}

}  // namespace kwz::ui
