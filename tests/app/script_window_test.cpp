// The scripts' output window on the headless screen: geometry, frame and colour, scrolling,
// the no-scroll line, closing back to the screen under it, and WNDGET's field.
#include <gtest/gtest.h>

#include <string>

#include "app/scripts/script.h"
#include "shell_support.h"
#include "support/files.h"
#include "term/colour.h"
#include "xbase/compile.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

using test::Session;

TEST(ScriptWindow, OpensScrollsAndCloses) {
  Session s;
  term::Screen& scr = term::screen();
  scr.set_color("W/B");
  scr.cls();
  scr.say(12, 35, "underneath");
  std::string before = scr.save();

  WNDOPEN(4, 20);  // rows 11-15, columns 31-51
  WNDOUT(str("one"));
  WNDOUT(str("two"));
  EXPECT_EQ(scr.text(11, 31, 15, 51),
            "┌───────────────────┐\n"
            "│                   │\n"
            "│ one               │\n"
            "│ two               │\n"
            "└───────────────────┘");
  EXPECT_EQ(test::attr_mask(scr, 13, term::parse_pair("N/W"), 30, 52), ".YYYYYYYYYYYYYYYYYYYYY.");
  EXPECT_EQ(scr.color(), term::screen().color());  // the colour in force comes back
  EXPECT_EQ(scr.attr(), term::parse_pair("W/B"));

  // The no-scroll line overwrites the last one; a long text stays inside the frame.
  WNDOUT(str("  12"), true);
  EXPECT_EQ(scr.text(13, 31, 14, 51), "│ one               │\n│   12              │");
  WNDOUT(str(std::string(40, 'x')));
  EXPECT_EQ(scr.text(14, 31, 14, 51), "│ xxxxxxxxxxxxxxxxxx│");

  WNDOUT(Value());
  EXPECT_FALSE(wnd_is_open());
  EXPECT_EQ(scr.save(), before);

  // Without WNDOPEN the first line opens a window of 5 by 30: rows 11-16, columns 26-56.
  WNDOUT(str("first"));
  EXPECT_EQ(scr.text(11, 26, 11, 56), "┌─────────────────────────────┐");
  EXPECT_EQ(scr.text(15, 26, 16, 56), "│ first                       │\n└─────────────────────────────┘");
  // A second WNDOPEN replaces the window rather than framing over it.
  WNDOPEN(2, 10);  // rows 12-14, columns 36-46
  WNDOUT(Value());
  EXPECT_EQ(scr.save(), before);
}

TEST(ScriptWindow, GetsAValueBesideOrBelowItsPrompt) {
  Session s;
  term::Screen& scr = term::screen();
  WNDOPEN(4, 20);
  s.h.type("42{Enter}");
  Value v = WNDGET("Value:", num(0), str("999"));
  EXPECT_EQ(as_int(v), 42);
  EXPECT_EQ(scr.text(14, 31, 14, 51), "│ Value:  42        │");  // one column after the prompt

  // Esc answers NIL.
  s.h.type("7{Esc}");
  EXPECT_TRUE(WNDGET("Again:", num(5), str("999")).is_nil());

  // A prompt and picture too wide for the line: the field starts the next line.
  s.h.type("abc{Enter}");
  Value t = WNDGET("A rather long prompt", str("     "), str("XXXXX"));
  EXPECT_EQ(as_str(t), "abc  ");
  EXPECT_EQ(scr.text(13, 31, 14, 51), "│ A rather long prom│\n│ abc               │");
  // "@D" counts as 8 positions.
  s.h.type("{Enter}");
  WNDGET("Date of it:", Value::date(xb::Jdn(0)), str("@D"));  // 11 + 8 > 17
  EXPECT_EQ(scr.text(13, 31, 13, 51), "│ Date of it:       │");
  WNDOUT(Value());
}

// A script that opens its window, writes lines and asks a value, as the user sees it.
TEST(ScriptWindow, AScriptAsksThroughIt) {
  Session s;
  test::TempDir dir("wndscr");
  std::string f = dir.file("ask.scr");
  test::write_file(f,
                   "WNDOPEN(4, 20)\n"
                   "WNDOUT('hello')\n"
                   "OUT := WNDGET('Value:', 0, '999')\n");
  xb::PrivateFrame vars;
  vars.declare("OUT", str("unset"));
  Value p = RDSCRIPT(f);
  ASSERT_TRUE(p.is_array());
  EXPECT_FALSE(wnd_is_open());  // the compiler's own window is closed again
  term::Screen shot = test::screen_when_keys_end(s.h, [&] { DOSCRIPT(p); });
  EXPECT_EQ(shot.text(11, 31, 15, 51),
            "┌───────────────────┐\n"
            "│                   │\n"
            "│ hello             │\n"
            "│ Value:   0        │\n"
            "└───────────────────┘");
  s.h.type("17{Enter}");
  std::string before = term::screen().save();
  DOSCRIPT(p);
  EXPECT_EQ(as_int(xb::memvar_get("OUT")), 17);
  EXPECT_FALSE(wnd_is_open());  // closed when the run ends
  EXPECT_EQ(term::screen().save(), before);
}

}  // namespace
}  // namespace kwz
