// Other readers and writers on our files: python3-dbfread and pgdbf read what the engine
// writes; python3-dbf writes tables (code pages 866 and 1251) that the engine reads.
#include <gtest/gtest.h>
#include <iconv.h>

#include "csv_util.h"
#include "engine/engine.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

// UTF-8 text as bytes of code page cp.
std::string from_utf8(const std::string& s, const char* cp) {
  // iconv_open reports failure as (iconv_t)-1, not null. In that case the UTF-8 bytes come back
  // unconverted.
  iconv_t cd = iconv_open(cp, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return s;
  // Twice the input plus 4 is ample, since a single-byte code page needs at most one byte per
  // character; the 4 keeps the buffer non-empty for empty text.
  std::string out(s.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(s.data());
  size_t inleft = s.size(), outleft = out.size();
  char* o = out.data();
  iconv(cd, &in, &inleft, &o, &outleft);
  iconv_close(cd);
  // outleft now counts the unused tail. "Ёжик" is 8 bytes in UTF-8: the buffer is 20, CP866 takes
  // 4, outleft is 16, so the size becomes 4.
  out.resize(out.size() - outleft);
  return out;
}

// Escapes as Python's json.dumps does with ensure_ascii=False, so the result can be compared byte
// for byte with a script's output. UTF-8 passes through unchanged. Other control characters are
// not escaped here although json.dumps would escape them, so kRows must not contain any.
std::string json_string(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default: o += c;
    }
  }
  return o + "\"";
}

// Values are held in the form the dbfread script prints them: a float as Python shows it
// (1000000.0), a date in ISO form, an empty date or memo as "", a logical as T or F.
struct Row {
  std::string id, name, amount, born, active, notes;
  bool deleted;
};

// Edge cases by row: an empty date and memo in 2, a leap day and a deletion mark in 3, and in 4 a
// memo of 1507 bytes in CP866 that spans several memo blocks and contains a line break.
const Row kRows[] = {
    {"1", "Иванов Пётр", "12.5", "1980-01-15", "T", "Первая заметка", false},
    {"2", "Smith", "-3.75", "", "F", "", false},
    {"3", "Удалённый", "0.25", "2024-02-29", "T", "gone", true},
    {"4", "Ёжик", "1000000.0", "1999-12-31", "F", std::string(1500, 'm') + "\r\nконец", false},
};

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One test expects to reach a record that is marked deleted.
    set_show_deleted(true);
    // write_rows passes dates as eight digits in this order.
    set_date_format("YYYYMMDD");
  }
  // Runs even after an ASSERT has left a test early with a table still open, and before the member
  // dir is destroyed.
  void TearDown() override { application_exit(); }
  // The engine writes kRows (text in 866) into a table of the given type.
  std::string write_rows(const std::string& name, int type) {
    std::string path = dir.file(name);
    Handle h = create(path, "ID,N,8,0;NAME,C,30,0;AMOUNT,N,12,2;BORN,D;ACTIVE,L;NOTES,M;", type);
    for (const Row& r : kRows) {
      EXPECT_OK(append_blank(h));
      EXPECT_OK(write_field_text(h, "ID", r.id));
      EXPECT_OK(write_field_string(h, "NAME", from_utf8(r.name, "CP866")));
      char buf[32];
      // Pads to the full column width of 12: "12.5" becomes seven blanks and "12.50".
      std::snprintf(buf, sizeof buf, "%12.2f", std::stod(r.amount));
      EXPECT_OK(write_field_text(h, "AMOUNT", buf));
      // "1980-01-15" is cut to "19800115". The empty case is split off because substr(5, 2) on an
      // empty string throws.
      std::string born = r.born.empty() ? "" : r.born.substr(0, 4) + r.born.substr(5, 2) + r.born.substr(8, 2);
      EXPECT_OK(write_field_date(h, "BORN", born));
      EXPECT_OK(write_field_logical(h, "ACTIVE", r.active == "T"));
      EXPECT_OK(write_field_string(h, "NOTES", from_utf8(r.notes, "CP866")));
      if (r.deleted) { EXPECT_OK(delete_record(h)); }
    }
    // Closed before the path is returned, as the next reader is a separate process.
    EXPECT_OK(close_table(h));
    return path;
  }
  ScratchDir dir;
};

TEST_F(InteropTest, DbfreadReadsWhatWeWrite) {
  if (!have_python_module("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed";
  // The two types differ in memo format: NTX tables keep memos in a .dbt file, CDX tables in an
  // .fpt file.
  for (int type : {kTypeNtx, kTypeCdx}) {
    std::string path = write_rows("dr" + std::to_string(type) + ".dbf", type);
    // Prints one JSON list per record, live records first and then deleted ones. Strict decoding
    // makes a byte that is not valid in cp866 raise an exception, which shows up as a non-zero
    // exit status.
    write_file(dir.file("read.py"), R"(
import sys, json, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp866', char_decode_errors='strict')
def s(v):
    if v is None: return ''
    if isinstance(v, bool): return 'T' if v else 'F'
    if hasattr(v, 'isoformat'): return v.isoformat()
    return str(v)
for deleted, recs in ((False, t.records), (True, t.deleted)):
    for r in recs:
        print(json.dumps([s(r[k]) for k in ('ID','NAME','AMOUNT','BORN','ACTIVE','NOTES')] + ['*' if deleted else ' '], ensure_ascii=False))
)");
    int st = 0;
    std::string out = run(python() + " " + dir.file("read.py") + " " + path + " 2>&1", &st);
    ASSERT_EQ(st, 0) << out;
    std::string want;
    // Same order as the script: rows 1, 2, 4, then the deleted row 3.
    for (bool deleted : {false, true})
      for (const Row& r : kRows)
        if (r.deleted == deleted)
          want += "[" + json_string(r.id) + ", " + json_string(r.name) + ", " + json_string(r.amount) +
                  ", " + json_string(r.born) + ", " + json_string(r.active) + ", " +
                  json_string(r.notes) + ", \"" + (deleted ? "*" : " ") + "\"]\n";
    EXPECT_EQ(out, want) << "table type " << type;
  }
}

TEST_F(InteropTest, PgdbfReadsWhatWeWrite) {
  if (::access("/usr/bin/pgdbf", X_OK) != 0) GTEST_SKIP() << "pgdbf is not installed";
  std::string path = write_rows("pg.dbf", kTypeCdx);
  int st = 0;
  // pgdbf is given the memo file explicitly; it shares the table's base name, and is .fpt because
  // the table is CDX.
  std::string out = run("/usr/bin/pgdbf -s cp866 -m " + dir.file("pg.fpt") + " " + path + " 2>&1", &st);
  ASSERT_EQ(st, 0) << out;
  // The COPY data: one tab-separated line per live record.
  for (const Row& r : kRows) {
    // The tab right after the name also demands that the padding of the 30-wide column is gone.
    // Later columns are left out, so their formatting does not matter here.
    std::string line = r.id + "\t" + r.name + "\t";
    if (r.deleted) EXPECT_EQ(out.find(line), std::string::npos) << line;
    else EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out.substr(0, 2000);
  }
  EXPECT_NE(out.find("Первая заметка"), std::string::npos);
  EXPECT_NE(out.find("1980-01-15"), std::string::npos);
  // A table without memo fields too.
  Handle h = create(dir.file("plain.dbf"), "CODE,C,6,0;QTY,N,5,0;");
  EXPECT_OK(append_blank(h));
  EXPECT_OK(write_field_string(h, "CODE", "A-1"));
  EXPECT_OK(write_field_text(h, "QTY", "42"));
  EXPECT_OK(close_table(h));
  out = run("/usr/bin/pgdbf " + dir.file("plain.dbf") + " 2>&1", &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_NE(out.find("A-1\t42"), std::string::npos) << out;
}

TEST_F(InteropTest, WeReadWhatPythonDbfWrites) {
  if (!have_python_module("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  // Python and iconv spell the same code page differently, hence two names; cp_byte is what
  // code_page_byte must report for the file.
  struct Case {
    const char* file;
    const char* codepage;
    const char* iconv_name;
    const char* type;
    int table_type;
    int cp_byte;
  } cases[] = {
      {"p866.dbf", "cp866", "CP866", "db3", kTypeNtx, 0x26},
      {"p1251.dbf", "cp1251", "CP1251", "fp", kTypeCdx, 0xC9},
      {"v1251.dbf", "cp1251", "CP1251", "vfp", kTypeCdx, 0xC9},
  };
  for (const Case& c : cases) {
    // t[2] counts from zero, so the deleted record is the engine's record 3. Its memo of 700
    // letters takes 700 bytes in either code page.
    write_file(dir.file("write.py"), std::string(R"(
import sys, datetime, dbf
t = dbf.Table(sys.argv[1], 'NAME C(20); AMOUNT N(10,2); BORN D; OK L; NOTE M', codepage=sys.argv[2], dbf_type=sys.argv[3])
t.open(dbf.READ_WRITE)
t.append(('Привет мир', 12.5, datetime.date(1980, 1, 15), True, 'Заметка один'))
t.append(('Second', -3.75, None, False, ''))
t.append(('Удалённый', 0, datetime.date(2024, 2, 29), False, 'ж' * 700))
dbf.delete(t[2])
t.close()
)"));
    int st = 0;
    std::string out = run(python() + " " + dir.file("write.py") + " " + dir.file(c.file) + " " +
                              c.codepage + " " + c.type + " 2>&1", &st);
    ASSERT_EQ(st, 0) << out;
    Handle h = open(dir.file(c.file), kOpenShared, c.table_type);
    ASSERT_NE(h, 0) << c.file;
    int32_t cp = 0;
    EXPECT_OK(code_page_byte(h, &cp));
    EXPECT_EQ(cp, c.cp_byte) << c.file;
    uint32_t n = 0;
    EXPECT_OK(record_count(h, kCountRefresh, &n));
    ASSERT_EQ(n, 3u) << c.file;
    // An empty date is expected as eight blanks. The long note is built in a loop because "ж" is
    // two bytes in UTF-8 and the repeating string constructor takes a single char.
    struct Want {
      const char* name;
      double amount;
      const char* born;
      bool ok, deleted;
      std::string note;
    } want[] = {
        {"Привет мир", 12.5, "19800115", true, false, "Заметка один"},
        {"Second", -3.75, "        ", false, false, ""},
        {"Удалённый", 0, "20240229", false, true, [] { std::string s; for (int i = 0; i < 700; ++i) s += "ж"; return s; }()},
    };
    for (uint32_t r = 1; r <= 3; ++r) {
      const Want& w = want[r - 1];
      EXPECT_OK(go_to(h, r));
      std::string name = to_utf8(text(h, "NAME"), c.iconv_name);
      // Drops the padding of the 20-wide column. For an all-blank name find_last_not_of gives
      // npos, and npos + 1 wraps to 0, which erases everything.
      name.erase(name.find_last_not_of(' ') + 1);
      EXPECT_EQ(name, w.name) << c.file << " " << r;
      EXPECT_DOUBLE_EQ(std::stod(text(h, "AMOUNT")), w.amount) << c.file << " " << r;
      EXPECT_EQ(text(h, "BORN"), w.born) << c.file << " " << r;
      // Starts as the opposite of the expected value, so a read that leaves it untouched fails the
      // comparison.
      bool ok = !w.ok;
      EXPECT_OK(read_field_logical(h, "OK", &ok));
      EXPECT_EQ(ok, w.ok) << c.file << " " << r;
      bool del = !w.deleted;
      EXPECT_OK(is_deleted(h, &del));
      EXPECT_EQ(del, w.deleted) << c.file << " " << r;
      std::string note;
      EXPECT_OK(memo_text(h, "NOTE", &note));
      EXPECT_EQ(to_utf8(note, c.iconv_name), w.note) << c.file << " " << r;
    }
    // And we can change them: a memo grows, a name changes, python-dbf reads it back.
    EXPECT_OK(go_to(h, 2));
    // Record 2 had an empty memo. The new one is 301 bytes in the table's code page, and its last
    // letter shows whether the encoding survived.
    EXPECT_OK(write_field_string(h, "NOTE", from_utf8(std::string(300, 'z') + "ё", c.iconv_name)));
    EXPECT_OK(write_field_string(h, "NAME", "Changed"));
    EXPECT_OK(close_table(h));
    // Besides the changed record t[1], this prints the memo of t[0] to show that the write left
    // its neighbour intact.
    write_file(dir.file("check.py"), R"(
import sys, dbf
t = dbf.Table(sys.argv[1], codepage=sys.argv[2])
t.open()
r = t[1]
print(r.name.strip(), len(r.note), r.note[-1], t[0].note)
t.close()
)");
    out = run(python() + " " + dir.file("check.py") + " " + dir.file(c.file) + " " + c.codepage + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out, "Changed 301 ё Заметка один\n") << c.file;
  }
}

TEST_F(InteropTest, AValueWrittenIntoANullColumnIsNoLongerNull) {
  if (!have_python_module("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  std::string path = dir.file("nulls.dbf");
  // QTY and PRICE both start as null, so that filling one can be told apart from clearing both.
  write_file(dir.file("mk.py"), R"(
import sys, dbf
t = dbf.Table(sys.argv[1], 'QTY N(5,0) NULL; PRICE N(8,2) NULL; CODE C(3)', dbf_type='vfp')
t.open(dbf.READ_WRITE)
t.append((None, None, 'abc'))
t.close()
)");
  int st = 0;
  std::string out = run(python() + " " + dir.file("mk.py") + " " + path + " 2>&1", &st);
  ASSERT_EQ(st, 0) << out;
  Handle h = open(path, kOpenShared, kTypeCdx);
  int32_t n = 0;
  EXPECT_OK(field_count(h, &n));
  EXPECT_EQ(n, 3);  // the null flags column is not shown
  EXPECT_OK(go_top(h));
  // Eight characters, the exact width of PRICE.
  EXPECT_OK(write_field_text(h, "PRICE", "    9.50"));
  EXPECT_OK(close_table(h));
  write_file(dir.file("rd.py"), R"(
import sys, dbf
t = dbf.Table(sys.argv[1])
t.open()
print(t[0].qty, t[0].price, t[0].code)
t.close()
)");
  out = run(python() + " " + dir.file("rd.py") + " " + path + " 2>&1", &st);
  EXPECT_EQ(st, 0) << out;
  // QTY must still be None: only the written column loses its null mark.
  EXPECT_EQ(out, "None 9.5 abc\n");
}

}  // namespace
}  // namespace kwz::engine::test
