// The DBE driver on field kinds other programs write: two fields of one name, and the binary
// numbers (integer, currency, double) of the extended family, in tables built byte by byte;
// and tables with those kinds that DBCREATE makes, as other programs read them.
#include <cstring>
#include <fstream>

#include "dbe_test_util.h"
#include "support/process.h"

namespace kwz::rdd::test {
namespace {

using DbeFieldKinds = DbeTest;

struct RawField {
  const char* name;
  char type;
  int len, dec;
};

// A table of the extended family (version 0x30) with one record whose field bytes are `record`.
void write_extended(const std::string& file, const std::vector<RawField>& fields, const std::string& record) {
  int reclen = 1;
  for (const RawField& f : fields) reclen += f.len;
  int hlen = 32 + 32 * static_cast<int>(fields.size()) + 1 + 263;
  std::string h(32, '\0');
  h[0] = 0x30;
  h[1] = 124, h[2] = 1, h[3] = 1;
  h[4] = 1;
  h[8] = static_cast<char>(hlen & 0xFF), h[9] = static_cast<char>(hlen >> 8);
  h[10] = static_cast<char>(reclen & 0xFF), h[11] = static_cast<char>(reclen >> 8);
  int off = 1;
  for (const RawField& f : fields) {
    std::string d(32, '\0');
    std::memcpy(d.data(), f.name, std::strlen(f.name));
    d[11] = f.type;
    d[12] = static_cast<char>(off);
    d[16] = static_cast<char>(f.len);
    d[17] = static_cast<char>(f.dec);
    h += d;
    off += f.len;
  }
  h += '\r';
  h += std::string(263, '\0');
  ASSERT_EQ(static_cast<int>(record.size()), reclen - 1);
  std::ofstream(file, std::ios::binary) << h << ' ' << record << '\x1A';
}

std::string le(int64_t v, int bytes) {
  std::string s(static_cast<size_t>(bytes), '\0');
  for (int i = 0; i < bytes; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string dbl(double d) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &d, 8);
  return s;
}

// Every access by position reaches its own field, also past a second field of the same name;
// a name reaches the first.
TEST_F(DbeFieldKinds, TwoFieldsOfOneNameEachKeepTheirOwnValue) {
  std::string f = dir.file("twice.dbf");
  write_extended(f, {{"POINT_ID", 'C', 5, 0}, {"OTHER", 'C', 3, 0}, {"POINT_ID", 'C', 5, 0}},
                 "aaaaaxyzbbbbb");
  ASSERT_TRUE(use_area(true, "", f, "TWICE", false, false));
  EXPECT_EQ(evs("FIELDGET(1)"), "aaaaa");
  EXPECT_EQ(evs("FIELDGET(3)"), "bbbbb");
  EXPECT_EQ(evs("POINT_ID"), "aaaaa");
  ev("FIELDPUT(3, 'ccccc')");
  ev("DBCOMMIT()");
  close_area();
  ASSERT_TRUE(use_area(true, "", f, "TWICE", false, false));
  EXPECT_EQ(evs("FIELDGET(1)"), "aaaaa");
  EXPECT_EQ(evs("FIELDGET(3)"), "ccccc");
}

// Currency has four decimals whatever its descriptor says; a double keeps every digit on read
// and write (its decimals only shape the display); an integer refuses what 32 bits cannot hold.
TEST_F(DbeFieldKinds, BinaryNumbersKeepTheirValues) {
  std::string f = dir.file("binary.dbf");
  write_extended(f, {{"CUR", 'Y', 8, 0}, {"DBL", 'B', 8, 0}, {"INT", 'I', 4, 0}},
                 le(123456, 8) + dbl(1.5) + le(7, 4));
  ASSERT_TRUE(use_area(true, "", f, "BIN", false, false));
  EXPECT_EQ(evs("DBSTRUCT()[1][2]"), "N");
  EXPECT_EQ(evn("DBSTRUCT()[1][4]"), 4);
  EXPECT_EQ(evn("CUR"), 12.3456);
  EXPECT_EQ(evs("STR(CUR)"), "             12.3456");
  EXPECT_EQ(evn("DBL"), 1.5);

  for (double v : {2.75, 0.1, -1234567.890625, 1e-7}) {
    var("V", Value::number(v));
    ev("FIELDPUT(2, V)");
    ev("DBCOMMIT()");
    close_area();
    ASSERT_TRUE(use_area(true, "", f, "BIN", false, false));
    EXPECT_EQ(evn("DBL"), v);
  }

  for (double v : {2147483648.0, -2147483649.0, 3e9}) {
    var("V", Value::number(v));
    auto err = caught([] { ev("FIELDPUT(3, V)"); });
    ASSERT_TRUE(err) << v;
    EXPECT_EQ(err->genCode, xb::EG_DATAWIDTH) << v;
    EXPECT_EQ(evn("INT"), 7) << v;
  }
  ev("FIELDPUT(3, -2147483648)");
  EXPECT_EQ(evn("INT"), -2147483648.0);
}

// DBCREATE with integer, currency, double and datetime fields makes an extended table (0x30,
// the 263-byte area after the descriptors, displacements, binary flags, 4-byte memo pointers
// into an .fpt and the memo flag); values written through the driver come back from it and
// from both independent readers.
TEST_F(DbeFieldKinds, CreatedBinaryFieldsReadBackEverywhere) {
  std::string f = dir.file("made.dbf");
  var("F", Value::chars(f));
  ev("DBCREATE(F, {{'ID','I',4,0},{'PRICE','Y',8,4},{'RATE','B',8,3},{'STAMP','T',8,0},"
     "{'NAME','C',10,0},{'QTY','F',8,2},{'NOTE','M',10,0}})");
  const std::string hdr = read_file(f).substr(0, 32 + 7 * 32 + 1 + 263);
  ASSERT_EQ(hdr.size(), 32u + 7 * 32 + 1 + 263);
  EXPECT_EQ(static_cast<unsigned char>(hdr[0]), 0x30);
  EXPECT_EQ(static_cast<unsigned char>(hdr[8]) | static_cast<unsigned char>(hdr[9]) << 8, 32 + 7 * 32 + 1 + 263);
  EXPECT_EQ(static_cast<unsigned char>(hdr[10]), 1 + 4 + 8 + 8 + 8 + 10 + 8 + 4);
  EXPECT_EQ(hdr[28] & 0x02, 0x02) << "memo flag";
  EXPECT_EQ(hdr[32 + 7 * 32], '\r');
  EXPECT_EQ(hdr.substr(32 + 7 * 32 + 1), std::string(263, '\0'));
  struct Desc {
    char type;
    int offset, len, dec, flags;
  };
  const Desc want[] = {{'I', 1, 4, 0, 4}, {'Y', 5, 8, 4, 4}, {'B', 13, 8, 3, 4}, {'T', 21, 8, 0, 4},
                       {'C', 29, 10, 0, 0}, {'F', 39, 8, 2, 0}, {'M', 47, 4, 0, 0}};
  for (int i = 0; i < 7; ++i) {
    const char* d = hdr.data() + 32 + 32 * i;
    EXPECT_EQ(d[11], want[i].type) << i;
    EXPECT_EQ(static_cast<unsigned char>(d[12]), want[i].offset) << i;
    EXPECT_EQ(static_cast<unsigned char>(d[16]), want[i].len) << i;
    EXPECT_EQ(static_cast<unsigned char>(d[17]), want[i].dec) << i;
    EXPECT_EQ(static_cast<unsigned char>(d[18]), want[i].flags) << i;
  }
  EXPECT_TRUE(fs::exists(dir.file("made.fpt")));

  ASSERT_TRUE(use_area(true, "", f, "MADE", false, false));
  struct Row {
    const char* id;
    const char* price;
    const char* rate;
    const char* stamp;
    const char* name;
    const char* qty;
    const char* note;
  };
  const Row rows[] = {{"7", "12.3456", "1.5", "STOD('20240229')", "'first'", "3.25", "'a memo'"},
                      {"-2147483648", "-1234.5", "-0.1", "STOD('')", "'min'", "-1.5", "''"},
                      {"2147483647", "0", "0.0000001", "STOD('19991231')", "'max'", "0", "'x' + CHR(13) + CHR(10) + 'y'"}};
  for (const Row& r : rows) {
    ev("DBAPPEND()");
    ev(std::string("FIELDPUT(1, ") + r.id + ")");
    ev(std::string("FIELDPUT(2, ") + r.price + ")");
    ev(std::string("FIELDPUT(3, ") + r.rate + ")");
    ev(std::string("FIELDPUT(4, ") + r.stamp + ")");
    ev(std::string("FIELDPUT(5, ") + r.name + ")");
    ev(std::string("FIELDPUT(6, ") + r.qty + ")");
    ev(std::string("FIELDPUT(7, ") + r.note + ")");
  }
  close_area();
  ASSERT_TRUE(use_area(true, "", f, "MADE", false, false));
  EXPECT_EQ(evs("DTOS(STAMP)"), "20240229");
  EXPECT_EQ(evn("PRICE"), 12.3456);
  EXPECT_EQ(evs("NOTE"), "a memo");
  ev("DBGOBOTTOM()");
  EXPECT_EQ(evn("ID"), 2147483647.0);
  EXPECT_EQ(evn("RATE"), 1e-7);
  close_area();

  // One line per record: each reader's values in the same spelling ("-" for no value).
  const char* kPrint = R"(
def show(vals):
    out = []
    for v in vals:
        if v is None or v == '': out.append('-')
        elif hasattr(v, 'strftime'): out.append(v.strftime('%Y%m%d'))
        elif isinstance(v, str): out.append(repr(v.rstrip()))
        elif isinstance(v, int): out.append(str(v))
        else: out.append(repr(float(v)))
    print('|'.join(out))
)";
  const std::string want_rows =
      "7|12.3456|1.5|20240229|'first'|3.25|'a memo'\n"
      "-2147483648|-1234.5|-0.1|-|'min'|-1.5|-\n"
      "2147483647|0.0|1e-07|19991231|'max'|0.0|'x\\r\\ny'\n";
  if (std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") == 0) {
    write_file(dir.file("read_dbfread.py"), std::string("import sys, dbfread\n") + kPrint + R"(
for r in dbfread.DBF(sys.argv[1], char_decode_errors='strict'):
    show(list(r.values()))
)");
    int st = 0;
    std::string out = kwz::test::run("/usr/bin/python3 " + dir.file("read_dbfread.py") + " " + f + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out, want_rows) << "python3-dbfread";
  }
  if (std::system("/usr/bin/python3 -c 'import dbf' 2>/dev/null") == 0) {
    write_file(dir.file("read_dbf.py"), std::string("import sys, dbf\n") + kPrint + R"(
t = dbf.Table(sys.argv[1])
t.open(dbf.READ_ONLY)
for r in t:
    show([r[n] for n in t.field_names])
)");
    int st = 0;
    std::string out = kwz::test::run("/usr/bin/python3 " + dir.file("read_dbf.py") + " " + f + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_EQ(out, want_rows) << "python3-dbf";
  }
}

// The binary kinds belong to the extended family only, and a field list that gives them a
// width takes the one the type has.
TEST_F(DbeFieldKinds, FixedWidthsOfTheBinaryKinds) {
  std::string f = dir.file("widths.dbf");
  var("F", Value::chars(f));
  ev("DBCREATE(F, {{'A','I',11,0},{'B','Y',20,2},{'C','T',0,0},{'D','B',20,2}})");
  ASSERT_TRUE(use_area(true, "", f, "W", false, false));
  EXPECT_EQ(evn("RECSIZE()"), 1 + 4 + 8 + 8 + 8);
  EXPECT_EQ(evs("DBSTRUCT()[2][2]") + evs("STR(DBSTRUCT()[2][4])"), "N         4");
  EXPECT_EQ(evn("DBSTRUCT()[4][4]"), 2);
  close_area();
}

}  // namespace
}  // namespace kwz::rdd::test
