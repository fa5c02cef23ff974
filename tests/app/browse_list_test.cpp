// The list engine over tables on the headless screen: moving, paging, sideways scrolling,
// in-place editing and appending.
#include <gtest/gtest.h>

#include "app/browse/calcul.h"
#include "app/browse/dbflist.h"
#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "browse_test_util.h"
#include "shell_support.h"
#include "term/colour.h"
#include "term/keys.h"
#include "ui/read.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

using namespace browse_test;
using list::Ref;

Value titles(std::initializer_list<const char*> t) {
  std::vector<Value> v;
  for (const char* s : t) v.push_back(Value::chars(s));
  return Value::array(std::move(v));
}

// A list over the current table, kept on the screen after the call.
Ref table_list(int editmode, bool append, Value heads) {
  Ref l(INITLIST());
  l.set_num(list::EDITMODE, editmode);
  l.set_flag(list::APPENDOK, append);
  l.set(list::TITLES, std::move(heads));
  l.set_flag(list::SAVESCR, false);
  return l;
}

// The main browse's box: rows 3-24; with a title and titles the header is row 4, data 5-23.
int run(const Ref& l, std::string_view keys, Value title = Value::chars("T")) {
  term::headless()->type(keys);
  return DBFLIST(l.value(), 0, 3, 79, 24, title, Value());
}

class BrowseList : public ::testing::Test {
 protected:
  void SetUp() override {
    term::use_headless();
    xb::settings().exclusive = true;
    refuse_locks() = false;
    reset_calc_state();
  }
};

TEST_F(BrowseList, EmptyTableWithAppendOpensOnANewRow) {
  open_table(numbered(0));
  Ref l = table_list(3, true, titles({"NAME", "NUM"}));
  // The new row is in edit at once; Esc leaves the table empty and the list waiting.
  EXPECT_EQ(run(l, "{Esc}{Esc}"), 0);
  EXPECT_EQ(call("RECCOUNT").num(), 0);
  EXPECT_EQ(l.num(list::ROWPOS), 0);
  // Typing a value appends the first record.
  EXPECT_EQ(run(l, "ab{Enter}{Esc}"), 0);
  EXPECT_EQ(call("RECCOUNT").num(), 1);
  EXPECT_EQ(field(1).str(), "ab        ");
  EXPECT_EQ(l.num(list::LISTCOUNT), 1);
  EXPECT_TRUE(l.flag(list::CHANGED));
  EXPECT_EQ(row_text(5, 2, 10), "ab        ");
}

TEST_F(BrowseList, EmptyTableWaitingInTheSameCall) {
  // After Esc on the new row the list waits with ROWPOS 0; whatever comes next, the first
  // record goes to the first data row and the header stays.
  for (const char* keys : {"{Esc}{wait}ab{Enter}{wait}{Esc}",
                           "{Esc}{wait}{PgDn}{wait}{Down}{wait}ab{Enter}{wait}{Esc}",
                           "{Esc}{wait}{PgUp}{wait}{Down}{wait}ab{Enter}{wait}{Esc}"}) {
    open_table(numbered(0));
    Ref l = table_list(3, true, titles({"NAME", "NUM"}));
    EXPECT_EQ(run(l, keys), 0) << keys;
    EXPECT_EQ(call("RECCOUNT").num(), 1) << keys;
    EXPECT_EQ(l.num(list::ROWPOS), 1) << keys;
    EXPECT_EQ(row_text(4, 2, 4), "NAME") << keys;
    EXPECT_EQ(row_text(5, 2, 10), "ab        ") << keys;
    EXPECT_EQ(row_text(6, 2, 10), std::string(10, ' ')) << keys;
  }
  // Typing and leaving with Esc makes it wait again.
  open_table(numbered(0));
  Ref l = table_list(3, true, titles({"NAME", "NUM"}));
  EXPECT_EQ(run(l, "{Esc}{wait}ab{Esc}{wait}{Esc}"), 0);
  EXPECT_EQ(call("RECCOUNT").num(), 0);
  EXPECT_EQ(l.num(list::ROWPOS), 0);
  EXPECT_EQ(row_text(4, 2, 4), "NAME");
}

// The new row's edit gives way to the list's exit keys until something is typed: an empty
// table, which opens on such a row, hands the menu and slot keys back as a filled one does.
TEST_F(BrowseList, ExitKeysLeaveAnUntouchedNewRow) {
  Value exits = Value::array(std::vector<Value>{Value::number(double(term::K_F2)), Value::number(double(term::K_ALT_O))});
  auto run_exits = [&](const Ref& l, std::string_view keys) {
    term::headless()->type(keys);
    return DBFLIST(l.value(), 0, 3, 79, 24, Value::chars("T"), exits);
  };
  open_table(numbered(0));
  Ref l = table_list(3, true, titles({"NAME", "NUM"}));
  EXPECT_EQ(run_exits(l, "{F2}"), term::K_F2);
  EXPECT_EQ(call("RECCOUNT").num(), 0);
  EXPECT_EQ(l.num(list::ROWPOS), 0);
  EXPECT_EQ(run_exits(l, "{Alt-O}"), term::K_ALT_O);
  EXPECT_EQ(call("RECCOUNT").num(), 0);
  // Once typed into, the edit keeps the key from the list, as a cell edit does.
  EXPECT_EQ(run_exits(l, "ab{F2}c{Enter}{Esc}"), 0);
  EXPECT_EQ(call("RECCOUNT").num(), 1);
  EXPECT_EQ(field(1).str(), "abc       ");
  // A new row opened below the last record gives way the same.
  EXPECT_EQ(run_exits(l, "{Down}{F2}"), term::K_F2);
  EXPECT_EQ(call("RECCOUNT").num(), 1);
  EXPECT_EQ(call("RECNO").num(), 1);
  // A key the user bound himself keeps its own block.
  int ran = 0;
  ui::set_key(term::K_F2, xb::make_block([&](std::span<const Value>) {
    ++ran;
    return Value();
  }));
  EXPECT_EQ(run_exits(l, "{Down}{F2}{Esc}{Esc}"), 0);
  ui::set_key(term::K_F2, Value());
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(call("RECCOUNT").num(), 1);
}

TEST_F(BrowseList, AnAppendedRowIsDrawnWhole) {
  // A part-filled window: the new record's other cells show their values at once.
  open_table(numbered(2));
  Ref l = table_list(3, true, titles({"NAME", "NUM"}));
  EXPECT_EQ(run(l, "{Down}{Down}ab{Enter}{Esc}"), 0);
  EXPECT_EQ(call("RECCOUNT").num(), 3);
  EXPECT_EQ(row_text(5, 1, 20), " R1             1   ");
  EXPECT_EQ(row_text(7, 1, 20), " ab             0   ");
}

TEST_F(BrowseList, EmptyTableWithoutAppendIgnoresMoves) {
  open_table(numbered(0));
  Ref l = table_list(3, false, titles({"NAME", "NUM"}));
  EXPECT_EQ(run(l, "{Up}{Right}{End}{Home}{Down}{PgDn}{PgUp}{Esc}"), 0);
  EXPECT_EQ(call("RECCOUNT").num(), 0);
  EXPECT_EQ(row_text(5, 1, 20), std::string(20, ' '));
}

TEST_F(BrowseList, FrameTitleAndHeader) {
  open_table(numbered(3));
  Ref l = table_list(1, false, titles({"NAME", "NUM"}));
  run(l, "{Esc}", Value::chars("Title"));
  // " Title " centred on the top frame line; header on the row below; data from row 5.
  EXPECT_EQ(row_text(3, 35, 9), "─ Title ─");
  EXPECT_EQ(row_text(4, 0, 20), "│ NAME       NUM    ");
  EXPECT_EQ(row_text(5, 0, 20), "│ R1             1  ");
  EXPECT_EQ(row_text(7, 2, 16), "R3             3");
  EXPECT_EQ(row_text(24, 0, 16), "└─     1/     3─");
  // A title wider than the frame is cut; the corners stay.
  run(l, "{Esc}", Value::chars(std::string(100, 'x')));
  EXPECT_EQ(row_text(3, 0, 2), "┌ ");
  EXPECT_EQ(row_text(3, 78, 2), " ┐");
  EXPECT_EQ(row_text(3, 2, 76), std::string(76, 'x'));

  // An empty title still moves the header below the frame; no title puts it on the frame.
  run(l, "{Esc}", Value::chars(""));
  EXPECT_EQ(row_text(3, 38, 4), "─  ─");
  EXPECT_EQ(row_text(4, 2, 4), "NAME");
  run(l, "{Esc}", Value());
  EXPECT_EQ(row_text(3, 0, 8), "┌ NAME  ");
  EXPECT_EQ(row_text(4, 2, 2), "R1");
}

TEST_F(BrowseList, SeparatorsAndHeaderColours) {
  open_table(numbered(30));
  Ref l = table_list(1, false, titles({"NAME", "NUM"}));
  l.set(list::SEPCHAR, Value::chars("|"));
  l.set(list::TITLECOLOR, Value::chars("GR+/N"));
  const auto& scr = term::screen();
  // Scrolled one line each way: the rows drawn after the scroll get their separator too.
  for (const char* keys : {"{Esc}", "{Down*20}{Esc}", "{Down*20}{Up*20}{Esc}"}) {
    run(l, keys);
    for (int r = 5; r <= 23; ++r) {
      EXPECT_EQ(row_text(r, 12, 1), "|") << keys << " row " << r;
      EXPECT_EQ(scr.cell(r, 12).attr, term::parse_pair("W+/B")) << keys << " row " << r;
      EXPECT_EQ(row_text(r, 18, 1), " ") << keys << " row " << r;  // none after the last
    }
    // The header row and the frame lines carry none.
    EXPECT_EQ(row_text(4, 12, 1), " ") << keys;
    EXPECT_EQ(row_text(3, 12, 1), "─") << keys;
    // Titles in TITLECOLOR, the rest of the header row in COLOR.
    EXPECT_EQ(scr.cell(4, 2).attr, term::parse_pair("GR+/N")) << keys;
    EXPECT_EQ(scr.cell(4, 13).attr, term::parse_pair("GR+/N")) << keys;
    EXPECT_EQ(scr.cell(4, 7).attr, term::parse_pair("W+/B")) << keys;
    EXPECT_EQ(scr.cell(4, 40).attr, term::parse_pair("W+/B")) << keys;
  }
}

TEST_F(BrowseList, SelectModeHighlightsTheRowAndEnterReturns) {
  open_table(numbered(5));
  Ref l = table_list(1, false, titles({"NAME", "NUM"}));
  EXPECT_EQ(run(l, "{Down}{Down}{Enter}"), 13);
  EXPECT_EQ(recno(), 3);
  EXPECT_EQ(l.num(list::ROWPOS), 3);
  EXPECT_EQ(term::screen().cell(7, 2).attr, term::parse_pair("R/W"));
  EXPECT_EQ(term::screen().cell(6, 2).attr, term::parse_pair("W+/B"));
  // Letters do not edit in select mode; Down on the last row does not append.
  EXPECT_EQ(run(l, "x{End}{Down}{Esc}"), 0);
  EXPECT_EQ(call("RECCOUNT").num(), 5);
  EXPECT_EQ(field(1).str(), "R5        ");
}

TEST_F(BrowseList, ExitKeysEndTheCall) {
  open_table(numbered(5));
  Ref l = table_list(1, false, titles({"NAME", "NUM"}));
  term::headless()->type("{Down}{F2}");
  Value keys = Value::array(std::vector<Value>{Value::number(-1), Value::number(22)});
  EXPECT_EQ(DBFLIST(l.value(), 0, 3, 79, 24, Value::chars(""), keys), -1);
  EXPECT_EQ(recno(), 2);
}

TEST_F(BrowseList, PagingAndScrolling) {
  open_table(numbered(30));
  Ref l = table_list(1, false, titles({"NAME", "NUM"}));  // 19 data rows
  run(l, "{PgDn}{PgDn}{Esc}");
  // PgDn on the last page leaves the last record on the top row.
  EXPECT_EQ(recno(), 30);
  EXPECT_EQ(l.num(list::ROWPOS), 1);
  EXPECT_EQ(row_text(5, 2, 3), "R30");
  EXPECT_EQ(row_text(6, 2, 3), "   ");

  run(l, "{Home}{End}{Esc}");
  EXPECT_EQ(recno(), 30);
  EXPECT_EQ(l.num(list::ROWPOS), 19);
  EXPECT_EQ(row_text(5, 2, 3), "R12");
  EXPECT_EQ(row_text(23, 2, 3), "R30");

  // PgUp first goes to the window's top row, then a page back.
  run(l, "{PgUp}{Esc}");
  EXPECT_EQ(recno(), 12);
  run(l, "{PgUp}{Esc}");
  EXPECT_EQ(recno(), 1);
  EXPECT_EQ(row_text(5, 2, 3), "R1 ");

  // Down past the window's bottom scrolls one line; Up past the top scrolls back.
  run(l, "{Home}{Down*19}{Esc}");
  EXPECT_EQ(recno(), 20);
  EXPECT_EQ(row_text(5, 2, 3), "R2 ");
  EXPECT_EQ(row_text(23, 2, 3), "R20");
  run(l, "{Up*19}{Esc}");
  EXPECT_EQ(recno(), 1);
  EXPECT_EQ(row_text(5, 2, 3), "R1 ");
  EXPECT_EQ(row_text(23, 2, 3), "R19");
}

TEST_F(BrowseList, RowPosBeyondTheStartGoesToTheFirstRecord) {
  open_table(numbered(10));
  call("DBGOTO", {Value::number(3)});
  Ref l = table_list(1, false, titles({"NAME", "NUM"}));
  l.set_num(list::ROWPOS, 5);
  run(l, "{Esc}");
  EXPECT_EQ(recno(), 1);
  EXPECT_EQ(l.num(list::ROWPOS), 1);
  // Kept ROWPOS: the current record stays on its window row.
  call("DBGOTO", {Value::number(6)});
  l.set_num(list::ROWPOS, 4);
  run(l, "{Esc}");
  EXPECT_EQ(recno(), 6);
  EXPECT_EQ(row_text(5, 2, 3), "R3 ");
  EXPECT_EQ(term::screen().cell(8, 2).attr, term::parse_pair("R/W"));
}

TableDef wide(int ncols, int rows) {
  TableDef s;
  for (int c = 1; c <= ncols; ++c)
    s.fields.push_back({"F" + std::to_string(c), 'C', 15, 0});
  for (int r = 1; r <= rows; ++r) {
    std::vector<Value> row;
    for (int c = 1; c <= ncols; ++c) {
      std::string v = "r" + std::to_string(r) + "c" + std::to_string(c);
      v.resize(15, ' ');
      row.push_back(Value::chars(v));
    }
    s.rows.push_back(row);
  }
  return s;
}

TEST_F(BrowseList, SidewaysInSelectMode) {
  open_table(wide(8, 3));
  Ref l = table_list(1, false, titles({"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"}));
  run(l, "{Esc}");
  // Four columns of 15 fit; the beginning of the fifth and ">" follow.
  EXPECT_EQ(l.num(list::VISCOLS), 4);
  EXPECT_EQ(row_text(5, 0, 80), "│ r1c1            r1c2            r1c3            r1c4            r1c5        >│");
  run(l, "{Right}{Esc}");
  EXPECT_EQ(l.num(list::FIRSTCOL), 2);
  EXPECT_EQ(row_text(5, 0, 8), "│<r1c2  ");
  EXPECT_EQ(row_text(4, 2, 4), "F2  ");
  run(l, "{Right}{Right}{Right}{Right}{Right}{Esc}");
  EXPECT_EQ(l.num(list::FIRSTCOL), 5);
  EXPECT_EQ(row_text(5, 50, 4), "r1c8");
  EXPECT_EQ(row_text(5, 66, 13), std::string(13, ' '));
  run(l, "{Right}{Left}{Left}{Esc}");
  EXPECT_EQ(l.num(list::FIRSTCOL), 1);  // every call starts unscrolled
  EXPECT_EQ(row_text(5, 0, 8), "│ r1c1  ");
}

TEST_F(BrowseList, SidewaysInEditMode) {
  open_table(wide(8, 3));
  Ref l = table_list(3, false, titles({"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"}));
  run(l, "{Right}{Right}{Right}{Esc}");
  EXPECT_EQ(l.num(list::CURCOL), 4);
  EXPECT_EQ(l.num(list::FIRSTCOL), 1);
  EXPECT_EQ(term::screen().cell(5, 50).attr, term::parse_pair("R/W"));
  EXPECT_EQ(term::screen().cell(5, 2).attr, term::parse_pair("W+/B"));
  run(l, "{Right*4}{Esc}");
  EXPECT_EQ(l.num(list::FIRSTCOL), 2);
  EXPECT_EQ(l.num(list::CURCOL), 4);  // the column that came into view
  EXPECT_EQ(l.num(list::CELLX), 50);
  run(l, "{Right*4}{Left*4}{Esc}");
  EXPECT_EQ(l.num(list::FIRSTCOL), 1);
  EXPECT_EQ(l.num(list::CURCOL), 1);
}

TEST_F(BrowseList, NewRowStartsAtTheFirstColumn) {
  open_table(wide(8, 3));
  Ref l = table_list(3, true, titles({"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"}));
  // Scrolled sideways on the last row, Down opens the new row back at column 1.
  run(l, "{End}{Right*5}{Down}new{Enter}{Esc}");
  EXPECT_EQ(call("RECCOUNT").num(), 4);
  EXPECT_EQ(l.num(list::FIRSTCOL), 1);
  EXPECT_EQ(field(1).str(), "new            ");
  EXPECT_EQ(row_text(8, 0, 8), "│ new   ");
  EXPECT_EQ(row_text(7, 0, 8), "│ r3c1  ");
  EXPECT_EQ(row_text(4, 2, 2), "F1");
}

TEST_F(BrowseList, TypingStartsAnEdit) {
  open_table(numbered(3));
  Ref l = table_list(3, true, titles({"NAME", "NUM"}));
  // "7" in the numeric cell is the edit's first keystroke; "-" and a blank do nothing.
  run(l, "{Right}- 7{Enter}{Esc}");
  EXPECT_EQ(field(2).num(), 7);
  EXPECT_EQ(row_text(5, 13, 5), "    7");
  // Leaving an edited cell with Up stores the value and moves up one row.
  run(l, "{Home}{Down}x{Up}{Esc}");
  EXPECT_EQ(recno(), 1);
  call("DBGOTO", {Value::number(2)});
  EXPECT_EQ(field(1).str(), "x2        ");
  // Down after an edit moves to the next row; Esc in an edit keeps the cell.
  call("DBGOTO", {Value::number(1)});
  run(l, "{Home}y{Down}z{Esc}{Esc}");
  EXPECT_EQ(recno(), 2);
  EXPECT_EQ(field(1).str(), "x2        ");
  call("DBGOTO", {Value::number(1)});
  EXPECT_EQ(field(1).str(), "y1        ");
}

TEST_F(BrowseList, AppendOnDownPastTheLastRow) {
  open_table(numbered(3));
  Ref l = table_list(3, true, titles({"NAME", "NUM"}));
  // Down on the last row opens a new row in edit; a filled row and Down open another one,
  // which Esc removes again.
  run(l, "{End}{Down}new{Down}{Esc}{Esc}");
  EXPECT_EQ(call("RECCOUNT").num(), 4);
  EXPECT_EQ(recno(), 4);
  EXPECT_EQ(field(1).str(), "new       ");
  EXPECT_EQ(l.num(list::LISTCOUNT), 4);
  EXPECT_EQ(row_text(8, 2, 3), "new");
  EXPECT_EQ(row_text(9, 2, 3), "   ");
}

// A memo edited in place has room to grow: an empty one is filled, a short one lengthened,
// and the keys go on to the other cells as usual (no edit of zero width that takes no key).
TEST_F(BrowseList, MemoCellsEditInPlaceWithRoomToGrow) {
  struct Case {
    const char* memo;  // nullptr: the table is empty and the memo is its first field
    const char* keys;
    const char* note;
    const char* name;
  } cases[] = {
      {"", "{Right}ab{Enter}{Left}{Esc}", "ab", "empty     "},
      {"", "{Right}a{Enter}{Left}{Enter}x{Enter}{Esc}", "a", "xmpty     "},
      {"hi", "{Right}{Enter}{End} there{Enter}{Esc}", "hi there", "empty     "},
      {"keep", "{Right}{Enter}{Esc}{Esc}", "keep", "empty     "},
      {nullptr, "abc{Enter}{Esc}", "abc", "          "},
  };
  for (const Case& k : cases) {
    TableDef s;
    if (k.memo) {
      s.fields = {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}};
      s.rows = {{Value::chars("empty     "), Value::memo(k.memo)}};
    } else {
      s.fields = {{"NOTE", 'M', 10, 0}, {"NAME", 'C', 10, 0}};
    }
    open_table(s);
    Ref l = table_list(3, true, titles({"A", "B"}));
    run(l, k.keys);
    ASSERT_EQ(call("RECCOUNT").num(), 1) << k.keys;
    call("DBGOTO", {Value::number(1)});
    int note = k.memo ? 2 : 1;
    EXPECT_EQ(field(note).str(), k.note) << k.keys;
    EXPECT_EQ(field(3 - note).str(), k.name) << k.keys;
  }
}

TEST_F(BrowseList, RefusedLockSaysSoAndDropsTheValue) {
  open_table(numbered(3));
  xb::settings().exclusive = false;
  refuse_locks() = true;
  Ref l = table_list(3, true, titles({"NAME", "NUM"}));
  term::headless()->type("q{Enter}");
  term::Screen shot = test::screen_when_keys_end(*term::headless(), [&] { run(l, ""); });
  EXPECT_NE(shot.line(11).find("Record locked !"), std::string::npos) << shot.line(11);
  run(l, "{Esc}");
  EXPECT_EQ(field(1).str(), "R1        ");
  refuse_locks() = false;
  run(l, "q{Enter}{Esc}");
  EXPECT_EQ(field(1).str(), "q1        ");
  xb::settings().exclusive = true;
}

TEST_F(BrowseList, CalculatorF10TypesIntoTheCell) {
  open_table(numbered(3));
  Ref l = table_list(3, true, titles({"NAME", "NUM"}));
  run(l, "{Right}{F1}6*7{Enter}{F10}{Enter}{Esc}");
  EXPECT_EQ(field(2).num(), 42);
}

TEST_F(BrowseList, CellTextsByType) {
  TableDef s;
  s.fields = {{"D", 'D', 8, 0}, {"L", 'L', 1, 0}, {"M", 'M', 10, 0}, {"N", 'N', 8, 2}};
  s.rows = {{Value::date(2460000), Value::logical(true), Value::memo("long text"),
             Value::number(3.5, 2, 8)},
            {Value::empty_date(), Value::logical(false), Value::memo(""), Value::number(-1, 2, 8)}};
  open_table(s);
  Ref l = table_list(1, false, titles({"D", "L", "M", "N"}));
  run(l, "{Esc}");
  std::string d = row_text(5, 2, 8);
  EXPECT_EQ(d.size(), 8u);
  EXPECT_NE(d, "        ");
  EXPECT_EQ(row_text(5, 11, 23), "T   <Memo>       3.50  ");
  EXPECT_EQ(row_text(6, 2, 32), "  /  /   F   <Memo>      -1.00  ");
}

TEST_F(BrowseList, MemoEditLeavesNothingOverItsNeighbours) {
  TableDef s;
  s.fields = {{"M", 'M', 10, 0}, {"C", 'C', 3, 0}};
  s.rows = {{Value::memo("a memo text that is wider than its cell"), Value::chars("XYZ")}};
  open_table(s);
  Ref l = table_list(3, false, titles({"M", "C"}));
  // Left with Esc, and with a changed value: either way the row shows its cells again.
  for (const char* keys : {"{Enter}{Esc}{Esc}", "{Enter}zz{Enter}{Esc}"}) {
    SCOPED_TRACE(keys);
    run(l, keys);
    EXPECT_EQ(row_text(5, 1, 40), "   <Memo>   XYZ                         ");
  }
  EXPECT_EQ(field(1).str().substr(0, 8), "zzmemo t");
}

TEST_F(BrowseList, ComputedColumnsUseTheCache) {
  open_table(numbered(3));
  Ref l = table_list(1, false, titles({"Twice", "Name"}));
  l.set(list::COLUMNS,
        Value::array(std::vector<Value>{
            xb::make_block([](std::span<const Value>) { return Value::number(field(2).num() * 2, 0, 4); }),
            Value::chars("NAME"), Value()}));
  run(l, "{Esc}");
  EXPECT_EQ(l.num(list::NCOLS), 2);
  EXPECT_EQ(l[list::COLTYPES].arr().size(), 2u);
  EXPECT_EQ(l[list::COLTYPES].arr().at1(1).str(), "N");
  EXPECT_EQ(row_text(5, 2, 17), "   2  R1         ");
  EXPECT_EQ(row_text(7, 2, 17), "   6  R3         ");
}

TEST_F(BrowseList, DeletedMark) {
  open_table(numbered(3));
  call("DBGOTO", {Value::number(2)});
  call("DBDELETE");
  call("DBGOTOP");
  Ref l = table_list(1, false, titles({"NAME", "NUM"}));
  run(l, "{Esc}");
  EXPECT_EQ(row_text(5, 1, 2), " R");
  EXPECT_EQ(row_text(6, 1, 2), "*R");
}

TEST_F(BrowseList, WhenAndValidBlocksGetTheList) {
  open_table(numbered(3));
  Ref l = table_list(3, true, titles({"NAME", "NUM"}));
  static Value seen;
  // NAME may not be edited; NUM accepts only values below 100.
  l.set(list::WHENBLOCKS,
        Value::array(std::vector<Value>{
            xb::make_block([](std::span<const Value> p) {
              seen = p.empty() ? Value() : p[0];
              return Value::logical(false);
            }),
            Value()}));
  l.set(list::VALIDBLOCKS,
        Value::array(std::vector<Value>{
            Value(), xb::make_block([](std::span<const Value>) {
              return Value::logical(xb::memvar_get("VARBUF").num() < 100);
            })}));
  run(l, "q{Enter}{Right}555{Enter}{Esc}{Esc}");
  EXPECT_EQ(seen.identity(), l.value().identity());
  EXPECT_EQ(field(1).str(), "R1        ");
  EXPECT_EQ(field(2).num(), 1);
  run(l, "{Right}55{Enter}{Esc}");
  EXPECT_EQ(field(2).num(), 55);
}

TEST_F(BrowseList, ArrayEditMode) {
  open_table(numbered(3));
  Ref l = table_list(1, false, titles({"NAME", "NUM", "Twice"}));
  static Value stored;
  l.set(list::COLUMNS,
        Value::array(std::vector<Value>{
            Value::number(3), Value::number(3),
            xb::make_block([](std::span<const Value> p) {
              if (p.size() > 1) stored = p[1];
              return Value::number(field(2).num() * 2, 0, 4);
            })}));
  // Column 1 edits field 1 with its picture; column 2 is read-only; column 3 is edited
  // through its block with a picture of its own.
  l.set(list::EDITMODE, Value::array(std::vector<Value>{Value::number(2), Value::number(1),
                                                        Value::chars("9999")}));
  run(l, "ab{Enter}{Right}x{Right}12{Enter}{Esc}");
  EXPECT_EQ(field(1).str(), "ab        ");
  EXPECT_EQ(field(2).num(), 1);
  ASSERT_TRUE(stored.is_num());
  EXPECT_EQ(stored.num(), 12);
}

TEST_F(BrowseList, DrawOnlyReturnsAtOnce) {
  open_table(numbered(3));
  Ref l = table_list(1, false, titles({"NAME", "NUM"}));
  l.set_flag(list::DRAWONLY, true);
  term::headless()->type("");
  EXPECT_EQ(DBFLIST(l.value(), 0, 3, 79, 24, Value::chars("T"), Value()), 0);
  EXPECT_EQ(row_text(5, 2, 2), "R1");
}

TEST_F(BrowseList, SavedScreenComesBack) {
  open_table(numbered(3));
  Ref l = table_list(1, false, titles({"NAME", "NUM"}));
  l.set_flag(list::SAVESCR, true);
  term::screen().say(6, 5, "under");
  run(l, "{Down}{Esc}", Value::chars("T"));
  EXPECT_EQ(row_text(6, 5, 5), "under");
  EXPECT_EQ(row_text(3, 0, 3), "   ");
}

}  // namespace
}  // namespace kwz

