// Copy to / append from with tables, SDF and delimited text; structure tables.
#include "dbe_test_util.h"
#include "engine/field_copy.h"
#include "rdd/transfer.h"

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

// Text files are written from the stored bytes and read into them where the table keeps them;
// what comes out is what the value path (a line through each field's value) gives, on a table
// of awkward values and on texts of awkward numbers, dates and logicals, and the indexes of a
// table filled in one bulk run walk as if built afresh.
TEST_F(TransferTest, StoredBytesGiveWhatValuesGive) {
  const char* kStruct =
      "{{'NAME','C',12,0},{'QTY','N',8,2},{'CNT','N',5,0},{'BIG','N',20,4},{'BORN','D',8,0},"
      "{'OK','L',1,0},{'RATE','F',10,3},{'NOTE','M',10,0}}";
  std::string f = dir.file("odd.dbf");
  var("F", Value::chars(f));
  ev(std::string("DBCREATE(F, ") + kStruct + ")");
  ASSERT_TRUE(use_area(true, "", f, "ODD", false, false));
  struct Rec {
    const char* name;
    double qty, cnt, big;
    const char* born;
    bool ok;
    double rate;
    const char* note;
  } recs[] = {
      {"say \"hi\"", 12.5, 7, 123456789012.3456, "20240229", true, -1.5, "a memo"},
      {"", -0.01, -42, 0, "", false, 0, ""},
      {"  lead, comma", 99999.99, 99999, -1, "19000101", true, 3.25, "x"},
      {"full width 12", -9999.99, 0, 1e13, "99991231", false, -0.001, ""},
  };
  for (const Rec& r : recs) {
    var("N", Value::chars(r.name));
    var("Q", Value::number(r.qty));
    var("C", Value::number(r.cnt));
    var("B", Value::number(r.big));
    var("D", Value::chars(r.born));
    var("L", Value::logical(r.ok));
    var("R", Value::number(r.rate));
    var("M", Value::chars(r.note));
    ev("DBAPPEND(), FIELDPUT(1, N), FIELDPUT(2, Q), FIELDPUT(3, C), FIELDPUT(4, B),"
       "FIELDPUT(5, STOD(D)), FIELDPUT(6, L), FIELDPUT(7, R), FIELDPUT(8, M)");
  }
  // Bytes other programs leave: numbers not as STR() gives them, overflow stars, a date that
  // names no day, zeros for a date, a logical left unknown; and a record all blank.
  auto* a = dynamic_cast<driver::DbeArea*>(current());
  ASSERT_NE(a, nullptr);
  const char* raw[][7] = {
      {"zeros", "00012.50", "  -0", "   12", "20240230", "?", "     1.5  "},
      {"stars", "********", "   +7", "-0.0000", "00000000", "y", "-00.100"},
  };
  for (auto& r : raw) {
    ev("DBAPPEND()");
    for (int i = 0; i < 7; ++i) ASSERT_EQ(engine::write_field_bytes(a->table, i + 1, r[i]), 0) << r[i];
  }
  ev("DBAPPEND(), DBGOTO(2), DBDELETE(), DBCOMMIT()");

  struct Fmt {
    TextFormat fmt;
    const char* delim;
  } fmts[] = {{TextFormat::Sdf, ""}, {TextFormat::Delimited, ""}, {TextFormat::Delimited, "'"},
              {TextFormat::Delimited, "BLANK"}};
  const std::vector<int> all{1, 2, 3, 4, 5, 6, 7};
  std::map<int, std::string> exported;
  for (int k = 0; k < 4; ++k) {
    const Fmt& m = fmts[k];
    const std::string out = dir.file("e" + std::to_string(k) + ".txt");
    ev("DBSELECTAREA('ODD')");
    ASSERT_TRUE(export_text(*current(), m.fmt, out, m.delim, {}, Scope{}));
    std::string want;
    ev("DBGOTOP()");
    while (!evl("EOF()")) {
      want += text_line(*current(), m.fmt, m.delim, all) + "\r\n";
      ev("DBSKIP()");
    }
    exported[k] = read_file(out);
    EXPECT_EQ(exported[k], want + "\x1A") << "format " << k;
  }

  // Texts to read back: what was written, and lines of odd spellings.
  std::map<int, std::string> odd = {
      {1, "\"plain\",12.5,12.7,1,20240229,T,2\r\n"
          "\"a,b\",-3,-0.5,123456789012.3456,,F,-1.5\r\n"
          "\"\",0.125,-12,0,20240230,y,3.14159\r\n"
          "\"longer than twelve\",1e3,007,-0,2024-01-01,n,+7\r\n"
          "\"x\",+7,99999,5.,        ,?,.5\r\n"
          "\"y\",abc,-,-0,19000101,,-0\r\n"
          "\"z\", 7 ,  12  ,00042.1,20000101 ,t,-9999.999\r\n"
          "\"short\",-0.00\r\n"},
      {3, "plain 12.5 12.7 1 20240229 T 2\r\nodd -0 -0.5 .5          ? -\r\n"},
      {0, "odd           12.5 12.7   -0.00 20240230y   3.14159\r\n"},
  };
  for (int k = 0; k < 4; ++k) {
    const Fmt& m = fmts[k];
    const std::string text = dir.file("i" + std::to_string(k) + ".txt");
    std::string bytes = exported[k];
    bytes.pop_back();  // the end mark goes after the odd lines
    write_file(text, bytes + odd[k] + "\x1A");
    // Into one table straight, into the other through the values (a FOR makes the import
    // evaluate each line's values).
    std::string files[2];
    for (int way = 0; way < 2; ++way) {
      files[way] = dir.file("in" + std::to_string(k) + "_" + std::to_string(way) + ".dbf");
      var("F", Value::chars(files[way]));
      ev(std::string("DBCREATE(F, ") + kStruct + ")");
      ASSERT_TRUE(use_area(true, "", files[way], "IN" + std::to_string(way), false, false));
      ev("ORDCREATE(, 'NAME', 'UPPER(NAME)'), ORDCREATE(, 'QTY', 'QTY')");
      Scope s;
      if (way == 1) s.for_block = xb::eval_text("{|| .T.}");
      ASSERT_TRUE(import_text(*current(), m.fmt, text, m.delim, {}, s)) << "format " << k;
      // The tags of the table filled in one run walk every record in key order.
      for (const char* tag : {"NAME", "QTY"}) {
        var("T", Value::chars(tag));
        ev("ORDSETFOCUS(T), DBGOTOP()");
        std::vector<std::string> keys;
        while (!evl("EOF()")) {
          keys.push_back(std::string(tag) == "NAME" ? evs("UPPER(NAME)") : evs("STR(QTY + 100000, 12, 2)"));
          ev("DBSKIP()");
        }
        EXPECT_EQ(static_cast<double>(keys.size()), evn("RECCOUNT()")) << tag << ", format " << k;
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << tag << ", format " << k;
      }
      close_area();
    }
    const std::string got = read_file(files[0]), want = read_file(files[1]);
    EXPECT_EQ(got.size(), want.size()) << "format " << k;
    EXPECT_TRUE(got == want) << "format " << k;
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
