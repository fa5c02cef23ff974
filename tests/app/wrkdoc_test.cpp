// The main work loop on the headless screen: the browse box and its title, the counter on the
// bottom frame line, split screen, 43-line mode, the memo window, the character conversion and
// the keys it dispatches itself.
#include <gtest/gtest.h>

#include <cstring>

#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "app/shell/session.h"
#include "app/shell/wrkdoc.h"
#include "browse_test_util.h"
#include "rdd/workareas.h"
#include "term/colour.h"
#include "term/cp866.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

using namespace browse_test;

class Wrkdoc : public ::testing::Test {
 protected:
  void SetUp() override {
    term::use_headless();
    ensure_driver();
    rdd::close_all();
    session::create(startup_);
    saved_driver_ = rdd::set_default_driver("BRTEST");
    xb::settings().exclusive = true;
  }
  void TearDown() override {
    rdd::close_all();
    rdd::set_default_driver(saved_driver_);
  }

  // Runs the loop until the key script is used up.
  void loop(std::string_view keys, const std::string& argument = "") {
    term::headless()->type(keys);
    EXPECT_THROW(WRKDOC(argument), term::NoMoreKeys);
  }
  // Opens a table into the next slot.
  void open(const TableDef& def, const char* name = "T") {
    next_table() = def;
    ASSERT_TRUE(call("FIOPEN", {Value::chars(name)}).logical());
  }

  xb::PrivateFrame startup_;
  std::string saved_driver_;
};

TEST_F(Wrkdoc, NoTableShowsAnEmptyFrame) {
  loop("{Del}{Alt-E}{Alt-F}{Alt-G}{Alt-L}{Alt-Ins}{Enter}");
  EXPECT_EQ(row_text(3, 0, 3), "┌──");
  EXPECT_EQ(row_text(24, 76, 4), "───┘");
  EXPECT_EQ(row_text(10, 1, 78), std::string(78, ' '));
  EXPECT_EQ(term::screen().cell(3, 0).attr, term::parse_pair("W+/B"));
}

TEST_F(Wrkdoc, TitleAndCounter) {
  next_table() = numbered(200);
  loop("{Down*14}", "T");
  EXPECT_EQ(term::screen().chars(3, 25, 29), " (Exclusive)  T  Order: None ");
  EXPECT_EQ(row_text(4, 2, 8), "NAME    ");
  EXPECT_EQ(row_text(24, 2, 13), "    15/   200");
  EXPECT_EQ(recno(), 15);
}

TEST_F(Wrkdoc, CounterWidensPastSixPlaces) {
  next_table() = numbered(1);
  ASSERT_TRUE(call("FIOPEN", {Value::chars("T")}).logical());
  list::Ref l(INITLIST());
  struct Case {
    int pos, count;
    const char* text;
  } cases[] = {{15, 200, "    15/   200"},
               {999999, 999999, "999999/999999"},
               {5, 12000000, "       5/12000000"},
               {12000000, 12000000, "12000000/12000000"}};
  for (const Case& c : cases) {
    l.set_flag(list::FILTERED, true);
    l.set_num(list::BUFPOS, c.pos);
    l.set_num(list::LISTCOUNT, c.count);
    EXPECT_EQ(wrkdoc_counter(l.value()).substr(0, std::string(c.text).size()), c.text) << c.count;
  }
}

int g_order = 0;
Value fake_indexord(xb::Args&) { return Value::number(g_order); }
Value fake_ordname(xb::Args& a) {
  return Value::chars(static_cast<int>(a[0].num()) == 2 ? "NAME" : "OTHER");
}

TEST_F(Wrkdoc, TitleByModeAndOrder) {
  open(numbered(3), "\\DATA\\CLIENTS.DBF");
  struct Saved {
    const char* name;
    xb::NativeFn fn;
  } saved[] = {{"INDEXORD", nullptr}, {"ORDNAME", nullptr}};
  for (Saved& s : saved)
    if (const xb::FuncEntry* e = xb::find_function(s.name)) s.fn = e->fn;
  xb::register_function("INDEXORD", &fake_indexord);
  xb::register_function("ORDNAME", &fake_ordname);
  struct Case {
    bool exclusive, readonly;
    int order;
    const char* title;
  } cases[] = {
      {true, false, 0, "(Exclusive)  \\DATA\\CLIENTS.DBF  Order: None"},
      {false, false, 2, "(Shared)  \\DATA\\CLIENTS.DBF  Order: NAME"},
      {false, true, 2, "(Shared)  \\DATA\\CLIENTS.DBF  Order: NAME, (ReadOnly)"},
      {true, true, 0, "(Exclusive)  \\DATA\\CLIENTS.DBF  Order: None, (ReadOnly)"},
  };
  for (const Case& c : cases) {
    session::set_field("MSMODE", 1, mode::EXCLUSIVE, Value::logical(c.exclusive));
    session::set_field("MSMODE", 1, mode::READONLY, Value::logical(c.readonly));
    g_order = c.order;
    EXPECT_EQ(wrkdoc_title(), c.title);
  }
  for (const Saved& s : saved) xb::register_function(s.name, s.fn);
}

TEST_F(Wrkdoc, FilteredCounter) {
  open(numbered(24));
  // What the filter command leaves: the table's filter, the slot's buffer and count.
  Value cond = xb::make_block([](std::span<const Value>) {
    return Value::logical(static_cast<int>(field(2).num()) % 2 == 0);
  });
  call("DBSETFILTER", {cond, Value::chars("NUM % 2 = 0")});
  Value buf = Value::array(std::vector<Value>(200));
  for (int i = 1; i <= 12; ++i) buf.arr().at1(i) = Value::number(2 * i);
  session::set_field("MSMSF", 1, slot::FILTERED, Value::logical(true));
  session::set_field("MSMSF", 1, slot::FILTCOUNT, Value::number(12));
  session::set_field("MSMSF", 1, slot::RECBUF, buf);
  session::set_field("MSMSF", 1, slot::TITLES,
                     Value::array(std::vector<Value>{Value::chars("NAME"), Value::chars("NUM")}));
  call("DBGOTO", {Value::number(2)});
  loop("{Down}{Down}");
  EXPECT_EQ(row_text(24, 2, 33), "     3/    12 Filter: NUM % 2 = 0");
  EXPECT_EQ(recno(), 6);
}

TEST_F(Wrkdoc, ReadOnlySlotSelectsAndDoesNotAppend) {
  session::put("PRRDONLY", Value::logical(true));
  next_table() = numbered(3);
  loop("{End}{Down}{Enter}x", "T");
  EXPECT_EQ(call("RECCOUNT").num(), 3);
  EXPECT_EQ(field(1).str(), "R3        ");
  EXPECT_NE(term::screen().line(3).find(", (ReadOnly)"), std::string::npos);
  // Select mode: the whole row is highlighted.
  EXPECT_EQ(term::screen().cell(7, 13).attr, term::parse_pair("R/W"));
}

TEST_F(Wrkdoc, WritableSlotEditsAndAppends) {
  next_table() = numbered(2);
  loop("{End}{Down}zz{Enter}", "T");
  EXPECT_EQ(call("RECCOUNT").num(), 3);
  call("DBGOTO", {Value::number(3)});
  EXPECT_EQ(field(1).str(), "zz        ");
}

TEST_F(Wrkdoc, DelTogglesTheMark) {
  next_table() = numbered(3);
  loop("{Down}{Del}", "T");
  call("DBGOTO", {Value::number(2)});
  EXPECT_TRUE(call("DELETED").logical());
  EXPECT_EQ(row_text(6, 1, 1), "*");
  call("DBGOTO", {Value::number(1)});
  loop("{Down}{Del}");
  call("DBGOTO", {Value::number(2)});
  EXPECT_FALSE(call("DELETED").logical());
}

TableDef wide10() {
  TableDef s;
  for (int c = 1; c <= 10; ++c) s.fields.push_back({"F" + std::to_string(c), 'C', 15, 0});
  for (int r = 1; r <= 3; ++r) {
    std::vector<Value> row;
    for (int c = 1; c <= 10; ++c) {
      std::string v = "r" + std::to_string(r) + "c" + std::to_string(c);
      v.resize(15, ' ');
      row.push_back(Value::chars(v));
    }
    s.rows.push_back(row);
  }
  return s;
}

int g_insfiel_arg = 0;
Value fake_insfiel(xb::Args& a) {
  g_insfiel_arg = static_cast<int>(a[0].num());
  return Value();
}

TEST_F(Wrkdoc, ColumnPositionSurvivesAndReachesTheColumnCommands) {
  next_table() = wide10();
  const xb::FuncEntry* had = xb::find_function("INSFIEL");
  xb::NativeFn saved = had ? had->fn : nullptr;
  xb::register_function("INSFIEL", &fake_insfiel);
  // Scrolled so that column 5 is the first shown, with the third visible cell current; Ins
  // goes back to the loop and into the browse again, which keeps the position.
  loop("{Right*7}{Left}{Ins}{Alt-Ins}", "T");
  xb::register_function("INSFIEL", saved);
  EXPECT_EQ(g_insfiel_arg, 7);
  EXPECT_EQ(row_text(5, 1, 5), "<r1c5");
  EXPECT_EQ(term::screen().cell(5, 34).attr, term::parse_pair("R/W"));
  EXPECT_EQ(term::screen().cell(5, 18).attr, term::parse_pair("W+/B"));
}

TEST_F(Wrkdoc, MenuAndBackKeepsTheColumnPosition) {
  next_table() = wide10();
  loop("{Right*7}{Left}{F10}{Esc}", "T");
  EXPECT_EQ(row_text(5, 1, 5), "<r1c5");
  EXPECT_EQ(term::screen().cell(5, 34).attr, term::parse_pair("R/W"));
  // The menu bar was painted again.
  EXPECT_NE(term::screen().line(1).find("Exit"), std::string::npos);
}

TEST_F(Wrkdoc, ANewlyShownTableStartsAtItsFirstColumn) {
  open(wide10(), "A");
  open(wide10(), "B");
  // Scrolled sideways in B, then over to A: A is shown from its first column.
  loop("{Right*7}{Alt-,}");
  EXPECT_EQ(session::improc(), 1);
  EXPECT_EQ(row_text(4, 1, 5), " r1c1");  // opened without titles: data from row 4
  EXPECT_EQ(term::screen().cell(4, 2).attr, term::parse_pair("R/W"));
  // Within one table the position still survives a menu.
  loop("{Right*7}{Left}{F10}{Esc}");
  EXPECT_EQ(row_text(4, 1, 5), "<r1c5");
}

TEST_F(Wrkdoc, ALongTitleStaysInsideTheFrame) {
  std::string name = "/" + std::string(70, 'd') + "/T";
  open(numbered(3), name.c_str());
  loop("");
  std::string top = row_text(3, 0, 80);
  EXPECT_EQ(row_text(3, 0, 2), "┌─") << top;
  EXPECT_EQ(row_text(3, 78, 2), "─┐") << top;
  // The end of the path is kept, with what follows it.
  EXPECT_NE(top.find("DDD/T  Order: None "), std::string::npos) << top;
  EXPECT_NE(top.find(" (Exclusive)  ..."), std::string::npos) << top;
}

Value fake_go(xb::Args&) {
  xb::memvar_put("CDATA", Value::chars(std::string(2, '\x18')));  // two Downs
  return Value();
}

TEST_F(Wrkdoc, KeysLeftInCdataReachTheBrowse) {
  next_table() = numbered(10);
  const xb::FuncEntry* had = xb::find_function("F_GO");
  xb::NativeFn saved = had ? had->fn : nullptr;
  xb::register_function("F_GO", &fake_go);
  loop("{Alt-G}", "T");
  xb::register_function("F_GO", saved);
  EXPECT_EQ(recno(), 3);
  EXPECT_EQ(row_text(24, 2, 13), "     3/    10");
}

TEST_F(Wrkdoc, AltCommaAndAltPeriodMoveBetweenSlots) {
  open(numbered(3), "A");
  open(numbered(5), "B");
  EXPECT_EQ(session::improc(), 2);
  loop("{Alt-,}");
  EXPECT_EQ(session::improc(), 1);
  EXPECT_EQ(row_text(24, 2, 13), "     1/     3");
  EXPECT_NE(term::screen().line(3).find("  A  Order"), std::string::npos);
  loop("{Alt-.}{Alt-.}");
  EXPECT_EQ(session::improc(), 2);
  EXPECT_EQ(row_text(24, 2, 13), "     1/     5");
}

TEST_F(Wrkdoc, EmptyTableOpensOnANewRowAfterAScrolledOne) {
  next_table() = wide10();
  open(wide10(), "A");
  open(numbered(0), "B");
  session::put("IMPROC", Value::number(1));
  call("DBSELECTAREA", {Value::number(1)});
  // Scrolled in A, then over to the empty B: its first row is open for typing at once.
  loop("{Right*7}{Alt-.}{wait}{wait}abc{Enter}");
  EXPECT_EQ(session::improc(), 2);
  EXPECT_EQ(call("RECCOUNT").num(), 1);
  EXPECT_EQ(field(1).str(), "abc       ");
}

TEST_F(Wrkdoc, AnEmptyTableTakesTheSlotKeys) {
  open(numbered(3), "A");
  open(numbered(0), "B");
  // B opens on its new row in edit; the slot keys still move between the slots.
  loop("{Alt-,}");
  EXPECT_EQ(session::improc(), 1);
  loop("{Alt-.}{wait}{Alt-,}");
  EXPECT_EQ(session::improc(), 1);
  EXPECT_EQ(call("RECCOUNT").num(), 3);
  call("DBSELECTAREA", {Value::number(2)});
  EXPECT_EQ(call("RECCOUNT").num(), 0);
}

Value fake_fileman(xb::Args&) { return Value::chars("T"); }

TEST_F(Wrkdoc, AltOOpensFromTheFileChooser) {
  const xb::FuncEntry* had = xb::find_function("FILEMAN");
  xb::NativeFn saved = had ? had->fn : nullptr;
  xb::register_function("FILEMAN", &fake_fileman);
  next_table() = numbered(4);
  loop("{Alt-O}");
  xb::register_function("FILEMAN", saved);
  EXPECT_EQ(session::improc(), 1);
  // Opened and shown with the field names as titles.
  EXPECT_EQ(row_text(4, 2, 4), "NAME");
  EXPECT_EQ(row_text(24, 2, 13), "     1/     4");
}

TEST_F(Wrkdoc, SplitScreen) {
  open(numbered(30));
  session::put("MODESPLIT", Value::logical(true));
  auto from_start = [&](std::string_view keys) {
    session::put("IMPROC", Value::number(1));
    call("DBSELECTAREA", {Value::number(1)});
    call("DBGOTO", {Value::number(1)});
    loop(keys);
  };
  // Opened without column titles: the data start right under the top frame line.
  // Only one table: after Tab the lower window is an empty frame.
  from_start("{Down*3}{Tab}");
  EXPECT_EQ(row_text(13, 0, 15), "└─     4/    30");
  EXPECT_EQ(row_text(14, 0, 2), "┌─");
  EXPECT_EQ(row_text(24, 0, 2), "└─");
  EXPECT_EQ(row_text(15, 1, 10), std::string(10, ' '));
  EXPECT_EQ(row_text(4, 2, 3), "R1 ");  // the upper window keeps its image
  // Alt-> shows the slot in the lower window, from its own first row.
  from_start("{Down*3}{Tab}{Alt-.}");
  EXPECT_EQ(row_text(15, 2, 3), "R4 ");
  EXPECT_EQ(row_text(24, 2, 13), "     4/    30");
  EXPECT_EQ(row_text(13, 2, 13), "     4/    30");
  // Back in the upper window, the current record is on the row it had there.
  from_start("{Down*3}{Tab}{Alt-.}{Down}{Tab}");
  EXPECT_EQ(row_text(13, 2, 13), "     5/    30");
  EXPECT_EQ(row_text(4, 2, 3), "R2 ");
  EXPECT_EQ(term::screen().cell(7, 2).attr, term::parse_pair("R/W"));
}

TEST_F(Wrkdoc, LeavingSplitScreenFromTheEmptyWindowShowsTheTable) {
  open(numbered(30));
  // Split, Tab to the empty lower window, split off again: the one window shows the table.
  loop("{F9}{Down}{Enter}{wait}{Tab}{wait}{F9}{Down}{Enter}{wait}");
  EXPECT_FALSE(session::get_bool("MODESPLIT"));
  EXPECT_EQ(session::improc(), 1);
  EXPECT_EQ(row_text(3, 0, 1), "┌");
  EXPECT_EQ(row_text(4, 2, 3), "R1 ");
  EXPECT_EQ(row_text(24, 0, 15), "└─     1/    30");
  // From the upper window the slot shown stays.
  loop("{F9}{Down}{Enter}{wait}{F9}{Down}{Enter}{wait}");
  EXPECT_EQ(session::improc(), 1);
  EXPECT_EQ(row_text(24, 0, 15), "└─     1/    30");
}

TEST_F(Wrkdoc, BoxGeometry) {
  struct Case {
    bool big, split, upper;
    int top, bottom;
  } cases[] = {
      {false, false, true, 3, 24}, {true, false, true, 3, 42},  {false, true, true, 3, 13},
      {false, true, false, 14, 24}, {true, true, true, 3, 21}, {true, true, false, 22, 42},
  };
  for (const Case& c : cases) {
    term::use_headless(c.big ? 43 : 25);
    session::put("MODE43", Value::logical(c.big));
    session::put("MODESPLIT", Value::logical(c.split));
    // The empty frame of a window without a table: the same box as a browse. Tab goes to
    // the lower window.
    term::headless()->type(c.upper ? "" : "{Tab}");
    EXPECT_THROW(WRKDOC(""), term::NoMoreKeys);
    std::string what = std::to_string(c.top) + "-" + std::to_string(c.bottom);
    EXPECT_EQ(row_text(c.top, 0, 2), "┌─") << what;
    EXPECT_EQ(row_text(c.bottom, 78, 2), "─┘") << what;
    EXPECT_EQ(row_text(c.top + 1, 0, 1), "│") << what;
    EXPECT_EQ(row_text(c.bottom - 1, 79, 1), "│") << what;
  }
}

TEST_F(Wrkdoc, FortyThreeLines) {
  term::use_headless(43);
  session::put("MODE43", Value::logical(true));
  next_table() = numbered(60);
  loop("{PgDn}", "T");
  EXPECT_EQ(row_text(42, 0, 15), "└─    38/    60");
  EXPECT_EQ(row_text(5, 2, 3), "R38");
  EXPECT_EQ(row_text(27, 2, 3), "R60");
}

TableDef with_memo() {
  TableDef s;
  s.fields = {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}};
  s.rows = {{Value::chars("one       "), Value::memo("first note")},
            {Value::chars("two       "), Value::memo("second note")}};
  return s;
}

TEST_F(Wrkdoc, MemoWindow) {
  session::put("MEMOWND", Value::logical(true));
  next_table() = with_memo();
  loop("{Down}", "T");
  // The browse ends on row 20, where the memo window's frame begins.
  EXPECT_EQ(row_text(20, 2, 13), "     2/     2");
  EXPECT_EQ(row_text(24, 0, 2), "└─");
  EXPECT_EQ(row_text(21, 0, 1), "│");
  EXPECT_EQ(row_text(21, 1, 11), "second note");
  // Moving on refills it, and the keys meant for the browse are not taken by it.
  loop("{Up}");
  EXPECT_EQ(row_text(21, 1, 11), "first note ");
}

TEST_F(Wrkdoc, MemoWindowOfALongMemoShowsItsBeginning) {
  session::put("MEMOWND", Value::logical(true));
  std::string words;
  for (int i = 0; i < 20000; ++i) words += "abc ";
  TableDef def;
  def.fields = {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}};
  def.rows = {{Value::chars("one       "), Value::memo("line one\r\nline two\r\n" + words)},
              {Value::chars("two       "), Value::memo(words)}};
  next_table() = def;
  loop("", "T");
  EXPECT_EQ(row_text(21, 1, 9), "line one ");
  EXPECT_EQ(row_text(22, 1, 9), "line two ");
  // One long paragraph fills both rows with its wrapped words.
  loop("{Down}");
  EXPECT_EQ(row_text(21, 1, 8), "abc abc ");
  EXPECT_EQ(row_text(22, 1, 8), "abc abc ");
  EXPECT_EQ(row_text(22, 69, 8), "abc abc ");
}

TEST_F(Wrkdoc, MemoWindowShowsTheFirstMemoColumn) {
  session::put("MEMOWND", Value::logical(true));
  TableDef def;
  def.fields = {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}, {"INFO", 'M', 10, 0}};
  def.rows = {{Value::chars("one       "), Value::memo("first note"), Value::memo("info one")}};
  auto n = [](double v) { return Value::number(v); };
  auto s = [](const char* t) { return Value::chars(t); };
  struct Case {
    std::vector<Value> columns;  // empty: no column list
    const char* shown;           // nullptr: no memo window
  } cases[] = {
      {{}, "first note"},
      {{n(3), n(3), n(3)}, "first note"},    // the first numbered column at a memo field
      {{s("INFO"), n(3)}, "info one"},       // a name stops the search
      {{n(1), n(1), n(3)}, "info one"},      // entries of 1 are passed over
      {{s("NAME"), n(3), n(3)}, "one"},      // whatever field the name gives
      {{n(3)}, nullptr},
  };
  for (const Case& c : cases) {
    rdd::close_all();
    session::create(startup_);
    session::put("MEMOWND", Value::logical(true));
    open(def);
    if (!c.columns.empty())
      session::set_field("MSMSF", 1, slot::COLUMNS, Value::array(c.columns));
    loop("");
    if (c.shown) {
      EXPECT_EQ(row_text(20, 0, 15), "└─     1/     1") << c.shown;
      EXPECT_EQ(row_text(21, 1, std::strlen(c.shown)), c.shown);
    } else {
      EXPECT_EQ(row_text(24, 0, 15), "└─     1/     1");
      EXPECT_EQ(row_text(21, 0, 2), "│ ");
    }
  }
}

TEST_F(Wrkdoc, MemoWindowWithoutMemoFields) {
  session::put("MEMOWND", Value::logical(true));
  next_table() = numbered(3);
  loop("", "T");
  EXPECT_EQ(row_text(24, 2, 13), "     1/     3");
  EXPECT_EQ(row_text(20, 0, 2), "│ ");
}

TEST_F(Wrkdoc, WindowsCharacterSet) {
  if (!xb::find_function("WINTODOS") || !xb::find_function("DOSTOWIN"))
    GTEST_SKIP() << "code-page helpers not in this build";
  session::put("LWINCHAR", Value::logical(true));
  TableDef s;
  s.fields = {{"NAME", 'C', 4, 0}};
  s.rows = {{Value::chars("\xC0\xC1  ")}};  // "АБ" in the Windows Cyrillic code page
  next_table() = s;
  loop("Б{Enter}", "T");
  EXPECT_EQ(term::screen().chars(5, 2, 2), term::cp866("ББ"));
  EXPECT_EQ(field(1).str(), "\xC1\xC1  ");
}

}  // namespace
}  // namespace kwz
