// Locate, continue, set filter, seek and go to on a real table: the filtered record list at
// the buffer's boundaries, the remembered texts, wrong expressions and Esc.
#include <gtest/gtest.h>

#include <string>

#include "app/commands/search.h"
#include "driver/dbe.h"
#include "engine/handles.h"
#include "engine/table.h"
#include "rdd/workareas.h"
#include "commands_support.h"
#include "term/cp866.h"

namespace kwz {
namespace {

using test::TableSession;

struct Search : TableSession {
  explicit Search(int n = 10) : TableSession(n) { search_texts() = {}; }
};

TEST(FilterCommand, PromptThenFilteredList) {
  Search t;
  t.h.type("NUM > 6");
  term::Screen prompt = test::screen_when_keys_end(t.h, [] { F_FILTER(); });
  EXPECT_EQ(prompt.chars(9, 14, 24), "Input filter expression:");
  EXPECT_EQ(prompt.chars(10, 14, 8), "NUM > 6 ");

  t.go(2);
  t.h.type("NUM > 6{Enter}");
  F_FILTER();
  list::Ref l = t.list();
  EXPECT_TRUE(l.flag(list::FILTERED));
  EXPECT_EQ(l.num(list::LISTCOUNT), 4);
  EXPECT_EQ(l.num(list::BUFPOS), 1);
  EXPECT_EQ(t.buf(1), 7);
  EXPECT_EQ(t.buf(4), 10);
  EXPECT_EQ(t.recno(), 7);
  EXPECT_EQ(t.info_line(), "Done!");
  EXPECT_EQ(as_str(call("DBFILTER")), "NUM > 6");
  // The slot keeps the list for a switch back, in the same buffer.
  EXPECT_TRUE(as_bool(session::field("MSMSF", 1, slot::FILTERED)));
  EXPECT_EQ(as_int(session::field("MSMSF", 1, slot::FILTCOUNT)), 4);
  EXPECT_EQ(as_int(session::field("MSMSF", 1, slot::RECBUF).arr().at1(1)), 7);
  // The last text is the next prompt's default.
  EXPECT_EQ(search_texts().filter, "NUM > 6");
}

TEST(FilterCommand, NoMatchEscAndSwitchingOff) {
  struct Case {
    const char* keys;
    const char* info;
    bool filtered_after;
  } cases[] = {
      {"NUM > 99{Enter}", "Record not found.", false},
      {"NUM > 2{Enter}{Esc}", "Record not found.", false},  // Esc waiting when the scan starts
      {"{Ctrl-Y}{Enter}", "Filter off", false},             // an empty line confirmed
      {"{Esc}", "", true},                                   // the filter in force stays
  };
  for (const Case& c : cases) {
    Search t;
    t.h.type("NUM > 3{Enter}");
    F_FILTER();
    ASSERT_TRUE(t.list().flag(list::FILTERED));
    t.go(5);
    session::put("TXTINF", str(""));
    t.h.type(c.keys);
    F_FILTER();
    EXPECT_EQ(t.list().flag(list::FILTERED), c.filtered_after) << c.keys;
    EXPECT_EQ(!as_str(call("DBFILTER")).empty(), c.filtered_after) << c.keys;
    EXPECT_EQ(t.info_line(), c.info) << c.keys;
    EXPECT_EQ(t.recno(), 5) << c.keys;
  }
}

TEST(FilterCommand, WrongExpressionKeepsTheFilterInForce) {
  for (const char* wrong : {"NUM +", "NOSUCH > 1", "NAME", "NUM / 0 > 1"}) {
    Search t;
    t.h.type("NUM > 3{Enter}");
    F_FILTER();
    t.h.type(std::string(wrong) + "{Enter}");
    term::Screen box = test::screen_when_keys_end(t.h, [] { F_FILTER(); });
    EXPECT_NE(box.line(11).find("Wrong expression."), std::string::npos) << wrong;
    EXPECT_EQ(as_str(call("DBFILTER")), "NUM > 3") << wrong;
    EXPECT_TRUE(t.list().flag(list::FILTERED)) << wrong;
  }
}

// The buffer's two boundaries: exactly KLRECF matches, and more matches than it holds.
TEST(FilterCommand, BufferBoundariesAndLocateInside) {
  Search t(600);
  t.h.type("NUM <= 200{Enter}");
  F_FILTER();
  EXPECT_EQ(t.list().num(list::LISTCOUNT), 200);
  EXPECT_EQ(t.buf(199), 199);
  EXPECT_EQ(t.buf(200), 200);
  t.h.type("NUM == 200{Enter}");
  F_LOCATE();
  EXPECT_EQ(t.recno(), 200);
  EXPECT_EQ(t.list().num(list::BUFPOS), 200);

  t.h.type("{Ctrl-Y}NUM <= 500{Enter}");
  F_FILTER();
  EXPECT_EQ(t.list().num(list::LISTCOUNT), 500);
  EXPECT_EQ(t.buf(199), 199);
  EXPECT_EQ(t.buf(200), 500);  // the last match
  t.h.type("{Ctrl-Y}NUM >= 450{Enter}");
  F_LOCATE();
  EXPECT_EQ(t.recno(), 450);
  EXPECT_EQ(t.list().num(list::BUFPOS), 450);
  EXPECT_EQ(t.info_line(), "Done!");
  // Continue walks on past the buffer; after the last match it is not found and stays there.
  F_CONTIN();
  EXPECT_EQ(t.recno(), 451);
  EXPECT_EQ(t.list().num(list::BUFPOS), 451);
  t.go(500);
  t.list().set_num(list::BUFPOS, 500);
  F_CONTIN();
  EXPECT_EQ(t.info_line(), "Record not found.");
  EXPECT_EQ(t.recno(), 500);
}

TEST(LocateCommand, FoundNotFoundAndTheRememberedText) {
  Search t;
  t.go(4);
  t.h.type("NUM == 8{Enter}");
  EXPECT_EQ(F_LOCATE(), 0);
  EXPECT_EQ(t.recno(), 8);
  EXPECT_EQ(t.info_line(), "Done!");

  t.h.type("{Ctrl-Y}NUM == 99{Enter}");
  F_LOCATE();
  EXPECT_EQ(t.recno(), 8);
  EXPECT_EQ(t.info_line(), "Record not found.");

  // Esc waiting when the search starts: as not found.
  t.h.type("{Ctrl-Y}NUM == 9{Enter}{Esc}");
  F_LOCATE();
  EXPECT_EQ(t.recno(), 8);
  EXPECT_EQ(t.info_line(), "Record not found.");

  // A rejected text is offered again.
  t.h.type("{Ctrl-Y}NAME{Enter}{Enter}");
  F_LOCATE();
  EXPECT_EQ(search_texts().locate, "NAME");
  t.h.type("x");
  term::Screen prompt = test::screen_when_keys_end(t.h, [] { F_LOCATE(); });
  EXPECT_EQ(prompt.chars(9, 14, 18), "Search expression:");
  EXPECT_EQ(prompt.chars(10, 14, 5), "xAME ");
}

TEST(ContinueCommand, UnfilteredAndWithoutCondition) {
  Search t;
  // No locate made in this work area: not found.
  t.go(3);
  F_CONTIN();
  EXPECT_EQ(t.info_line(), "Record not found.");
  EXPECT_EQ(t.recno(), 3);

  t.h.type("OK{Enter}");
  F_LOCATE();
  EXPECT_EQ(t.recno(), 2);
  F_CONTIN();
  EXPECT_EQ(t.recno(), 4);
  t.go(10);
  F_CONTIN();
  EXPECT_EQ(t.info_line(), "Record not found.");
  EXPECT_EQ(t.recno(), 10);

  // A filtered browse with no valid locate condition finds nothing.
  search_texts().locate = "NOSUCH";
  t.h.type("NUM > 2{Enter}");
  F_FILTER();
  F_CONTIN();
  EXPECT_EQ(t.info_line(), "Record not found.");
  EXPECT_EQ(t.recno(), 3);
}

std::string g_info_seen;
Value snap_info(xb::Args&) {
  g_info_seen = term::screen().chars(2, 0, 9);
  return Value::logical(true);
}

TEST(LocateCommand, InformationLineWhileItSearches) {
  Search t;
  test::FakeFunction snap("SNAPINFO", snap_info);
  t.h.type("SNAPINFO(){Enter}");
  F_LOCATE();
  EXPECT_EQ(g_info_seen, term::cp866("Ждите ..."));  // the wait text, in code page 866
  F_CONTIN();
  EXPECT_EQ(g_info_seen, "Wait ... ");
}

// Whether the table's walks are being narrowed for a caller's condition right now.
bool g_narrowed = false;
Value note_narrowed(xb::Args&) {
  auto* a = dynamic_cast<driver::DbeArea*>(rdd::current());
  g_narrowed = a && engine::find_table(a->table)->candidates(engine::CandidateSlot::Assist);
  return Value::logical(true);
}

// With a tag on the compared key the filter, locate and continue answer through the tag and
// show what testing every record shows: the list, its count, the records found.
TEST(FilterCommand, AnIndexedKeyGivesWhatTheScanGives) {
  std::vector<std::string> runs[2];
  for (bool assisted : {false, true}) {
    Search t(600);
    call("ORDCREATE", {str(t.dir.file("nums.cdx")), str("NUM"), str("NUM")});
    call("ORDSETFOCUS", {num(0)});
    engine::settings().assist_conditions = assisted;
    std::vector<std::string>& seen = runs[assisted];
    F_FILTER("NUM <= 550 .AND. !OK");
    seen.push_back(std::to_string(t.list().num(list::LISTCOUNT)) + " " + std::to_string(t.recno()));
    Value b = session::field("MSMSF", 1, slot::RECBUF);
    for (int i : {1, 2, klrecf() - 1, klrecf()}) seen.push_back(std::to_string(as_int(b.arr().at1(i))));
    EXPECT_EQ(engine::find_table(dynamic_cast<driver::DbeArea*>(rdd::current())->table)
                  ->candidates(engine::CandidateSlot::Filter) != nullptr, assisted);
    F_FILTER("");
    test::FakeFunction probe("NOTENARROWED", note_narrowed);
    t.go(1);
    t.h.type("NUM >= 300 .AND. NUM < 310 .AND. OK .AND. NOTENARROWED(){Enter}");
    F_LOCATE();
    EXPECT_EQ(g_narrowed, assisted);
    seen.push_back(std::to_string(t.recno()));
    g_narrowed = !assisted;
    for (int i = 0; i < 6; ++i) {
      F_CONTIN();
      seen.push_back(std::to_string(t.recno()) + t.info_line());
    }
    EXPECT_EQ(g_narrowed, assisted);
  }
  engine::settings().assist_conditions = true;
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_EQ(runs[0][0], "275 1");
}

TEST(SeekCommand, ByTheOrderKeyType) {
  Search t;
  call("ORDCREATE", {str(t.dir.file("nums.cdx")), str("NUM"), str("NUM")});
  t.go(1);
  t.h.type("7{Enter}");
  F_SEEK();
  EXPECT_EQ(t.recno(), 7);
  EXPECT_EQ(session::get_int("NREC"), 1);

  // Not found: the pointer comes back and the box says so.
  t.h.type("{Ctrl-Y}77{Enter}");
  term::Screen box = test::screen_when_keys_end(t.h, [] { F_SEEK(); });
  EXPECT_NE(box.line(11).find("Record not found."), std::string::npos);
  EXPECT_EQ(t.recno(), 7);

  // A date order reads the text in the current date format.
  call("ORDCREATE", {str(t.dir.file("nums.cdx")), str("BORN"), str("BORN")});
  xb::settings().date_format = "dd.mm.yy";
  xb::settings().epoch = 1960;
  t.h.type("{Ctrl-Y}06.01.01{Enter}");
  F_SEEK();
  EXPECT_EQ(t.recno(), 5);
}

TEST(SeekCommand, WithoutAnOrderNothingMoves) {
  Search t;
  t.go(4);
  t.h.type("7{Enter}");
  term::Screen box = test::screen_when_keys_end(t.h, [] { F_SEEK(); });
  EXPECT_NE(box.line(11).find("No index order is active"), std::string::npos) << box.line(11);
  EXPECT_EQ(t.recno(), 4);
}

TEST(GoCommand, NumbersAndNothing) {
  struct Case {
    const char* keys;
    int recno;
  } cases[] = {{"5{Enter}", 5}, {"0{Enter}", 3}, {"ab{Enter}", 3}, {"{Esc}", 3}, {"99{Enter}", 11}};
  for (const Case& c : cases) {
    Search t;
    t.go(3);
    t.h.type(c.keys);
    F_GO();
    EXPECT_EQ(t.recno(), c.recno) << c.keys;
  }
  Search t;
  t.h.type("6{Enter}");
  F_GO();
  EXPECT_EQ(session::get_str("STRFND"), "6");
  EXPECT_EQ(session::get_int("NREC"), 6);
}

}  // namespace
}  // namespace kwz
