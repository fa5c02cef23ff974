// What the index and table commands write, read by other programs: every index the create
// dialog makes walked key for key by XBase::Index (libdbd-xbase-perl), and the tables left by
// append from, copy to, pack, zap and the memo submenu read by python3-dbfread and python3-dbf,
// each value and memo.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands/indexes.h"
#include "app/commands/maint.h"
#include "commands_support.h"
#include "support/process.h"

namespace kwz {
namespace {

using test::Session;
using test::TempDir;

std::string run(const std::string& cmd) { return test::run(cmd + " 2>&1"); }

bool have_python(const std::string& module) { return test::have_python_module(module); }

// XBase::Index's walk of an index file (and tag): "recno:key" per entry in key order, the
// keys read as `type` (char, num or date) and trimmed.
std::string walk(const std::string& file, const std::string& tag, const std::string& type) {
  return run("perl -MXBase::Index -e '"
             "my $i = new XBase::Index q(" + file + "), type => q(" + type + ")" +
             (tag.empty() ? "" : ", tag => q(" + tag + ")") +
             " or die XBase::Index->errstr; $i->prepare_select; "
             "while (my ($k, $v) = $i->fetch) { $k =~ s/ +$//; print qq($v:$k ) }'");
}

// The other reader knows the plain NTX signature only: a conditional file (0x0007, its
// condition kept in the header) is walked through a copy that says 0x0006.
std::string as_plain_ntx(const std::string& file) {
  std::filesystem::path from(file);
  std::string copy = (from.parent_path() / ("plain_" + from.filename().string())).string();
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
  FILE* f = std::fopen(copy.c_str(), "r+b");
  unsigned char sig[2] = {0, 0};
  if (f && std::fread(sig, 1, 2, f) == 2 && sig[0] == 0x07 && sig[1] == 0) {
    std::fseek(f, 0, SEEK_SET);
    std::fputc(0x06, f);
  }
  if (f) std::fclose(f);
  return copy;
}

const std::string kLong(1500, 'y');

// CODE C(6), QTY N(8,2), BORN D, OK L, NOTES M: six rows with mixed case codes, negative and
// equal numbers, an empty date, a leap day, empty and long memos.
struct Stock : Session {
  TempDir dir{"interop"};
  std::string file = dir.file("stock.dbf");
  int old_type = as_int(call("DBESETFILETYPE"));
  explicit Stock(int numdriv = 1) {
    session::put("NUMDRIV", num(numdriv));
    call("DBESETFILETYPE", {num(session::engine_file_type(numdriv))});
    auto f = [](const char* n, const char* t, int len, int dec) {
      return Value::array(std::vector<Value>{str(n), str(t), num(len), num(dec)});
    };
    call("DBCREATE", {str(file), Value::array(std::vector<Value>{f("CODE", "C", 6, 0), f("QTY", "N", 8, 2),
                                                                 f("BORN", "D", 8, 0), f("OK", "L", 1, 0),
                                                                 f("NOTES", "M", 10, 0)})});
    xb::settings().exclusive = true;
    FIOPEN(file);
    session::put("MYPATH", str(dir.slash()));
    struct Row {
      const char* code;
      double qty;
      const char* born;
      bool ok;
      std::string notes;
    } rows[] = {
        {"b2", 12.5, "20030405", true, "first"},  {"A1", -3, "19991231", false, ""},
        {"c3", 100, "", true, kLong},             {"a1", 0.25, "20030405", true, "fourth"},
        {"B1", 7, "20100101", false, "fifth"},    {"d4", -3, "20000229", true, ""},
    };
    for (const Row& r : rows) {
      call("DBAPPEND");
      call("FIELDPUT", {num(1), str(r.code)});
      call("FIELDPUT", {num(2), num(r.qty)});
      call("FIELDPUT", {num(3), call("STOD", {str(r.born)})});
      call("FIELDPUT", {num(4), lgc(r.ok)});
      if (!r.notes.empty()) call("FIELDPUT", {num(5), str(r.notes)});
    }
    call("DBCOMMIT");
    call("DBGOTO", {num(4)});  // the dialog starts mid-table
  }
  ~Stock() { call("DBESETFILETYPE", {num(old_type)}); }
};

TEST(Interop, EveryIndexOfTheCreateDialogWalkedByAnotherReader) {
  if (std::system("perl -MXBase::Index -e 1 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no XBase::Index";
  struct Case {
    int numdriv;
    std::string keys, file, tag, type, want;
  } cases[] = {
      // Tags in the table's bag, one after another.
      {1, "{Enter}{Enter}BYCODE{Enter}UPPER(CODE){Enter}{Enter}", "STOCK.cdx", "BYCODE", "char",
       "2:A1 4:A1 5:B1 1:B2 3:C3 6:D4 "},
      {1, "{Enter}{Enter}BYQTY{Enter}QTY{Enter}OK{Enter}", "STOCK.cdx", "BYQTY", "N",
       "6:-3 4:0.25 1:12.5 3:100 "},
      {1, "{Enter}{Enter}BYBORN{Enter}BORN{Enter}{Enter}", "STOCK.cdx", "BYBORN", "N",
       "3:0 2:2451544 6:2451604 1:2452735 4:2452735 5:2455198 "},
      {1, "{Enter}{Enter}BYMIX{Enter}CODE+DTOS(BORN){Enter}.NOT. OK{Enter}", "STOCK.cdx", "BYMIX", "char",
       "2:A1    19991231 5:B1    20100101 "},
      // A single-order CDX file and NTX files.
      {1, "{Ctrl-Y}QTYONE.CDX{Enter}NQTY{Enter}{Enter}", "QTYONE.CDX", "QTYONE", "N",
       "2:-3 6:-3 4:0.25 5:7 1:12.5 3:100 "},
      {2, "{Ctrl-Y}code.ntx{Enter}CODE{Enter}{Enter}", "code.ntx", "", "char", "2:A1 5:B1 4:a1 1:b2 3:c3 6:d4 "},
      {2, "{Ctrl-Y}qty.ntx{Enter}QTY{Enter}OK{Enter}", "qty.ntx", "", "char",
       "6:,,,,).,, 4:00000.25 1:00012.50 3:00100.00 "},  // -3: each character c as 0x5C - c
      {2, "{Ctrl-Y}born.ntx{Enter}BORN{Enter}{Enter}", "born.ntx", "", "char",
       "3: 2:19991231 6:20000229 1:20030405 4:20030405 5:20100101 "},
      {2, "{Ctrl-Y}mix.ntx{Enter}STR(QTY,8,2)+CODE{Enter}QTY > 0{Enter}", "mix.ntx", "", "char",
       "4:    0.25a1 5:    7.00B1 1:   12.50b2 3:  100.00c3 "},
  };
  std::unique_ptr<Stock> t;
  int driver = 0;
  for (const Case& c : cases) {
    if (driver != c.numdriv) {
      t.reset();
      t = std::make_unique<Stock>(c.numdriv);
      driver = c.numdriv;
    }
    t->h.type(c.keys);
    NEWINDEX();
    ASSERT_EQ(session::get_str("TXTINF"), "File indexed !") << c.keys;
    std::string path = t->dir.file(c.file);
    if (c.numdriv == 2) path = as_plain_ntx(path);
    EXPECT_EQ(walk(path, c.tag, c.type), c.want) << c.keys;
  }
}


// ---- tables read by python3-dbfread and python3-dbf

const std::string kDbf = "{Enter}{Enter}{Enter}";
const std::string kSdf = "{Enter}{Space}{Enter}";
const std::string kQuoted = "{Enter}{Enter}{Space}'";
const std::string kBlank = "{Enter}{Enter}{Space}{Enter}";
const std::string kAll = "{Enter}{Enter}{Enter}";

// The runs of the commands, each on a fresh Stock, and the file read afterwards with the rows
// it must hold: 1..6 the rows of Stock, 11..16 the same rows without their memo (through text).
struct Run {
  const char* name;
  void (*act)(Stock&);
  const char* file;
  std::vector<int> rows;
};

void copy_back(Stock& t, const std::string& type, const char* file) {
  t.h.type(std::string(file) + "{Enter}{Enter}" + type + kAll + "{Enter}");
  C_COPY();
  t.h.type(std::string(file) + "{Enter}{Enter}" + type + "{Enter}");
  C_APPE();
}

const Run kRuns[] = {
    {"copy to dbf", [](Stock& t) {
       t.h.type("out{Enter}{Enter}" + kDbf + kAll + "OK{Enter}");
       C_COPY();
     }, "out.dbf", {1, 3, 4, 6}},
    {"append from dbf", [](Stock& t) {
       t.h.type("out{Enter}{Enter}" + kDbf + kAll + "{Enter}");
       C_COPY();
       t.h.type("out{Enter}{Enter}" + kDbf + "QTY < 10{Enter}");
       C_APPE();
     }, "stock.dbf", {1, 2, 3, 4, 5, 6, 2, 4, 5, 6}},
    {"sdf both ways", [](Stock& t) { copy_back(t, kSdf, "t.txt"); }, "stock.dbf",
     {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}},
    {"quoted both ways", [](Stock& t) { copy_back(t, kQuoted, "q.txt"); }, "stock.dbf",
     {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}},
    {"blank both ways", [](Stock& t) { copy_back(t, kBlank, "b.txt"); }, "stock.dbf",
     {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}},
    {"pack", [](Stock& t) {
       for (int r : {2, 5}) {
         call("DBGOTO", {num(r)});
         call("DBDELETE");
       }
       t.h.type("Y");
       C_PACK();
     }, "stock.dbf", {1, 3, 4, 6}},
    {"zap", [](Stock& t) {
       t.h.type("y");
       C_ZAP();
     }, "stock.dbf", {}},
    {"memo pack", [](Stock& t) {
       call("DBGOTO", {num(1)});
       call("FIELDPUT", {num(5), str(std::string(900, 'z'))});  // leaves its old block free
       call("FIELDPUT", {num(5), str("first")});
       call("DBGOTO", {num(5)});
       call("DBDELETE");
       call("DBCOMMIT");
       t.h.type("{Enter}");
       MEMOFUNCS();
     }, "stock.dbf", {1, 2, 3, 4, 6}},
    {"memo convert", [](Stock& t) {
       t.h.type("{Down}{Enter}");
       MEMOFUNCS();
     }, "stock.dbf", {1, 2, 3, 4, 5, 6}},
};

// Each run's table dumped by `dump` (one line per record) against the reader's own rendering
// of the Stock rows, with and without memos.
void read_every_run(std::string (*dump)(const std::string&), const std::vector<std::string>& with_memo,
                    const std::vector<std::string>& without_memo) {
  for (const Run& r : kRuns) {
    Stock t;
    r.act(t);
    call("DBCOMMIT");
    std::string want;
    for (int row : r.rows) want += (row > 10 ? without_memo[row - 11] : with_memo[row - 1]) + "\n";
    EXPECT_EQ(dump(t.dir.file(r.file)), want) << r.name;
  }
}

// dbfread's view: "NAME=value" per field, long memos as length and first characters.
std::string dbfread_dump(const std::string& file) {
  return run("/usr/bin/python3 -c \"\nimport dbfread, sys\n"
             "t = dbfread.DBF(sys.argv[1], load=True)\n"
             "def show(v):\n"
             "  if isinstance(v, str) and len(v) > 20: return '%d:%s' % (len(v), v[:6])\n"
             "  return repr(v)\n"
             "for r in t.records: print(' '.join('%s=%s' % (k, show(v)) for k, v in r.items()))\n"
             "\" " + file);
}

// python3-dbf's view: the values "|"-joined, long memos as length and first characters.
std::string dbf_dump(const std::string& file) {
  return run("/usr/bin/python3 -c \"\nimport dbf, sys\n"
             "t = dbf.Table(sys.argv[1]); t.open()\n"
             "def show(v):\n"
             "  if isinstance(v, str) and len(v) > 20: return '%d:%s' % (len(v), v[:6])\n"
             "  return repr(v)\n"
             "for r in t:\n"
             "  if not dbf.is_deleted(r): print('|'.join(show(v) for v in r))\n"
             "t.close()\" " + file);
}

TEST(Interop, TablesAfterEachCommandReadByDbfread) {
  if (!have_python("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed";
  read_every_run(dbfread_dump,
      {"CODE='b2' QTY=12.5 BORN=datetime.date(2003, 4, 5) OK=True NOTES='first'",
       "CODE='A1' QTY=-3.0 BORN=datetime.date(1999, 12, 31) OK=False NOTES=None",
       "CODE='c3' QTY=100.0 BORN=None OK=True NOTES=1500:yyyyyy",
       "CODE='a1' QTY=0.25 BORN=datetime.date(2003, 4, 5) OK=True NOTES='fourth'",
       "CODE='B1' QTY=7.0 BORN=datetime.date(2010, 1, 1) OK=False NOTES='fifth'",
       "CODE='d4' QTY=-3.0 BORN=datetime.date(2000, 2, 29) OK=True NOTES=None"},
      {"CODE='b2' QTY=12.5 BORN=datetime.date(2003, 4, 5) OK=True NOTES=None",
       "CODE='A1' QTY=-3.0 BORN=datetime.date(1999, 12, 31) OK=False NOTES=None",
       "CODE='c3' QTY=100.0 BORN=None OK=True NOTES=None",
       "CODE='a1' QTY=0.25 BORN=datetime.date(2003, 4, 5) OK=True NOTES=None",
       "CODE='B1' QTY=7.0 BORN=datetime.date(2010, 1, 1) OK=False NOTES=None",
       "CODE='d4' QTY=-3.0 BORN=datetime.date(2000, 2, 29) OK=True NOTES=None"});
}

TEST(Interop, TablesAfterEachCommandReadByDbf) {
  if (!have_python("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  read_every_run(dbf_dump,
      {"'b2    '|12.5|datetime.date(2003, 4, 5)|True|'first'",
       "'A1    '|-3.0|datetime.date(1999, 12, 31)|False|''",
       "'c3    '|100.0|None|True|1500:yyyyyy",
       "'a1    '|0.25|datetime.date(2003, 4, 5)|True|'fourth'",
       "'B1    '|7.0|datetime.date(2010, 1, 1)|False|'fifth'",
       "'d4    '|-3.0|datetime.date(2000, 2, 29)|True|''"},
      {"'b2    '|12.5|datetime.date(2003, 4, 5)|True|''",
       "'A1    '|-3.0|datetime.date(1999, 12, 31)|False|''",
       "'c3    '|100.0|None|True|''",
       "'a1    '|0.25|datetime.date(2003, 4, 5)|True|''",
       "'B1    '|7.0|datetime.date(2010, 1, 1)|False|''",
       "'d4    '|-3.0|datetime.date(2000, 2, 29)|True|''"});
}

}  // namespace
}  // namespace kwz
