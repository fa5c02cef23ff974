// Tables of the engine's own XDT format through the driver: every sample table copied to XDT
// with __DBCOPY under the XDT driver and back to DBF keeps its records, values, memos, deleted
// flags and the walks of its orders; what a DBF table cannot hold is refused.
#include <algorithm>
#include <filesystem>

#include "dbe_test_util.h"
#include "engine/engine.h"
#include "engine/field_copy.h"
#include "support/process.h"

namespace kwz::rdd::test {
namespace {

namespace fs = std::filesystem;
namespace e = kwz::engine;

std::string samples_dir() {
  if (const char* d = std::getenv("KWZ_SAMPLES")) return d;
  return std::string(KWZ_SOURCE_DIR) + "/../shared/samples";
}

std::string describe(const Value& v) {
  char buf[64];
  if (v.is_num()) return std::snprintf(buf, sizeof buf, "N%.10f", v.num()), buf;
  if (v.is_date()) return "D" + std::to_string(v.date());
  if (v.is_logical()) return v.logical() ? "LT" : "LF";
  if (v.is_char()) return "C" + v.str();
  return "?";
}

// Row for row, naming the first that differs (the rows are long).
void expect_same(const std::vector<std::string>& got, const std::vector<std::string>& want,
                 const std::string& what) {
  EXPECT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size() && i < want.size(); ++i)
    if (got[i] != want[i]) {
      ADD_FAILURE() << what << ", row " << i << ":\n  got  " << got[i] << "\n  want " << want[i];
      return;
    }
}

class DbeXdtTest : public DbeTest {
 protected:
  void TearDown() override {
    DbeTest::TearDown();
    driver::dbe_settings().table_type = 2;
  }

  // The open area's structure and every record (deleted ones too), one text per record.
  static std::vector<std::string> dump() {
    std::vector<std::string> out;
    const int n = static_cast<int>(evn("FCOUNT()"));
    std::string st;
    for (int i = 1; i <= n; ++i) {
      const std::string k = std::to_string(i);
      const std::string type = evs("DBSTRUCT()[" + k + "][2]");
      // A memo's width is its pointer's: 10 digits or 4 binary bytes, by the table's family.
      const int width = type == "M" ? 0 : int(evn("DBSTRUCT()[" + k + "][3]"));
      st += evs("FIELDNAME(" + k + ")") + "," + type + "," + std::to_string(width) + "," +
            std::to_string(int(evn("DBSTRUCT()[" + k + "][4]"))) + ";";
    }
    out.push_back(st);
    ev("DBGOTOP()");
    while (!evl("EOF()")) {
      std::string row = evl("DELETED()") ? "*" : " ";
      for (int i = 1; i <= n; ++i) row += "|" + describe(ev("FIELDGET(" + std::to_string(i) + ")"));
      out.push_back(row);
      ev("DBSKIP()");
    }
    return out;
  }

  // Each open order of the current area: its name, key, condition and the records of its walk.
  static std::vector<std::string> walks() {
    std::vector<std::string> out;
    const int n = static_cast<int>(evn("ORDCOUNT()"));
    for (int k = 1; k <= n; ++k) {
      const std::string s = std::to_string(k);
      std::string w = evs("ORDNAME(" + s + ")") + " " + evs("ORDKEY(" + s + ")") + " FOR " +
                      evs("ORDFOR(" + s + ")") + ":";
      ev("ORDSETFOCUS(" + s + "), DBGOTOP()");
      while (!evl("EOF()")) {
        w += " " + std::to_string(int(evn("RECNO()")));
        ev("DBSKIP()");
      }
      out.push_back(w);
    }
    ev("ORDSETFOCUS(0)");
    return out;
  }

  // Opens file in a new area under the driver of table type `type` and dumps it, with the walks
  // of its orders (the bags given opened first) when `orders` is set.
  std::vector<std::string> dump_of(const std::string& file, int type, std::vector<std::string>* orders = nullptr,
                                   const std::vector<std::string>& bags = {}) {
    driver::dbe_settings().table_type = type;
    EXPECT_TRUE(use_area(true, "", file, "", false, true)) << file;
    for (const std::string& b : bags) {
      var("B", Value::chars(b));
      ev("ORDLISTADD(B)");
    }
    if (orders) *orders = walks();
    std::vector<std::string> d = dump();
    close_area();
    return d;
  }
};

TEST_F(DbeXdtTest, EverySampleGoesToXdtAndBackWhole) {
  struct Sample { const char* table; int type; std::vector<std::string> bags; };
  const Sample samples[] = {{"memo/dbase_83.dbf", 1, {}}, {"memo/dbase_f5.dbf", 2, {}},
                            {"deleted/PYACFL.DBF", 2, {}}, {"cdx/categories.dbf", 2, {}},
                            {"cdx/orders.dbf", 2, {}},     {"ntx/clientes.dbf", 1, {"nome.ntx", "dtmodif.ntx"}}};
  int seen = 0;
  for (const Sample& s : samples) {
    const fs::path src = fs::path(samples_dir()) / s.table;
    if (!fs::exists(src)) continue;
    SCOPED_TRACE(s.table);
    ++seen;
    // Copies: the samples stay as they are.
    std::vector<std::string> bags;
    for (const auto& e : fs::directory_iterator(src.parent_path())) {
      const std::string leaf = e.path().filename().string();
      const bool bag = std::find(s.bags.begin(), s.bags.end(), leaf) != s.bags.end();
      if (e.path().stem() == src.stem() || bag)
        fs::copy_file(e.path(), dir.file(leaf), fs::copy_options::overwrite_existing);
      if (bag) bags.push_back(dir.file(leaf));
    }
    const std::string table = dir.file(src.filename().string());
    const std::string stem = dir.file(src.stem().string());
    std::vector<std::string> orders, got_orders;
    const std::vector<std::string> original = dump_of(table, s.type, &orders, bags);
    ASSERT_GT(original.size(), 1u);
    if (!s.bags.empty() || std::string(s.table).rfind("cdx/", 0) == 0) EXPECT_FALSE(orders.empty());

    driver::dbe_settings().table_type = s.type;
    ASSERT_TRUE(use_area(true, "", table, "SRC", false, true));
    for (const std::string& b : bags) {
      var("B", Value::chars(b));
      ev("ORDLISTADD(B)");
    }
    ev("ORDSETFOCUS(0)");
    var("T", Value::chars(stem + "_x"));
    ev("DBESETFILETYPE(3), __DBCOPY(T)");
    close_area();
    ASSERT_TRUE(fs::exists(stem + "_x.xdt"));
    expect_same(dump_of(stem + "_x.xdt", 3, &got_orders), original, "the XDT copy");
    expect_same(got_orders, orders, "the XDT copy's orders");

    driver::dbe_settings().table_type = 3;
    ASSERT_TRUE(use_area(true, "", stem + "_x.xdt", "X", false, true));
    var("T", Value::chars(stem + "_back"));
    ev("DBESETFILETYPE(2), __DBCOPY(T)");
    close_area();
    ASSERT_TRUE(fs::exists(stem + "_back.dbf"));
    expect_same(dump_of(stem + "_back.dbf", 2, &got_orders), original, "the DBF copy of the XDT copy");
    expect_same(got_orders, orders, "the DBF copy's orders");
  }
  if (seen == 0) GTEST_SKIP() << "no samples in " << samples_dir();
}

// The engine's own field kinds keep their kind through an XDT copy and become their nearest
// DBF kind, values whole, in a DBF copy.
TEST_F(DbeXdtTest, OwnFieldKindsSurviveCopies) {
  driver::dbe_settings().table_type = 3;
  const std::string f = dir.file("kinds.xdt");
  var("F", Value::chars(f));
  ev("DBCREATE(F, {{'ID','+',4,0},{'WORD','V',8,0},{'BLOB','W',4,0},{'N','I',4,0},"
     "{'AMOUNT','Y',8,4},{'RATIO','B',8,2},{'STAMP','T',8,0},{'NOTE','M',10,0}})");
  ASSERT_TRUE(use_area(true, "", f, "K", false, false));
  for (int i = 1; i <= 3; ++i) {
    var("I", Value::integer(i));
    ev("DBAPPEND(), FIELDPUT(2, 'w' + STR(I, 1)), FIELDPUT(3, CHR(0) + CHR(I)), FIELDPUT(4, -I),"
       "FIELDPUT(5, I * 1.25), FIELDPUT(6, I / 4), FIELDPUT(7, STOD('2020010' + STR(I, 1))),"
       "FIELDPUT(8, 'note ' + STR(I, 1))");
  }
  ev("DBGOTO(2), DBDELETE(), DBCOMMIT()");
  const std::vector<std::string> original = dump();
  auto letters = [](const std::string& file) {
    std::string out;
    e::Handle h = 0;
    EXPECT_EQ(e::open_table(0, file, "", 3, 1, 1, 2, e::kOpenShared, &h), 0) << e::last_error_text();
    int32_t n = 0;
    e::field_count(h, &n);
    for (int i = 1; i <= n; ++i) {
      char c = 0;
      e::field_letter(h, i, &c);
      out += c;
    }
    e::close_table(h);
    return out;
  };
  var("T", Value::chars(dir.file("again")));
  ev("__DBCOPY(T)");
  var("T", Value::chars(dir.file("flat")));
  ev("DBESETFILETYPE(2), __DBCOPY(T)");
  close_area();
  EXPECT_EQ(letters(f), "+VWIYBTM");
  EXPECT_EQ(letters(dir.file("again.xdt")), "+VWIYBTM");
  expect_same(dump_of(dir.file("again.xdt"), 3), original, "the XDT copy");
  EXPECT_EQ(letters(dir.file("flat.dbf")), "ICMIYBTM");
  std::vector<std::string> flat = dump_of(dir.file("flat.dbf"), 2);
  ASSERT_EQ(flat.size(), original.size());
  for (size_t i = 1; i < flat.size(); ++i) EXPECT_EQ(flat[i], original[i]);

  // The copy numbers on after the values it was given.
  driver::dbe_settings().table_type = 3;
  ASSERT_TRUE(use_area(true, "", dir.file("again.xdt"), "A", false, false));
  ev("DBAPPEND()");
  EXPECT_EQ(evn("FIELDGET(1)"), 4);
  close_area();
}

TEST_F(DbeXdtTest, ALongNameIsRefusedByADbfTableAndKeptByAnXdtTable) {
  driver::dbe_settings().table_type = 3;
  const std::string f = dir.file("long.xdt");
  var("F", Value::chars(f));
  const std::string name = "CUSTOMER_NAME_AS_PRINTED_ON_THE_INVOICE";
  ev("DBCREATE(F, {{'" + name + "','C',20,0}})");
  ASSERT_TRUE(use_area(true, "", f, "L", false, false));
  ev("DBAPPEND(), FIELDPUT(1, 'Ann')");
  EXPECT_EQ(evs("FIELDNAME(1)"), name);
  EXPECT_EQ(evs(name), "Ann" + std::string(17, ' '));
  EXPECT_EQ(evn("FIELDPOS('" + name + "')"), 1);
  var("T", Value::chars(dir.file("short")));
  ev("DBESETFILETYPE(2), __DBCOPY(T)");
  close_area();
  EXPECT_FALSE(fs::exists(dir.file("short.dbf")));
  EXPECT_NE(e::last_error_text().find("longer than the 10 characters a DBF table holds"), std::string::npos)
      << e::last_error_text();
}

// Timestamps keep their milliseconds and NULLs stay NULL through copies of a table that
// another program wrote, DBF to XDT (copy and append) and back, as that program reads the copy
// back; the DBF copy, which has no null flags, holds the empty values.
TEST_F(DbeXdtTest, TimestampsAndNullsCrossCopiesWhole) {
  if (!kwz::test::have_python_module("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  const std::string src = dir.file("stamps.dbf");
  kwz::test::run("/usr/bin/python3 -c \"\nimport dbf, datetime as d, sys\n"
                 "t = dbf.Table(sys.argv[1], 'NAME C(10) NULL; STAMP T NULL; AMOUNT N(8,2) NULL', dbf_type='vfp')\n"
                 "t.open(dbf.READ_WRITE)\n"
                 "t.append(('Ann', d.datetime(2024, 2, 29, 13, 45, 7, 123000), 12.5))\n"
                 "t.append(('Cy', dbf.Null, dbf.Null))\n"
                 "t.append(('Bob', d.datetime(1999, 12, 31, 23, 59, 59, 999000), 3))\n"
                 "t.close()\" " + src);
  ASSERT_TRUE(fs::exists(src));
  auto read_back = [](const std::string& file) {
    return kwz::test::run("/usr/bin/python3 -c \"\nimport dbf, sys\nt = dbf.Table(sys.argv[1]); t.open()\n"
                          "n = lambda v: 'NULL' if v is dbf.Null else v\n"
                          "for r in t: print(r.name.strip(), n(r.stamp), n(r.amount))\" " + file);
  };
  const std::string original = read_back(src);
  ASSERT_EQ(original, "Ann 2024-02-29 13:45:07.123000 12.5\nCy NULL NULL\nBob 1999-12-31 23:59:59.999000 3.0\n");

  driver::dbe_settings().table_type = 2;
  ASSERT_TRUE(use_area(true, "", src, "S", false, true));
  EXPECT_TRUE(evl("DBGOTO(2), FIELDISNULL('STAMP') .AND. FIELDISNULL(3) .AND. !FIELDISNULL(1)"));
  EXPECT_EQ(evs("DBGOTO(3), FIELDSTAMP(2)"), "1999-12-31 23:59:59.999");
  var("X", Value::chars(dir.file("stamps.xdt")));
  ev("DBESETFILETYPE(3), __DBCOPY(X)");
  close_area();

  // The XDT copy, and an append from it into an XDT table of its structure.
  ASSERT_TRUE(use_area(true, "", dir.file("stamps.xdt"), "X", false, false));
  var("Y", Value::chars(dir.file("again.xdt")));
  ev("__DBCOPYSTRUCT(Y)");
  close_area();
  ASSERT_TRUE(use_area(true, "", dir.file("again.xdt"), "Y", false, false));
  ev("__DBAPP(X)");
  struct Row { const char* stamp; bool null_stamp, null_amount; };
  const Row rows[] = {{"2024-02-29 13:45:07.123", false, false}, {"", true, true}, {"1999-12-31 23:59:59.999", false, false}};
  for (int r = 1; r <= 3; ++r) {
    const Row& w = rows[r - 1];
    ev("DBGOTO(" + std::to_string(r) + ")");
    EXPECT_EQ(evs("FIELDSTAMP('STAMP')"), w.stamp) << r;
    EXPECT_EQ(evl("FIELDISNULL('STAMP')"), w.null_stamp) << r;
    EXPECT_EQ(evl("FIELDISNULL('AMOUNT')"), w.null_amount) << r;
  }
  // The runtime reads a timestamp as its date, a NULL as the empty value.
  EXPECT_EQ(evs("DBGOTO(1), DTOS(STAMP)"), "20240229");
  EXPECT_TRUE(evl("DBGOTO(2), EMPTY(STAMP) .AND. AMOUNT == 0"));
  var("B", Value::chars(dir.file("back")));
  ev("DBESETFILETYPE(2), __DBCOPY(B)");
  close_area();
  EXPECT_EQ(read_back(dir.file("back.dbf")), "Ann 2024-02-29 13:45:07.123000 12.5\nCy None None\nBob 1999-12-31 23:59:59.999000 3.0\n");
}

// NIL stores NULL where the field can hold it and stays a type error where it cannot; a value
// written after it is no longer NULL.  FIELDSTAMP writes the whole timestamp, and refuses a text
// that names no moment with the field as it was.
TEST_F(DbeXdtTest, NilStoresNullAndFieldStampTheWholeTimestamp) {
  driver::dbe_settings().table_type = 3;
  const std::string f = dir.file("nulls.xdt");
  var("F", Value::chars(f));
  ev("DBCREATE(F, {{'NAME','C',8,0},{'WORD','V',8,0},{'STAMP','T',8,0},{'NOTE','M',10,0}})");
  ASSERT_TRUE(use_area(true, "", f, "N", false, false));
  ev("DBAPPEND(), FIELDPUT(1, 'Ann'), FIELDPUT(2, 'ab'), FIELDPUT(4, 'memo'), FIELDSTAMP(3, '2024-02-29 13:45')");
  EXPECT_EQ(evs("FIELDSTAMP(3)"), "2024-02-29 13:45:00");
  ev("DBCOMMIT(), FIELDPUT(1, NIL), FIELDPUT(2, NIL), FIELDPUT(3, NIL), FIELDPUT(4, NIL), DBCOMMIT()");
  EXPECT_TRUE(evl("FIELDISNULL(1) .AND. FIELDISNULL(2) .AND. FIELDISNULL('STAMP') .AND. FIELDISNULL('NOTE')"));
  EXPECT_TRUE(evl("NAME == '        ' .AND. WORD == '        ' .AND. EMPTY(STAMP) .AND. NOTE == ''"));
  EXPECT_EQ(evs("FIELDSTAMP(3)"), "");
  ev("FIELDPUT(2, 'xyz'), FIELDSTAMP('STAMP', '20000101 00:00:00.5'), DBCOMMIT()");
  EXPECT_TRUE(evl("!FIELDISNULL(2) .AND. !FIELDISNULL(3) .AND. FIELDISNULL(1)"));
  EXPECT_EQ(evs("WORD"), "xyz     ");
  EXPECT_EQ(evs("FIELDSTAMP(3)"), "2000-01-01 00:00:00.500");
  for (const char* bad : {"2024-02-30", "2024-02-29 24:00", "2024-02-29 12", "yesterday"}) {
    var("S", Value::chars(bad));
    auto err = caught([] { ev("FIELDSTAMP(3, S)"); });
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err->genCode, xb::EG_DATATYPE) << bad;
    EXPECT_EQ(evs("FIELDSTAMP(3)"), "2000-01-01 00:00:00.500") << bad;
  }
  EXPECT_TRUE(ev("FIELDSTAMP(1)").is_nil());
  close_area();

  // A DBF table without null flags: NIL is the type error it always was.
  driver::dbe_settings().table_type = 2;
  people(1);
  auto err = caught([] { ev("FIELDPUT(1, NIL)"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, xb::EG_DATATYPE);
  EXPECT_FALSE(evl("FIELDISNULL(1)"));
}

}  // namespace
}  // namespace kwz::rdd::test
