// MEMOEDIT: editing keys, word wrap, browse mode, the window and the user function.
#include <gtest/gtest.h>

#include <vector>

#include "term/keys.h"
#include "ui/memoedit.h"
#include "ui_test_util.h"
#include "xbase/compile.h"
#include "xbase/func.h"

namespace kwz::ui {
namespace {

using xb::Value;

// Runs the memo editor on a headless terminal: a test queues a script of keys, calls memoedit()
// with a window, then compares the returned text or the cells left on the screen. Keys must be
// queued before the call, because an editor that finds the queue dry throws NoMoreKeys; the screen
// tests use that to look at the window in the middle of an edit. The keyboard queue, the screen
// and the insert setting are shared state outside the editor, and the fixture renews the terminal
// and restores the settings around each test.
const std::string kSoft(kSoftReturn);

class MemoEditTest : public UiTest {
 protected:
  MemoEdit window(int line_length = -1) {
    MemoEdit m;
    m.top = 2, m.left = 10, m.bottom = 5, m.right = 29;
    m.line_length = line_length;
    return m;
  }
};

TEST_F(MemoEditTest, EditingKeysAndWrapping) {
  // Reflow example at limit 10: {Del*5} removes "aaaa ", and the remaining "bbbb " and "cccc" make
  // 9 characters, so the soft return between them goes. A blank at the break stays before the soft
  // return and counts: "the quick " fills all 10 columns.
  struct Case {
    const char* what;
    std::string text;
    int line_length;
    // Names in braces are single keys and *n repeats one, as in {Right*3}; other characters are
    // typed as they stand.
    const char* keys;
    std::string result;
  } cases[] = {
      {"append and save", "hello", -1, "{End} world{Ctrl-W}", "hello world"},
      {"esc abandons", "abc", -1, "xyz{Esc}", "abc"},
      {"overwrite by default", "abc", -1, "X{Ctrl-W}", "Xbc"},
      {"insert toggled", "abc", -1, "{Ins}X{Ctrl-W}", "Xabc"},
      {"enter splits the line", "abcdef", -1, "{Ins}{Right*3}{Enter}{Ctrl-W}", "abc\r\ndef"},
      {"enter in overwrite moves down", "ab\r\ncd", -1, "{Enter}x{Ctrl-W}", "ab\r\nxd"},
      {"backspace joins lines", "abc\r\ndef", -1, "{Down}{BS}{Ctrl-W}", "abcdef"},
      {"del at the end joins", "abc\r\ndef", -1, "{End}{Del}{Ctrl-W}", "abcdef"},
      {"ctrl-y deletes the line", "one\r\ntwo\r\nthree", -1, "{Down}{Ctrl-Y}{Ctrl-W}",
       "one\r\nthree"},
      {"ctrl-t deletes a word", "one two", -1, "{Ctrl-T}{Ctrl-W}", "two"},
      {"ctrl-left and end", "one two", -1, "{End}{Ctrl-Left}X{Ctrl-W}", "one Xwo"},
      {"typing wraps with a soft return", "", 10, "{Ins}aaaa bbbb cccc{Ctrl-W}",
       "aaaa bbbb " + kSoft + "cccc"},
      {"long lines wrap on load", "the quick brown fox jumps", 10, "{Ctrl-W}",
       "the quick " + kSoft + "brown fox " + kSoft + "jumps"},
      {"deleting re-flows the paragraph", "aaaa bbbb " + kSoft + "cccc", 10,
       "{Del*5}{Ctrl-W}", "bbbb cccc"},
      {"hard returns stay", "aaaa\r\nbbbb cccc dddd", 10, "{Ctrl-W}",
       "aaaa\r\nbbbb cccc " + kSoft + "dddd"},
      {"a long word breaks at the limit", "abcdefghij", 5, "{Ctrl-W}", "abcde" + kSoft + "fghij"},
      {"tab inserts blanks to the stop", "ab", -1, "{End}{Tab}x{Ctrl-W}", "ab  x"},
      {"pgdn and ctrl-pgup", "1\r\n2\r\n3\r\n4\r\n5\r\n6", -1, "{PgDn}x{Ctrl-PgUp}y{Ctrl-W}",
       "y\r\n2\r\n3\r\n4\r\nx\r\n6"},
      {"ctrl-pgdn to the end", "1\r\n2\r\n3", -1, "{Ctrl-PgDn}z{Ctrl-W}", "1\r\n2\r\n3z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Expected texts assume overwrite at the start: X typed on "abc" gives "Xbc", but "Xabc" with
    // insert on. {Ins} toggles this global setting, so it is reset for each case.
    xb::settings().insert = false;
    keys->type(c.keys);
    // Printed forms are compared so that CR, LF and soft returns show up as escapes in a failure
    // message.
    EXPECT_EQ(testing::PrintToString(memoedit(c.text, window(c.line_length))),
              testing::PrintToString(c.result));
    // The last key must be the one that ends the edit; leftover keys mean memoedit() returned too
    // early.
    EXPECT_EQ(keys->remaining(), 0u);
    // A failed expectation does not stop the loop, so unread keys are dropped before they reach
    // the next case.
    keys->clear_keys();
  }
}

TEST_F(MemoEditTest, BrowseModeChangesNothing) {
  MemoEdit m = window();
  m.edit = false;
  // The x and {Del} must have no effect, while {Ctrl-W} still leaves the editor.
  keys->type("x{Del}{Down}{Ctrl-W}");
  EXPECT_EQ(memoedit("abc\r\ndef", m), "abc\r\ndef");
  keys->type("{Esc}");
  EXPECT_EQ(memoedit("abc", m), "abc");
}

TEST_F(MemoEditTest, WindowShowsAndScrollsTheText) {
  std::string text;
  for (int i = 1; i <= 9; ++i) text += "line " + std::to_string(i) + (i < 9 ? "\r\n" : "");
  scr().set_color("+W/B");
  keys->type("{Down*5}");
  // The script has no leaving key, so the exception ends the call with the window still as last
  // painted.
  EXPECT_THROW(memoedit(text, window()), term::NoMoreKeys);
  EXPECT_EQ(scr().text(1, 10, 6, 29),
            "                    \n"
            "line 3              \n"
            "line 4              \n"
            "line 5              \n"
            "line 6              \n"
            "                    ");
  // Bright white (F) on blue (1) is what "+W/B" selects.
  EXPECT_EQ(scr().cell(2, 10).attr, 0x1F);
  EXPECT_EQ(scr().row(), 5);
  EXPECT_EQ(scr().col(), 10);
  // A line wider than the window scrolls it sideways.
  keys->type("{End}");
  // The limit of 40 keeps the 31 characters on one line. {End} puts the cursor just after the b,
  // in text column 32, so the 20 columns shown are 13 to 32: 18 a's, the b and a blank.
  EXPECT_THROW(memoedit(std::string(30, 'a') + "b", window(40)), term::NoMoreKeys);
  EXPECT_EQ(scr().text(2, 10, 2, 29), std::string(18, 'a') + "b ");
}

TEST_F(MemoEditTest, FalseUserFunctionOnlyDisplays) {
  MemoEdit m = window();
  m.user_function = Value::logical(false);
  // No key is queued here, so an attempt to read one would throw instead of returning the text.
  EXPECT_EQ(memoedit("shown", m), "shown");
  EXPECT_EQ(scr().text(2, 10, 2, 14), "shown");
  // The memo window's way: Esc put in the buffer first, browse mode.
  m.user_function = Value();
  m.edit = false;
  term::keyboard().keyboard("\x1b");
  EXPECT_EQ(memoedit("other", m), "other");
  // The text must be painted even though the waiting Esc ends the edit at once.
  EXPECT_EQ(scr().text(2, 10, 2, 14), "other");
}

TEST_F(MemoEditTest, UserFunctionProtocol) {
  std::vector<std::string> calls;
  int inits = 0;
  MemoEdit m = window();
  // Each call is logged as mode:lastkey@row,column, with rows counted from 1 and columns from 0.
  // The block captures locals by reference, so it may run only while this test is active.
  m.user_function = xb::make_block([&](std::span<const Value> p) -> Value {
    int mode = static_cast<int>(p[0].num());
    int key = term::lastkey();
    calls.push_back(std::to_string(mode) + ":" + std::to_string(key) + "@" +
                    std::to_string(static_cast<int>(p[1].num())) + "," +
                    std::to_string(static_cast<int>(p[2].num())));
    // The initial call is repeated until it gets ME_DEFAULT, so the first answer, K_INS, leads to
    // a second "3:0" entry.
    if (mode == ME_INIT) return Value::integer(inits++ == 0 ? int{term::K_INS} : int{ME_DEFAULT});
    if (mode == ME_IDLE) return Value::integer(0);
    if (key == term::K_ESC) return Value::integer(ME_IGNORE);
    if (key == term::K_F2) return Value::integer(ME_SAVE_AND_LEAVE);
    return Value::integer(ME_DEFAULT);
  });
  // Starting in overwrite makes "Xabc" proof that the returned K_INS took effect; otherwise the
  // result would be "Xbc".
  xb::settings().insert = false;
  keys->type("{Alt-X}{wait}X{Esc}{F2}");
  EXPECT_EQ(memoedit("abc", m), "Xabc");  // ME_INIT turned insert mode on
  // Alt-X is reported in mode 1 while the text is unchanged, and {wait} brings the idle call, mode
  // 0. The plain X causes no call, but Esc and F2 after it arrive in mode 2 at column 1. Esc is
  // ignored, so F2 can still save.
  EXPECT_EQ(calls, (std::vector<std::string>{"3:0@1,0", "3:0@1,0", "1:301@1,0", "0:301@1,0",
                                             "2:27@1,1", "2:-1@1,1"}));
}

TEST_F(MemoEditTest, StartingPositionAndWrapOff) {
  MemoEdit m = window(10);
  // Row 2 counts from 1 and column 3 from 0, which is the blank after "two"; X overwrites it.
  m.buffer_row = 2, m.buffer_col = 3;
  keys->type("X{Ctrl-W}");
  EXPECT_EQ(memoedit("one\r\ntwo three", m), "one\r\ntwoXthree");

  // A user function that turns wrapping off at the start: no soft returns, long lines stay.
  int calls = 0;
  m = window(10);
  m.user_function = xb::make_block([&](std::span<const Value> p) -> Value {
    // Only the first initial call toggles wrapping; the 0 given to the next one ends the start-up,
    // and a second toggle would turn wrapping back on.
    if (static_cast<int>(p[0].num()) == ME_INIT) return Value::integer(calls++ == 0 ? int{ME_TOGGLEWRAP} : 0);
    return Value::integer(0);
  });
  keys->type("{End} more text{Ctrl-W}");
  std::string long_line = "a long line that does not wrap";
  EXPECT_EQ(memoedit(long_line, m), long_line + " more text");
}

TEST_F(MemoEditTest, UserFunctionByNameAndReturnCodes) {
  // The query editor's key function: F5 and F2 keep the text and leave.
  xb::memvar_private("LWRITE", Value::logical(false));
  xb::register_function("MEMOFU_T", [](xb::Args& a) -> Value {
    int mode = static_cast<int>(a[0].num());
    // -1 is the code of F2, and modes 1 and 2 are the key calls before and after a change to the
    // text.
    if ((mode == 1 || mode == 2) && term::lastkey() == -1) {
      xb::memvar_put("LWRITE", Value::logical(true));
      return Value::integer(273);
    }
    if ((mode == 1 || mode == 2) && term::lastkey() == term::K_ALT_Y) return Value::integer(25);
    if ((mode == 1 || mode == 2) && term::lastkey() == term::K_ALT_W) return Value::integer(ME_WORDRIGHT);
    return Value::integer(0);
  });
  MemoEdit m = window();
  m.user_function = Value::chars("MEMOFU_T");
  // {Down} goes to "two three"; Alt-Y returns 25, which deletes that line. Alt-W then moves a word
  // right from "four" to "five", where Z overwrites the f. F2 sets LWRITE and leaves with the
  // edited text.
  keys->type("{Down}{Alt-Y}{Alt-W}Z{F2}");
  EXPECT_EQ(memoedit("one\r\ntwo three\r\nfour five", m), "one\r\nfour Zive");
  EXPECT_TRUE(var("LWRITE").logical());
  // The function answers 0 for Esc, so its default action stands and the typed x is abandoned.
  keys->type("x{Esc}");
  EXPECT_EQ(memoedit("abc", m), "abc");

  keys->type("{Ctrl-W}");
  EXPECT_EQ(xb::eval_text("MEMOEDIT('a b', 2, 10, 5, 29, .T.)").str(), "a b");
}

}  // namespace
}  // namespace kwz::ui
