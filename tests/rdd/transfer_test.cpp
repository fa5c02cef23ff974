// Copy to / append from with tables, SDF and delimited text; structure tables.
#include "dbe_test_util.h"

namespace kwz::rdd::test {
namespace {

class TransferTest : public DbeTest {
 protected:
  // SRC: NAME C10, AGE N3, BORN D, OK L, AMT N6.2, NOTE M; five records, the third deleted.
  std::string source() {
    std::string f = dir.file("src.dbf");
    var("SFILE", Value::chars(f));
    ev("DBCREATE(SFILE, {{'NAME','C',10,0},{'AGE','N',3,0},{'BORN','D',8,0},{'OK','L',1,0},"
       "{'AMT','N',6,2},{'NOTE','M',10,0}})");
    EXPECT_TRUE(use_area(true, "", f, "SRC", false, false));
    const char* names[] = {"ann", "Bob", "cid", "DAN-X", "eve"};
    for (int i = 0; i < 5; ++i) {
      var("I", Value::integer(i + 1));
      var("S", Value::chars(names[i]));
      ev("DBAPPEND(), FIELDPUT(1, S), FIELDPUT(2, I * 11), FIELDPUT(3, STOD('2001010' + STR(I, 1))),"
         "FIELDPUT(4, I % 2 == 0), FIELDPUT(5, I * 1.25 - 3), FIELDPUT(6, 'memo ' + S)");
    }
    // An empty date and a blank name on the last record.
    ev("FIELDPUT(3, STOD('')), FIELDPUT(1, '')");
    ev("DBGOTO(3), DBDELETE(), DBCOMMIT(), DBGOTOP()");
    return f;
  }

  // An empty table with SRC's structure (without the memo) in a new area, alias DST.
  void target() {
    std::string f = dir.file("dst.dbf");
    var("DFILE", Value::chars(f));
    ev("DBCREATE(DFILE, {{'NAME','C',10,0},{'AGE','N',3,0},{'BORN','D',8,0},{'OK','L',1,0},"
       "{'AMT','N',6,2}})");
    ASSERT_TRUE(use_area(true, "", f, "DST", false, false));
  }

  // The records of an area as text, one per record.
  static std::vector<std::string> rows(const std::string& alias) {
    std::vector<std::string> out;
    with_area(alias_area(alias), [&] {
      ev("DBGOTOP()");
      while (!evl("EOF()")) {
        out.push_back(evs("NAME + '|' + STR(AGE) + '|' + DTOS(BORN) + '|' + IIF(OK, 'T', 'F') + '|' + STR(AMT)"));
        ev("DBSKIP()");
      }
      return Value();
    });
    return out;
  }
};

TEST_F(TransferTest, TextLinesAreExact) {
  std::string f = dir.file("one.dbf");
  var("F", Value::chars(f));
  ev("DBCREATE(F, {{'C','C',5,0},{'N','N',6,2},{'D','D',8,0},{'L','L',1,0},{'M','M',10,0}})");
  ASSERT_TRUE(use_area(true, "", f, "", false, false));
  ev("DBAPPEND(), FIELDPUT(1, 'AB'), FIELDPUT(2, 12.5), FIELDPUT(3, STOD('19991231')),"
     "FIELDPUT(4, .T.), FIELDPUT(5, 'never written')");
  ev("DBAPPEND()");  // blanks: empty date, .F., zero
  struct Case {
    const char* call;
    const char* file;
    std::string bytes;
  } cases[] = {
      {"__DBSDF(.T., T)", "sdf.txt", "AB    12.5019991231T\r\n       0.00        F\r\n\x1A"},
      {"__DBDELIM(.T., T, '\"')", "dq.txt", "\"AB\",12.50,19991231,T\r\n\"\",0.00,        ,F\r\n\x1A"},
      {"__DBDELIM(.T., T)", "dflt.txt", "\"AB\",12.50,19991231,T\r\n\"\",0.00,        ,F\r\n\x1A"},
      {"__DBDELIM(.T., T, \"'\")", "sq.txt", "'AB',12.50,19991231,T\r\n'',0.00,        ,F\r\n\x1A"},
      {"__DBDELIM(.T., T, 'blank')", "bl.txt", "AB 12.50 19991231 T\r\n 0.00          F\r\n\x1A"},
  };
  for (const Case& c : cases) {
    std::string base = dir.file(c.file);
    var("T", Value::chars(base.substr(0, base.size() - 4)));  // ".txt" is added
    ev(c.call);
    EXPECT_EQ(read_file(base), c.bytes) << c.call;
  }
}

TEST_F(TransferTest, SdfRoundTrip) {
  source();
  std::vector<std::string> all = rows("SRC");
  ASSERT_EQ(all.size(), 5u);
  var("T", Value::chars(dir.file("out.txt")));
  ev("__DBSDF(.T., T)");
  target();
  ev("__DBSDF(.F., T)");
  EXPECT_EQ(rows("DST"), all);
}

TEST_F(TransferTest, DelimitedRoundTrips) {
  source();
  std::vector<std::string> all = rows("SRC");
  for (const char* delim : {"\"", "'", "BLANK", ""}) {
    ev("DBSELECTAREA('SRC')");
    var("T", Value::chars(dir.file("d.txt")));
    var("Q", Value::chars(delim));
    ev("__DBDELIM(.T., T, Q)");
    target();
    ev("__DBDELIM(.F., T, Q)");
    EXPECT_EQ(rows("DST"), all) << delim;
    ev("DBCLOSEAREA()");
  }
}

TEST_F(TransferTest, RoundTripsWithForScopeAndFieldList) {
  source();
  ev("DBSELECTAREA('SRC')");
  // FOR on export: AGE > 20 (records 2 to 5).
  var("T", Value::chars(dir.file("f.txt")));
  ev("__DBSDF(.T., T, , {|| AGE > 20})");
  target();
  ev("__DBSDF(.F., T)");
  std::vector<std::string> all = rows("SRC");
  EXPECT_EQ(rows("DST"), (std::vector<std::string>{all[1], all[2], all[3], all[4]}));
  ev("DBCLOSEAREA(), DBSELECTAREA('SRC')");
  // NEXT 2 from record 2 with a field list, delimited.
  ev("DBGOTO(2)");
  ev("__DBDELIM(.T., T, '\"', {'name', ' AGE '}, , , 2)");
  EXPECT_EQ(read_file(dir.file("f.txt")), "\"Bob\",22\r\n\"cid\",33\r\n\x1A");
  target();
  ev("__DBDELIM(.F., T, '\"', {'NAME', 'AGE'})");
  EXPECT_EQ(rows("DST"), (std::vector<std::string>{"Bob       | 22|        |F|  0.00",
                                                   "cid       | 33|        |F|  0.00"}));
  // FOR on import sees the line's values under the target's names; REST/RECORD scopes too.
  ev("__DBZAP()");
  ev("__DBDELIM(.F., T, '\"', {'NAME', 'AGE'}, {|| AGE > 25})");
  EXPECT_EQ(rows("DST").size(), 1u);
  ev("__DBDELIM(.F., T, '\"', {'NAME', 'AGE'}, , , , 1)");
  EXPECT_EQ(rows("DST").size(), 2u);
  ev("DBGOTO(2)");
  EXPECT_EQ(evs("TRIM(NAME)"), "Bob");
  ev("DBCLOSEAREA(), DBSELECTAREA('SRC')");
  // SET DELETED applies to what is read.
  xb::settings().deleted = true;
  ev("__DBSDF(.T., T)");
  target();
  ev("__DBSDF(.F., T)");
  EXPECT_EQ(rows("DST"), (std::vector<std::string>{all[0], all[1], all[3], all[4]}));
}

TEST_F(TransferTest, CopyToAndAppendFromTables) {
  source();
  std::vector<std::string> all = rows("SRC");
  std::string copy = dir.file("copy.dbf");
  var("C", Value::chars(copy));
  ev("__DBCOPY(C)");
  ASSERT_TRUE(use_area(true, "", copy, "COPY", false, false));
  EXPECT_EQ(rows("COPY"), all);
  EXPECT_EQ(evn("FCOUNT()"), 6);
  ev("DBGOTOP()");
  EXPECT_EQ(evs("NOTE"), "memo ann");
  ev("DBGOTO(3)");
  EXPECT_TRUE(evl("DELETED()"));  // the mark is copied
  ev("DBCLOSEAREA(), DBSELECTAREA('SRC')");
  // Field list, FOR and scope.
  ev("DBGOTO(2), __DBCOPY(C, {'AGE', 'NAME'}, {|| OK}, , 3)");
  ASSERT_TRUE(use_area(true, "", copy, "COPY", false, false));
  EXPECT_EQ(evn("FCOUNT()"), 2);
  EXPECT_EQ(evs("FIELDNAME(1)"), "AGE");
  EXPECT_EQ(evn("LASTREC()"), 2);  // records 2 and 4 of the three in scope
  EXPECT_EQ(evs("TRIM(NAME)"), "Bob");
  ev("DBCLOSEAREA()");
  // Append from: fields matched by name, others blank, FOR evaluated on the source.
  target();
  ev("__DBAPP(C)");
  EXPECT_EQ(rows("DST"), (std::vector<std::string>{"Bob       | 22|        |F|  0.00",
                                                   "DAN-X     | 44|        |F|  0.00"}));
  ev("SRC->(DBGOTO(4))");
  ev("__DBAPP(SFILE, , {|| AGE < 40})");  // SRC holds it exclusively: read from that area
  EXPECT_EQ(evn("SRC->(RECNO())"), 4);
  EXPECT_EQ(evn("LASTREC()"), 5);
  ev("DBGOTO(5)");
  EXPECT_TRUE(evl("DELETED()"));
  EXPECT_EQ(evs("TRIM(NAME)"), "cid");
  ev("__DBAPP(SFILE, {'NAME'}, , , , 4)");
  EXPECT_EQ(evs("NAME + STR(AGE)"), "DAN-X       0");
  EXPECT_EQ(evn("SELECT()"), alias_area("DST"));
}

TEST_F(TransferTest, StructureTables) {
  std::string f = dir.file("wide.dbf");
  var("F", Value::chars(f));
  ev("DBCREATE(F, {{'BIG','C',300,0},{'AMOUNT','N',12,3},{'WHEN','D',8,0}})");
  ASSERT_TRUE(use_area(true, "", f, "", false, false));
  std::string st = dir.file("struct.dbf");
  var("S", Value::chars(st));
  ev("__DBCOPYXSTRUCT(S)");
  ASSERT_TRUE(use_area(true, "", st, "ST", false, false));
  EXPECT_EQ(evn("LASTREC()"), 3);
  EXPECT_EQ(evs("DBSTRUCT()[1][1] + DBSTRUCT()[2][1] + DBSTRUCT()[3][1] + DBSTRUCT()[4][1]"),
            "FIELD_NAMEFIELD_TYPEFIELD_LENFIELD_DEC");
  EXPECT_EQ(evs("TRIM(FIELD_NAME) + FIELD_TYPE"), "BIGC");
  EXPECT_EQ(evn("FIELD_LEN"), 44);  // 300 % 256
  EXPECT_EQ(evn("FIELD_DEC"), 1);   // INT(300 / 256)
  ev("DBSKIP()");
  EXPECT_EQ(evn("FIELD_LEN * 10 + FIELD_DEC"), 123);
  ev("DBCLOSEAREA()");
  std::string made = dir.file("made.dbf");
  var("M", Value::chars(made));
  ev("__DBCREATE(M, S, , .T., 'MADE')");
  EXPECT_EQ(evs("ALIAS()"), "MADE");
  EXPECT_EQ(evn("DBSTRUCT()[1][3]"), 300);
  EXPECT_EQ(evn("DBSTRUCT()[2][3] * 10 + DBSTRUCT()[2][4]"), 123);
  EXPECT_EQ(evs("DBSTRUCT()[3][2]"), "D");
  // The structure table open exclusively in area 20, as the structure editor keeps it.
  ev("DBSELECTAREA(20)");
  ASSERT_TRUE(use_area(false, "", st, "KWZSTRU", false, false));
  ev("DBGOTO(2), FIELD_LEN := 9");
  std::string rebuilt = dir.file("a0_new");
  var("R", Value::chars(rebuilt));
  ev("__DBCREATE(R, S)");
  EXPECT_EQ(evn("SELECT()"), 20);
  EXPECT_EQ(evs("ALIAS()"), "A0_NEW");
  EXPECT_EQ(evn("DBSTRUCT()[2][3]"), 9);
  ev("DBCLOSEAREA()");
  // Without a structure table: an empty structure table.
  std::string empty = dir.file("newst.dbf");
  var("E", Value::chars(empty));
  ev("__DBCREATE(E, , , .T.)");
  EXPECT_EQ(evs("ALIAS()"), "NEWST");
  EXPECT_EQ(evn("FCOUNT()"), 4);
  EXPECT_EQ(evn("LASTREC()"), 0);
}

}  // namespace
}  // namespace kwz::rdd::test
