// The DBE driver on real tables: open, create, moves, field reads and writes, information
// answers, pack and zap, and the rows of its failure table.
#include <filesystem>

#include "dbe_test_util.h"
#include "rdd/eval_mode.h"
#include "xbase/lib/set_hooks.h"

namespace kwz::rdd::test {
namespace {

using DbeTableTest = DbeTest;

TEST_F(DbeTableTest, RegisteredAsDefault) {
  EXPECT_EQ(default_driver(), "DBE");
  EXPECT_EQ(evn("RDDREGISTER('DBE', 1)"), 1);
  people(1);
  EXPECT_EQ(evs("RDDNAME()"), "DBE");
}

TEST_F(DbeTableTest, OpenReadsTheStructure) {
  people(3);
  EXPECT_EQ(evn("FCOUNT()"), 6);
  EXPECT_EQ(evs("ALIAS()"), "PEOPLE");
  struct Case {
    int n;
    const char* name;
    const char* type;
    int len, dec;
  } cases[] = {{1, "NAME", "C", 10, 0}, {2, "AGE", "N", 3, 0}, {3, "BORN", "D", 8, 0},
               {4, "OK", "L", 1, 0},    {5, "NOTE", "M", 10, 0}, {6, "AMT", "N", 6, 2}};
  for (const Case& c : cases) {
    std::string row = "DBSTRUCT()[" + std::to_string(c.n) + "]";
    EXPECT_EQ(evs(row + "[1]"), c.name);
    EXPECT_EQ(evs(row + "[2]"), c.type);
    EXPECT_EQ(evn(row + "[3]"), c.len) << c.name;
    EXPECT_EQ(evn(row + "[4]"), c.dec) << c.name;
  }
  EXPECT_EQ(evn("RECSIZE()"), 1 + 10 + 3 + 8 + 1 + 10 + 6);
  EXPECT_EQ(evn("LASTREC()"), 3);
  EXPECT_EQ(evn("RECNO()"), 1);
  EXPECT_FALSE(evl("NETERR()"));
}

// Integer, currency and double fields of another program's table: their numbers show whole
// and can be written, the record size stays that of the file.
TEST_F(DbeTableTest, BinaryNumbersHaveTheWidthOfTheirValues) {
  std::filesystem::path src = std::filesystem::path(KWZ_SOURCE_DIR) / "../shared/samples/cdx/orders.dbf";
  if (!std::filesystem::exists(src)) GTEST_SKIP() << "no sample tables";
  std::string f = dir.file("orders.dbf");
  std::filesystem::copy_file(src, f);
  std::filesystem::permissions(f, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  ASSERT_TRUE(use_area(true, "", f, "ORD", false, false));
  EXPECT_EQ(evn("DBSTRUCT()[1][3]"), 11);  // ORDERID, I
  EXPECT_EQ(evs("STR(FIELDGET(1))"), "      10248");
  EXPECT_EQ(evs("STR(FIELDGET(8))"), "             32.3800");  // FREIGHT, Y
  EXPECT_EQ(evn("RECSIZE()"), 205);
  ev("FIELDPUT(1, -2147483648)");
  ev("FIELDPUT(8, 123456.5)");
  EXPECT_EQ(evn("FIELDGET(1)"), -2147483648.0);
  EXPECT_EQ(evn("FIELDGET(8)"), 123456.5);
}

TEST_F(DbeTableTest, InformationAnswers) {
  people(1);
  Area& a = *current();
  struct Case {
    int code;
    const char* expect;  // xBase expression over V
  } cases[] = {{1, "V"}, {2, "V"}, {3, "V == 0"}, {4, "EMPTY(V) .AND. VALTYPE(V) == 'D'"},
               {7, "V == 39"}, {9, "V == '.dbf'"}, {36, "!V"}, {37, "V == '.fpt'"},
               {8, "LEN(V) == 0"}};
  for (const Case& c : cases) {
    Value v;
    ASSERT_TRUE(a.info(c.code, v));
    var("V", v);
    EXPECT_TRUE(evl(c.expect)) << c.code;
  }
  Value path;
  a.info(10, path);
  EXPECT_NE(path.str().find("people.dbf"), std::string::npos);
  EXPECT_EQ(evs("INDEXEXT()"), ".cdx");
  driver::dbe_settings().table_type = 1;
  a.info(37, path);
  EXPECT_EQ(path.str(), ".dbt");
  EXPECT_EQ(evs("INDEXEXT()"), ".ntx");
  driver::dbe_settings().table_type = 3;
  a.info(9, path);
  EXPECT_EQ(path.str(), ".xdt");
  EXPECT_EQ(evs("INDEXEXT()"), ".xdi");
}

TEST_F(DbeTableTest, GoToAndSkipEdges) {
  people(3);
  struct Case {
    const char* moves;
    int recno;
    bool eof, bof;
  } cases[] = {
      {"DBGOTO(0)", 4, true, false},
      {"DBGOTO(99)", 4, true, false},
      {"DBGOTO(4294967297)", 4, true, false},  // 2^32 + 1 is not record 1
      {"DBGOTO(10 ^ 20)", 4, true, false},
      {"DBGOTO(-1)", 4, true, false},
      {"DBGOTO(2.9)", 2, false, false},
      {"DBGOTO(2)", 2, false, false},
      {"DBGOBOTTOM(), DBSKIP()", 4, true, false},
      {"DBGOBOTTOM(), DBSKIP(), DBSKIP(-1)", 3, false, false},
      {"DBGOTO(0), DBSKIP(-1)", 3, false, false},
      {"DBGOTOP(), DBSKIP(-1)", 1, false, true},
      {"DBGOTOP(), DBSKIP(2)", 3, false, false},
      {"DBGOTOP(), DBSKIP(5)", 4, true, false},
      {"DBGOBOTTOM(), DBSKIP(-5)", 1, false, true},
      {"DBGOTO(2), DBSKIP(0)", 2, false, false},
      {"DBGOTOP(), DBSKIP(10 ^ 30)", 4, true, false},  // counts beyond any range clamp
      {"DBGOBOTTOM(), DBSKIP(-(10 ^ 30))", 1, false, true},
      {"DBGOTO(2), FIELDGET(10 ^ 10), DBRLOCK(-1), DBRUNLOCK(-1), DBRELATION(-1)", 2, false, false},
  };
  for (const Case& c : cases) {
    ev("(" + std::string(c.moves) + ")");
    EXPECT_EQ(evn("RECNO()"), c.recno) << c.moves;
    EXPECT_EQ(evl("EOF()"), c.eof) << c.moves;
    EXPECT_EQ(evl("BOF()"), c.bof) << c.moves;
  }
}

TEST_F(DbeTableTest, SkipBackFromEofLandsOnTheLastVisible) {
  people(5);
  ev("DBSETFILTER({|| AGE < 40}, 'AGE < 40')");
  ev("DBGOTOP()");
  EXPECT_EQ(walk(), (std::vector<int>{1, 2, 3}));
  ev("DBGOBOTTOM(), DBSKIP()");
  EXPECT_TRUE(evl("EOF()"));
  ev("DBSKIP(-1)");
  EXPECT_EQ(evn("RECNO()"), 3);
  // A block the engine cannot take is filtered by the runtime alone.
  ev("DBSETFILTER({|| AGE % 20 == 0})");
  EXPECT_EQ(walk(), (std::vector<int>{2, 4}));
  ev("DBGOBOTTOM(), DBSKIP(), DBSKIP(-1)");
  EXPECT_EQ(evn("RECNO()"), 4);
  // A text the engine rejects leaves the runtime's filter in force.
  ev("DBCLEARFILTER(), DBSETFILTER({|| AGE % 20 == 0}, 'NOSUCHFUNC(AGE)')");
  EXPECT_EQ(evs("DBFILTER()"), "NOSUCHFUNC(AGE)");
  EXPECT_EQ(walk(), (std::vector<int>{2, 4}));
  // With OPTIMIZE on the engine takes the text as an optimized filter.
  Value on = Value::logical(true), off = Value::logical(false);
  xb::set_value(xb::_SET_OPTIMIZE, &on);
  ev("DBCLEARFILTER(), DBSETFILTER({|| AGE > 30}, 'AGE > 30')");
  xb::set_value(xb::_SET_OPTIMIZE, &off);
  EXPECT_EQ(walk(), (std::vector<int>{4, 5}));
  Value level;
  current()->order_info(DBOI_OPTLEVEL, Value(), Value(), level);
  EXPECT_EQ(level.num(), 0);  // the engine reports it as not optimized
  engine::Handle table = dynamic_cast<driver::DbeArea&>(*current()).table;
  int32_t engine_level = 0;
  engine::optimized_filter_level(table, &engine_level);
  EXPECT_NE(engine_level, 0);  // but holds it
  ev("DBCLEARFILTER()");
  engine::optimized_filter_level(table, &engine_level);
  EXPECT_EQ(engine_level, 0);
  EXPECT_EQ(walk().size(), 5u);
}

TEST_F(DbeTableTest, EmptyTable) {
  people(0);
  EXPECT_TRUE(evl("EOF()"));
  EXPECT_TRUE(evl("BOF()"));
  EXPECT_EQ(evn("RECNO()"), 1);
  EXPECT_EQ(evn("LASTREC()"), 0);
  ev("DBSKIP(-1)");
  EXPECT_TRUE(evl("EOF()"));
}

TEST_F(DbeTableTest, ReadsAndWritesEachType) {
  people(2);
  ev("FIELDPUT(1, 'Anna Smith-Jones')");  // cut to the field
  EXPECT_EQ(evs("NAME"), "Anna Smith");
  ev("FIELDPUT(1, 'Al')");
  EXPECT_EQ(evs("NAME"), "Al        ");
  ev("FIELDPUT(3, STOD('19991231'))");
  EXPECT_EQ(evs("DTOS(BORN)"), "19991231");
  ev("FIELDPUT(3, STOD(''))");
  EXPECT_TRUE(evl("EMPTY(BORN) .AND. VALTYPE(BORN) == 'D'"));
  ev("FIELDPUT(4, .T.)");
  EXPECT_TRUE(evl("OK"));
  EXPECT_EQ(evs("NOTE"), "");  // memo of length 0
  EXPECT_EQ(ev("NOTE").valtype(), 'M');
  std::string long_text(3000, 'x');
  var("T", Value::chars(long_text + "end"));
  ev("FIELDPUT(5, T)");
  EXPECT_EQ(evn("LEN(NOTE)"), 3003);
  EXPECT_EQ(evs("RIGHT(NOTE, 3)"), "end");
  ev("DBSKIP(), DBSKIP(-1)");
  EXPECT_EQ(evn("LEN(NOTE)"), 3003);
  EXPECT_EQ(evs("NAME"), "Al        ");
  // Numbers display in the field's width.
  EXPECT_EQ(evs("STR(AGE)"), " 10");
  EXPECT_EQ(evs("STR(AMT)"), "  1.50");
  // The phantom record reads blank.
  ev("DBGOTO(0)");
  EXPECT_EQ(evs("NAME"), "          ");
  EXPECT_EQ(evn("AGE"), 0);
  EXPECT_FALSE(evl("OK"));
  EXPECT_EQ(evs("NOTE"), "");
  // Writing at EOF does nothing.
  ev("FIELDPUT(2, 5)");
  ev("DBGOTOP()");
  EXPECT_EQ(evn("AGE"), 10);
}

TEST_F(DbeTableTest, NumericWriteRules) {
  std::string f = dir.file("nums.dbf");
  var("F", Value::chars(f));
  ev("DBCREATE(F, {{'D62','N',6,2},{'I3','N',3,0},{'I2','N',2,0},{'D52','N',5,2}})");
  ASSERT_TRUE(use_area(true, "", f, "", false, false));
  ev("DBAPPEND()");
  struct Case {
    int field;
    double value;
    const char* stored;  // raw field text afterwards; nullptr = data width error, unchanged
  } cases[] = {
      {1, 123.456, "123.46"}, {1, 1234.5, nullptr}, {1, -5.5, " -5.50"}, {1, -99.99, "-99.99"},
      {1, -123.4, nullptr},   {2, -5, " -5"},       {2, -123, nullptr},  {3, 7.9, " 7"},
      {3, 0, " 0"},           {2, 999, "999"},      {2, 1000, nullptr},  {4, 100, "100.0"},
      {3, -7.9, "-7"},
  };
  for (const Case& c : cases) {
    std::string name = evs("FIELDNAME(" + std::to_string(c.field) + ")");
    std::string before = evs("STR(" + name + ")");
    var("V", Value::number(c.value));
    auto err = caught([&] { ev("FIELDPUT(" + std::to_string(c.field) + ", V)"); });
    std::string text;
    int len = static_cast<int>(evn("DBSTRUCT()[" + std::to_string(c.field) + "][3]"));
    int dec = static_cast<int>(evn("DBSTRUCT()[" + std::to_string(c.field) + "][4]"));
    if (c.stored) {
      EXPECT_FALSE(err) << name << " " << c.value;
      std::string expect;
      ASSERT_TRUE(driver::numeric_field_text(c.value, len, dec, expect));
      EXPECT_EQ(expect, c.stored) << name << " " << c.value;
      EXPECT_DOUBLE_EQ(evn(name), std::strtod(c.stored, nullptr)) << name << " " << c.value;
    } else {
      ASSERT_TRUE(err) << name << " " << c.value;
      EXPECT_EQ(err->genCode, xb::EG_DATAWIDTH);
      EXPECT_EQ(err->subCode, 1021);
      EXPECT_EQ(err->subSystem, "DBE");
      EXPECT_EQ(evs("STR(" + name + ")"), before) << "nothing written";
      EXPECT_FALSE(driver::numeric_field_text(c.value, len, dec, text));
    }
  }
}

TEST_F(DbeTableTest, FailureTable) {
  std::string f = people(2);
  // put value of a wrong type
  auto err = caught([] { ev("FIELDPUT(2, 'ten')"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_DATATYPE);
  EXPECT_EQ(err->subCode, 1020);
  EXPECT_EQ(err->description, "Data type error");
  EXPECT_EQ(err->filename, "");
  // Each field type takes only its own kind of value (C and M also take each other's text).
  struct TypeCase {
    const char* put;
    const char* unchanged;  // holds afterwards
  } wrong[] = {{"FIELDPUT(1, 5)", "NAME == 'P1        '"},
               {"FIELDPUT(3, 'x')", "EMPTY(BORN)"},
               {"FIELDPUT(4, 'T')", "!OK"},
               {"FIELDPUT(5, 5)", "NOTE == ''"},
               {"FIELDPUT(6, .T.)", "AMT == 1.5"},
               {"FIELDPUT(1, {})", "NAME == 'P1        '"}};
  for (const TypeCase& c : wrong) {
    err = caught([&] { ev(c.put); });
    ASSERT_TRUE(err) << c.put;
    EXPECT_EQ(err->genCode, xb::EG_DATATYPE) << c.put;
    EXPECT_EQ(err->subCode, 1020) << c.put;
    EXPECT_TRUE(evl(c.unchanged)) << c.put;
  }
  var("MEMO", Value::memo("from a memo"));
  EXPECT_FALSE(caught([] { ev("FIELDPUT(1, MEMO), FIELDPUT(5, 'text')"); }));
  EXPECT_EQ(evs("NAME + NOTE"), "from a memtext");
  // go to identity not numeric
  err = caught([] { current()->go_to_id(Value::chars("x")); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->subCode, 1020);
  // alias already bound
  err = caught([&] { use_area(true, "", f, "PEOPLE", true, true); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_DUPALIAS);
  EXPECT_EQ(err->subCode, 1011);
  EXPECT_EQ(err->filename, "PEOPLE");
  EXPECT_EQ(err->description, "Alias already in use");
  EXPECT_EQ(err->subSystem, "DBE");
  // the engine refuses the open (the table is open exclusively): a sharing violation that the
  // handler may default, and the default fails the open with NETERR
  err = caught([&] { EXPECT_FALSE(use_area(true, "", f, "OTHER", true, false)); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_OPEN);
  EXPECT_EQ(err->osCode, 32);
  EXPECT_EQ(err->filename, f);
  EXPECT_TRUE(err->canDefault);
  EXPECT_TRUE(evl("NETERR()"));
  EXPECT_FALSE(evl("USED()"));
  EXPECT_EQ(alias_area("OTHER"), 0);
  // any other engine error: open error with the engine's code and the file name
  std::string missing = dir.file("missing.dbf");
  err = caught([&] { use_area(true, "", missing, "", true, false); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_OPEN);
  EXPECT_EQ(err->subCode, engine::kFileNotFound);
  EXPECT_EQ(err->filename, missing);
  EXPECT_EQ(err->osCode, 2);  // FERROR()'s code for a missing file
  EXPECT_EQ(err->tries, 1);
  EXPECT_NE(std::string(xb::XbError(err).what()).find("(No such file or directory)"), std::string::npos);
  EXPECT_TRUE(evl("NETERR()"));
  EXPECT_EQ(alias_area("MISSING"), 0);
  // create: engine error shows the engine's box and fails, no error raised
  std::string bad = dir.file("no/such/dir/x.dbf");
  std::string title;
  engine::set_message_box_hook([&](std::string_view t, std::string_view) { title = t; });
  err = caught([&] {
    EXPECT_FALSE(create_table(bad, {{"A", 'C', 5, 0}}));
  });
  engine::set_message_box_hook({});
  EXPECT_FALSE(err);
  EXPECT_EQ(title, "Error");
}

// A sharing violation goes through the error block like any open error: without a handler of
// the program's own it quietly fails the open with NETERR; a block sees it, may retry it, and
// its default is the same quiet failure.
TEST_F(DbeTableTest, ASharingViolationReachesTheErrorBlock) {
  std::string f = people(1);  // held exclusively in area 1
  // No handler at all: the runtime's own default.
  EXPECT_FALSE(use_area(true, "", f, "OTHER", true, false));
  EXPECT_TRUE(evl("NETERR()"));
  EXPECT_EQ(alias_area("OTHER"), 0);

  var("SEEN", Value::chars(""));
  var("OLD", xb::error_block());
  ev("ERRORBLOCK({|e| SEEN += STR(e:genCode, 3) + STR(e:osCode, 3) + STR(e:tries, 2), e:tries < 3})");
  ev("NETERR(.F.)");
  EXPECT_FALSE(evl("DBUSEAREA(.T., , PFILE, 'OTHER', .T.), USED()"));
  EXPECT_EQ(evs("SEEN"), " 21 32 1 21 32 2 21 32 3");  // two retries, then the default
  EXPECT_TRUE(evl("NETERR()"));
  EXPECT_EQ(alias_area("OTHER"), 0);
  ev("ERRORBLOCK(OLD)");
}

TEST_F(DbeTableTest, PackNeedsExclusiveAndZapEmpties) {
  std::string f = people(4, true);
  auto err = caught([] { ev("__DBPACK()"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_SHARED);
  EXPECT_EQ(err->subCode, 1023);
  EXPECT_EQ(err->description, "Exclusive required");
  close_area();
  ASSERT_TRUE(use_area(true, "", f, "", false, true));
  err = caught([] { ev("__DBPACK()"); });  // read-only: fails quietly
  EXPECT_FALSE(err);
  close_area();
  ASSERT_TRUE(use_area(true, "", f, "", false, false));
  ev("DBGOTO(2), DBDELETE(), DBGOTO(3), DBDELETE()");
  EXPECT_TRUE(evl("DELETED()"));
  ev("__DBPACK()");
  EXPECT_EQ(evn("LASTREC()"), 2);
  EXPECT_EQ(evn("RECNO()"), 1);
  ev("DBSKIP()");
  EXPECT_EQ(evs("TRIM(NAME)"), "P4");
  ev("__DBZAP()");
  EXPECT_EQ(evn("LASTREC()"), 0);
  EXPECT_TRUE(evl("EOF()") && evl("BOF()"));
  ev("DBGOTO(1)");
  EXPECT_TRUE(evl("EOF()"));
}

TEST_F(DbeTableTest, DeletedRecordsAndSetDeleted) {
  people(4);
  ev("DBGOTO(2), DBDELETE()");
  EXPECT_TRUE(evl("DELETED()"));
  ev("DBRECALL()");
  EXPECT_FALSE(evl("DELETED()"));
  ev("DBDELETE(), DBGOTO(4), DBDELETE()");
  xb::settings().deleted = true;
  EXPECT_EQ(walk(), (std::vector<int>{1, 3}));
  ev("DBGOBOTTOM()");
  EXPECT_EQ(evn("RECNO()"), 3);
  ev("DBGOTO(2)");
  EXPECT_EQ(evn("RECNO()"), 2);
  xb::settings().deleted = false;
  EXPECT_EQ(walk().size(), 4u);
}

TEST_F(DbeTableTest, SharedOpensSeeEachOther) {
  std::string f = people(2, true);
  ASSERT_TRUE(use_area(true, "", f, "SECOND", true, false));
  ev("DBAPPEND(), FIELDPUT(1, 'NEW'), DBCOMMIT()");
  EXPECT_EQ(evn("RECNO()"), 3);
  ev("DBSELECTAREA('PEOPLE')");
  ev("DBGOTO(3)");
  EXPECT_EQ(evs("TRIM(NAME)"), "NEW");
  EXPECT_EQ(evn("LASTREC()"), 3);
}

TEST_F(DbeTableTest, SettingsFunctions) {
  EXPECT_EQ(evn("DBESETFILETYPE()"), 2);
  EXPECT_EQ(evn("DBESETFILETYPE(4)"), 2);
  EXPECT_EQ(evn("DBESETFILETYPE(1)"), 2);
  EXPECT_EQ(evn("DBESETFILETYPE(2)"), 1);
  driver::dbe_settings().rights = 1;
  EXPECT_TRUE(evl("DBERIGHTSCHECK(.F.)"));
  EXPECT_FALSE(evl("DBERIGHTSCHECK()"));
  EXPECT_EQ(driver::dbe_settings().rights, 2);
  // Server types 1 and 2 reach the engine; anything else is ignored.
  struct ServerCase {
    const char* call;
    int32_t type_after;
  } servers[] = {{"DBESETSERVERTYPE(2)", 2}, {"DBESETSERVERTYPE(3)", 2}, {"DBESETSERVERTYPE('1')", 2},
                 {"DBESETSERVERTYPE()", 2},  {"DBESETSERVERTYPE(1)", 1}};
  for (const ServerCase& c : servers) {
    EXPECT_TRUE(ev(c.call).is_nil()) << c.call;
    int32_t type = 0;
    engine::get_server_type(&type);
    EXPECT_EQ(type, c.type_after) << c.call;
  }
  EXPECT_EQ(evn("DBESETFILETYPE('1')"), 2);  // not a number: only answers
  EXPECT_EQ(driver::dbe_settings().table_type, 2);
  EXPECT_FALSE(evl("DBERIGHTSCHECK('x')"));   // not a logical: only answers
  EXPECT_EQ(driver::dbe_settings().rights, 2);
  EXPECT_FALSE(evl("DBERIGHTSCHECK(.T.)"));
  EXPECT_EQ(driver::dbe_settings().rights, 1);
  std::string old = evs("DBESETDATEFORMAT('DD.MM.YYYY')");
  EXPECT_FALSE(old.empty());
  EXPECT_EQ(evs("DBESETDATEFORMAT()"), "DD.MM.YYYY");
  ev("DBESETDATEFORMAT('" + old + "')");
  double epoch = evn("DBESETEPOCH(1960)");
  EXPECT_EQ(evn("DBESETEPOCH()"), 1960);
  var("E", Value::number(epoch));
  ev("DBESETEPOCH(E)");
  EXPECT_FALSE(evl("DBECONNECT()"));
  EXPECT_FALSE(evl("DBECONNECT('/no/such/server/dir')"));
  EXPECT_EQ(evn("DBEGETCONNECTIONHANDLE()"), 0);
  var("D", Value::chars(dir.path()));
  EXPECT_TRUE(evl("DBECONNECT(D)"));
  EXPECT_NE(evn("DBEGETCONNECTIONHANDLE()"), 0);
  driver::dbe_settings().connection = 0;
  // DBESETDELETED(.T.) hides deleted records inside the engine.
  people(3);
  ev("DBGOTO(2), DBDELETE(), DBCOMMIT()");
  ev("DBESETDELETED(.T.)");
  EXPECT_EQ(walk(), (std::vector<int>{1, 3}));
  ev("DBESETDELETED(.F.)");
  EXPECT_EQ(walk().size(), 3u);
  ev("DBESETDELETED(.T.), DBESETDELETED(1)");  // not a logical: ignored
  EXPECT_EQ(walk(), (std::vector<int>{1, 3}));
  ev("DBESETDELETED(.F.)");
}

TEST_F(DbeTableTest, DropAndExistsAddTheTableTypesExtensionToABareName) {
  write_file(dir.file("t.dbf"), "x");
  write_file(dir.file("t.xdt"), "x");
  write_file(dir.file("t.old"), "x");
  Driver& d = *find_driver("DBE");
  struct Case {
    int type;
    const char* name;
    bool exists;
    const char* gone;  // the file drop removes; nullptr = none
  } cases[] = {{2, "t", true, "t.dbf"},     {1, "t", false, nullptr}, {3, "t", true, "t.xdt"},
               {2, "t.old", true, "t.old"}, {3, "t.dbf", false, nullptr}};
  for (const Case& c : cases) {
    driver::dbe_settings().table_type = c.type;
    std::string name = dir.file(c.name);
    EXPECT_EQ(d.exists(name), c.exists) << c.type << " " << c.name;
    EXPECT_EQ(d.drop(name), c.gone != nullptr) << c.type << " " << c.name;
    if (c.gone) { EXPECT_FALSE(fs::exists(dir.file(c.gone))) << c.gone; }
  }
  driver::dbe_settings().table_type = 2;
}

TEST_F(DbeTableTest, CreateFromStructureArrayAndWideCharacterFields) {
  std::string f = dir.file("wide.dbf");
  var("F", Value::chars(f));
  ev("DBCREATE(F, {{'BIG','C',300,0},{'N','N',4,1}}, 'DBE', .T., 'W')");
  EXPECT_EQ(evs("ALIAS()"), "W");
  EXPECT_EQ(evn("DBSTRUCT()[1][3]"), 300);
  ev("DBAPPEND(), FIELDPUT(1, REPLICATE('z', 299) + 'y')");
  EXPECT_EQ(evs("RIGHT(BIG, 1)"), "y");
  auto err = caught([] { ev("DBCREATE('x.dbf', {{'A','Q',1,0}})"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_ARG);
}

}  // namespace
}  // namespace kwz::rdd::test

namespace kwz::rdd::test {
namespace {

using EvalModeTest = DbeTest;

TEST_F(EvalModeTest, TablesOpenSharedReadOnlyInTheNextAreas) {
  std::string a = people(2, false, "alpha");
  close_area();
  std::string b = people(3, false, "beta");
  close_area();
  std::string missing = dir.file("gamma.dbf");
  std::vector<std::string> names = {a, b};
  std::vector<char*> argv;
  for (std::string& s : names) argv.push_back(s.data());
  ASSERT_TRUE(open_tables_for_eval(static_cast<int>(argv.size()), argv.data()));
  EXPECT_EQ(evn("SELECT()"), 1);
  EXPECT_EQ(evs("ALIAS(1) + ALIAS(2)"), "ALPHABETA");
  EXPECT_EQ(evn("BETA->(LASTREC())"), 3);
  EXPECT_TRUE(evl("DBINFO(36)"));  // shared
  auto err = caught([] { ev("FIELDPUT(2, 99), DBCOMMIT(), DBSKIP(0)"); });
  ASSERT_TRUE(err);                // read-only: refused, nothing written
  EXPECT_EQ(err->genCode, xb::EG_READONLY);
  EXPECT_EQ(err->filename, a);     // area 1 is selected
  EXPECT_EQ(evn("AGE"), 10);
  // Expression lists answer the last value.
  EXPECT_EQ(evn("(DBGOBOTTOM(), RECNO())"), 2);
  names.push_back(missing);
  argv.clear();
  for (std::string& s : names) argv.push_back(s.data());
  close_all();
  EXPECT_FALSE(open_tables_for_eval(static_cast<int>(argv.size()), argv.data()));
  EXPECT_EQ(evs("ALIAS(3)"), "");
}

}  // namespace
}  // namespace kwz::rdd::test

namespace kwz::rdd::test {
namespace {

using DbeSqlTest = DbeTest;

TEST_F(DbeSqlTest, StatementsNeedAConnectionAndAStatementArea) {
  driver::dbe_settings().connection = 0;
  EXPECT_FALSE(evl("DBEEXECUTESQLDIRECT('SELECT 1')"));
  EXPECT_FALSE(evl("DBECREATESQLSTATEMENT('Q')"));
  EXPECT_FALSE(evl("USED()"));
  var("D", Value::chars(dir.path()));
  ASSERT_TRUE(evl("DBECONNECT(D)"));
  EXPECT_FALSE(evl("DBEEXECUTESQLDIRECT('SELECT 1')"));  // no statement in this area
  EXPECT_FALSE(evl("DBEEXECUTESQLDIRECT(1)"));
  driver::dbe_settings().connection = 0;
}

TEST_F(DbeSqlTest, AResultSetOpensAsAReadOnlyAreaUnderTheStatementsAlias) {
  people(3);
  ev("FIELDPUT(3, STOD('20240314'))");
  ev("FIELDPUT(4, .T.)");
  ev("DBCOMMIT()");
  close_area();
  var("D", Value::chars(dir.path()));
  ASSERT_TRUE(evl("DBECONNECT(D)"));
  ev("DBSELECTAREA(0)");
  ASSERT_TRUE(evl("DBECREATESQLSTATEMENT(NIL, 2)"));
  ASSERT_TRUE(evl("DBEEXECUTESQLDIRECT('SELECT name, age, born, ok, amt * 3 AS thrice FROM people ORDER BY age DESC')"));
  EXPECT_EQ(evs("ALIAS()"), "DBESQL");
  EXPECT_EQ(evn("RECCOUNT()"), 3);
  EXPECT_EQ(evs("FIELDNAME(5)"), "THRICE");
  EXPECT_EQ(evs("VALTYPE(BORN) + VALTYPE(OK) + VALTYPE(AGE)"), "DLN");
  EXPECT_EQ(evs("NAME"), "P3");
  ev("DBGOBOTTOM()");
  EXPECT_EQ(evs("NAME + DTOS(BORN) + IIF(OK, 'T', 'F') + STR(THRICE)"), "P120240314T 4.5");
  ev("DBSKIP(-1)");
  EXPECT_EQ(evn("RECNO()"), 2);
  ev("DBGOTO(1)");
  EXPECT_EQ(evn("AGE"), 30);
  EXPECT_TRUE(evl("EMPTY(BORN)"));
  EXPECT_FALSE(evl("OK"));

  // A second run in the same area replaces the first result.
  ASSERT_TRUE(evl("DBEEXECUTESQLDIRECT('SELECT count(*) AS n FROM people')"));
  EXPECT_EQ(evn("N"), 3);
  EXPECT_EQ(evn("RECCOUNT()"), 1);

  // A rejected statement says so and leaves the area as it was.
  std::string shown;
  engine::set_message_box_hook([&](std::string_view title, std::string_view text) {
    shown = std::string(title) + " " + std::string(text);
  });
  EXPECT_FALSE(evl("DBEEXECUTESQLDIRECT('SELECT nosuch FROM people')"));
  EXPECT_EQ(shown, "ExecuteSQL error: SQL statement failed: no such column: nosuch");
  engine::set_message_box_hook(nullptr);
  EXPECT_EQ(evs("ALIAS()"), "DBESQL");

  // A statement without rows closes the area: no alias is left.
  ASSERT_TRUE(evl("DBEEXECUTESQLDIRECT('UPDATE people SET age = age + 1')"));
  EXPECT_EQ(evs("ALIAS()"), "");
  EXPECT_FALSE(evl("USED()"));
  ASSERT_TRUE(use_area(true, "", dir.file("people.dbf"), "PEOPLE", false, false));
  EXPECT_EQ(evn("AGE"), 11);
  close_area();

  // The alias is taken: the runtime's error, and nothing is left behind.
  ev("DBSELECTAREA(0)");
  ASSERT_TRUE(evl("DBECREATESQLSTATEMENT('Q1')"));
  ev("DBSELECTAREA(0)");
  EXPECT_THROW(ev("DBECREATESQLSTATEMENT('q1')"), xb::XbError);
  EXPECT_FALSE(evl("USED()"));
  driver::dbe_settings().connection = 0;
}


// A result bigger than its first rows, read on as the area moves: GO past what is read, the
// bottom, skips both ways and the count see the whole of it, and the area closes unfinished.
TEST_F(DbeSqlTest, ALargeResultIsReadAsTheAreaMoves) {
  var("NFILE", Value::chars(dir.file("nums.dbf")));
  ev("DBCREATE(NFILE, {{'K','N',6,0},{'T','C',8,0}})");
  ASSERT_TRUE(use_area(true, "", dir.file("nums.dbf"), "NUMS", false, false));
  for (int i = 1; i <= 1500; ++i) {
    ev("DBAPPEND()");
    var("I", Value::integer(i));
    ev("FIELDPUT(1, I * 2), FIELDPUT(2, 'T' + LTRIM(STR(I)))");
  }
  ev("DBCOMMIT()");
  close_area();
  var("D", Value::chars(dir.path()));
  ASSERT_TRUE(evl("DBECONNECT(D)"));
  ev("DBSELECTAREA(0)");
  ASSERT_TRUE(evl("DBECREATESQLSTATEMENT()"));
  ASSERT_TRUE(evl("DBEEXECUTESQLDIRECT('SELECT k, t FROM nums WHERE k > 2')"));
  EXPECT_EQ(evn("K"), 4);
  ev("DBGOTO(1200)");
  EXPECT_EQ(evn("RECNO()"), 1200);
  EXPECT_EQ(evs("T"), "T1201   ");
  ev("DBSKIP(-1)");
  EXPECT_EQ(evn("K"), 2400);
  ev("DBGOBOTTOM()");
  EXPECT_EQ(evn("RECNO()"), 1499);
  EXPECT_EQ(evn("K"), 3000);
  ev("DBSKIP()");
  EXPECT_TRUE(evl("EOF()"));
  EXPECT_EQ(evn("LASTREC()"), 1499);
  ev("DBGOTO(1600)");
  EXPECT_TRUE(evl("EOF()"));
  // A statement that may call a runtime function is read whole at once: one that closes the
  // area past the first rows closes it then, not under a later move.
  EXPECT_FALSE(evl("DBEEXECUTESQLDIRECT(\"SELECT k FROM nums WHERE CASE WHEN k > 1000 THEN XB('DBCLOSEAREA') IS NULL ELSE 1 END\")"));
  EXPECT_FALSE(evl("USED()"));
  ev("DBSELECTAREA(0)");
  ASSERT_TRUE(evl("DBECREATESQLSTATEMENT()"));
  // Closed before it was read to its end.
  ASSERT_TRUE(evl("DBEEXECUTESQLDIRECT('SELECT k FROM nums')"));
  ev("DBGOTO(300)");
  EXPECT_EQ(evn("K"), 600);
  close_area();
  ASSERT_TRUE(use_area(true, "", dir.file("nums.dbf"), "NUMS", false, false));  // exclusive
  EXPECT_EQ(evn("LASTREC()"), 1500);
  close_area();
  driver::dbe_settings().connection = 0;
}

// Runtime functions called from a statement that reach back to SQL or to the statement's own
// area: refused or survived, never a crash.
TEST_F(DbeSqlTest, FunctionsCalledFromAStatementCannotPullItsGroundAway) {
  people(2);
  close_area();
  var("D", Value::chars(dir.path()));
  ASSERT_TRUE(evl("DBECONNECT(D)"));
  std::string shown;
  engine::set_message_box_hook([&](std::string_view title, std::string_view text) {
    shown = std::string(title) + " " + std::string(text);
  });
  ev("DBSELECTAREA(0)");
  ASSERT_TRUE(evl("DBECREATESQLSTATEMENT()"));
  ASSERT_TRUE(evl("DBEEXECUTESQLDIRECT(\"SELECT name, XB('DBEEXECUTESQLDIRECT', 'DELETE FROM people') AS inner FROM people\")"));
  EXPECT_NE(shown.find("a statement cannot run while another runs on the same connection"), std::string::npos) << shown;
  EXPECT_EQ(evn("RECCOUNT()"), 2);
  EXPECT_EQ(evn("INNER"), 0);
  // The statement's area closed from inside: the statement finishes, its result goes with the area.
  EXPECT_FALSE(evl("DBEEXECUTESQLDIRECT(\"SELECT XB('DBCLOSEAREA') FROM people\")"));
  EXPECT_FALSE(evl("USED()"));
  engine::set_message_box_hook(nullptr);
  ASSERT_TRUE(use_area(true, "", dir.file("people.dbf"), "PEOPLE", false, false));
  EXPECT_EQ(evn("LASTREC()"), 2);
  close_area();
  driver::dbe_settings().connection = 0;
}

}  // namespace
}  // namespace kwz::rdd::test
