// The generic table layer on in-memory tables: areas and aliases, field binding, the filter
// skip with SET DELETED, record loops, relations by record number, errors through the area.
#include <cstring>

#include "rdd/ops.h"
#include "rdd_test_util.h"
#include "xbase/memvar.h"

namespace kwz::rdd::test {
namespace {

// The widths matter to the string tests: a NAME comes back padded to 8 characters, as in "ANN
// ", and AGE is 3 wide.
std::vector<FieldInfo> people() { return {{"NAME", 'C', 8, 0}, {"AGE", 'N', 3, 0}}; }

// Ages are out of order on purpose of the conditions below: AGE > 30 holds for records 2, 3 and 4
// (40, 31, 52) and fails for 1 and 5 (25, 19). Changing an age or the order of rows shifts the
// expected record numbers in the filter, DBEVAL and LOCATE tests.
std::vector<std::vector<Value>> five() {
  std::vector<std::vector<Value>> rows;
  const char* names[] = {"ANN", "BOB", "CID", "DAN", "EVE"};
  int ages[] = {25, 40, 31, 52, 19};
  // Names are filled with blanks to the field width of 8, so "ANN" gets five; a name longer than 8
  // would make the count negative and break the string constructor.
  for (int i = 0; i < 5; ++i)
    rows.push_back({Value::chars(std::string(names[i]) + std::string(8 - std::strlen(names[i]), ' ')),
                    Value::number(ages[i], 0, 3)});
  return rows;
}

using GenericTest = RddTest;

TEST_F(GenericTest, AliasRules) {
  struct Case {
    const char* alias;
    bool ok;
  } cases[] = {{"CLIENTS", true}, {"_X1", true}, {"a_b", true}, {"1DATA", false},
               {"CLIENT~1", false}, {"", false}, {"A B", false}, {"X-Y", false}};
  for (const Case& c : cases) EXPECT_EQ(valid_alias(c.alias), c.ok) << c.alias;
  EXPECT_EQ(alias_from_file("/data/Client_1.DBF"), "CLIENT_1");
  EXPECT_EQ(alias_from_file("c:\\DATA\\x.dbf"), "X");
  // A file name that is no alias still gives one: other characters become "_", a leading
  // digit gets one before it.
  struct Derived {
    // Only the last extension is dropped, so "a.b.dbf" gives A_B, and the two bytes outside ASCII
    // give one "_" each.
    const char* file;
    const char* alias;
  } derived[] = {{"/d/ntx-char.dbf", "NTX_CHAR"}, {"expense details.dbf", "EXPENSE_DETAILS"},
                 {"/d/1data.dbf", "_1DATA"}, {"a.b.dbf", "A_B"}, {"\x90\xE0.dbf", "__"}};
  for (const Derived& d : derived) {
    EXPECT_EQ(alias_from_file(d.file), d.alias) << d.file;
    EXPECT_TRUE(valid_alias(alias_from_file(d.file))) << d.file;
  }
}

// mem_table() takes the lowest free area and selects it, so ONE sits in area 1 and TWO in area 2,
// which is current at the first check.
TEST_F(GenericTest, SelectByNumberAliasAndLowestFree) {
  mem_table("ONE", people(), five());
  mem_table("TWO", people(), {});
  EXPECT_EQ(evn("SELECT()"), 2);
  EXPECT_EQ(evn("SELECT('ONE')"), 1);
  EXPECT_EQ(evn("SELECT('NOPE')"), 0);
  // The alias is given in lower case and still finds ONE.
  ev("DBSELECTAREA('one')");
  EXPECT_EQ(evn("SELECT()"), 1);
  EXPECT_EQ(evs("ALIAS()"), "ONE");
  EXPECT_EQ(evs("ALIAS(2)"), "TWO");
  EXPECT_EQ(evs("ALIAS(7)"), "");
  // Selecting 0 means the lowest free area, here 3 because 1 and 2 are taken.
  ev("DBSELECTAREA(0)");
  EXPECT_EQ(evn("SELECT()"), 3);
  EXPECT_FALSE(evl("USED()"));
  // An unused area answers neutral values.
  EXPECT_EQ(evn("RECNO()"), 0);
  // A record number converts to seven characters, six blanks and the digit, even with no table
  // open.
  EXPECT_EQ(evs("STR(RECNO())"), "      0");
  EXPECT_EQ(evn("LASTREC()"), 0);
  EXPECT_EQ(evn("FCOUNT()"), 0);
  EXPECT_FALSE(evl("EOF()") || evl("BOF()") || evl("FOUND()") || evl("DELETED()"));
  EXPECT_EQ(evs("FIELDNAME(1)"), "");
  // A string of digits is taken as an area number; it cannot clash with an alias, since an alias
  // may not start with a digit.
  ev("DBSELECTAREA('2')");
  EXPECT_EQ(evn("SELECT()"), 2);
  ev("DBSELECTAREA(250)");
  EXPECT_EQ(evn("SELECT()"), 250);

  auto err = caught([] { ev("DBSELECTAREA('NOPE')"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_NOALIAS);
  EXPECT_EQ(err->subCode, 1002);
}

// The first half names a file that does not exist, yet the error recorded is the bad alias, so the
// alias has to be judged before a missing file is reported. No driver is named, hence the default
// DBE as subsystem.
TEST_F(GenericTest, BadAliasAndAliasInUseRaiseThroughTheArea) {
  auto err = caught([] { ev("DBUSEAREA(.T., , '/nonexistent/data.dbf', '1DATA')"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_BADALIAS);
  EXPECT_EQ(err->subSystem, "DBE");
  EXPECT_FALSE(evl("USED()"));

  mem_table("TAKEN", people(), {});
  auto& second = mem_table("", people(), {});
  err = caught([&] {
    OpenInfo oi;
    oi.alias = "TAKEN";
    // The qualified call runs the base class version whatever MemArea overrides, so the alias
    // check under test is the generic one. The error still carries MEMT, the name of the driver
    // this area was made with.
    second.Area::open_table(oi);
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_DUPALIAS);
  EXPECT_EQ(err->subCode, 1011);
  EXPECT_EQ(err->filename, "TAKEN");
  EXPECT_EQ(err->subSystem, "MEMT");
}

TEST_F(GenericTest, UnknownDriverIsAnArgumentError) {
  auto err = caught([] { ev("DBUSEAREA(.T., 'DBFCDX', 'x.dbf')"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_ARG);
  err = caught([] { ev("RDDSETDEFAULT('NOSUCH')"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_ARG);
  // The refused name must leave the default driver as it was.
  EXPECT_EQ(evs("RDDSETDEFAULT()"), "DBE");
  EXPECT_EQ(evs("DBSETDRIVER('DBE')"), "DBE");
}

// P is area 1 and Q area 2, both on record 1. The private NAME has the same name as a field of P,
// which shows who wins for a bare name and for one with a prefix.
TEST_F(GenericTest, FieldBinding) {
  mem_table("P", people(), five());
  mem_table("Q", {{"CODE", 'N', 4, 0}}, {{Value::number(7, 0, 4)}});
  ev("DBSELECTAREA('P')");
  xb::PrivateFrame frame;
  frame.declare("NAME", Value::chars("memvar"));
  EXPECT_EQ(evs("NAME"), "ANN     ");       // the field hides the memvar
  EXPECT_EQ(evs("M->NAME"), "memvar");
  EXPECT_EQ(evn("Q->CODE"), 7);
  // The whole parenthesis is evaluated with Q selected: record 1 plus CODE 7 gives 8.
  EXPECT_EQ(evn("Q->(RECNO() + CODE)"), 8);
  EXPECT_EQ(evn("SELECT()"), 1);            // back in P after the aliased expression
  EXPECT_EQ(evs("FIELD->NAME"), "ANN     ");
  ev("FIELD->AGE := 26");
  EXPECT_EQ(evn("AGE"), 26);
  ev("Q->CODE := 9");
  EXPECT_EQ(evn("Q->CODE"), 9);
  ev("DBSKIP()");
  EXPECT_EQ(evs("TRIM(NAME)"), "BOB");

  auto err = caught([] { ev("NOSUCH->NAME"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_NOALIAS);
  // Q is open but has no NAME. A plain alias prefix does not fall back to the variable, although
  // one called NAME exists, so this is an unknown variable and not an unknown alias.
  err = caught([] { ev("Q->NAME"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_NOVAR);
}

// A name that is no field of the current area goes to the variables without asking the area
// again, so every change of area, of the area in a slot or of its fields must show at once.
TEST_F(GenericTest, NamesFollowEveryChangeOfArea) {
  xb::PrivateFrame frame;
  frame.declare("NAME", Value::chars("memvar"));
  frame.declare("CODE", Value::number(1));
  auto twice = [](const std::string& text) {  // the second read comes from the cached answer
    // The text is evaluated four times in all, once per line just to learn its type, so it must
    // have no side effects. Numbers go through a double and print as "7.000000", which is why the
    // expected values are written std::to_string(7.0) and not 7.
    std::string first = ev(text).valtype() == 'C' ? evs(text) : std::to_string(evn(text));
    std::string again = ev(text).valtype() == 'C' ? evs(text) : std::to_string(evn(text));
    EXPECT_EQ(first, again) << text;
    return again;
  };
  EXPECT_EQ(twice("NAME"), "memvar");  // no area at all
  MemArea& p = mem_table("P", people(), five());
  EXPECT_EQ(twice("NAME"), "ANN     ");
  EXPECT_EQ(twice("CODE"), std::to_string(1.0));
  MemArea& q = mem_table("Q", {{"CODE", 'N', 4, 0}}, {{Value::number(7, 0, 4)}});
  EXPECT_EQ(twice("CODE"), std::to_string(7.0));
  EXPECT_EQ(twice("NAME"), "memvar");
  ev("DBSELECTAREA('P')");
  EXPECT_EQ(twice("CODE"), std::to_string(1.0));
  EXPECT_EQ(twice("NAME"), "ANN     ");
  EXPECT_EQ(twice("Q->(CODE)"), std::to_string(7.0));
  EXPECT_EQ(twice("Q->(NAME)"), "memvar");
  EXPECT_EQ(twice("NAME"), "ANN     ");  // back in P after the aliased expression
  ev("CODE := 5");                        // P has no CODE: the variable
  EXPECT_EQ(evn("M->CODE"), 5);
  ev("Q->(CODE := 9)");                   // Q has: its field
  EXPECT_EQ(evn("Q->CODE"), 9);
  EXPECT_EQ(evn("M->CODE"), 5);
  // P is still current and has no CODE, so the variable goes from 5 to 6; the checks further down
  // expect that 6.
  ev("CODE++");
  EXPECT_EQ(evn("M->CODE"), 6);

  // Q's area closed and selected: no fields there.
  ev("DBSELECTAREA('Q')");
  EXPECT_EQ(twice("NAME"), "memvar");
  ev("DBCLOSEAREA()");
  EXPECT_EQ(twice("CODE"), std::to_string(6.0));
  // The same slot opened again, with a NAME field.
  mem_table("R", {{"NAME", 'C', 3, 0}}, {{Value::chars("ROW")}});
  // P still holds area 1, so R lands in slot 2, the one Q has just left.
  EXPECT_EQ(evn("SELECT()"), 2);
  EXPECT_EQ(twice("NAME"), "ROW");
  // An area object opened anew under the same selection: its new fields show at once.
  ev("DBSELECTAREA('P')");
  EXPECT_EQ(twice("CODE"), std::to_string(6.0));
  // The rows are replaced before the new structure is opened on the same object. Neither the
  // selected number nor the object in the slot changes, so only the reopening can tell the name
  // lookup that its answer is stale.
  p.rows = {MemArea::Row{{Value::number(3, 0, 4)}, false}};
  ASSERT_TRUE(p.open_mem({{"CODE", 'N', 4, 0}}, "P2"));
  EXPECT_EQ(twice("CODE"), std::to_string(3.0));
  EXPECT_EQ(twice("NAME"), "memvar");
  (void)q;
}

TEST_F(GenericTest, FieldFunctionsAndStructure) {
  mem_table("P", people(), five());
  EXPECT_EQ(evn("FCOUNT()"), 2);
  EXPECT_EQ(evs("FIELDNAME(2)"), "AGE");
  // Positions past the last field raise no error: the name is empty, and FIELDGET and FIELDPUT
  // answer NIL.
  EXPECT_EQ(evs("FIELDNAME(3)"), "");
  EXPECT_EQ(evn("FIELDPOS('age')"), 2);
  EXPECT_EQ(evn("FIELDPOS('nope')"), 0);
  EXPECT_EQ(evn("FIELDGET(2)"), 25);
  EXPECT_TRUE(ev("FIELDGET(9)").is_nil());
  EXPECT_EQ(evn("FIELDPUT(2, 30)"), 30);
  EXPECT_EQ(evn("AGE"), 30);
  EXPECT_TRUE(ev("FIELDPUT(5, 1)").is_nil());
  EXPECT_EQ(evs("DBSTRUCT()[2][1] + DBSTRUCT()[2][2]"), "AGEN");
  EXPECT_EQ(evn("DBSTRUCT()[1][3]"), 8);
  xb::PrivateFrame frame;
  // ANAMES has room for one name only, while ALENS has two elements. The short array does not hold
  // back the other: AFIELDS still answers 2 and ALENS[2] gets AGE's width of 3.
  frame.declare("ANAMES", ev("ARRAY(1)"));
  frame.declare("ALENS", ev("ARRAY(2)"));
  EXPECT_EQ(evn("AFIELDS(ANAMES, , ALENS)"), 2);
  EXPECT_EQ(evs("ANAMES[1]"), "NAME");
  EXPECT_EQ(evn("ALENS[2]"), 3);
}

// With five records the phantom record is number 6. Skipping past the end, DBGOTO(0) and
// DBGOTO(99) all lead to EOF there, while skipping back from record 1 stays on 1 and sets BOF.
TEST_F(GenericTest, MovesAndFlags) {
  mem_table("P", people(), five());
  ev("DBGOBOTTOM()");
  EXPECT_EQ(evn("RECNO()"), 5);
  ev("DBSKIP()");
  EXPECT_TRUE(evl("EOF()"));
  EXPECT_EQ(evn("RECNO()"), 6);
  ev("DBSKIP(-1)");
  EXPECT_EQ(evn("RECNO()"), 5);
  ev("DBGOTOP()");
  ev("DBSKIP(-1)");
  EXPECT_TRUE(evl("BOF()"));
  EXPECT_EQ(evn("RECNO()"), 1);
  ev("DBGOTO(0)");
  EXPECT_TRUE(evl("EOF()"));
  EXPECT_EQ(evn("RECNO()"), 6);
  ev("DBGOTO(3)");
  EXPECT_EQ(evn("RECNO()"), 3);
  EXPECT_FALSE(evl("EOF()"));
  EXPECT_EQ(evs("NAME"), "CID     ");
  ev("DBGOTO(99)");
  EXPECT_EQ(evs("NAME"), "        ");  // blank on the phantom record
  // With no records the phantom record is number 1, and both flags are set at once.
  mem_table("E", people(), {});
  EXPECT_TRUE(evl("EOF()") && evl("BOF()"));
  EXPECT_EQ(evn("RECNO()"), 1);
}

TEST_F(GenericTest, FilterSkipHonoursSetDeletedBothWays) {
  MemArea& a = mem_table("P", people(), five());
  // Rows count from 0 and records from 1, so rows[1] is record 2.
  a.rows[1].deleted = true;  // BOB
  a.rows[4].deleted = true;  // EVE
  EXPECT_EQ(walk(), (std::vector<int>{1, 2, 3, 4, 5}));
  xb::settings().deleted = true;
  EXPECT_EQ(walk(), (std::vector<int>{1, 3, 4}));
  ev("DBGOBOTTOM()");
  EXPECT_EQ(evn("RECNO()"), 4);
  // The filter and SET DELETED work together: AGE > 30 passes 2, 3 and 4, and the deleted record 2
  // drops out, leaving 3 and 4.
  ev("DBSETFILTER({|| AGE > 30}, 'AGE > 30')");
  EXPECT_EQ(evs("DBFILTER()"), "AGE > 30");
  EXPECT_EQ(walk(), (std::vector<int>{3, 4}));
  // Backwards past the first visible record: stays on it with BOF set.
  ev("DBGOTOP()");
  ev("DBSKIP(-1)");
  EXPECT_TRUE(evl("BOF()"));
  EXPECT_EQ(evn("RECNO()"), 3);
  // From EOF one back is the last visible record.
  ev("DBGOBOTTOM()");
  ev("DBSKIP()");
  ev("DBSKIP(-1)");
  EXPECT_EQ(evn("RECNO()"), 4);
  // DBGOTO reaches a hidden record.
  ev("DBGOTO(2)");
  EXPECT_EQ(evn("RECNO()"), 2);
  EXPECT_FALSE(evl("EOF()"));
  // Nothing visible: top and bottom both give EOF and BOF.
  ev("DBSETFILTER({|| AGE > 99})");
  // The filter text is only what the second argument gave; a block set without one leaves it
  // empty, not the text of the earlier filter.
  EXPECT_EQ(evs("DBFILTER()"), "");
  ev("DBGOTOP()");
  EXPECT_TRUE(evl("EOF()") && evl("BOF()"));
  ev("DBGOBOTTOM()");
  EXPECT_TRUE(evl("EOF()") && evl("BOF()"));
  ev("DBCLEARFILTER()");
  xb::settings().deleted = false;
  EXPECT_EQ(walk().size(), 5u);
}

// L collects the first letter of the records for which the block ran, so "BCD" means records 2 to
// 4. The arguments after the block are FOR, WHILE, NEXT count, record number and REST.
TEST_F(GenericTest, DbEvalScopes) {
  mem_table("P", people(), five());
  xb::PrivateFrame frame;
  frame.declare("N", Value::integer(0));
  frame.declare("L", Value::chars(""));
  struct Case {
    const char* start;  // evaluated first (positioning)
    const char* call;
    const char* visited;
    // Where the scan stops: NEXT 2 from record 2 handles 2 and 3 and ends on 4; a failing WHILE
    // stays on the record that failed, EVE at 5; a single record stays on itself; a run to the end
    // gives 6. With no scope or WHILE the scan starts at the top, whatever the position.
    int recno_after;
  } cases[] = {
      {"DBGOTO(3)", "DBEVAL({|| L += LEFT(NAME,1)})", "ABCDE", 6},
      {"DBGOTO(3)", "DBEVAL({|| L += LEFT(NAME,1)}, {|| AGE > 30})", "BCD", 6},
      {"DBGOTO(2)", "DBEVAL({|| L += LEFT(NAME,1)}, , , 2)", "BC", 4},
      {"DBGOTO(2)", "DBEVAL({|| L += LEFT(NAME,1)}, {|| AGE > 30}, , 3)", "BCD", 5},
      {"DBGOTO(1)", "DBEVAL({|| L += LEFT(NAME,1)}, , , , 4)", "D", 4},
      {"DBGOTO(4)", "DBEVAL({|| L += LEFT(NAME,1)}, , , , , .T.)", "DE", 6},
      {"DBGOTO(2)", "DBEVAL({|| L += LEFT(NAME,1)}, , {|| AGE > 30})", "BCD", 5},
      {"DBGOTO(5)", "DBEVAL({|| L += LEFT(NAME,1)}, , , , , .T.)", "E", 6},
  };
  for (const Case& c : cases) {
    // L is emptied before the positioning call, otherwise letters of the previous case would run
    // into this one.
    ev("L := ''");
    ev(c.start);
    ev(c.call);
    EXPECT_EQ(evs("L"), c.visited) << c.call;
    EXPECT_EQ(evn("RECNO()"), c.recno_after) << c.call;
  }
}

TEST_F(GenericTest, LocateAndContinue) {
  mem_table("P", people(), five());
  ev("__DBLOCATE({|| AGE > 30})");
  EXPECT_TRUE(evl("FOUND()"));
  EXPECT_EQ(evn("RECNO()"), 2);
  // Continuing moves on one record before testing the remembered condition again, so it finds 3
  // and then 4 instead of stopping on the same match; after 4 only EVE is left and the search ends
  // at EOF.
  ev("__DBCONTINUE()");
  EXPECT_TRUE(evl("FOUND()"));
  EXPECT_EQ(evn("RECNO()"), 3);
  ev("__DBCONTINUE()");
  EXPECT_EQ(evn("RECNO()"), 4);
  ev("__DBCONTINUE()");
  EXPECT_FALSE(evl("FOUND()"));
  EXPECT_TRUE(evl("EOF()"));
  ev("DBGOTO(1)");
  ev("__DBLOCATE({|| AGE > 30}, {|| AGE < 35})");  // the WHILE ends the scan on BOB
  EXPECT_FALSE(evl("FOUND()"));
  EXPECT_EQ(evn("RECNO()"), 2);
  ev("DBGOTO(1)");
  // NEXT 3 from record 1 tests records 1 to 3 and ends on 4. DAN, 52, would match there but lies
  // outside the scope, so FOUND stays false although the pointer is on him.
  ev("__DBLOCATE({|| AGE > 45}, , 3)");
  EXPECT_FALSE(evl("FOUND()"));
  EXPECT_EQ(evn("RECNO()"), 4);
  ev("__DBLOCATE({|| AGE > 45})");
  EXPECT_TRUE(evl("FOUND()"));
  EXPECT_EQ(evn("RECNO()"), 4);
  // Other moves clear FOUND.
  ev("DBGOTO(1)");
  EXPECT_FALSE(evl("FOUND()"));
}

// KID is area 1 and PAR, opened last, is current. KIDREC is used as a record number in KID: 3 is
// CID, 5 is EVE, and 9 lies past the five records, so the child goes to EOF.
TEST_F(GenericTest, RelationByRecordNumberFollowsTheParent) {
  mem_table("KID", people(), five());
  mem_table("PAR", {{"KIDREC", 'N', 3, 0}},
            {{Value::number(3, 0, 3)}, {Value::number(5, 0, 3)}, {Value::number(9, 0, 3)}});
  ev("DBSETRELATION('KID', {|| KIDREC}, 'KIDREC')");
  EXPECT_EQ(evs("DBRELATION(1)"), "KIDREC");
  EXPECT_EQ(evn("DBRSELECT(1)"), 1);
  EXPECT_EQ(evs("DBRELATION(2)"), "");
  EXPECT_EQ(evn("DBRSELECT(2)"), 0);
  ev("DBGOTOP()");
  EXPECT_EQ(evs("KID->NAME"), "CID     ");
  ev("DBSKIP()");
  EXPECT_EQ(evn("KID->(RECNO())"), 5);
  ev("DBSKIP()");
  EXPECT_TRUE(evl("KID->(EOF())"));
  ev("DBSKIP()");  // parent at EOF: child on its phantom record
  EXPECT_TRUE(evl("KID->(EOF())"));
  ev("DBCLEARRELATION()");
  EXPECT_EQ(evs("DBRELATION(1)"), "");
  // Parent record 1 holds 3, which would have taken the child to CID; staying at EOF shows the
  // relation is gone.
  ev("DBGOTOP()");
  EXPECT_TRUE(evl("KID->(EOF())"));  // no longer followed
}

TEST_F(GenericTest, AppendDeleteRecallPackZap) {
  mem_table("P", people(), five());
  ev("DBAPPEND()");
  EXPECT_FALSE(evl("NETERR()"));
  EXPECT_EQ(evn("RECNO()"), 6);
  EXPECT_EQ(evn("LASTREC()"), 6);
  EXPECT_EQ(evn("RECCOUNT()"), 6);
  EXPECT_EQ(evs("NAME"), "        ");
  ev("DBGOTO(2)");
  ev("DBDELETE()");
  EXPECT_TRUE(evl("DELETED()"));
  ev("DBRECALL()");
  EXPECT_FALSE(evl("DELETED()"));
  ev("DBDELETE()");
  // Six records less the deleted number 2 leave five, and the pointer goes to the first.
  ev("__DBPACK()");
  EXPECT_EQ(evn("LASTREC()"), 5);
  EXPECT_EQ(evn("RECNO()"), 1);
  ev("__DBZAP()");
  EXPECT_EQ(evn("LASTREC()"), 0);
  EXPECT_TRUE(evl("EOF()") && evl("BOF()"));
}

TEST_F(GenericTest, DataTypeErrorCarriesTheDriverName) {
  mem_table("P", people(), five());
  auto err = caught([] { ev("FIELDPUT(2, 'x')"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_DATATYPE);
  EXPECT_EQ(err->subCode, 1020);
  EXPECT_EQ(err->subSystem, "MEMT");
  err = caught([] { ev("DBGOTO('x')"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_DATATYPE);
  // Neither refused call changed anything: AGE is still 25 and the pointer still on record 1.
  EXPECT_EQ(evn("AGE"), 25);
}

// Area 2 is current before the call, so the check for 1 shows that the selection really moves.
TEST_F(GenericTest, CloseAllSelectsAreaOne) {
  mem_table("A1", people(), {});
  mem_table("A2", people(), {});
  ev("DBCLOSEALL()");
  EXPECT_EQ(evn("SELECT()"), 1);
  EXPECT_FALSE(evl("USED()"));
  EXPECT_EQ(evn("SELECT('A2')"), 0);
}

}  // namespace
}  // namespace kwz::rdd::test
