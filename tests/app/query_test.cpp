// Query files on the headless screen: the editor box and its keys, the files byte for byte,
// and running a query into the "DBESQL" slot with every message of its failures.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/scripts/query.h"
#include "app/slots/slots.h"
#include "engine/engine.h"
#include "shell_support.h"
#include "term/keys.h"

namespace kwz {
namespace {

using test::FakeFunction;
using test::Session;
using test::TempDir;

std::vector<std::string> g_alerts;
std::string g_save_as;

Value fake_alert(xb::Args& a) {
  g_alerts.push_back(as_str(a[0]));
  return num(1);
}
Value fake_fileman(xb::Args& a) {
  g_alerts.push_back("FILEMAN(" + as_str(a[0]) + (as_bool(a[1]) ? ",.T.)" : ")"));
  return str(g_save_as);
}

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Query : public ::testing::Test {
 protected:
  Session s;
  TempDir dir{"query"};
  FakeFunction alert{"ALERT", fake_alert};
  FakeFunction fileman{"FILEMAN", fake_fileman};
  void SetUp() override {
    g_alerts.clear();
    g_save_as.clear();
    session::put("MYPATH", str(dir.slash()));
    term::keyboard().set_lastkey(0);
  }
  std::string text() { return as_str(session::elem("TEXTQUERY", 1)); }
};

TEST_F(Query, TheEditorBoxAndItsHint) {
  s.h.type("SELECT 1");
  term::Screen scr = test::screen_when_keys_end(s.h, [] { CREATQUERY(); });
  EXPECT_EQ(scr.text(4, 3, 4, 4), "┌─");
  EXPECT_EQ(scr.text(20, 75, 20, 76), "─┘");
  EXPECT_EQ(scr.chars(19, 10, 34), "F2 - Save query     F5 - Run query");
  EXPECT_EQ(scr.chars(5, 4, 8), "SELECT 1");
  EXPECT_EQ(scr.cell(19, 10).attr, term::screen().attr_of("+GR/B"));
  EXPECT_EQ(scr.cell(5, 4).attr, term::screen().attr_of("+W/B"));
}

TEST_F(Query, EscKeepsTheTextAsItWasAndF2KeepsWhatWasSaved) {
  // A new query left at once: the 1200 spaces go.
  s.h.type("{Esc}");
  CREATQUERY();
  EXPECT_EQ(text(), "");
  EXPECT_EQ(as_str(session::get("FILEQUE")), "        ");

  session::set_elem("TEXTQUERY", 1, str("abc"));
  term::keyboard().set_lastkey(0);
  s.h.type("xyz{Esc}");
  EDITQUERY();
  EXPECT_EQ(text(), "abc");

  // F2, "no" to saving: the text stays, the change is remembered, and Esc no longer undoes it.
  term::keyboard().set_lastkey(0);
  s.h.type("xyz{F2}n{Esc}");
  EDITQUERY();
  EXPECT_EQ(text(), "xyz");  // the editor starts overwriting
  EXPECT_TRUE(session::get_bool("QUE_UPD"));
  EXPECT_TRUE(g_alerts.empty());

  // The next new query asks first; Esc as the answer leaves the editor shut.
  s.h.type("{Esc}");
  CREATQUERY();
  EXPECT_EQ(text(), std::string(1200, ' '));
  EXPECT_TRUE(session::get_bool("QUE_UPD"));
}

TEST_F(Query, FilesAreReadAndWrittenByteForByte) {
  const std::string bytes = "SELECT name\r\n  FROM people  \r\n WHERE id = 1\r\n\x8f";
  std::ofstream(dir.file("in.que"), std::ios::binary) << bytes;
  OPENQUERY(dir.file("in.que"));
  EXPECT_EQ(text(), bytes);
  EXPECT_EQ(as_str(session::get("FILEQUE")), dir.file("in.que"));
  g_save_as = dir.file("out.que");
  WRITEQUERY();
  EXPECT_EQ(slurp(dir.file("out.que")), bytes);
  EXPECT_EQ(g_alerts, std::vector<std::string>{"FILEMAN(*.que,.T.)"});

  term::Screen scr = test::screen_when_keys_end(s.h, [&] { OPENQUERY(dir.file("missing.que")); });
  EXPECT_NE(scr.text(0, 0, 24, 79).find("Can't open " + dir.file("missing.que")), std::string::npos);
  EXPECT_EQ(text(), bytes);

  // F2 and "yes": the chooser, then the file.
  g_alerts.clear();
  g_save_as = dir.file("typed.que");
  session::set_elem("TEXTQUERY", 1, str(""));
  term::keyboard().set_lastkey(0);
  s.h.type("SELECT 2{F2}y{Esc}");
  EDITQUERY();
  EXPECT_EQ(slurp(dir.file("typed.que")), "SELECT 2");
  EXPECT_FALSE(session::get_bool("QUE_UPD"));
}

TEST_F(Query, RunningOpensTheResultInTheDbesqlSlot) {
  test::make_table(dir.file("people.dbf"), 3);
  xb::settings().exclusive = false;
  ASSERT_TRUE(FIOPEN(dir.file("people.dbf")));
  std::vector<std::string> boxes;
  engine::set_message_box_hook([&](std::string_view t, std::string_view m) {
    boxes.push_back(std::string(t) + " " + std::string(m));
  });
  auto run = [&](const std::string& sql) {
    session::set_elem("TEXTQUERY", 1, str(sql));
    g_alerts.clear();
    boxes.clear();
    return DOQUERY();
  };
  // A soft return of the editor's word wrap is not part of the statement.
  ASSERT_TRUE(run("SELECT name, amount FROM people \x8D\nORDER BY name DESC")) << g_alerts.size();
  EXPECT_EQ(as_str(call("ALIAS")), "DBESQL");
  EXPECT_EQ(session::improc(), 2);
  EXPECT_EQ(session::lenmsf(), 2);
  EXPECT_EQ(as_str(session::elem("MSFILE", 2)), "DBESQL");
  EXPECT_TRUE(test::check("MSMODE[2][1] .AND. MSMODE[2][2] .AND. MSMSF[2][7] == 3 .AND. LEN(MSMSF[2][6]) == KLRECF"));
  EXPECT_TRUE(session::get_bool("PRKORF"));
  EXPECT_TRUE(test::check("TRIM(NAME) == 'name3' .AND. RECCOUNT() == 3"));
  EXPECT_EQ(term::keyboard().pending(), 2u);
  term::keyboard().clear();

  // The second run takes the same slot; the table's own slot stays as it was.
  session::put("IMPROC", num(1));
  rdd::select_area(1);
  ASSERT_TRUE(run("SELECT count(*) AS n FROM people"));
  EXPECT_EQ(session::improc(), 2);
  EXPECT_TRUE(test::check("N == 3 .AND. RECCOUNT() == 1"));
  term::keyboard().clear();

  struct Case { const char* sql; std::vector<std::string> alerts; size_t boxes; };
  const Case failures[] = {
      {"SELECT nosuch FROM people", {"SQL execution failed"}, 1},
      {"UPDATE people SET amount = 1", {"Statement doesn't returns cursor"}, 0},
  };
  for (const Case& c : failures) {
    session::put("IMPROC", num(1));
    rdd::select_area(1);
    EXPECT_FALSE(run(c.sql)) << c.sql;
    EXPECT_EQ(g_alerts, c.alerts) << c.sql;
    ASSERT_EQ(boxes.size(), c.boxes) << c.sql;
    if (c.boxes) {
      EXPECT_EQ(boxes[0], "ExecuteSQL error: SQL statement failed: no such column: nosuch");
    }
    EXPECT_EQ(as_str(call("ALIAS")), "PEOPLE") << c.sql;
    EXPECT_EQ(rdd::alias_area("DBESQL"), 0) << c.sql;
    EXPECT_EQ(session::improc(), 1) << c.sql;
    EXPECT_FALSE(slot_occupied(2)) << c.sql;
  }
  EXPECT_TRUE(test::check("(DBSKIP(0), AMOUNT == 1)"));

  session::put("NUMDRIV", num(2));
  EXPECT_FALSE(run("SELECT 1"));
  EXPECT_EQ(g_alerts, std::vector<std::string>{"You shoud switch to DBE_CDX or DBE_XDT to run query"});
  EXPECT_EQ(rdd::alias_area("DBESQL"), 0);
  engine::set_message_box_hook(nullptr);
}

}  // namespace
}  // namespace kwz
