// ALERT, the prompt menu, WAIT and the output channels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "term/keys.h"
#include "ui/alert.h"
#include "ui/menu.h"
#include "ui/output.h"
#include "ui_test_util.h"
#include "xbase/compile.h"
#include "xbase/lib/set_hooks.h"

namespace kwz::ui {
namespace {

using xb::Value;

// The screen as the routine left it when it ran out of keys.
std::string screen_when_waiting(const std::function<void()>& routine) {
  // With an empty script the routine draws and then stops at its first wait. play() returns true
  // when the keys ran out, and what was drawn stays on the screen, so callers can also inspect
  // single cells afterwards.
  EXPECT_TRUE(term::play("", routine)) << "the routine did not wait for a key";
  return term::screen().text(0, 0, term::screen().maxrow(), term::screen().maxcol());
}

class Dialogs : public UiTest {};

TEST_F(Dialogs, AlertBoxIsCentredWithItsButtons) {
  scr().say(12, 35, "under the box");
  std::string before = scr().save();
  // The message has 13 characters; two blanks on both sides and the borders make the box 19 wide.
  // Centred on 80 by 25 that gives column (80 - 19) / 2 = 30 and row (25 - 5) / 2 = 10.
  screen_when_waiting([] { alert("Save changes?", {"Yes", "No"}); });
  EXPECT_EQ(scr().text(10, 30, 14, 48),
            "┌─────────────────┐\n"
            "│  Save changes?  │\n"
            "│                 │\n"
            "│    Yes    No    │\n"
            "└─────────────────┘");
  // A button includes one blank on either side of its text, so " Yes " starts at column 34 and "
  // No " at 41.
  EXPECT_EQ(scr().cell(13, 34).attr, 0x1F);  // the current button
  EXPECT_EQ(scr().cell(13, 41).attr, 0x4F);
  EXPECT_EQ(scr().cell(10, 30).attr, 0x4F);
  // The first alert was abandoned with its box still showing. Start again on a new backend, fetch
  // its pointer anew and repeat the text, so that the final screen can be compared with the
  // earlier snapshot.
  term::use_headless();
  keys = term::headless();
  scr().say(12, 35, "under the box");
  keys->type("{Right}{Enter}");
  EXPECT_EQ(alert("Save changes?", {"Yes", "No"}), 2);
  EXPECT_EQ(scr().save(), before);
}

TEST_F(Dialogs, AlertAnswers) {
  // Answers count from 1, and 0 means Esc or a time-out. {Left} on the first button goes round to
  // the last, a space chooses like Enter, an initial letter chooses in either case, and a letter
  // without a button ("x") is ignored.
  struct Case {
    const char* keys;
    int answer;
  } cases[] = {
      {"{Enter}", 1}, {"{Right}{Enter}", 2}, {"{Left}{Enter}", 3}, {"{Right} ", 2},
      {"{Tab}{Tab}{Enter}", 3}, {"n", 2}, {"C", 3}, {"y", 1}, {"x{Esc}", 0},
      {"{End}{Home}{Enter}", 1},
  };
  for (const auto& c : cases) {
    keys->type(c.keys);
    EXPECT_EQ(alert("Line one;Line two", {"Yes", "No", "Cancel"}), c.answer) << c.keys;
  }
  keys->type("{wait}");
  EXPECT_EQ(alert("Timed", {"Ok"}, "", 2), 0);
  keys->type("{Enter}");
  EXPECT_EQ(xb::eval_text("ALERT('Sure?', {'Yes', 'No'}, 'W+/B,GR+/R')").num(), 1);
}

TEST_F(Dialogs, AlertWrapsLongLinesAndTakesItsColours) {
  std::string text = screen_when_waiting([] {
    // The 50 and 30 letters with the blank between them make 81 characters, too wide for the
    // screen, so the text breaks at the blank. An empty button list gives a single Ok.
    alert(std::string(50, 'a') + " " + std::string(30, 'b'), {}, "W+/B,N/W");
  });
  EXPECT_NE(text.find("│  " + std::string(50, 'a')), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(30, 'b')), std::string::npos);
  EXPECT_NE(text.find(" Ok "), std::string::npos);
  int r = 0;
  while (scr().line(r).find(" Ok ") == std::string::npos) ++r;
  // chars() returns one byte per column, so the offset found is a screen column. In the UTF-8 from
  // line() the frame character before it would shift the offset.
  int c = static_cast<int>(scr().chars(r, 0, 80).find(" Ok "));
  EXPECT_EQ(scr().cell(r, c).attr, 0x70);
  EXPECT_EQ(scr().cell(r, 0 + c - 3).attr, 0x1F);
}

TEST_F(Dialogs, MenuToChoosesAPrompt) {
  struct Case {
    const char* keys;
    bool wrap;
    int answer;
  } cases[] = {
      {"{Enter}", false, 1},      {"{Down}{Enter}", false, 2}, {"{Up}{Enter}", false, 1},
      {"{Up}{Enter}", true, 3},   {"{Down*3}{Enter}", true, 1}, {"{End}{Enter}", false, 3},
      {"f", false, 2},            {"S", false, 3},              {"{Esc}", false, 0},
      {"{Down}p", false, 1},
      {"{PgDn}{PgUp}{Enter}", false, 1},
  };
  for (const auto& c : cases) {
    xb::settings().wrap = c.wrap;
    // A finished menu uses up its prompts, so they are laid out again for each case. Leading
    // blanks do not count when a letter is matched: "f" finds " File    ".
    at_prompt(10, 34, " Printer ");
    at_prompt(11, 34, " File    ");
    at_prompt(12, 34, " screen  ");
    keys->type(c.keys);
    EXPECT_EQ(menu_to(1), c.answer) << c.keys;
  }
  xb::settings().wrap = false;
  // Only the prompts of the next menu count after a choice.
  at_prompt(5, 0, "One");
  // With one prompt {Down} has nowhere to go and the answer is 1; prompts left over from the loop
  // would make it 2.
  keys->type("{Down}{Enter}");
  EXPECT_EQ(menu_to(1), 1);
}

TEST_F(Dialogs, MenuHighlightAndMessages) {
  scr().set_color("W/B,GR+/R");
  xb::settings().message_row = 24;
  xb::settings().message_center = true;
  at_prompt(3, 10, "Open", "Open a table");
  at_prompt(4, 10, "Close", "Close it");
  EXPECT_TRUE(term::play("{Down}", [] { menu_to(1); }));
  EXPECT_EQ(scr().cell(3, 10).attr, 0x17);
  EXPECT_EQ(scr().cell(4, 10).attr, 0x4E);
  // The message has 8 characters, so centring puts it at column (80 - 8) / 2 = 36.
  EXPECT_EQ(scr().line(24), std::string(36, ' ') + "Close it");
  EXPECT_EQ(scr().row(), 4);
}

TEST_F(Dialogs, MenuToByNameAssignsTheVariable) {
  // The variable's value is the starting prompt: from 2, {Down} leads to 3. The block passed to
  // __MENUTO reads CHOICE when called without a value and assigns it when given one.
  xb::memvar_private("CHOICE", Value::integer(2));
  xb::eval_text("__ATPROMPT(1, 1, 'a')");
  xb::eval_text("__ATPROMPT(2, 1, 'b')");
  xb::eval_text("__ATPROMPT(3, 1, 'c')");
  keys->type("{Down}{Enter}");
  EXPECT_EQ(xb::eval_text("__MENUTO({|x| IIF(x == NIL, CHOICE, CHOICE := x)}, 'CHOICE')").num(), 3);
  EXPECT_EQ(var("CHOICE").num(), 3);
}

TEST_F(Dialogs, WaitReturnsTheKey) {
  keys->type("q{F2}");
  EXPECT_EQ(wait_key(""), "q");
  // F2 has no character, so the result is empty and the key can be told only from lastkey().
  EXPECT_EQ(wait_key(""), "");
  EXPECT_EQ(term::lastkey(), term::K_F2);
  scr().set_pos(5, 0);
  keys->type("x");
  EXPECT_EQ(xb::eval_text("__WAIT()").str(), "x");
  EXPECT_EQ(scr().line(6), "Press any key to continue...");
}

class Output : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The process id keeps test processes running at the same time out of each other's files.
    dir = std::filesystem::temp_directory_path() / ("kwz-ui-out-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // Close the files before their directory is removed, and before the base fixture's own
    // teardown.
    close_outputs();
    std::filesystem::remove_all(dir);
    UiTest::TearDown();
  }
  std::string slurp(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path dir;
};

TEST_F(Output, AlternateFileReplacesOrAppends) {
  std::string base = (dir / "out").string();
  ASSERT_TRUE(set_alternate_to(base));
  auto& set = xb::settings();
  set.alternate = true;
  set.console = false;
  Value a[2] = {Value::chars("a"), Value::integer(1)};
  // qout() begins with a line break and puts a blank between values; qqout() adds neither. The ten
  // blanks in the file are that separator plus nine of padding in the ten-place number.
  qout(a);
  Value b = Value::chars("b");
  qqout({&b, 1});
  set.alternate = false;
  qout({&b, 1});  // paused: not written
  // An empty name closes the file, so that the complete contents can be read back.
  set_alternate_to("");
  EXPECT_EQ(slurp("out.txt"), "\r\na          1b");
  EXPECT_EQ(scr().line(1), "");  // the console was off

  set_alternate_to(base, true);
  set.alternate = true;
  qqout({&b, 1});
  set_alternate_to("");
  EXPECT_EQ(slurp("out.txt"), "\r\na          1bb");

  // SET ALTERNATE TO without ADDITIVE replaces; through SET() by number too.
  Value name = Value::chars(base);
  xb::set_value(xb::_SET_ALTFILE, &name, false);
  set.console = true;
  qout({&b, 1});
  Value none = Value::chars("");
  // set_value() returns the previous setting, here the full name with the added extension, while
  // the empty value closes the file.
  EXPECT_EQ(xb::set_value(xb::_SET_ALTFILE, &none).str(), base + ".txt");
  EXPECT_EQ(slurp("out.txt"), "\r\nb");
  EXPECT_EQ(scr().line(1), "b");

  // A name in another case finds the existing file.
  set_alternate_to((dir / "OUT.TXT").string(), true);
  qqout({&b, 1});
  set_alternate_to("");
  EXPECT_EQ(slurp("out.txt"), "\r\nbb");
  EXPECT_FALSE(std::filesystem::exists(dir / "OUT.TXT"));
}

TEST_F(Output, ExtraFileWritesOnlyWhileSetExtraIsOn) {
  ASSERT_TRUE(set_extra_to((dir / "extra").string()));
  Value on = Value::logical(true), off = Value::logical(false);
  Value a = Value::chars("a"), b = Value::chars("b");
  qqout({&a, 1});  // SET EXTRA is OFF at first
  xb::set_value(xb::_SET_EXTRA, &on);
  qqout({&b, 1});
  xb::set_value(xb::_SET_EXTRA, &off);
  qqout({&a, 1});
  set_extra_to("");
  EXPECT_EQ(slurp("extra.txt"), "b");
}

TEST_F(Output, SayGoesToTheScreenOrThePrinter) {
  devpos(3, 4);
  devout(Value::chars("on screen"), "GR+/N");
  EXPECT_EQ(scr().line(3), "    on screen");
  EXPECT_EQ(scr().cell(3, 4).attr, 0x0E);

  ASSERT_TRUE(set_printer_to((dir / "print").string()));
  xb::settings().device = "PRINTER";
  // From the top of the page this takes two line breaks and five blanks. "x" moves the head to
  // column 6, and column 8 then needs two more blanks.
  devpos(2, 5);
  devout(Value::chars("x"));
  EXPECT_EQ(prow(), 2);
  EXPECT_EQ(pcol(), 6);
  devpos(2, 8);
  devout_text("y");
  devpos(1, 0);  // a row above the head: a new page first
  devout_text("z");
  xb::settings().device = "SCREEN";
  set_printer_to("");
  EXPECT_EQ(slurp("print.prn"), "\r\n\r\n     x  y\f\r\nz");
  EXPECT_EQ(scr().line(2), "");
}

TEST_F(Output, PrinterTakesConsoleOutputWithItsMargin) {
  ASSERT_TRUE(set_printer_to((dir / "list").string()));
  auto& set = xb::settings();
  set.printer = true;
  set.console = false;
  set.margin = 2;
  Value v[2] = {Value::chars("x"), Value::logical(true)};
  qout(v);
  // The margin is written after each line break, which gives two blanks before both x's.
  qout(v);
  EXPECT_EQ(prow(), 2);
  set.printer = false;
  set_printer_to("");
  EXPECT_EQ(slurp("list.prn"), "\r\n  x .T.\r\n  x .T.");
}

TEST(Colours, SetColorNumberIsTheScreensColour) {
  term::use_headless();
  Value c = Value::chars("GR+/B,W/R");
  xb::set_value(xb::_SET_COLOR, &c);
  EXPECT_EQ(term::screen().attr(), 0x1E);
  EXPECT_EQ(xb::set_value(xb::_SET_COLOR).str(), "GR+/B,W/R,N,N,N/W");
  // There is no fixture behind this test, so it puts the default colours back itself.
  term::screen().set_color("");
}

}  // namespace
}  // namespace kwz::ui
