// The DBE driver on field kinds other programs write: two fields of one name, and the binary
// numbers (integer, currency, double) of the extended family, in tables built byte by byte.
#include <cstring>
#include <fstream>

#include "dbe_test_util.h"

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

}  // namespace
}  // namespace kwz::rdd::test
