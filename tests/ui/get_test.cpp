// GET editing: key sequences and the value they leave, pictures, and the READ over a list.
#include <gtest/gtest.h>

#include "term/keys.h"
#include "ui/read.h"
#include "ui_test_util.h"
#include "xbase/compile.h"
#include "xbase/date.h"
#include "xbase/format.h"
#include "xbase/func.h"

namespace kwz::ui {
namespace {

using xb::Value;

// Edits fields with scripted keys and checks the variable, the screen and the cursor afterwards. A
// Get is tied to a variable by name; read_modal() gives the focus to the Gets of a list in turn,
// feeds them keys and stores what was typed. Some tests bypass it with set_focus() and
// apply_key(), to look at a field that is still being edited. Keys have to be queued before the
// READ starts, because one that runs out of them ends in NoMoreKeys; a few tests use that to stop
// in mid-edit. The settings used here, such as insert and confirm, are shared state and change
// which key leaves a field.
struct EditCase {
  const char* what;
  Value initial;
  const char* picture;
  const char* keys;
  Value expected;
  const char* shown;  // the field on screen after the READ
};

// Quotes make trailing blanks visible in a failure message, which matters because character fields
// keep their full length.
std::string show(const Value& v) { return v.is_char() ? "\"" + v.str() + "\"" : xb::xb_display(v); }

class GetEditing : public UiTest {};

TEST_F(GetEditing, KeySequencesAndTheValueTheyLeave) {
  auto C = [](const char* s) { return Value::chars(s); };
  auto N = [](double d, int dec = 0) { return Value::number(d, dec); };
  auto D = [](const char* s) { return Value::date(xb::ctod(s)); };
  // Scripts without {Enter} rely on the last position being filled to end the READ. In the
  // "999-9999" case, 12 replaces the first two digits of 5551234, {Right} passes the third digit
  // and the dash, and 9 replaces the 1: 1259234. The dash is shown but never stored. In "date:
  // letters refused" the x changes nothing, so 0 still lands on the first digit.
  const EditCase cases[] = {
      {"overwrite", C("abc  "), "", "xy{Enter}", C("xyc  "), "xyc  "},
      {"insert shifts, last drops", C("abcd"), "", "{Ins}x{Enter}", C("xabc"), "xabc"},
      {"end after the last non-blank", C("ab  "), "", "{End}z{Enter}", C("abz "), "abz "},
      {"typing past the end leaves", C("abc"), "", "{Right}{Right}z", C("abz"), "abz"},
      {"upper-case function", C("abc"), "@!", "x{Enter}", C("XBC"), "XBC"},
      {"template upper position", C("abc"), "!XX", "xy{Enter}", C("Xyc"), "Xyc"},
      {"letters only", C("ab12"), "@A", "1z{Enter}", C("zb12"), "zb12"},
      {"@R literals skipped and removed", C("5551234"), "@R 999-9999", "12{Right}9{Enter}",
       C("1259234"), "125-9234"},
      {"digits only at 9", C("5551234"), "@R 999-9999", "ab7{Enter}", C("7551234"), "755-1234"},
      {"no signs at 9 in text", C("12"), "99", "-+3{Enter}", C("32"), "32"},
      {"backspace", C("abcd "), "", "{End}{BS}{Enter}", C("abc  "), "abc  "},
      {"delete", C("abcd"), "", "{Del}{Enter}", C("bcd "), "bcd "},
      {"ctrl-y to the end", C("abcd"), "", "{Right}{Ctrl-Y}{Enter}", C("a   "), "a   "},
      {"ctrl-t word right", C("one two three"), "", "{Ctrl-T}{Enter}", C("two three    "),
       "two three    "},
      {"ctrl-right then type", C("one two"), "", "{Ctrl-Right}X{Enter}", C("one Xwo"), "one Xwo"},
      {"ctrl-u undoes", C("abc"), "", "xy{Ctrl-U}{Enter}", C("abc"), "abc"},
      {"esc abandons", C("abc"), "", "xy{Esc}", C("abc"), "abc"},
      {"cyrillic upper-cased", C("\xAF\xE0"), "@!", "\xD0\xB6{Enter}", C("\x86\x90"), "\x86\x90"},
      {"number: first key clears", N(123), "", "45{Enter}", N(45), "        45"},
      {"number: point right-aligns", N(12.5, 2), "999.99", "3.25", N(3.25, 2), "  3.25"},
      {"number: minus", N(7), "999", "-5{Enter}", N(-5), " -5"},
      {"number: moving keeps the digits", N(123), "999", "{Right}{Right}7", N(127), "127"},
      {"number: zero shown blank", N(0), "@Z 999", "{Enter}", N(0), "   "},
      {"number: thousands", N(1234.5, 2), "9,999.99", "{Enter}", N(1234.5, 2), "1,234.50"},
      {"date: digits over the separators", D("12/31/01"), "", "0203{Enter}", D("02/03/01"),
       "02/03/01"},
      {"date: letters refused", D("12/01/01"), "", "x0{Enter}", D("02/01/01"), "02/01/01"},
      {"date: blank is the empty date", D("12/31/01"), "", "{Ctrl-Y}{Enter}", Value::date(0),
       "  /  /  "},
      {"logical", Value::logical(false), "", "xt", Value::logical(true), "T"},
      {"logical Y/N", Value::logical(true), "Y", "n", Value::logical(false), "N"},
      {"logical Y/N takes T", Value::logical(false), "Y", "xt", Value::logical(true), "Y"},
      {"european number", N(1234.5, 2), "@E 9,999.99", "{Right}9{Enter}", N(1934.5, 2),
       "1.934,50"},
      {"european decimal comma", N(1234.5, 2), "@E 9,999.99", "5,75", N(5.75, 2), "    5,75"},
      {"@S scrolls over the buffer", C("abcdefghij"), "@S5", "{End}z", C("abcdefghiz"), "abcde"},
      {"@K clears on the first key", C("abcdef"), "@K", "xy{Enter}", C("xy    "), "xy    "},
      {"@K keeps the text after a move", C("abcdef"), "@K", "{Right}x{Enter}", C("axcdef"),
       "axcdef"},
      {"parentheses when not editing", N(-5), "@( 999", "{Enter}", N(-5), "( 5)"},
      {"credit sign when not editing", N(5), "@C 999", "{Enter}", N(5), "  5 CR"},
      {"all literals: left at once", C("ab"), "@R --", "", C("ab"), "--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new backend drops the screen and any unread keys of the previous case, and the keys
    // pointer has to be fetched again for it.
    term::use_headless();
    keys = term::headless();
    // {Ins} in one case switches insert mode on in the shared settings, which would make later
    // overwrite cases shift their text.
    xb::settings().insert = false;
    xb::memvar_private("X", c.initial);
    keys->type(c.keys);
    GetList gets{Get::on_memvar(3, 5, "X", c.picture)};
    read_modal(gets);
    Value got = var("X");
    EXPECT_EQ(got.valtype(), c.expected.valtype());
    EXPECT_EQ(show(got), show(c.expected));
    std::string shown = c.shown;
    EXPECT_EQ(scr().chars(3, 5, static_cast<int>(shown.size())), shown);
  }
}

TEST_F(GetEditing, BufferScrollsInsideTheWindow) {
  xb::memvar_private("X", Value::chars("abcdefghij"));
  keys->type("{End}");
  auto g = Get::on_memvar(2, 0, "X", "@S4");
  g->set_focus();
  // Five columns are read for a window of four, to show that nothing is drawn beyond it.
  EXPECT_EQ(scr().chars(2, 0, 5), "abcd ");
  apply_key(*g, term::keyboard().wait());
  // pos() counts from 0, so 9 is the "j". The window then shows positions 6 to 9, which puts the
  // cursor at column 9 - 6 = 3. The pos message of the Get object counts from 1 instead.
  EXPECT_EQ(g->pos(), 9);
  EXPECT_EQ(scr().chars(2, 0, 5), "ghij ");
  EXPECT_EQ(scr().col(), 3);
  apply_key(*g, term::K_HOME);
  EXPECT_EQ(scr().chars(2, 0, 4), "abcd");
}

TEST_F(GetEditing, TheFieldWhileEditing) {
  struct Case {
    const char* what;
    Value initial;
    const char* picture;
    const char* keys;
    const char* shown;
    int cursor;  // column of the cursor
  } cases[] = {
      {"typed out: the cursor waits past the end", Value::chars("ab"), "", "xy", "xy", 7},
      {"typed out: more typing is refused", Value::chars("ab"), "", "xyz", "xy", 7},
      {"typed out: backspace takes the last", Value::chars("abc"), "", "xyz{BS}", "xy ", 7},
      {"typed out: left goes to the last", Value::chars("abc"), "", "xyz{Left}q", "xyq", 8},
      {"european number", Value::number(1234.5, 2), "@E 9,999.99", "", "1.234,50", 5},
      {"logical typed as y shows T", Value::logical(false), "", "y", "T", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    term::use_headless();
    keys = term::headless();
    // With confirm on, a full field keeps the focus and the cursor waits just past it: column 5 +
    // 2 = 7 for "ab". From there {BS} removes the last character, while {Left} goes back onto it
    // so that the next key overwrites it.
    xb::settings().confirm = true;
    xb::memvar_private("X", c.initial);
    auto g = Get::on_memvar(3, 5, "X", c.picture);
    g->set_focus();
    // The loop below stops when the script is used up, so wait() is not called without a key.
    keys->type(c.keys);
    while (keys->remaining() > 0) apply_key(*g, term::keyboard().wait());
    std::string shown = c.shown;
    EXPECT_EQ(scr().chars(3, 5, static_cast<int>(shown.size())), shown);
    EXPECT_EQ(scr().col(), c.cursor);
    EXPECT_EQ(g->exit_state, GE_NOEXIT);
  }
}

TEST_F(GetEditing, ColoursFollowFocus) {
  scr().set_color("W/B,GR+/R,,,N/W");
  xb::memvar_private("X", Value::chars("ab"));
  auto g = Get::on_memvar(1, 1, "X");
  g->display();
  // A field without focus takes the fifth colour slot, N/W = 0x70, and one with focus the second,
  // GR+/R = 0x4E.
  EXPECT_EQ(scr().cell(1, 1).attr, 0x70);
  g->set_focus();
  EXPECT_EQ(scr().cell(1, 1).attr, 0x4E);
  g->kill_focus();
  EXPECT_EQ(scr().cell(1, 2).attr, 0x70);
}

TEST_F(GetEditing, DelimitersAroundTheField) {
  xb::settings().delimiters = true;
  xb::settings().delim_chars = "[]";
  xb::memvar_private("X", Value::chars("abc"));
  Get::on_memvar(1, 5, "X")->display();
  // The opening delimiter goes in column 4, before the field, so the text itself stays at column
  // 5.
  EXPECT_EQ(scr().line(1), "    [abc]");
}

TEST_F(GetEditing, InvalidDateKeepsTheFocus) {
  xb::memvar_private("D", Value::date(xb::ctod("12/31/01")));
  // The digits make 13/99/01, which Enter cannot accept. The field keeps the focus, the message
  // appears in row 0 and the READ then runs out of keys.
  keys->type("1399{Enter}");
  GetList gets{Get::on_memvar(5, 5, "D")};
  EXPECT_THROW(read_modal(gets), term::NoMoreKeys);
  EXPECT_EQ(scr().chars(0, 60, 12), "Invalid date");
  // Undo brings back a valid date, so the same list can be read to its end, and the message is
  // wiped.
  keys->type("{Ctrl-U}{Enter}");
  read_modal(gets);
  EXPECT_EQ(xb::dtoc(var("D").date()), "12/31/01");
  EXPECT_EQ(scr().chars(0, 60, 12), std::string(12, ' '));
}

class Reading : public UiTest {
 protected:
  // Fields are two characters long, so a single typed character does not fill one and an exit key
  // is needed to move on.
  GetList three() {
    xb::memvar_private("A", Value::chars("aa"));
    xb::memvar_private("B", Value::chars("bb"));
    xb::memvar_private("C", Value::chars("cc"));
    return {Get::on_memvar(1, 0, "A"), Get::on_memvar(2, 0, "B"), Get::on_memvar(3, 0, "C")};
  }
};

TEST_F(Reading, EnterWalksTheListAndEndsAfterTheLast) {
  auto gets = three();
  keys->type("x{Enter}{Enter}y{Enter}");
  EXPECT_TRUE(read_modal(gets));
  EXPECT_EQ(var("A").str(), "xa");
  EXPECT_EQ(var("B").str(), "bb");
  EXPECT_EQ(var("C").str(), "yc");
  EXPECT_EQ(term::lastkey(), 13);
  EXPECT_TRUE(updated());
}

TEST_F(Reading, UpAndDownWithAndWithoutReadExit) {
  auto gets = three();
  read_exit(false);
  // With read_exit off, {Up} on the first field and the third {Down}, on the last one, do not
  // leave the READ, so 1 goes into A and 2 into C. {PgDn} ends it.
  keys->type("{Up}1{Down}{Down}{Down}2{PgDn}");
  read_modal(gets);
  EXPECT_EQ(var("A").str(), "1a");
  EXPECT_EQ(var("C").str(), "2c");
  EXPECT_EQ(term::lastkey(), term::K_PGDN);

  // read_exit() returns the old setting. Now {Up} on the first field ends the READ, and as nothing
  // was typed the result is false.
  EXPECT_FALSE(read_exit(true));
  keys->type("{Down}{Up}{Up}");
  EXPECT_FALSE(read_modal(gets));
  EXPECT_EQ(term::lastkey(), term::K_UP);
  EXPECT_FALSE(updated());
  keys->type("{Down}{Down}{Down}");
  read_modal(gets);
  EXPECT_EQ(term::lastkey(), term::K_DOWN);
  EXPECT_EQ(keys->remaining(), 0u);
}

TEST_F(Reading, EscapeUndoesOnlyTheCurrentGet) {
  auto gets = three();
  // {Down} has already stored "xa" when Esc arrives, so just B's edit is dropped and the READ
  // still counts as an update.
  keys->type("x{Down}y{Esc}");
  EXPECT_TRUE(read_modal(gets));
  EXPECT_EQ(var("A").str(), "xa");
  EXPECT_EQ(var("B").str(), "bb");
  EXPECT_EQ(term::lastkey(), 27);
}

TEST_F(Reading, WhenSkipsAndValidHolds) {
  auto gets = three();
  gets[1]->pre_block = Value::block(xb::compile_block("{|g| .F.}"));
  int valid_calls = 0;
  gets[2]->post_block = xb::make_block([&](std::span<const Value> p) {
    ++valid_calls;
    // The variable already holds the new value while VALID runs.
    return Value::logical(xb::memvar_get("C").str() == "ok");
  });
  // {Enter} goes from A straight to C because the WHEN of B refuses. "no" fills C and runs VALID,
  // which fails; after the undo "ok" fills it again and passes. That makes two calls, and "k" is
  // the last key.
  keys->type("{Enter}no{Ctrl-U}ok");
  read_modal(gets);
  EXPECT_EQ(var("B").str(), "bb");
  EXPECT_EQ(var("C").str(), "ok");
  EXPECT_EQ(valid_calls, 2);
  EXPECT_EQ(term::lastkey(), 'k');
}

TEST_F(Reading, UndoTakesBackWhatARefusingValidAssigned) {
  struct Case {
    const char* keys;
    int lastkey;
  } cases[] = {{"no{Ctrl-U}{Enter}", term::K_ENTER}, {"no{Esc}", term::K_ESC}};
  // Filling the field assigns "no" to the variable before VALID refuses it. Undo and Esc therefore
  // have to put back the variable as well as the buffer, or "no" would remain in C.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    xb::memvar_private("C", Value::chars("cc"));
    auto g = Get::on_memvar(3, 0, "C");
    g->post_block = xb::make_block(
        [](std::span<const Value>) { return Value::logical(xb::memvar_get("C").str() != "no"); });
    keys->type(c.keys);
    read_modal(GetList{g});
    EXPECT_EQ(var("C").str(), "cc");
    EXPECT_EQ(term::lastkey(), c.lastkey);
    EXPECT_EQ(scr().chars(3, 0, 2), "cc");
  }
}

TEST_F(Reading, ConfirmWaitsForAnExitKey) {
  xb::settings().confirm = true;
  xb::memvar_private("A", Value::chars("ab"));
  xb::memvar_private("B", Value::chars("cd"));
  GetList gets{Get::on_memvar(1, 0, "A"), Get::on_memvar(2, 0, "B")};
  // The z finds the field full and is refused, {BS} removes the y and q takes its place. Without
  // confirm, y would already have left the field and z would go into B.
  keys->type("xyz{BS}q{Enter}z{Enter}");
  read_modal(gets);
  EXPECT_EQ(var("A").str(), "xq");
  EXPECT_EQ(var("B").str(), "zd");
}

TEST_F(Reading, InsertToggleShowsOnTheScoreboard) {
  scr().say(0, 58, "F1 F2 F3");
  xb::memvar_private("A", Value::chars("abc"));
  GetList gets{Get::on_memvar(5, 0, "A")};
  keys->type("{Ins}");
  EXPECT_THROW(read_modal(gets), term::NoMoreKeys);
  // The indicator covers columns 60 to 62. Switching insert off in the second READ brings back the
  // text that was under it rather than blanks.
  EXPECT_EQ(scr().chars(0, 58, 8), "F1Ins F3");
  EXPECT_TRUE(xb::settings().insert);
  keys->type("{Ins}{Enter}");
  read_modal(gets);
  EXPECT_EQ(scr().chars(0, 58, 8), "F1 F2 F3");
}

TEST_F(Reading, ByNameThroughGetAndReadmodal) {
  xb::memvar_private("N", Value::number(5));
  xb::memvar_private("GETLIST", Value::array(std::vector<Value>{}));
  xb::eval_text("SETPOS(4, 10)");
  // The field takes its position from SETPOS. The first block reads N without an argument and
  // assigns it with one; the last is the VALID block, which refuses the 0, so the script has to
  // undo before typing 42.
  Value get = xb::eval_text("__GET({|x| IIF(x == NIL, N, N := x)}, 'N', '999', {|g| N > 0})");
  ASSERT_TRUE(get.is_object());
  keys->type("0{Enter}{Ctrl-U}42{Enter}");
  Value list = Value::array(std::vector<Value>{get});
  EXPECT_TRUE(xb::call_function("READMODAL", std::span<const Value>(&list, 1)).logical());
  EXPECT_EQ(var("N").num(), 42);
  EXPECT_TRUE(xb::eval_text("UPDATED()").logical());
  EXPECT_EQ(scr().chars(4, 10, 3), " 42");
}

TEST_F(Reading, SetKeyBlocksRunInsideTheRead) {
  xb::memvar_private("A", Value::chars("abc"));
  xb::memvar_private("SEEN", Value::chars(""));
  // F2 has code -1. The block runs in place of editing, with the variable's name as its third
  // argument, and the x typed next still goes into A.
  xb::eval_text("SETKEY(-1, {|p, l, v| SEEN := v})");
  GetList gets{Get::on_memvar(1, 0, "A")};
  keys->type("{F2}x{Enter}");
  read_modal(gets);
  EXPECT_EQ(var("SEEN").str(), "A");
  EXPECT_EQ(var("A").str(), "xbc");
  // Assigning NIL removes the block again, so that F2 no longer runs it.
  xb::eval_text("SETKEY(-1, NIL)");
  EXPECT_TRUE(xb::eval_text("SETKEY(-1)").is_nil());
}

TEST_F(Reading, GetObjectAnswersMessages) {
  xb::memvar_private("X", Value::chars("abc"));
  xb::memvar_private("G", Value::object(Get::on_memvar(1, 2, "X", "@!")));
  EXPECT_EQ(xb::eval_text("G:row").num(), 1);
  EXPECT_EQ(xb::eval_text("G:name").str(), "X");
  EXPECT_TRUE(xb::eval_text("G:buffer").is_nil());  // no buffer without focus
  xb::eval_text("G:row := 5");
  xb::eval_text("G:display()");
  EXPECT_EQ(scr().line(5), "  ABC");
  xb::eval_text("G:setFocus()");
  EXPECT_EQ(xb::eval_text("G:buffer").str(), "ABC");
  // The picture turns z into Z and the cursor moves to the second position; right() goes on to the
  // third, where the inserted Q pushes the C out of the three-character field.
  xb::eval_text("G:overstrike('z')");
  xb::eval_text("G:right()");
  xb::eval_text("G:insert('q')");
  EXPECT_EQ(xb::eval_text("G:buffer").str(), "ZBQ");
  EXPECT_EQ(xb::eval_text("G:pos").num(), 4);  // typed out: just past the field
  EXPECT_TRUE(xb::eval_text("G:changed").logical());
  xb::eval_text("G:assign()");
  EXPECT_EQ(var("X").str(), "ZBQ");
  xb::eval_text("G:killFocus()");
  EXPECT_FALSE(xb::eval_text("G:hasFocus").logical());
}

}  // namespace
}  // namespace kwz::ui
