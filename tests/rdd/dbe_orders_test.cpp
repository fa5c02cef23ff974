// The DBE driver's orders, seek, scopes, relations and locks.
#include "dbe_test_util.h"

namespace kwz::rdd::test {
namespace {

using DbeOrdersTest = DbeTest;

// PEOPLE with names in reverse alphabetical order of record number: P5 ... but NAME "N<6-i>".
void reverse_names() {
  ev("DBEVAL({|| FIELDPUT(1, 'N' + LTRIM(STR(6 - RECNO())))})");
  ev("DBCOMMIT(), DBGOTOP()");
}

TEST_F(DbeOrdersTest, NoOrderAnswers) {
  people(3);
  EXPECT_EQ(evs("ORDSETFOCUS()"), "");
  EXPECT_EQ(evn("INDEXORD()"), 0);
  EXPECT_EQ(evs("INDEXKEY()"), "");
  EXPECT_EQ(evs("INDEXKEY(0)"), "");
  EXPECT_EQ(evs("ORDKEY()"), "");
  EXPECT_EQ(evs("ORDNAME()"), "");
  EXPECT_EQ(evs("ORDBAGNAME()"), "");
  EXPECT_EQ(evs("ORDFOR()"), "");
  EXPECT_EQ(evn("ORDKEYCOUNT()"), 3);
  ev("DBGOTO(2)");
  EXPECT_EQ(evn("ORDKEYNO()"), 2);
  EXPECT_EQ(evs("ORDNAME(1)"), "");  // no such order: the request fails
}

TEST_F(DbeOrdersTest, CreateFocusAndSeek) {
  people(5);
  reverse_names();
  ev("ORDCREATE(, 'BYNAME', 'NAME')");
  EXPECT_EQ(evs("ORDSETFOCUS()"), "BYNAME");
  EXPECT_EQ(evn("INDEXORD()"), 1);
  EXPECT_EQ(evs("INDEXKEY(0)"), "NAME");
  EXPECT_EQ(evs("ORDKEY()"), "NAME");
  EXPECT_EQ(evn("RECNO()"), 5);  // the new order is current and the pointer on its first key
  EXPECT_EQ(walk(), (std::vector<int>{5, 4, 3, 2, 1}));
  ev("ORDCREATE(, 'BYAGE', 'AGE')");
  EXPECT_EQ(evs("ORDNAME(1)"), "BYNAME");
  EXPECT_EQ(evs("ORDNAME(2)"), "BYAGE");
  EXPECT_EQ(evs("ORDBAGNAME()"), "people");
  EXPECT_EQ(evn("ORDKEYCOUNT()"), 5);
  EXPECT_EQ(walk(), (std::vector<int>{1, 2, 3, 4, 5}));
  // Focus answers the old name and never moves the pointer.
  ev("DBGOTO(3)");
  EXPECT_EQ(evs("ORDSETFOCUS('BYNAME')"), "BYAGE");
  EXPECT_EQ(evn("RECNO()"), 3);
  EXPECT_EQ(evs("ORDSETFOCUS(2)"), "BYNAME");
  EXPECT_EQ(evs("ORDSETFOCUS('NOSUCH')"), "BYAGE");
  EXPECT_EQ(evs("ORDSETFOCUS()"), "BYAGE");  // unchanged after a failed focus
  EXPECT_EQ(evs("ORDSETFOCUS(0)"), "BYAGE");
  EXPECT_EQ(evn("INDEXORD()"), 0);
  ev("ORDSETFOCUS('BYNAME')");
  // Seek on a character order.
  EXPECT_TRUE(evl("DBSEEK('N3')"));
  EXPECT_EQ(evn("RECNO()"), 3);
  EXPECT_TRUE(evl("FOUND()"));
  EXPECT_TRUE(evl("DBSEEK('N')"));  // leading part
  EXPECT_EQ(evn("RECNO()"), 5);
  EXPECT_FALSE(evl("DBSEEK('M9')"));
  EXPECT_TRUE(evl("EOF()"));
  EXPECT_FALSE(evl("DBSEEK('N25', .T.)"));  // soft: the next higher key
  EXPECT_FALSE(evl("EOF()"));
  EXPECT_EQ(evs("TRIM(NAME)"), "N3");
  xb::settings().softseek = true;
  EXPECT_FALSE(evl("DBSEEK('N35')"));
  EXPECT_EQ(evs("TRIM(NAME)"), "N4");
  xb::settings().softseek = false;
  // Seek on a numeric order, and find-last.
  ev("ORDSETFOCUS('BYAGE')");
  EXPECT_TRUE(evl("DBSEEK(40)"));
  EXPECT_EQ(evn("RECNO()"), 4);
  ev("DBGOTO(2), FIELDPUT(2, 40), DBCOMMIT()");
  EXPECT_TRUE(evl("DBSEEK(40, .F., .T.)"));
  EXPECT_EQ(evn("RECNO()"), 4);
  EXPECT_TRUE(evl("DBSEEK(40)"));
  EXPECT_EQ(evn("RECNO()"), 2);
  // Moving clears FOUND.
  ev("DBSKIP()");
  EXPECT_FALSE(evl("FOUND()"));
}

TEST_F(DbeOrdersTest, OrderInformation) {
  people(4);
  ev("ORDCONDSET('AGE > 15', {|| AGE > 15}, , , , , , , , , .T.)");
  ev("ORDCREATE(, 'OLDFIRST', 'AGE', {|| AGE}, .F.)");
  Area& a = *current();
  struct Case {
    int code;
    const char* expect;  // over V
  } cases[] = {{1, "V == 'AGE > 15'"}, {2, "V == 'AGE'"}, {5, "V == 'OLDFIRST'"}, {6, "V == 1"},
               {8, "V == '.cdx'"},     {9, "V == 1"},   {11, "V"},              {12, "V"},
               {13, "!V"},             {24, "V == 'N'"}, {26, "V == 3"},        {38, "V == 40"},
               {45, "!V"},             {62, "V"},       {7, "V == 'people'"},   {52, "V == 3"},
               {20, "RIGHT(V, 11) == '/people.cdx' .AND. LEN(V) > 11"},   {53, "V == 0"},
               {39, "V == ''"},        {3, "V == 1"},   {4, "V == 1"},          {51, "V == 1"}};
  for (const Case& c : cases) {
    Value v;
    ASSERT_TRUE(a.order_info(c.code, Value(), Value(), v)) << c.code;
    var("V", v);
    EXPECT_TRUE(evl(c.expect)) << c.code;
  }
  EXPECT_EQ(walk(), (std::vector<int>{4, 3, 2}));
  EXPECT_EQ(evs("ORDFOR()"), "AGE > 15");
  Value v;
  EXPECT_FALSE(a.order_info(5, Value::integer(7), Value(), v));
  EXPECT_FALSE(a.order_info(5, Value::chars("NOSUCH"), Value(), v));
  // An order named by number or tag; code 9 counts a bag's orders by its name.
  ev("ORDCREATE(, 'BYNAME', 'NAME')");
  ASSERT_TRUE(a.order_info(2, Value::integer(1), Value(), v));
  EXPECT_EQ(v.str(), "AGE");
  ASSERT_TRUE(a.order_info(25, Value::chars("BYNAME"), Value(), v));
  EXPECT_EQ(v.num(), 10);
  ASSERT_TRUE(a.order_info(9, Value(), Value::chars(dir.file("people.cdx")), v));
  EXPECT_EQ(v.num(), 2);
  ASSERT_TRUE(a.order_info(9, Value::integer(7), Value(), v));  // code 9 names no order
  EXPECT_EQ(v.num(), 2);
  // Without an order: natural-order answers.
  ev("ORDSETFOCUS(0), DBGOTO(3)");
  struct Case2 {
    int code;
    const char* expect;
  } natural[] = {{3, "V == 3"}, {4, "V == 3"}, {51, "V == 3"}, {26, "V == 4"}, {52, "V == 4"},
                 {24, "V == ''"}, {25, "V == 0"}, {38, "V == ''"}, {12, "!V"}, {9, "V == 2"}};
  for (const Case2& c : natural) {
    ASSERT_TRUE(a.order_info(c.code, Value(), Value(), v)) << c.code;
    var("V", v);
    EXPECT_TRUE(evl(c.expect)) << c.code;
  }
}

TEST_F(DbeOrdersTest, BagAddKeepsTheCurrentOrderAndClearGoesNatural) {
  people(3);
  reverse_names();
  std::string b1 = dir.file("byname.cdx"), b2 = dir.file("byage.cdx");
  var("B1", Value::chars(b1));
  var("B2", Value::chars(b2));
  ev("ORDCREATE(B1, 'BYNAME', 'NAME')");
  ev("ORDCREATE(B2, 'BYAGE', 'AGE')");
  ev("ORDLISTCLEAR()");
  EXPECT_EQ(evn("INDEXORD()"), 0);
  EXPECT_EQ(walk(), (std::vector<int>{1, 2, 3}));
  ev("DBGOTO(2)");
  ev("ORDLISTADD(B1)");  // no current order: the bag's first becomes current
  EXPECT_EQ(evs("ORDSETFOCUS()"), "BYNAME");
  EXPECT_EQ(evn("RECNO()"), 2);  // position unchanged
  ev("ORDLISTADD(B2)");
  EXPECT_EQ(evs("ORDSETFOCUS()"), "BYNAME");  // a second bag keeps the current order
  ev("ORDLISTADD(B2)");                      // already open: no failure
  EXPECT_EQ(walk(), (std::vector<int>{3, 2, 1}));
  ev("ORDLISTCLEAR()");
  EXPECT_EQ(evn("INDEXORD()"), 0);
  EXPECT_EQ(walk(), (std::vector<int>{1, 2, 3}));
}

TEST_F(DbeOrdersTest, CreateErrorCarriesTheBagName) {
  people(2);
  std::string bag = dir.file("bad.cdx");
  var("B", Value::chars(bag));
  auto err = caught([] { ev("ORDCREATE(B, 'T', 'NOSUCHFIELD + 1')"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_CREATE);
  EXPECT_EQ(err->description, "Create error");
  EXPECT_EQ(err->filename, bag);
  EXPECT_NE(err->subCode, 0);
  EXPECT_EQ(err->subCode, engine::last_error_code());
}

TEST_F(DbeOrdersTest, ScopesAndKeyCount) {
  people(6);
  ev("ORDCREATE(, 'BYAGE', 'STR(AGE, 3)')");
  EXPECT_TRUE(evl("EMPTY(ORDSCOPE(0))"));
  ev("ORDSCOPE(0, ' 20')");
  ev("ORDSCOPE(1, ' 40')");
  EXPECT_EQ(evs("ORDSCOPE(0)"), " 20");
  EXPECT_EQ(evs("ORDSCOPE(1)"), " 40");
  EXPECT_EQ(walk(), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(evn("ORDKEYCOUNT()"), 3);
  Area& a = *current();
  Value v;
  a.order_info(rdd::DBOI_SCOPEBOTTOM, Value(), Value(), v);
  EXPECT_EQ(v.str(), " 40");
  a.order_info(rdd::DBOI_SCOPEBOTTOMCLEAR, Value(), Value(), v);
  EXPECT_EQ(v.str(), " 40");
  EXPECT_EQ(walk(), (std::vector<int>{2, 3, 4, 5, 6}));
  a.order_info(rdd::DBOI_SCOPETOPCLEAR, Value(), Value(), v);
  EXPECT_EQ(v.str(), " 20");
  EXPECT_EQ(walk().size(), 6u);
  ev("ORDSCOPE(0, ' 20')");
  EXPECT_EQ(walk().size(), 5u);
  ev("ORDSCOPE(0, NIL)");
  EXPECT_EQ(walk().size(), 6u);
  // Without an order scopes cannot be set.
  ev("ORDSETFOCUS(0)");
  EXPECT_FALSE(a.set_scope(0, Value::chars(" 20")));
}

TEST_F(DbeOrdersTest, RebuildAndDestroy) {
  people(3);
  ev("ORDCREATE(, 'BYAGE', 'AGE')");
  ev("ORDLISTREBUILD()");
  EXPECT_EQ(evn("ORDKEYCOUNT()"), 3);
  ev("ORDDESTROY(1)");  // only by tag name
  EXPECT_EQ(evs("ORDNAME(1)"), "BYAGE");
  ev("ORDDESTROY('BYAGE')");
  EXPECT_EQ(evn("INDEXORD()"), 0);
  EXPECT_EQ(evs("ORDNAME(1)"), "");
}

TEST_F(DbeOrdersTest, RelationMovesTheChildAndChildRereadsEof) {
  std::string kids = dir.file("kids.dbf");
  var("K", Value::chars(kids));
  ev("DBCREATE(K, {{'PNAME','C',10,0},{'TOY','C',8,0}})");
  ASSERT_TRUE(use_area(true, "", kids, "KIDS", false, false));
  const char* rows[][2] = {{"P2", "ball"}, {"P1", "kite"}, {"P3", "drum"}};
  for (auto& r : rows) {
    var("A", Value::chars(r[0]));
    var("B", Value::chars(r[1]));
    ev("DBAPPEND(), FIELDPUT(1, A), FIELDPUT(2, B)");
  }
  ev("ORDCREATE(, 'BYP', 'PNAME')");
  people(4);  // P1..P4, current area
  ev("DBSETRELATION('KIDS', {|| NAME}, 'NAME')");
  EXPECT_EQ(evs("DBRELATION(1)"), "NAME");
  EXPECT_EQ(evn("DBRSELECT(1)"), alias_area("KIDS"));
  ev("DBGOTOP()");
  EXPECT_EQ(evs("TRIM(KIDS->TOY)"), "kite");
  ev("DBSKIP()");
  EXPECT_EQ(evs("TRIM(KIDS->TOY)"), "ball");
  ev("DBGOTO(3)");
  EXPECT_EQ(evs("TRIM(KIDS->TOY)"), "drum");
  ev("DBGOTO(4)");  // no kid for P4
  EXPECT_TRUE(evl("KIDS->(EOF())"));
  // The child's EOF is read again before a write: nothing is written at the phantom record.
  ev("KIDS->TOY := 'lost'");
  ev("DBGOTO(1)");
  EXPECT_FALSE(evl("KIDS->(EOF())"));
  ev("KIDS->TOY := 'yoyo'");
  ev("DBGOTO(2), DBGOTO(1)");
  EXPECT_EQ(evs("TRIM(KIDS->TOY)"), "yoyo");
  var("N", Value::integer(0));
  ev("KIDS->(DBEVAL({|| N++}, {|| TRIM(TOY) == 'lost'}))");
  EXPECT_EQ(evn("N"), 0);
  // Closing the child ends the relation; the parent moves on without it.
  ev("KIDS->(DBCLOSEAREA())");
  EXPECT_EQ(evs("DBRELATION(1)"), "");
  ev("DBGOTOP(), DBSKIP(), DBGOBOTTOM()");
  EXPECT_EQ(evn("RECNO()"), 4);
}

TEST_F(DbeOrdersTest, ScopedRelationLimitsTheChildToTheParentsKey) {
  std::string kids = dir.file("kids.dbf");
  var("K", Value::chars(kids));
  ev("DBCREATE(K, {{'PNAME','C',10,0},{'TOY','C',8,0}})");
  ASSERT_TRUE(use_area(true, "", kids, "KIDS", false, false));
  const char* rows[][2] = {{"P2", "ball"}, {"P1", "kite"}, {"P2", "drum"}, {"P1", "yoyo"},
                           {"P3", "car"}};
  for (auto& r : rows) {
    var("A", Value::chars(r[0]));
    var("B", Value::chars(r[1]));
    ev("DBAPPEND(), FIELDPUT(1, A), FIELDPUT(2, B)");
  }
  ev("ORDCREATE(, 'BYP', 'PNAME')");
  people(4);
  auto kids_of = [this](int parent) {
    var("R", Value::integer(parent));
    ev("DBGOTO(R)");
    std::string s;
    ev("KIDS->(DBGOTOP())");
    while (!evl("KIDS->(EOF())")) {
      s += evs("TRIM(KIDS->TOY)") + " ";
      ev("KIDS->(DBSKIP())");
    }
    return s;
  };
  ev("DBSETRELATION('KIDS', {|| NAME}, 'NAME', .T.)");
  EXPECT_EQ(kids_of(1), "kite yoyo ");
  EXPECT_EQ(kids_of(2), "ball drum ");
  EXPECT_EQ(kids_of(3), "car ");
  EXPECT_EQ(kids_of(4), "");
  // A plain relation positions the child but leaves the rest of its order reachable.
  ev("DBCLEARRELATION(), DBSETRELATION('KIDS', {|| NAME}, 'NAME')");
  EXPECT_EQ(kids_of(2), "kite yoyo ball drum car ");
}

TEST_F(DbeOrdersTest, RelationIntoAnUnindexedChildGoesByRecordNumber) {
  std::string kids = dir.file("nums.dbf");
  var("K", Value::chars(kids));
  ev("DBCREATE(K, {{'V','N',3,0}})");
  ASSERT_TRUE(use_area(true, "", kids, "NUMS", false, false));
  ev("DBAPPEND(), FIELDPUT(1, 100), DBAPPEND(), FIELDPUT(1, 200)");
  people(3);
  ev("DBSETRELATION('NUMS', {|| 3 - RECNO()}, '3 - RECNO()')");
  ev("DBGOTOP()");
  EXPECT_EQ(evn("NUMS->V"), 200);
  ev("DBSKIP()");
  EXPECT_EQ(evn("NUMS->V"), 100);
  ev("DBSKIP()");
  EXPECT_TRUE(evl("NUMS->(EOF())"));
}

TEST_F(DbeOrdersTest, LocksOnSharedAndExclusiveTables) {
  std::string f = people(4, true);
  ev("DBGOTO(1)");
  EXPECT_TRUE(evl("RLOCK()"));
  EXPECT_TRUE(evl("DBRLOCK(3)"));
  EXPECT_EQ(evn("LEN(DBRLOCKLIST())"), 2);
  ev("DBGOTO(2)");
  EXPECT_TRUE(evl("RLOCK()"));  // releases the others
  EXPECT_EQ(evn("LEN(DBRLOCKLIST())"), 1);
  EXPECT_EQ(evn("DBRLOCKLIST()[1]"), 2);
  ev("DBRLOCK(4)");
  ev("DBRUNLOCK(4)");
  EXPECT_EQ(evn("LEN(DBRLOCKLIST())"), 1);
  ev("DBUNLOCK()");
  EXPECT_EQ(evn("LEN(DBRLOCKLIST())"), 0);
  // A second open of the same table sees the locks as another user's.
  ASSERT_TRUE(use_area(true, "", f, "OTHER", true, false));
  ev("DBGOTO(2)");
  EXPECT_TRUE(evl("RLOCK()"));
  ev("DBSELECTAREA('PEOPLE'), DBGOTO(2)");
  EXPECT_FALSE(evl("RLOCK()"));
  EXPECT_FALSE(evl("FLOCK()"));
  ev("OTHER->(DBUNLOCK())");
  EXPECT_TRUE(evl("FLOCK()"));
  ev("DBUNLOCK()");  // only record locks go: the table lock lasts until close
  EXPECT_FALSE(evl("OTHER->(RLOCK())"));
  ev("DBCLOSEAREA()");
  EXPECT_TRUE(evl("OTHER->(RLOCK())"));
  ev("DBCLOSEALL()");
  // Exclusive: every request succeeds without the engine.
  ASSERT_TRUE(use_area(true, "", f, "", false, false));
  EXPECT_TRUE(evl("RLOCK()") && evl("FLOCK()") && evl("DBRLOCK(2)"));
  EXPECT_EQ(evn("LEN(DBRLOCKLIST())"), 0);
}

}  // namespace
}  // namespace kwz::rdd::test

namespace kwz::rdd::test {
namespace {

using DbeMoreTest = DbeTest;

TEST_F(DbeMoreTest, OrderOverTheCurrentOrdersScope) {
  people(6);
  ev("ORDCREATE(, 'BYAGE', 'STR(AGE, 3)')");
  ev("ORDSCOPE(1, ' 30')");
  // lCurrent (14th argument): the new order takes the keys up to the current order's bottom scope.
  ev("ORDCONDSET(, , , , , , , , , , , , , .T.)");
  ev("ORDCREATE(, 'YOUNG', 'NAME')");
  EXPECT_EQ(evs("ORDSETFOCUS()"), "YOUNG");
  ev("ORDSCOPE(1, NIL)");
  EXPECT_EQ(walk(), (std::vector<int>{1, 2, 3}));
}

TEST_F(DbeMoreTest, KeyValuesByKeyType) {
  people(3);
  ev("DBGOTO(2), FIELDPUT(3, STOD('20240229')), FIELDPUT(4, .T.), DBCOMMIT()");
  struct Case {
    const char* key;
    const char* expect;  // over V, on record 2
  } cases[] = {{"NAME", "V == 'P2        '"}, {"AGE", "V == 20"},
               {"BORN", "DTOS(V) == '20240229'"}, {"AMT", "V == 2.5"}, {"OK", "V == .T."},
               {"-AGE", "V == -20"}};
  for (const Case& c : cases) {
    var("K", Value::chars(c.key));
    ev("ORDCREATE(, 'T' + K, K)");
    ev("DBGOTO(2)");
    var("V", ev("ORDKEYVAL()"));
    EXPECT_TRUE(evl(c.expect)) << c.key << " " << ev("VALTYPE(V)").str();
  }
  ev("DBGOTO(0)");
  EXPECT_EQ(evs("ORDKEYVAL()"), "");
}

TEST_F(DbeMoreTest, ReadWithoutCurrentRecordSetsEof) {
  people(2);
  auto& a = dynamic_cast<driver::DbeArea&>(*current());
  // The engine leaves the record behind the area's back (as a relation does to a child).
  engine::go_to(a.table, 0);
  EXPECT_FALSE(a.eof);
  EXPECT_EQ(evs("NAME"), "          ");
  EXPECT_TRUE(a.eof);
  EXPECT_EQ(evs("NOTE"), "");
}

TEST_F(DbeMoreTest, CloseFailureIsTracedAndTheAreaCountsAsClosed) {
  people(1);
  auto& a = dynamic_cast<driver::DbeArea&>(*current());
  engine::close_table(a.table);  // the handle is gone: the driver's close fails
  ::testing::internal::CaptureStderr();
  ev("DBCLOSEAREA()");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("dbeCloseTable failed ("), std::string::npos) << err;
  EXPECT_NE(err.find("people.dbf)"), std::string::npos) << err;
  EXPECT_FALSE(evl("USED()"));
  EXPECT_EQ(alias_area("PEOPLE"), 0);
}

}  // namespace
}  // namespace kwz::rdd::test

namespace kwz::rdd::test {
namespace {

// A leaf of a tag whose right link points back at itself: a walk, a count and a seek each
// end in the corruption error naming the index file, and leave the area at the end, so that
// a loop over the records (whose error handler goes on) ends too.
TEST_F(DbeOrdersTest, DamagedIndexEndsWalksWithTheCorruptionError) {
  std::string f = people(0);
  for (int i = 0; i < 600; ++i) ev("DBAPPEND(), FIELDPUT(1, STR(RECNO() * 104729 % 99991, 10))");
  ev("ORDCREATE(, 'SPREAD', 'NAME')");
  close_area();
  std::string bag = f.substr(0, f.size() - 4) + ".cdx";
  std::string b = kwz::test::read_file(bag);
  bool damaged = false;
  for (size_t off = 1024; off + 512 <= b.size() && !damaged; off += 512) {
    auto u8 = [&](size_t i) { return uint32_t(uint8_t(b[off + i])); };
    bool leaf = (u8(0) & 2) != 0;
    bool first = (u8(4) & u8(5) & u8(6) & u8(7)) == 0xFF;
    bool has_right = (u8(8) & u8(9) & u8(10) & u8(11)) != 0xFF;
    if (leaf && first && has_right) {
      for (int i = 0; i < 4; ++i) b[off + 8 + size_t(i)] = char(off >> (8 * i));
      damaged = true;
    }
  }
  ASSERT_TRUE(damaged) << "no leaf with a right neighbour in " << bag << " of " << b.size();
  kwz::test::write_file(bag, b);
  ASSERT_TRUE(use_area(true, "", f, "PEOPLE", false, true));
  ev("ORDSETFOCUS('SPREAD')");
  for (const char* call : {"DBEVAL({|| N++})", "ORDKEYCOUNT()", "DBSKIP(700)"}) {
    var("N", Value::integer(0));
    ev("DBGOTOP()");
    auto err = caught([&] { ev(call); });
    ASSERT_TRUE(err) << call;
    EXPECT_EQ(err->genCode, xb::EG_CORRUPTION) << call;
    EXPECT_EQ(err->subCode, 3002) << call;
    EXPECT_NE(err->description.find(bag), std::string::npos) << err->description;
    EXPECT_LT(evn("N"), 600) << call;
  }
  EXPECT_TRUE(evl("EOF()"));
}

}  // namespace
}  // namespace kwz::rdd::test
