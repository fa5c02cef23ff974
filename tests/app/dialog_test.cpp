// The message and input dialogs on the headless screen.
#include <gtest/gtest.h>

#include <string>

#include "app/shell/dialogs.h"
#include "app/shell/named.h"
#include "app/util/msgsay.h"
#include "shell_support.h"

namespace kwz {
namespace {

using test::run_until_keys_end;
using test::Session;

TEST(MsgGet, AnswersAndCancel) {
  struct Case {
    std::string keys;
    // A full template ends the edit without an ending key: the eighth character of NEWNAME1 fills
    // XXXXXXXX, and the ninth digit fills 999999999. With an empty picture the keys must close the
    // field themselves.
    const char* picture;
    std::string initial;
    // Cancel and an empty answer both come back as an empty string, so a caller cannot tell them
    // apart, and Esc drops the initial text too.
    std::string result;
  } cases[] = {
      {"abc{Enter}", "", "", "abc"},
      {"{Enter}", "", "", ""},                        // Enter on the empty field: as Esc
      {"abc{Esc}", "", "start", ""},
      {"{End} x{Enter}", "", "start", "start x"},
      {"{Enter}", "", std::string(250, 'a'), std::string(200, 'a')},  // 200 characters kept
      {"{Ctrl-Y}NEWNAME1", "XXXXXXXX", "1ABC", "NEWNAME1"},  // typed past the template's end
      {"{PgDn}", "", "text", "text"},
      {"abc{Up}", "", "", "abc"},                     // Up and Down end the edit too
      {"{Down}", "", "text", "text"},
      {"{Up}", "99999", "12", "12"},
      {"123456789", "999999999", "", "123456789"},  // a record number typed to the end
      {"12ab{Enter}", "999999999", "", "12"},        // letters refused by the template
      {std::string(60, 'q') + "{Enter}", "", "", std::string(60, 'q')},  // scrolls past 50
  };
  for (const Case& c : cases) {
    // A new session for each case keeps leftover keys and screen contents out of the next one.
    Session s;
    s.h.type(c.keys);
    EXPECT_EQ(MSGGET("Prompt:", c.picture, c.initial), c.result) << c.keys;
  }
}

TEST(MsgGet, DrawsItsBoxAndRestoresTheScreen) {
  Session s;
  term::Screen& live = term::screen();
  live.set_color("W/B");
  // This text lies exactly where the prompt is drawn, so a missing restore shows up when the
  // images are compared.
  live.say(9, 14, "underneath");
  std::string image = live.save();
  s.h.type("abc");
  // The keys hold no Enter, so they run out while the field is still open and the copy shows the
  // dialog in mid-edit.
  term::Screen scr = test::screen_when_keys_end(s.h, [] { MSGGET("Input file name:"); });
  std::string top = "┌";
  for (int i = 0; i < 53; ++i) top += "─";
  // The corners stand in columns 12 and 66 with 53 dashes between them. The line is UTF-8 and
  // substr counts bytes, which matches columns here because the first twelve cells are one-byte
  // blanks.
  EXPECT_EQ(scr.line(8).substr(12), top + "┐");
  EXPECT_EQ(scr.chars(9, 14, 16), "Input file name:");
  EXPECT_EQ(scr.cell(9, 14).attr, term::parse_pair("+W/RB"));
  EXPECT_EQ(scr.chars(10, 14, 4), "abc ");
  EXPECT_EQ(scr.cell(10, 14).attr, term::parse_pair("B/W"));  // the field while edited
  // The field starts in column 14, so its 50 positions end at 14 + 50 - 1 = 63.
  EXPECT_EQ(scr.cell(10, 63).attr, term::parse_pair("B/W"));  // 50 positions wide
  EXPECT_NE(scr.cell(10, 64).attr, term::parse_pair("B/W"));
  EXPECT_TRUE(live.save() == image);  // restored, also when left by an exception

  // The same dialog again, now closed by a key, to check the restore on a normal return.
  s.h.type("abc{Enter}");
  MSGGET("Input file name:");
  EXPECT_TRUE(live.save() == image);
  EXPECT_EQ(live.color().substr(0, 4), "W/B,");
}

TEST(MsgYesNo, Answers) {
  struct Case {
    const char* keys;
    bool result;
  } cases[] = {
      {"n", false}, {"N", false}, {"Y", true}, {"y", true},
      {"{Esc}", false},
      {"{Enter}y", true},  // Enter on the blank is refused
      {"xn", false},       // a letter outside YyNn is refused
      {"{Up}{Down}n", false},  // so are Up and Down on the blank
  };
  for (const Case& c : cases) {
    Session s;
    s.h.type(c.keys);
    EXPECT_EQ(MSGYESNO("Overwrite?"), c.result) << c.keys;
    // The result alone cannot show that a key was refused: "xn" would also give false if x counted
    // as No. An empty queue proves the dialog read on to the last key.
    EXPECT_EQ(s.h.remaining(), 0u) << c.keys;
  }
}

TEST(MsgYesNo, Layout) {
  Session s;
  std::string image = term::screen().save();
  term::Screen scr = test::screen_when_keys_end(s.h, [] { MSGYESNO("Delete it?"); });
  EXPECT_EQ(scr.chars(7, 15, 1), "\xC9");
  EXPECT_EQ(scr.chars(13, 65, 1), "\xBC");
  // The inside runs from column 16 to 64, 49 cells. Ten letters leave 39 blanks, and the odd one
  // goes to the right: 19 before, 20 after.
  EXPECT_EQ(scr.chars(9, 16, 49), std::string(19, ' ') + "Delete it?" + std::string(20, ' '));
  EXPECT_EQ(scr.chars(11, 23, 8), "(Yes/No)");
  EXPECT_EQ(scr.cell(9, 20).attr, term::parse_pair("+W/R"));
  EXPECT_EQ(scr.cell(11, 32).attr, term::parse_pair("B/W"));
  s.h.type("n");
  MSGYESNO("Delete it?");
  EXPECT_TRUE(term::screen().save() == image);
}

TEST(MsgInf, PendingTextIsShownOnceMore) {
  Session s;
  term::Screen& scr = term::screen();
  MSGINF("Wait ...");
  EXPECT_EQ(scr.chars(2, 0, 8), "Wait ...");
  EXPECT_EQ(scr.cell(2, 0).attr, term::parse_pair("N/W"));
  EXPECT_EQ(session::get_str("TXTINF"), "Wait ...");
  // A call without text shows the pending text and empties TXTINF, so the next such call finds
  // nothing and blanks the line.
  MSGINF();
  EXPECT_EQ(scr.chars(2, 0, 8), "Wait ...");
  EXPECT_EQ(session::get_str("TXTINF"), "");
  MSGINF();
  EXPECT_EQ(scr.chars(2, 0, 23), std::string(23, ' '));
  // A long text runs on past column 22; only columns 0-22 are cleared.
  std::string longer(30, 'x');
  MSGINF(longer);
  MSGINF(std::string_view("ok"));
  // "ok" and 21 blanks fill the 23 cleared columns; the last 30 - 23 = 7 letters of the longer
  // text stay.
  EXPECT_EQ(scr.chars(2, 0, 30), "ok" + std::string(21, ' ') + std::string(7, 'x'));
}

TEST(Shadow, HalfBlocksAndBlankColumn) {
  Session s;
  term::Screen& scr = term::screen();
  scr.set_color("W/B");
  // Filling the screen with x makes each cell the shadow writes stand out from those it leaves
  // alone.
  scr.fill(0, 0, 24, 79, 'x', term::parse_pair("W/B"));
  SHADOW(5, 10, 8, 20);
  term::Attr grey = term::parse_pair("N+/N");
  // The shadow is shifted one cell from the box: row 9 under it, columns 11 to 21, so column 10
  // keeps its x.
  EXPECT_EQ(scr.chars(9, 11, 11), std::string(11, '\xDC'));
  EXPECT_EQ(scr.cell(9, 11).attr, grey);
  EXPECT_EQ(scr.chars(9, 10, 1), "x");
  EXPECT_EQ(scr.chars(5, 21, 1), "\xDF");
  for (int r = 6; r <= 8; ++r) EXPECT_EQ(scr.chars(r, 21, 1), " ") << r;
  EXPECT_EQ(scr.attr(), grey);  // the colour stays in force
}

TEST(MsgSay, CentredBoxWaitsForAKey) {
  struct Case {
    std::string text;
    std::string colour;
    int left;
  } cases[] = {{"Hello", "", 35}, {"Script executed", "N/W", 30}, {"Too many opened files!", "", 26}};
  for (const Case& c : cases) {
    Session s;
    std::string image = term::screen().save();
    std::string colour = term::screen().color();
    // No key is queued, so the copy is taken at the box's first wait.
    term::Screen scr = test::screen_when_keys_end(s.h, [&] { MSGSAY(c.text, c.colour); });
    // The box is five cells wider than its text. For "Hello" that is 10, so it starts at (80 - 10)
    // / 2 = 35 and ends at 44; 22 letters give 27 and start at 26, rounded down.
    int right = c.left + static_cast<int>(c.text.size()) + 4;
    EXPECT_EQ(scr.chars(10, c.left, 1), "\xDA") << c.text;
    EXPECT_EQ(scr.chars(12, right, 1), "\xD9") << c.text;
    EXPECT_EQ(scr.chars(11, c.left + 2, static_cast<int>(c.text.size())), c.text);
    EXPECT_EQ(scr.cell(11, c.left + 2).attr, term::parse_pair(c.colour.empty() ? "+W/R" : c.colour));
    s.h.type("x");
    EXPECT_TRUE(MSGSAY(c.text, c.colour));
    // The image dates from before both calls, so this also covers the one cut short when the keys
    // ran out.
    EXPECT_TRUE(term::screen().save() == image);
    EXPECT_EQ(term::screen().color(), colour);
  }
}

TEST(MsgSay, TextWiderThanTheScreen) {
  Session s;
  s.h.type("x");
  // Ninety letters cannot be centred in 80 columns; only the wait for a key and the result are
  // checked, not the layout.
  EXPECT_TRUE(MSGSAY(std::string(90, 'w')));
}

TEST(Dialogs, CallableByName) {
  Session s;
  s.h.type("y");
  EXPECT_TRUE(as_bool(call("MSGYESNO", {str("Sure?")})));
  s.h.type("abc{Enter}");
  EXPECT_EQ(as_str(call("MSGGET", {str("Name:")})), "abc");
  EXPECT_TRUE(call("DESHF").is_nil());
}

}  // namespace
}  // namespace kwz
