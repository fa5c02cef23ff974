// Replace, delete, recall, count and sum over their scopes on a real table: the dialogs at
// their places, the radio marks, wrong expressions, runtime errors in the middle of a run and
// records another user holds locked.
#include <gtest/gtest.h>

#include <string>

#include "app/commands/scoped.h"
#include "commands_support.h"
#include "driver/dbe.h"
#include "engine/engine.h"
#include "engine/handles.h"
#include "engine/table.h"
#include "rdd/workareas.h"
#include "term/colour.h"

namespace kwz {
namespace {

using test::TableSession;

// Keys through the scope group and the condition: `marks` are the keys for All, Next, NREST
// (only typed when Next is marked) and Rest.
std::string through(const std::string& marks, const std::string& cond = "") {
  return marks + cond + "{Enter}";
}
const std::string kAll = "{Enter}{Enter}{Enter}";  // All stays marked, Next and Rest blank

int num_at(TableSession& t, int rec) {
  t.go(rec);
  return as_int(t.field("NUM"));
}

TEST(ReplaceCommand, DialogAtItsPlace) {
  TableSession t;
  // The field chooser opens on entry; Enter picks NAME, then the screen with the inputs.
  t.h.type("{Enter}");
  term::Screen scr = test::screen_when_keys_end(t.h, [] { C_REPL(); });
  EXPECT_EQ(scr.line(6).substr(20), "┌" + std::string() + [] {
    std::string e;
    for (int i = 0; i < 49; ++i) e += "─";
    return e;
  }() + "┐");
  EXPECT_EQ(scr.chars(14, 20, 1), "\xC0");
  EXPECT_EQ(scr.chars(7, 22, 24), "Replace field NAME      ");
  EXPECT_EQ(scr.chars(8, 22, 5), "with ");
  EXPECT_EQ(scr.chars(9, 22, 8), "[X] All ");
  EXPECT_EQ(scr.chars(10, 22, 8), "[ ] Next");
  EXPECT_EQ(scr.chars(10, 32, 6), "     1");
  EXPECT_EQ(scr.chars(11, 22, 8), "[ ] Rest");
  EXPECT_EQ(scr.chars(12, 22, 3), "FOR");
  EXPECT_EQ(scr.cell(12, 22).attr, term::parse_pair("+W/GR"));
  EXPECT_EQ(scr.cell(8, 27).attr, term::parse_pair("N+/W"));  // the input being edited
}

TEST(ReplaceCommand, AllWithConditionThenEsc) {
  TableSession t;
  std::string image = term::screen().save(3, 0, 24, 79);
  // NUM is the second field in the chooser.
  t.h.type("{Down}{Enter}NUM*10{Enter}" + through(kAll, "OK") + "{Esc}");
  C_REPL();
  for (int r = 1; r <= 10; ++r) EXPECT_EQ(num_at(t, r), r % 2 == 0 ? r * 10 : r) << r;
  EXPECT_EQ(t.info_line(), "Done !");
  EXPECT_TRUE(term::screen().save(3, 0, 24, 79) == image);  // all but the information line
}

TEST(ReplaceCommand, NextAndRestScopes) {
  struct Case {
    int start;
    std::string marks;
    int from, to;
  } cases[] = {
      {3, "{Enter}{Space}5{Enter}{Enter}", 3, 7},        // Next 5 from the 3rd record
      {10, "{Enter}{Enter}{Space}", 10, 10},              // Rest on the last record
      {8, "{Enter}{Enter}X", 1, 10},                      // X on Rest keeps All in force
  };
  for (const Case& c : cases) {
    TableSession t;
    t.go(c.start);
    t.h.type("{Down}{Enter}NUM+100{Enter}" + through(c.marks) + "{Esc}");
    C_REPL();
    for (int r = 1; r <= 10; ++r)
      EXPECT_EQ(num_at(t, r), r >= c.from && r <= c.to ? r + 100 : r) << c.marks << " record " << r;
  }
}

TEST(ReplaceCommand, WrongExpressionsChangeNothing) {
  for (const char* cond : {"NUM +", "NAME", "NOSUCH"}) {
    TableSession t;
    t.h.type(std::string("{Down}{Enter}NUM+1{Enter}") + through(kAll, cond));
    term::Screen box = test::screen_when_keys_end(t.h, [] { C_REPL(); });
    EXPECT_NE(box.line(11).find("Wrong expression!"), std::string::npos) << cond;
    EXPECT_EQ(num_at(t, 1), 1) << cond;
  }
  // A value of the wrong type for the field is refused before the run too.
  TableSession t;
  t.h.type("{Down}{Enter}NAME{Enter}" + through(kAll));
  term::Screen box = test::screen_when_keys_end(t.h, [] { C_REPL(); });
  EXPECT_NE(box.line(11).find("Wrong expression!"), std::string::npos);
  EXPECT_EQ(num_at(t, 4), 4);
}

TEST(ReplaceCommand, ErrorInTheMiddleStopsAtThatRecord) {
  struct Case {
    const char* expr;
    int stop;
    const char* error;
  } cases[] = {
      {"100/(NUM-3)", 3, "Zero divide"},
      {"IIF(NUM=4, 999999, NUM+1000)", 4, "width"},
  };
  for (const Case& c : cases) {
    TableSession t;
    t.h.type(std::string("{Down}{Enter}") + c.expr + "{Enter}" + through(kAll));
    term::Screen box = test::screen_when_keys_end(t.h, [] { C_REPL(); });
    std::string msg = box.line(11);
    EXPECT_NE(msg.find("Stopped at record " + std::to_string(c.stop)), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.error), std::string::npos) << msg;
    EXPECT_NE(msg.find(std::to_string(c.stop - 1) + " records changed."), std::string::npos) << msg;
    EXPECT_EQ(num_at(t, c.stop), c.stop) << c.expr;
    EXPECT_EQ(num_at(t, c.stop + 1), c.stop + 1) << c.expr;
    EXPECT_NE(num_at(t, 1), 1) << c.expr;
  }
}

TEST(ReplaceCommand, SharedTableSkipsTheRecordAnotherUserLocks) {
  TableSession t(10, true);
  namespace e = engine;
  e::Handle other = 0;
  ASSERT_EQ(e::open_table(0, t.file, "OTHER", e::kTypeCdx, 1, 1, 1, e::kOpenShared, &other), 0);
  ASSERT_EQ(e::lock_record(other, 4), 0);
  // The toggle says exclusive now, but the slot was opened shared: records are locked.
  xb::settings().exclusive = true;
  t.h.type("{Down}{Enter}NUM+100{Enter}" + through(kAll));
  term::Screen box = test::screen_when_keys_end(t.h, [] { C_REPL(); });
  EXPECT_NE(box.line(11).find("1 records skipped: locked by another user."), std::string::npos)
      << box.line(11);
  e::close_table(other);
  for (int r = 1; r <= 10; ++r) EXPECT_EQ(num_at(t, r), r == 4 ? 4 : r + 100) << r;
  EXPECT_TRUE(as_str(call("DBRLOCKLIST")).empty());
  EXPECT_EQ(call("DBRLOCKLIST").arr().size(), 0u);  // no lock left behind
}

TEST(DeleteCommand, DeleteRecallAndWrongCondition) {
  TableSession t;
  t.h.type(through(kAll, "NUM > 7"));
  C_DELE(true);
  EXPECT_EQ(t.info_line(), "Done !");
  for (int r = 1; r <= 10; ++r) {
    t.go(r);
    EXPECT_EQ(as_bool(call("DELETED")), r > 7) << r;
  }
  t.h.type(through(kAll));
  C_DELE(false);
  t.go(9);
  EXPECT_FALSE(as_bool(call("DELETED")));

  t.h.type("x");
  term::Screen scr = test::screen_when_keys_end(t.h, [] { C_DELE(true); });
  EXPECT_EQ(scr.chars(8, 25, 14), "Delete records");
  EXPECT_EQ(scr.chars(7, 20, 1), "\xDA");
  t.h.type(through(kAll, "NUM"));
  term::Screen box = test::screen_when_keys_end(t.h, [] { C_DELE(true); });
  EXPECT_NE(box.line(11).find("Wrong expression "), std::string::npos) << box.line(11);
}

TEST(CountCommand, CountsScopesAndDeleted) {
  TableSession t;
  call("DBGOTO", {num(3)});
  call("DBDELETE");
  call("DBGOTO", {num(6)});
  call("DBDELETE");
  struct Case {
    std::string keys;
    const char* shown;
  } cases[] = {
      {through(kAll, "DELETED()"), "         2 records."},
      {through(kAll), "        10 records."},
      {through("{Del}{Enter}{Enter}{Enter}"), "         0 records."},  // no mark at all
      {through(kAll) + "{Esc}", "Count interrupted: 0 records so far."},  // Esc waiting
  };
  for (const Case& c : cases) {
    t.h.type(c.keys);
    term::Screen box = test::screen_when_keys_end(t.h, [] { C_COUN(); });
    EXPECT_NE(box.line(11).find(c.shown), std::string::npos) << c.keys << box.text(0, 0, 24, 79);
  }
  // The dialog stays open: a blank condition that ran shows as .T., the scope is All again.
  t.h.type(through(kAll) + "{Enter}");
  term::Screen again = test::screen_when_keys_end(t.h, [] { C_COUN(); });
  EXPECT_EQ(again.chars(13, 22, 4), ".T. ");
  EXPECT_EQ(again.chars(9, 22, 3), "[X]");
  EXPECT_EQ(again.chars(8, 22, 14), "Count records:");
}

bool g_narrowed = false;
Value note_narrowed(xb::Args&) {
  auto* a = dynamic_cast<driver::DbeArea*>(rdd::current());
  g_narrowed = a && engine::find_table(a->table)->candidates(engine::CandidateSlot::Assist);
  return Value::logical(true);
}

// A FOR condition on a key with a tag open runs through the tag's range (the Next scope sees
// every record, as it counts them) and gives what testing every record gives, also when the
// run moves the records it changes out of the range.
TEST(CountCommand, AnIndexedKeyGivesWhatTheScanGives) {
  test::FakeFunction probe("NOTENARROWED", note_narrowed);
  std::vector<std::string> runs[2];
  for (bool assisted : {false, true}) {
    TableSession t(300);
    call("ORDCREATE", {str(t.dir.file("nums.cdx")), str("NUM"), str("NUM")});
    call("ORDSETFOCUS", {num(0)});
    engine::settings().assist_conditions = assisted;
    std::vector<std::string>& seen = runs[assisted];
    struct Case {
      std::string keys;
      bool narrowed;
    } cases[] = {
        {through(kAll, "NUM > 280 .AND. NOTENARROWED()"), true},
        {through("{Del}{Enter}{Enter}{Enter}") , false},
        {through("{Enter}{Space}50{Enter}{Enter}", "NUM < 30 .AND. NOTENARROWED()"), false},
        {through(kAll, "NUM >= 100 .AND. NUM <= 120 .AND. OK .AND. NOTENARROWED()"), true},
    };
    for (const Case& c : cases) {
      g_narrowed = false;
      t.go(10);
      t.h.type(c.keys);
      term::Screen box = test::screen_when_keys_end(t.h, [] { C_COUN(); });
      seen.push_back(box.line(11));
      EXPECT_EQ(g_narrowed, c.narrowed && assisted) << c.keys;
    }
    t.h.type("{Down}{Enter}NUM+10{Enter}" + through(kAll, "NUM <= 20") + "{Esc}");
    C_REPL();
    std::string nums;
    for (int r = 1; r <= 30; ++r) nums += std::to_string(num_at(t, r)) + " ";
    seen.push_back(nums);
  }
  engine::settings().assist_conditions = true;
  EXPECT_EQ(runs[1], runs[0]);
}

TEST(SumCommand, SumsAndRefusals) {
  TableSession t;
  t.h.type("NUM{Enter}" + through(kAll, "NUM <= 4"));
  term::Screen box = test::screen_when_keys_end(t.h, [] { C_SUM(); });
  EXPECT_NE(box.line(11).find("Rezult:           10.0000"), std::string::npos) << box.line(11);
  for (const char* wrong : {"NAME", "", "NUM +"}) {
    TableSession u;
    u.h.type(std::string(wrong) + "{Enter}" + through(kAll));
    term::Screen refused = test::screen_when_keys_end(u.h, [] { C_SUM(); });
    EXPECT_NE(refused.line(11).find("Wrong expression!"), std::string::npos) << wrong;
  }
  TableSession u;
  u.h.type("NUM{Enter}" + through("{Del}{Enter}{Enter}{Enter}"));
  term::Screen none = test::screen_when_keys_end(u.h, [] { C_SUM(); });
  EXPECT_NE(none.line(11).find("Rezult:            0.0000"), std::string::npos) << none.line(11);
}

TEST(ScopeGroup, SpaceMakesRadioButtons) {
  TableSession t;
  t.h.type("{Enter}{Space}");
  term::Screen scr = test::screen_when_keys_end(t.h, [] { C_COUN(); });
  EXPECT_EQ(scr.chars(9, 22, 3), "[ ]");
  EXPECT_EQ(scr.chars(10, 22, 3), "[X]");
  EXPECT_EQ(scr.chars(11, 22, 3), "[ ]");
}

}  // namespace
}  // namespace kwz
