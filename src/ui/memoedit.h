// MEMOEDIT: the memo editor, in a window, with word wrap and the user-function protocol.
//
//   kwz::ui::MemoEdit m;
//   m.top = 5; m.left = 4; m.bottom = 15; m.right = 75;
//   m.user_function = xb::Value::chars("MEMOFU");   // optional: a function name or a block
//   std::string result = kwz::ui::memoedit(text, m);  // the original text after Esc
#pragma once

#include <string>
#include <string_view>

#include "xbase/value.h"

namespace kwz::ui {

// User-function modes and return codes.
enum MemoMode : int { ME_IDLE = 0, ME_UNKEY = 1, ME_UNKEYX = 2, ME_INIT = 3 };
enum MemoReturn : int {
  ME_DEFAULT = 0, ME_IGNORE = 32, ME_DATA = 33, ME_TOGGLEWRAP = 34, ME_TOGGLESCROLL = 35,
  ME_WORDRIGHT = 100, ME_BOTTOMRIGHT = 101,
  // Keep the text and leave, as Ctrl-W does (the Alt-W key code).
  ME_SAVE_AND_LEAVE = 273
};

// Soft return inserted by word wrap; hard returns are CR LF.
inline constexpr std::string_view kSoftReturn = "\x8D\n";

struct MemoEdit {
  int top = 0, left = 0;
  int bottom = -1, right = -1;     // -1: MAXROW(), MAXCOL()
  bool edit = true;                 // false: browse only
  // NIL: none; a character value names a function; a block is called; .F. only displays.
  xb::Value user_function;
  int line_length = -1;             // -1: right - left
  int tab_size = 4;
  int buffer_row = 1, buffer_col = 0;  // starting cursor: text line (1-based), column (0-based)
  int window_row = 0, window_col = 0;  // the cursor's place in the window
};

// Edits `text`; returns the edited text after Ctrl-W (or a user function's save), the original
// text after Esc or in browse mode.
std::string memoedit(std::string_view text, const MemoEdit& options = {});

}  // namespace kwz::ui
