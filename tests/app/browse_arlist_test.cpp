// Array lists and the pick list on the headless screen.
#include <gtest/gtest.h>

#include "app/browse/arlist.h"
#include "app/browse/list_record.h"
#include "term/colour.h"
#include "term/terminal.h"

namespace kwz {
namespace {

using xb::Value;

Value texts(std::initializer_list<const char*> items) {
  std::vector<Value> v;
  for (const char* s : items) v.push_back(Value::chars(s));
  return Value::array(std::move(v));
}

// The right column passed to text() is inclusive, hence the minus 1: row(9, 37, 5) reads columns
// 37 to 41.
std::string row(int r, int c, int len) { return term::screen().text(r, c, r, c + len - 1); }

// Covers the ways out of a pick list: a chosen text gives its 1-based position, while Esc, or
// Enter on an empty array, gives 0.
TEST(BrowseArlist, PickListEndDownEnter) {
  auto& h = term::use_headless();
  // Three texts: width 5, rows 3, so the box is rows 8-12, columns 35-44.
  h.type("{End}{Down}");
  Value items = texts({"One", "Two", "Three"});
  // The typed keys hold none that ends the list, so the call throws NoMoreKeys once they run out.
  // The box is then still on the screen for the checks below; a normal return would have restored
  // what was under it.
  EXPECT_THROW(FCHOICE(items, {}, {}, {}, {}, {}), term::NoMoreKeys);
  EXPECT_EQ(row(9, 37, 5), "One  ");
  EXPECT_EQ(row(11, 37, 5), "Three");
  // The counter keeps inside the frame: without its padding when the box is narrow.
  EXPECT_EQ(row(12, 37, 3), "3/3");
  // In code page 437, C4 is a horizontal line and D9 the bottom right corner. The counter "3/3"
  // ends at column 39, so the frame line resumes at 40 and the corner sits at 44.
  EXPECT_EQ(term::screen().chars(12, 40, 5), "\xC4\xC4\xC4\xC4\xD9");
  // End followed by Down stays on the last text, so row 11 carries the highlight and row 10 the
  // normal colour.
  EXPECT_EQ(term::screen().cell(11, 37).attr, term::parse_pair("R/W"));
  EXPECT_EQ(term::screen().cell(10, 37).attr, term::parse_pair("W+/GR"));

  term::use_headless();
  term::headless()->type("{End}{Down}{Enter}");
  EXPECT_EQ(FCHOICE(items, {}, {}, {}, {}, {}), 3);
  // The screen under the box is back.
  EXPECT_EQ(row(9, 35, 10), "          ");

  term::use_headless();
  term::headless()->type("{Down}{Esc}");
  EXPECT_EQ(FCHOICE(items, {}, {}, {}, {}, {}), 0);

  term::use_headless();
  term::headless()->type("{Enter}");
  EXPECT_EQ(FCHOICE(Value::array(std::vector<Value>{}), {}, {}, {}, {}, {}), 0);
}

TEST(BrowseArlist, PlacedPickListInGivenColours) {
  term::use_headless();
  term::headless()->type("{Down}");
  // top 5, left 10: rows 5-9, columns 10-19; texts from column 12, five wide.
  EXPECT_THROW(FCHOICE(texts({"One", "Two", "Three"}), Value::number(5), Value::number(10),
                       Value::chars("N/W"), Value::chars("W+/R"), Value::chars("Pick")),
               term::NoMoreKeys);
  EXPECT_EQ(term::screen().chars(5, 10, 1), "\xDA");
  EXPECT_EQ(term::screen().chars(5, 19, 1), "\xBF");
  EXPECT_EQ(term::screen().chars(9, 10, 1), "\xC0");
  // Only the presence of the title in the top frame line is checked, not its column.
  EXPECT_NE(row(5, 10, 10).find("Pick"), std::string::npos);
  EXPECT_EQ(row(6, 12, 5), "One  ");
  EXPECT_EQ(row(7, 12, 5), "Two  ");
  EXPECT_EQ(term::screen().cell(7, 12).attr, term::parse_pair("W+/R"));
  EXPECT_EQ(term::screen().cell(6, 12).attr, term::parse_pair("N/W"));
  EXPECT_EQ(row(9, 12, 3), "2/3");
  EXPECT_EQ(term::screen().chars(9, 19, 1), "\xD9");
}

// The return value tells how the list was left: 0 for Esc, 13 for Enter, and the key's own code
// for a key from the exit array. The position reached is read from the list afterwards.
TEST(BrowseArlist, ReturnsByKeyAndKeepsPosition) {
  struct Case {
    const char* keys;
    int result, bufpos;
  } cases[] = {
      {"{Down}{Down}{Esc}", 0, 3},
      {"{End}{Down}{Enter}", 13, 4},
      {"{Down}{F5}", -4, 2},  // an exit key
  };
  for (const Case& c : cases) {
    term::use_headless();
    term::headless()->type(c.keys);
    // A fresh list for every case starts at position 1, so two Downs reach 3.
    Value l = INITAREDIT();
    EXPECT_EQ(ARLIST(l, 2, 10, 10, 40, texts({"a", "b", "c", "d"}), {},
                     Value::array(std::vector<Value>{Value::number(-4)})),
              c.result)
        << c.keys;
    // A Value holding an array shares it by reference, so what ARLIST stored in the list is
    // visible through l here.
    EXPECT_EQ(list::Ref(l).num(list::BUFPOS), c.bufpos) << c.keys;
    EXPECT_EQ(list::Ref(l).num(list::LISTCOUNT), 4);
  }
}

TEST(BrowseArlist, TwoDimensionalArrayShowsColumns) {
  term::use_headless();
  std::vector<Value> rows;
  for (int k = 1; k <= 5; ++k)
    rows.push_back(Value::array(std::vector<Value>{Value::chars("a" + std::to_string(k)),
                                                   Value::number(k * 10),
                                                   Value::chars("c" + std::to_string(k))}));
  // With no keys typed, the first wait for a key throws, which is after the list has been drawn.
  term::headless()->type("");
  EXPECT_THROW(ARLIST({}, 2, 10, 10, 60, Value::array(std::move(rows)), {}, {}), term::NoMoreKeys);
  // Widths come from the first row: 2, 10 (STR of a number), 2; one separator between.
  for (int k = 1; k <= 5; ++k) {
    // For k = 1 the row is "a1", a blank, "10" padded on the left to ten places, a blank and "c1":
    // 2 + 1 + 10 + 1 + 2 = 16 columns.
    std::string n = std::to_string(k * 10);
    EXPECT_EQ(row(2 + k, 12, 16),
              "a" + std::to_string(k) + " " + std::string(10 - n.size(), ' ') + n + " c" +
                  std::to_string(k))
        << k;
  }
  // This frame is wide enough for the padded counter, four places on each side of the slash.
  EXPECT_EQ(row(10, 12, 9), "   1/   5");
}

// The current element "ab" sets the width to 2, so "abcdef" on the next row is cut to "ab" as
// well.
TEST(BrowseArlist, WidthFromCurrentElementCutsLongerTexts) {
  term::use_headless();
  term::headless()->type("");
  EXPECT_THROW(ARLIST({}, 2, 10, 8, 40, texts({"ab", "abcdef"}), {}, {}), term::NoMoreKeys);
  EXPECT_EQ(row(3, 12, 7), "ab     ");
  EXPECT_EQ(row(4, 12, 7), "ab     ");
}

TEST(BrowseArlist, InitareditDefaults) {
  Value l = INITAREDIT();
  list::Ref r(l);
  ASSERT_EQ(l.arr().size(), 44u);
  struct Case {
    list::Slot slot;
    Value want;
  } cases[] = {
      {list::ROWPOS, Value::number(1)},       {list::COLOR, Value::chars("W+/B")},
      {list::HICOLOR, Value::chars("R/W")},   {list::FROZEN, Value::number(0)},
      {list::FILTERED, Value::logical(false)}, {list::BUFPOS, Value::number(1)},
      {list::SAVESCR, Value::logical(true)},  {list::DRAWONLY, Value::logical(false)},
      {list::EDITMODE, Value::number(1)},     {list::APPENDOK, Value::logical(false)},
      {list::SEPCHAR, Value::chars(" ")},     {list::CHANGED, Value::logical(false)},
  };
  for (const Case& c : cases) {
    const Value& v = r[c.slot];
    EXPECT_EQ(v.type(), c.want.type()) << c.slot;
    // EXPECT_EQ does not stop the test, and the accessors below read the payload without checking
    // the type, so a mismatch must skip them.
    if (v.type() != c.want.type()) continue;
    if (v.is_num()) { EXPECT_EQ(v.num(), c.want.num()) << c.slot; }
    if (v.is_char()) { EXPECT_EQ(v.str(), c.want.str()) << c.slot; }
    if (v.is_logical()) { EXPECT_EQ(v.logical(), c.want.logical()) << c.slot; }
  }
  for (list::Slot s : {list::SKIPBLOCK, list::TOPBLOCK, list::BOTTOMBLOCK, list::EOFBLOCK,
                       list::BOFBLOCK, list::STATUSBLOCK, list::COUNTBLOCK, list::MARKBLOCK,
                       list::GOTOBLOCK})
    EXPECT_TRUE(r[s].is_block()) << s;
  // These slots start as NIL; LISTCOUNT, for one, holds a number once ARLIST has run.
  for (list::Slot s : {list::COLUMNS, list::TITLES, list::TITLECOLOR, list::RECBUF,
                       list::LISTCOUNT, list::COLTYPES, list::COLWIDTHS, list::WTOP})
    EXPECT_TRUE(r[s].is_nil()) << s;

  // The blocks work on BUFPOS and the array's length.
  r.set(list::RECBUF, texts({"a", "b", "c"}));
  EXPECT_EQ(r.call(list::COUNTBLOCK).num(), 3);
  // The blocks are called here without a running list, so the test sets the count that BOTTOMBLOCK
  // goes to.
  r.set_num(list::LISTCOUNT, 3);
  r.call(list::BOTTOMBLOCK);
  EXPECT_EQ(r.num(list::BUFPOS), 3);
  EXPECT_FALSE(r.call(list::EOFBLOCK).logical());
  // One step from the last element leads to position 4, one past the count of 3, and that is the
  // end-of-list state.
  r.call(list::SKIPBLOCK, {Value::number(1)});
  EXPECT_TRUE(r.call(list::EOFBLOCK).logical());
  r.call(list::TOPBLOCK);
  EXPECT_EQ(r.num(list::BUFPOS), 1);
  EXPECT_EQ(r.call(list::MARKBLOCK).num(), 1);
  // Likewise, one step back from position 1 gives 0, the beginning-of-list state.
  r.call(list::SKIPBLOCK, {Value::number(-1)});
  EXPECT_TRUE(r.call(list::BOFBLOCK).logical());
  r.call(list::GOTOBLOCK, {Value::number(2)});
  EXPECT_EQ(r.num(list::BUFPOS), 2);
}

// Positions run from 0 (before the first) to LISTCOUNT + 1 (after the last), and a skip is clamped
// to that range: with 5 elements, 3 - 5 gives 0 and 2 + 10 gives 6.
TEST(BrowseArlist, SkipStates) {
  Value l = INITAREDIT();
  list::Ref r(l);
  r.set_num(list::LISTCOUNT, 5);
  struct Case {
    int from, n, to;
  } cases[] = {{1, 1, 2}, {0, 1, 2}, {5, 1, 6}, {3, -5, 0}, {6, -1, 5}, {2, 10, 6}, {0, -1, 0}};
  for (const Case& c : cases) {
    r.set_num(list::BUFPOS, c.from);
    ARSKIP(l, Value::number(c.n));
    EXPECT_EQ(r.num(list::BUFPOS), c.to) << c.from << " " << c.n;
  }
  // In an empty list the upper limit is 0 + 1, so a skip forward from 1 stays at 1.
  r.set_num(list::LISTCOUNT, 0);
  r.set_num(list::BUFPOS, 1);
  ARSKIP(l, Value::number(1));
  EXPECT_EQ(r.num(list::BUFPOS), 1);
}


}  // namespace
}  // namespace kwz
