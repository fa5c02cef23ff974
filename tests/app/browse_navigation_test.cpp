// Navigation over a table and over a filtered list (record-number buffer of KLRECF entries),
// and the field helpers of the record editor.
#include <gtest/gtest.h>

#include "app/browse/dbflist.h"
#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "browse_test_util.h"
#include "term/cp866.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

using namespace browse_test;
using list::Ref;

// Sets the table's filter to the even NUM values and fills the list's buffer the way the
// filter command does: the first KLRECF-1 matches, then every later match in the last entry.
void filter_even(const Ref& l) {
  // The block looks at whichever record is current when it is called. FIELDGET 2 is NUM, and
  // numbered() gives record i the NUM i, so match k is record 2k.
  Value cond = xb::make_block([](std::span<const Value>) {
    return Value::logical(static_cast<int>(field(2).num()) % 2 == 0);
  });
  call("DBSETFILTER", {cond, Value::chars("NUM % 2 = 0")});
  int k = klrecf(), n = 0;
  // Starts with k empty entries. A list with fewer than k matches leaves the tail NIL, so
  // LISTCOUNT has to say how many rows there are.
  Value buf = Value::array(std::vector<Value>(k));
  for (call("DBGOTOP"); !call("EOF").logical(); call("DBSKIP")) {
    ++n;
    // With k = 200, match 199 goes to entry 199, and matches 200 to 1000 overwrite entry 200 in
    // turn. That entry ends up as record 2000, the list's last row, and entries 1 to 199 map one
    // to one to rows.
    buf.arr().at1(n < k ? n : k) = Value::number(recno());
  }
  l.set(list::RECBUF, buf);
  l.set_num(list::LISTCOUNT, n);
  l.set_num(list::BUFPOS, 1);
  l.set_flag(list::FILTERED, true);
  // The scan has left the table at end of file, so the list must be put on its first match before
  // a test reads recno().
  FGOTOP(l.value());
}

class BrowseNavigation : public ::testing::Test {
 protected:
  void SetUp() override {
    term::use_headless();
    // The expected positions below count on 200 entries. The variable is public and outlives a
    // test, so it is set again before each one.
    xb::memvar_public("KLRECF") = Value::number(200);
  }
};

TEST_F(BrowseNavigation, NewRecordDefaults) {
  open_table(numbered(7));
  // INITLIST sizes the buffer from the value at this moment. 50 differs from the fixture's 200, so
  // the size check below can tell that KLRECF was read; the value is put back right after the
  // call.
  xb::memvar_public("KLRECF") = Value::number(50);
  Ref l(INITLIST());
  xb::memvar_public("KLRECF") = Value::number(200);
  ASSERT_EQ(l.value().arr().size(), 44u);
  struct Case {
    list::Slot slot;
    Value want;  // NIL: the slot is empty
  } cases[] = {
      {list::ROWPOS, Value::number(1)},        {list::COLOR, Value::chars("W+/B")},
      {list::HICOLOR, Value::chars("R/W")},    {list::COLUMNS, Value()},
      {list::TITLES, Value()},                 {list::TITLECOLOR, Value()},
      {list::FROZEN, Value::number(0)},        {list::FILTERED, Value::logical(false)},
      {list::BUFPOS, Value::number(1)},        {list::LISTCOUNT, Value()},
      {list::VALIDBLOCKS, Value()},            {list::WHENBLOCKS, Value()},
      {list::COLTYPES, Value()},               {list::SHOWCONV, Value()},
      {list::STORECONV, Value()},              {list::SAVESCR, Value::logical(true)},
      {list::DRAWONLY, Value::logical(false)}, {list::EDITMODE, Value::number(1)},
      {list::APPENDOK, Value::logical(false)}, {list::SEPCHAR, Value::chars(" ")},
      {list::CHANGED, Value::logical(false)},  {static_cast<list::Slot>(21), Value()},
      {static_cast<list::Slot>(25), Value()},
  };
  for (const Case& c : cases) {
    const Value& v = l[c.slot];
    // The type is asserted first, so that the accessor used below fits the value. An expected NIL
    // needs no further comparison.
    ASSERT_EQ(v.type(), c.want.type()) << c.slot;
    if (v.is_num()) { EXPECT_EQ(v.num(), c.want.num()) << c.slot; }
    if (v.is_char()) { EXPECT_EQ(v.str(), c.want.str()) << c.slot; }
    if (v.is_logical()) { EXPECT_EQ(v.logical(), c.want.logical()) << c.slot; }
  }
  // A buffer of KLRECF empty entries.
  ASSERT_TRUE(l[list::RECBUF].is_array());
  EXPECT_EQ(l[list::RECBUF].arr().size(), 50u);
  EXPECT_TRUE(l[list::RECBUF].arr().at1(1).is_nil());
  // The blocks work on the current work area.
  EXPECT_EQ(l.call(list::COUNTBLOCK).num(), 7);
  l.call(list::BOTTOMBLOCK);
  EXPECT_EQ(recno(), 7);
  EXPECT_EQ(l.call(list::MARKBLOCK).num(), 7);
  l.call(list::SKIPBLOCK);  // n omitted: one row
  EXPECT_TRUE(l.call(list::EOFBLOCK).logical());
  l.call(list::GOTOBLOCK, {Value::number(3)});
  EXPECT_EQ(recno(), 3);
  // Five rows back from record 3 runs past the first record, which raises the begin-of-file state
  // that BOFBLOCK reports.
  l.call(list::SKIPBLOCK, {Value::number(-5)});
  EXPECT_TRUE(l.call(list::BOFBLOCK).logical());
  l.call(list::TOPBLOCK);
  EXPECT_EQ(recno(), 1);
  // The default status text on the box's bottom line.
  l.set_num(list::WBOTTOM, 10);
  l.set_num(list::WLEFT, 4);
  // INITLIST leaves LISTCOUNT empty, so the total shown after the slash has to be supplied here.
  l.set_num(list::LISTCOUNT, 7);
  l.call(list::GOTOBLOCK, {Value::number(5)});
  l.call(list::STATUSBLOCK);
  // The text starts two columns right of WLEFT, on row WBOTTOM: two numbers padded to six places
  // around a slash, 13 characters in all.
  EXPECT_EQ(row_text(10, 6, 13), "     5/     7");
}

TEST_F(BrowseNavigation, FilteredListLongerThanTheBuffer) {
  open_table(numbered(2000));  // 1000 matches: match k is record 2k
  Ref l(INITLIST());
  filter_even(l);
  EXPECT_EQ(l.num(list::LISTCOUNT), 1000);
  struct Step {
    const char* what;
    int n;  // 0 = go top, 9999 = go bottom, else a skip
    // bufpos is the row in the list, not an index limited to the buffer, so it goes on beyond 200.
    // It is 0 before the first row and LISTCOUNT + 1 after the last, while rec stays on the first
    // or last match.
    int bufpos, rec;
    bool bof, eof;
  } steps[] = {
      {"top", 0, 1, 2, false, false},
      {"to row 199 from the buffer", 198, 199, 398, false, false},
      {"row 200 by skipping", 1, 200, 400, false, false},
      {"row 300", 100, 300, 600, false, false},
      {"back into the buffer", -150, 150, 300, false, false},
      {"bottom straight from the last entry", 9999, 1000, 2000, false, false},
      {"after the last", 1, 1001, 2000, false, true},
      {"back from after the last", -1, 1000, 2000, false, false},
      {"after the last again", 5, 1001, 2000, false, true},
      {"two back from after the last", -2, 999, 1998, false, false},
      {"top", 0, 1, 2, false, false},
      {"row 3", 2, 3, 6, false, false},
      {"before the first", -5, 0, 2, true, false},
      {"from before the first", 1, 2, 4, false, false},
  };
  // Each step starts where the one before it ended, so their order matters. The two ends differ:
  // from 1001 a skip of -1 gives row 1000, but from 0 a skip of 1 gives row 2, because the record
  // pointer was already on row 1.
  for (const Step& s : steps) {
    if (s.n == 0)
      FGOTOP(l.value());
    else if (s.n == 9999)
      FGOBOT(l.value());
    else
      FSKIP(l.value(), Value::number(s.n));
    EXPECT_EQ(l.num(list::BUFPOS), s.bufpos) << s.what;
    EXPECT_EQ(recno(), s.rec) << s.what;
    EXPECT_EQ(FBOF(l.value()), s.bof) << s.what;
    EXPECT_EQ(FEOF(l.value()), s.eof) << s.what;
  }
}

TEST_F(BrowseNavigation, FilteredListInsideTheBuffer) {
  open_table(numbered(300));  // 150 matches
  Ref l(INITLIST());
  filter_even(l);
  EXPECT_EQ(l.num(list::LISTCOUNT), 150);
  // Only 150 of the 200 entries are filled, so the bottom must come from entry 150, not from the
  // last entry as in a longer list.
  FGOBOT(l.value());
  EXPECT_EQ(recno(), 300);
  FSKIP(l.value(), Value::number(3));
  // Three rows on from 150 would be 153; the position stops at LISTCOUNT + 1.
  EXPECT_EQ(l.num(list::BUFPOS), 151);
  EXPECT_EQ(recno(), 300);
  FSKIP(l.value(), Value());  // n omitted means 1: stays after the last
  EXPECT_EQ(l.num(list::BUFPOS), 151);
  FSKIP(l.value(), Value::number(-1));
  EXPECT_EQ(l.num(list::BUFPOS), 150);
  EXPECT_EQ(recno(), 300);
  // A filtered list without rows does not move.
  l.set_num(list::LISTCOUNT, 0);
  l.set_num(list::BUFPOS, 1);
  FGOTOP(l.value());
  FSKIP(l.value(), Value::number(1));
  EXPECT_EQ(l.num(list::BUFPOS), 1);
}

TEST_F(BrowseNavigation, FilteredListOnTheScreen) {
  open_table(numbered(2000));
  Ref l(INITLIST());
  filter_even(l);
  l.set_num(list::EDITMODE, 3);
  l.set_flag(list::APPENDOK, true);
  // With SAVESCR off the list stays on the screen after DBFLIST returns, where the checks below
  // read it.
  l.set_flag(list::SAVESCR, false);
  // End shows the 1000th match on the bottom row; Down there stays, also with APPENDOK.
  term::headless()->type("{End}{Down}{Esc}");
  DBFLIST(l.value(), 0, 3, 79, 24, Value(), Value());
  EXPECT_EQ(recno(), 2000);
  EXPECT_EQ(l.num(list::BUFPOS), 1000);
  // Down on the last row has not appended a record.
  EXPECT_EQ(call("RECCOUNT").num(), 2000);
  EXPECT_EQ(row_text(23, 2, 5), "R2000");
  // The box shows 20 rows, 4 to 23. With match 1000 at the bottom the top one is match 981, record
  // 1962.
  EXPECT_EQ(row_text(4, 2, 5), "R1962");
  EXPECT_EQ(term::screen().chars(24, 2, 18), term::cp866("Фильтр") + " 1000/  1000");
  // Up from row 200 of the list crosses back into the buffer.
  term::headless()->type("{Home}{PgDn*10}{Up*3}{Esc}");
  DBFLIST(l.value(), 0, 3, 79, 24, Value(), Value());
  // Ten pages of 20 rows from row 1 reach row 201, and three rows up give 198, record 396.
  EXPECT_EQ(l.num(list::BUFPOS), 198);
  EXPECT_EQ(recno(), 396);
}

TEST_F(BrowseNavigation, UnfilteredCounterAndSkips) {
  open_table(numbered(20));
  Ref l(INITLIST());
  FGOBOT(l.value());
  EXPECT_EQ(recno(), 20);
  FSKIP(l.value(), Value());
  EXPECT_TRUE(FEOF(l.value()));
  FGOTOP(l.value());
  FSKIP(l.value(), Value::number(-1));
  EXPECT_TRUE(FBOF(l.value()));
  // Skipping back from the first record sets the begin state but leaves record 1 current.
  EXPECT_EQ(recno(), 1);
}

TEST_F(BrowseNavigation, FieldHelpers) {
  TableDef s;
  s.fields = {{"NAME", 'C', 10, 0}, {"AMOUNT", 'N', 8, 2}, {"QTY", 'N', 4, 0}, {"DAY", 'D', 8, 0},
              {"OK", 'L', 1, 0},    {"NOTE", 'M', 10, 0}};
  s.rows = {{Value::chars("Smith     "), Value::number(12.5, 2, 8), Value::number(3, 0, 4),
             Value::date(2460000), Value::logical(true), Value::memo("hello")}};
  open_table(s);
  struct Case {
    int field;
    Value width;
    Value picture;
  } cases[] = {
      {1, Value::number(60), Value::chars("@S60")}, {1, Value(), Value::chars("XXXXXXXXXX")},
      {2, Value(), Value::chars("99999.99")},       {3, Value(), Value::chars("9999")},
      {4, Value(), Value::chars("@D")},             {5, Value(), Value()},
      {6, Value::number(60), Value()},
  };
  // A width gives a character field a scrolling picture, even when it is wider than the field.
  // Without one the picture follows the field: N 8,2 becomes five digits, a point and two
  // decimals. Logical and memo fields get NIL, whatever the width.
  for (const Case& c : cases) {
    Value p = DEFPICT(c.field, c.width);
    EXPECT_EQ(p.valtype(), c.picture.valtype()) << c.field;
    if (p.is_char()) { EXPECT_EQ(p.str(), c.picture.str()) << c.field; }
  }
  // The empty value keeps the field's full length, ten blanks for C(10). A memo has no typed empty
  // value and gives NIL.
  EXPECT_EQ(EMPVAR(1).str(), "          ");
  EXPECT_EQ(EMPVAR(2).num(), 0);
  EXPECT_TRUE(EMPVAR(4).is_date() && EMPVAR(4).date() == 0);
  EXPECT_FALSE(EMPVAR(5).logical());
  EXPECT_TRUE(EMPVAR(6).is_nil());

  xb::PrivateFrame frame;
  // FLMSFLD stores field i in the variable GET0i, so one is declared for each of the six fields.
  for (int i = 1; i <= 6; ++i) frame.declare("GET0" + std::to_string(i));
  Value pictures = Value::array(std::vector<Value>{});
  // With false the variables get empty values although the current record has data, and the array,
  // passed in empty, grows to one picture per field.
  FLMSFLD(&pictures, false, Value::number(40));
  EXPECT_EQ(xb::memvar_get("GET01").str(), "          ");
  EXPECT_FALSE(xb::memvar_get("GET05").logical());
  EXPECT_EQ(pictures.arr().size(), 6u);
  EXPECT_EQ(pictures.arr().at1(1).str(), "@S40");
  // With true the same variables are overwritten from the current record. A null array pointer
  // means no pictures are collected.
  FLMSFLD(nullptr, true, Value());
  EXPECT_EQ(xb::memvar_get("GET01").str(), "Smith     ");
  EXPECT_EQ(xb::memvar_get("GET02").num(), 12.5);
  EXPECT_TRUE(xb::memvar_get("GET05").logical());
}

}  // namespace
}  // namespace kwz
