// Rebuilding a table to a new structure: the records, memos and indexes of tables with FPT
// memos and a structural CDX, and with DBT memos and NTX files, read back afterwards by
// python3-dbfread and python3-dbf and the tags walked by XBase::Index; the ".bak"/".tbk" pair
// still holds the old table.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "app/commands/restructure.h"
#include "app/slots/slots.h"
#include "driver/dbe.h"
#include "engine/engine.h"
#include "engine/io.h"
#include "shell_support.h"
#include "support/fault_child.h"
#include "support/process.h"

namespace kwz {
namespace {

namespace fs = std::filesystem;
using test::Session;
using test::TempDir;

std::string run(const std::string& cmd) { return test::run(cmd + " 2>&1"); }

bool have(const std::string& module) { return test::have_python_module(module); }

// dbfread's view of a table: one line per record, fields "NAME=value" (memo texts shortened to
// their length and first characters), then "deleted: n".
std::string dbfread_dump(const std::string& file, const std::string& memo = "") {
  return run("/usr/bin/python3 -c \"\nimport dbfread, sys\n"
             "t = dbfread.DBF(sys.argv[1], load=True" + std::string(memo.empty() ? "" : ", ignore_missing_memofile=False") + ")\n"
             "def show(v):\n"
             "  if isinstance(v, str) and len(v) > 20: return '%d:%s' % (len(v), v[:6])\n"
             "  return str(v)\n"
             "for r in t.records: print(' '.join('%s=%s' % (k, show(v)) for k, v in r.items()))\n"
             "print('deleted:', len(t.deleted))\" " + file);
}

// python3-dbf's view: the field list, then the records as "|"-joined values.
std::string dbf_dump(const std::string& file) {
  return run("/usr/bin/python3 -c \"\nimport dbf, sys\n"
             "t = dbf.Table(sys.argv[1]); t.open()\n"
             "print(';'.join(t.structure()))\n"
             "for r in t:\n"
             "  print('|'.join(str(v).rstrip()[:12] for v in r))\n"
             "t.close()\" " + file);
}

// XBase::Index's walk of a tag (or of an .ntx): "recno:key" per entry in key order.
std::string walk(const std::string& file, const std::string& tag = "") {
  return run("perl -MXBase::Index -e '"
             "my $i = new XBase::Index q(" + file + "), type => q(char)" +
             (tag.empty() ? "" : ", tag => q(" + tag + ")") +
             " or die XBase::Index->errstr; $i->prepare_select; "
             "while (my ($k, $v) = $i->fetch) { $k =~ s/ +$//; print qq($v:$k ) }'");
}

const std::string kLong(2000, 'x');

struct Stock : Session {
  TempDir dir{"restr"};
  std::string file = dir.file("stock.dbf");
  int32_t saved_type = driver::dbe_settings().table_type;
  explicit Stock(bool ntx) {
    if (ntx) {
      session::put("NUMDRIV", num(2));
      driver::dbe_settings().table_type = 1;
    }
    auto f = [](const char* n, const char* t, int len, int dec) {
      return Value::array(std::vector<Value>{str(n), str(t), num(len), num(dec)});
    };
    call("DBCREATE", {str(file), Value::array(std::vector<Value>{
                                     f("CODE", "C", 6, 0), f("TITLE", "C", 20, 0), f("QTY", "N", 8, 2),
                                     f("NUMTXT", "C", 10, 0), f("BORN", "D", 8, 0), f("OK", "L", 1, 0),
                                     f("NOTES", "M", 10, 0)})});
    FIOPEN(file);
    struct Row {
      const char* code;
      const char* title;
      double qty;
      const char* numtxt;
      const char* born;
      bool ok;
      std::string notes;
    } rows[] = {
        {"A1", "Apple tree", 3.5, "12.5", "20010102", true, "first note"},
        {"B2", "Banana", 1234.5, "abc", "20020203", false, ""},
        {"C3", "Cherry pie long title", -17.25, " 42", "", true, kLong},
        {"D4", "Deleted one", 1, "1", "20040405", true, "gone"},
        {"E5", "Elder", 0, "", "20050506", false, "fifth"},
    };
    for (const Row& r : rows) {
      call("DBAPPEND");
      call("FIELDPUT", {num(1), str(r.code)});
      call("FIELDPUT", {num(2), str(r.title)});
      call("FIELDPUT", {num(3), num(r.qty)});
      call("FIELDPUT", {num(4), str(r.numtxt)});
      call("FIELDPUT", {num(5), call("STOD", {str(r.born)})});
      call("FIELDPUT", {num(6), lgc(r.ok)});
      call("FIELDPUT", {num(7), str(r.notes)});
    }
    call("DBGOTO", {num(4)});
    call("DBDELETE");
    if (ntx) {
      call("ORDCREATE", {str(dir.file("code.ntx")), Value(), str("UPPER(CODE)")});
      call("ORDCREATE", {str(dir.file("title.ntx")), Value(), str("TITLE")});
      call("ORDSETFOCUS", {num(1)});
    } else {
      call("ORDCREATE", {Value(), str("CODE"), str("UPPER(CODE)")});
      call("ORDCREATE", {Value(), str("TITLE"), str("TITLE")});
      call("ORDCONDSET", {str("OK")});
      call("ORDCREATE", {Value(), str("QTY"), str("STR(QTY,8,2)")});
      call("ORDSETFOCUS", {str("CODE")});
    }
    call("DBCOMMIT");
  }
  ~Stock() { driver::dbe_settings().table_type = saved_type; }

  std::vector<StructField> fields() const { return table_structure(1); }
  // The rebuild, with keys for its closing box and any message after it.
  bool rebuild(const std::vector<StructField>& to, ChangeFlags flags) {
    h.keys({27, 27, 27});
    bool ok = rebuild_table(1, table_structure(1), to, flags);
    h.clear_keys();
    return ok;
  }
};

struct Change {
  const char* what;
  std::function<void(std::vector<StructField>&)> edit;
  ChangeFlags flags;
  const char* rows;  // dbfread, the rebuilt table
  const char* code_walk;
};

// The old table read back from the ".bak" pair: the deleted record still there.
const char* const kBackRows =
    "CODE=A1 TITLE=Apple tree QTY=3.5 NUMTXT=12.5 BORN=2001-01-02 OK=True NOTES=first note\n"
    "CODE=B2 TITLE=Banana QTY=1234.5 NUMTXT=abc BORN=2002-02-03 OK=False NOTES=None\n"
    "CODE=C3 TITLE=Cherry pie long titl QTY=-17.25 NUMTXT= 42 BORN=None OK=True NOTES=2000:xxxxxx\n"
    "CODE=E5 TITLE=Elder QTY=0.0 NUMTXT= BORN=2005-05-06 OK=False NOTES=fifth\n"
    "deleted: 1\n";

std::vector<Change> changes() {
  auto at = [](std::vector<StructField>& f, const char* name) -> StructField& {
    for (StructField& x : f)
      if (x.name == name) return x;
    return f[0];
  };
  return {
      {"rename only", [&](auto& f) { at(f, "TITLE").name = "LABEL"; }, {true, false, false},
       "CODE=A1 LABEL=Apple tree QTY=3.5 NUMTXT=12.5 BORN=2001-01-02 OK=True NOTES=first note\n"
       "CODE=B2 LABEL=Banana QTY=1234.5 NUMTXT=abc BORN=2002-02-03 OK=False NOTES=None\n"
       "CODE=C3 LABEL=Cherry pie long titl QTY=-17.25 NUMTXT= 42 BORN=None OK=True NOTES=2000:xxxxxx\n"
       "CODE=E5 LABEL=Elder QTY=0.0 NUMTXT= BORN=2005-05-06 OK=False NOTES=fifth\n"
       "deleted: 0\n",
       "1:A1 2:B2 3:C3 4:E5 "},
      {"add a field", [&](auto& f) { f.insert(f.begin() + 1, StructField{"EXTRA", 'C', 5, 0}); },
       {true, true, true},
       "CODE=A1 EXTRA= TITLE=Apple tree QTY=3.5 NUMTXT=12.5 BORN=2001-01-02 OK=True NOTES=first note\n"
       "CODE=B2 EXTRA= TITLE=Banana QTY=1234.5 NUMTXT=abc BORN=2002-02-03 OK=False NOTES=None\n"
       "CODE=C3 EXTRA= TITLE=Cherry pie long titl QTY=-17.25 NUMTXT= 42 BORN=None OK=True NOTES=2000:xxxxxx\n"
       "CODE=E5 EXTRA= TITLE=Elder QTY=0.0 NUMTXT= BORN=2005-05-06 OK=False NOTES=fifth\n"
       "deleted: 0\n",
       "1:A1 2:B2 3:C3 4:E5 "},
      {"delete a field", [&](auto& f) { f.erase(f.begin() + 5); }, {false, true, false},
       "CODE=A1 TITLE=Apple tree QTY=3.5 NUMTXT=12.5 BORN=2001-01-02 NOTES=first note\n"
       "CODE=B2 TITLE=Banana QTY=1234.5 NUMTXT=abc BORN=2002-02-03 NOTES=None\n"
       "CODE=C3 TITLE=Cherry pie long titl QTY=-17.25 NUMTXT= 42 BORN=None NOTES=2000:xxxxxx\n"
       "CODE=E5 TITLE=Elder QTY=0.0 NUMTXT= BORN=2005-05-06 NOTES=fifth\n"
       "deleted: 0\n",
       "1:A1 2:B2 3:C3 4:E5 "},
      {"C to N, N to C, D to C", [&](auto& f) {
         at(f, "NUMTXT") = {"NUMTXT", 'N', 6, 1};
         at(f, "QTY") = {"QTY", 'C', 9, 0};
         at(f, "BORN") = {"BORN", 'C', 8, 0};
       }, {false, false, true},
       "CODE=A1 TITLE=Apple tree QTY=3.50 NUMTXT=12.5 BORN= OK=True NOTES=first note\n"
       "CODE=B2 TITLE=Banana QTY=1234.50 NUMTXT=0.0 BORN= OK=False NOTES=None\n"
       "CODE=C3 TITLE=Cherry pie long titl QTY=-17.25 NUMTXT=42.0 BORN= OK=True NOTES=2000:xxxxxx\n"
       "CODE=E5 TITLE=Elder QTY=0.00 NUMTXT=0.0 BORN= OK=False NOTES=fifth\n"
       "deleted: 0\n",
       "1:A1 2:B2 3:C3 4:E5 "},
      {"shorten C, shorten N below its values", [&](auto& f) {
         at(f, "TITLE").len = 6;
         at(f, "QTY") = {"QTY", 'N', 4, 1};
       }, {false, false, true},
       "CODE=A1 TITLE=Apple QTY=3.5 NUMTXT=12.5 BORN=2001-01-02 OK=True NOTES=first note\n"
       "CODE=B2 TITLE=Banana QTY=None NUMTXT=abc BORN=2002-02-03 OK=False NOTES=None\n"
       "CODE=C3 TITLE=Cherry QTY=None NUMTXT= 42 BORN=None OK=True NOTES=2000:xxxxxx\n"
       "CODE=E5 TITLE=Elder QTY=0.0 NUMTXT= BORN=2005-05-06 OK=False NOTES=fifth\n"
       "deleted: 0\n",
       "1:A1 2:B2 3:C3 4:E5 "},
  };
}

class Rebuild : public ::testing::TestWithParam<bool> {};

TEST_P(Rebuild, CarriesRecordsMemosAndIndexes) {
  const bool ntx = GetParam();
  if (!have("dbfread") || !have("dbf")) GTEST_SKIP() << "python3-dbfread or python3-dbf is not installed";
  if (::access("/usr/share/perl5/XBase/Index.pm", R_OK) != 0) GTEST_SKIP() << "libdbd-xbase-perl is not installed";
  const char* memo = ntx ? ".dbt" : ".fpt";
  for (const Change& c : changes()) {
    SCOPED_TRACE(c.what);
    Stock t(ntx);
    std::vector<StructField> to = t.fields();
    c.edit(to);
    ASSERT_TRUE(t.rebuild(to, c.flags));
    // The slot holds the rebuilt table, with its indexes, in the order it had.
    EXPECT_EQ(table_structure(1).size(), to.size());
    EXPECT_EQ(as_str(call("ORDKEY")), "UPPER(CODE)");
    EXPECT_EQ(as_int(call("RECCOUNT")), 4);
    call("DBCLOSEALL");

    EXPECT_EQ(dbfread_dump(t.file), c.rows);
    // python3-dbf reads the same table; the memo of the long record is whole.
    std::string other = dbf_dump(t.file);
    EXPECT_NE(other.find("xxxxxxxxxxxx"), std::string::npos) << other;
    EXPECT_EQ(std::count(other.begin(), other.end(), '\n'), 5) << other;
    if (ntx) {
      EXPECT_EQ(walk(t.dir.file("code.ntx")), c.code_walk);
    } else {
      EXPECT_EQ(walk(t.dir.file("stock.cdx"), "CODE"), c.code_walk);
    }
    // The previous table as "stock.bak" with its memo file "stock.tbk": restored under another
    // name, other programs read the old records and memos.
    fs::create_directory(t.dir.path / "back");
    fs::copy_file(t.dir.file("stock.bak"), t.dir.path / "back" / "old.dbf");
    fs::copy_file(t.dir.file("stock.tbk"), t.dir.path / "back" / (std::string("old") + memo));
    std::string back = dbfread_dump((t.dir.path / "back" / "old.dbf").string());
    EXPECT_EQ(back, kBackRows);
    // Nothing of the rebuild is left over beside the table.
    for (const auto& e : fs::directory_iterator(t.dir.path))
      EXPECT_EQ(e.path().filename().string().find("a0_new"), std::string::npos) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(MemoKinds, Rebuild, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? std::string("DbtNtx") : std::string("FptCdx"); });

// What did not fit, and the indexes that no longer fit the fields, are told at the end.
TEST(RebuildMessages, MisfitsAndDroppedIndexes) {
  Stock t(false);
  std::vector<StructField> to = t.fields();
  to[1].name = "LABEL";               // the TITLE tag's key no longer compiles
  to[2] = {"QTY", 'N', 4, 1};         // 1234.5 and -17.25 do not fit
  term::Screen s = test::screen_when_keys_end(t.h, [&] { rebuild_table(1, table_structure(1), to, {true, false, true}); });
  std::string box = s.text(10, 0, 13, 79);
  EXPECT_NE(box.find("Values that did not fit were left empty: QTY 2"), std::string::npos) << box;
  EXPECT_NE(box.find("Indexes dropped, their keys no longer fit the fields: TITLE"), std::string::npos) << box;
  EXPECT_EQ(as_int(call("ORDCOUNT")), 2);
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// A table of the extended family (integer, currency, double and datetime fields) rebuilt with
// a field added: the binary fields come over byte for byte, the time of day of a datetime too,
// and the new table is again one other programs read with those kinds.
TEST(RebuildBinaryKinds, KeepsTheirValues) {
  if (!have("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed";
  Session s;
  TempDir dir{"restrx"};
  const std::string file = dir.file("kinds.dbf");
  auto f = [](const char* n, const char* t, int len, int dec) {
    return Value::array(std::vector<Value>{str(n), str(t), num(len), num(dec)});
  };
  call("DBCREATE", {str(file), Value::array(std::vector<Value>{
                                   f("CODE", "C", 4, 0), f("ID", "I", 4, 0), f("PRICE", "Y", 8, 4),
                                   f("RATE", "B", 8, 2), f("STAMP", "T", 8, 0), f("NOTES", "M", 10, 0)})});
  FIOPEN(file);
  call("DBAPPEND");
  call("FIELDPUT", {num(1), str("A")});
  call("FIELDPUT", {num(2), num(-42)});
  call("FIELDPUT", {num(3), num(19.99)});
  call("FIELDPUT", {num(4), num(0.125)});
  call("FIELDPUT", {num(5), call("STOD", {str("20240229")})});
  call("FIELDPUT", {num(6), str("kept memo")});
  rdd::close_area();
  // 01:00:00 in the datetime's milliseconds, which no xBase value carries.
  {
    std::string b = read_file(file);
    const size_t at = (static_cast<unsigned char>(b[8]) | static_cast<unsigned char>(b[9]) << 8) + 1 + 4 + 4 + 8 + 8 + 4;
    const char ms[4] = {'\x80', '\xEE', '\x36', '\x00'};  // 3 600 000
    b.replace(at, 4, ms, 4);
    write_file(file, b);
  }
  ASSERT_TRUE(rdd::use_area(false, "", file, "", false, false));
  std::vector<StructField> to = table_structure(1);
  ASSERT_EQ(to.size(), 6u);
  EXPECT_EQ(std::string(1, to[1].type) + to[2].type + to[3].type + to[4].type, "IYBT");
  to.push_back({"EXTRA", 'N', 3, 0});
  s.h.keys({27, 27, 27});
  ASSERT_TRUE(rebuild_table(1, table_structure(1), to, {false, true, false}));
  s.h.clear_keys();
  call("DBCLOSEALL");
  EXPECT_EQ(static_cast<unsigned char>(read_file(file)[0]), 0x30);
  EXPECT_EQ(run("/usr/bin/python3 -c \"\nimport dbfread, sys\n"
                "for r in dbfread.DBF(sys.argv[1]): print(' '.join('%s=%s' % kv for kv in r.items()))\" " + file),
            "CODE=A ID=-42 PRICE=19.99 RATE=0.125 STAMP=2024-02-29 01:00:00 NOTES=kept memo EXTRA=None\n");
}

// What the table's name opens as after a kill: "old", "new", or what is wrong.
std::string state_of(const std::string& file) {
  namespace e = engine;
  e::set_show_deleted(true);
  e::Handle h = 0;
  if (e::open_table(0, file, "", e::kTypeCdx, e::kCharOem, e::kLockByType, e::kRightsIgnore, e::kOpenExclusive, &h))
    return "open failed: " + e::last_error_text();
  auto text = [&](const char* f) {
    std::string s;
    e::read_field_text(h, f, &s);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  int32_t fields = 0;
  uint32_t count = 0;
  e::field_count(h, &fields);
  e::record_count(h, 0, &count);
  std::string what = fields == 7 && count == 5 ? "old" : fields == 8 && count == 4 ? "new" : "?";
  // Every record with its memo, in the CODE order.
  std::string seen;
  e::Handle ix = 0;
  if (e::index_by_name(h, "CODE", &ix)) {
    what = "no CODE tag";
  } else {
    for (int32_t rc = e::go_top(ix); rc == e::kOk; rc = e::skip(ix, 1)) {
      bool eof = false;
      e::at_eof(ix, &eof);
      if (eof) break;
      std::string notes;
      e::memo_text(h, "NOTES", &notes);
      seen += text("CODE") + ":" + std::to_string(notes.size()) + " ";
    }
  }
  e::close_table(h);
  const std::string want = what == "old" ? "A1:10 B2:0 C3:2000 D4:4 E5:5 " : "A1:10 B2:0 C3:2000 E5:5 ";
  return seen == want ? what : what + " with " + seen;
}

// The rebuild killed after each of its writes, renames and syncs: the table's name opens as
// the old table or the new one, each whole with its memos and index; when it is the new one,
// the old is in the ".bak" pair.
TEST(RebuildKilled, LeavesTheOldOrTheNewTable) {
  std::map<std::string, std::string> pristine;
  std::string file;
  TempDir keep{"restr_kill"};
  {
    Stock t(false);
    file = t.file;
    call("DBCLOSEALL");
    for (const char* ext : {".dbf", ".fpt", ".cdx"}) pristine[ext] = read_file(t.dir.file(std::string("stock") + ext));
    fs::copy(t.dir.path, keep.path, fs::copy_options::overwrite_existing);
  }
  file = keep.file("stock.dbf");
  auto restore = [&] {
    for (const auto& e : fs::directory_iterator(keep.path)) fs::remove(e.path());
    for (auto& [ext, bytes] : pristine) write_file(keep.file(std::string("stock") + ext), bytes);
  };
  // In a child: the session, the rebuild adding a field, its writes counted or cut at `at`.
  auto in_child = [&](uint64_t at) -> long {
    return kwz::test::run_with_fault_plan(at, [&](const std::function<void()>& arm) {
      Session s;
      FIOPEN(file);
      call("ORDSETFOCUS", {str("CODE")});
      std::vector<StructField> to = table_structure(1);
      to.insert(to.begin() + 1, StructField{"EXTRA", 'C', 5, 0});
      s.h.keys({27, 27, 27});
      arm();
      return rebuild_table(1, table_structure(1), to, {false, true, true});
    });
  };
  Session parent;
  restore();
  long calls = in_child(0);
  ASSERT_GT(calls, 10);
  EXPECT_EQ(state_of(file), "new");
  int olds = 0, news = 0;
  for (long k = 1; k <= calls; ++k) {
    restore();
    ASSERT_EQ(in_child(uint64_t(k)), 0) << "kill after call " << k;
    std::string st = state_of(file);
    ASSERT_TRUE(st == "old" || st == "new") << "kill after call " << k << ": " << st;
    (st == "old" ? olds : news)++;
    if (st == "new") {
      // The previous table is whole beside it.
      fs::path back = keep.path / "back";
      fs::create_directories(back);
      fs::copy_file(keep.file("stock.bak"), back / "old.dbf", fs::copy_options::overwrite_existing);
      fs::copy_file(keep.file("stock.tbk"), back / "old.fpt", fs::copy_options::overwrite_existing);
      namespace e = engine;
      e::Handle h = 0;
      ASSERT_EQ(e::open_table(0, (back / "old.dbf").string(), "", e::kTypeCdx, e::kCharOem, e::kLockByType,
                              e::kRightsIgnore, e::kOpenExclusive, &h), 0) << k;
      ASSERT_EQ(e::go_to(h, 3), 0);
      std::string notes;
      e::memo_text(h, "NOTES", &notes);
      EXPECT_EQ(notes, kLong) << "kill after call " << k;
      e::close_table(h);
      fs::remove_all(back);
    }
  }
  std::printf("%ld calls: %d old, %d new\n", calls, olds, news);
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}

}  // namespace
}  // namespace kwz
