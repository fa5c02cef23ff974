// Key encodings: byte order must be value order, with the documented bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/index/key_codec.h"

namespace kwz::engine::idx {
namespace {

// Pins the stored bytes of CDX and NTX index keys and checks that numbers and dates survive the
// trip back. Binary keys are compared through this hex text, textual ones directly as strings. The
// tests share no state; most compare the encoder's output with a literal, so a change of encoding
// fails even when encoder and decoder still agree.
std::string hex(const uint8_t* b, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {d[b[i] >> 4], d[b[i] & 15]};
  return s;
}

TEST(IndexKeys, DoublesAsDocumented) {
  // A positive double has its sign bit flipped and a negative one has all bits flipped: 1.0 is
  // 3FF0... and becomes BFF0..., -1.0 is BFF0... and becomes 400F.... By that rule -0.0 would give
  // 7FFF..., below 0.0, so it has to share the key of zero.
  struct Case {
    double v;
    const char* bytes;
  } cases[] = {
      {0.0, "8000000000000000"},  {-0.0, "8000000000000000"}, {1.0, "BFF0000000000000"},
      {-1.0, "400FFFFFFFFFFFFF"}, {2.5, "C004000000000000"},  {-2.5, "3FFBFFFFFFFFFFFF"},
      {100.0, "C059000000000000"}, {2451545.0, "C142B42C80000000"}, {2460311.0, "C142C54B80000000"},
  };
  for (const Case& c : cases) {
    uint8_t b[8];
    encode_double(c.v, b);
    EXPECT_EQ(hex(b, 8), c.bytes) << c.v;
    EXPECT_EQ(decode_double(b), c.v);
  }
}

TEST(IndexKeys, DatesAndJulianDays) {
  EXPECT_EQ(jdn_from_ymd(2000, 1, 1), 2451545);
  EXPECT_EQ(jdn_from_ymd(1582, 10, 15), 2299161);
  EXPECT_EQ(jdn_from_ymd(1970, 1, 1), 2440588);
  int y, m, d;
  ymd_from_jdn(2460311, y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240101);
  uint8_t b[8];
  // Leap days of century years, the ends of the range of four-digit years.
  struct Day {
    // 1900 has no leap day, so 28 February and 1 March get adjacent numbers, while 1600 and 2000
    // have a 29 February.
    int y, m, d;
    int32_t jdn;
  } days[] = {{1900, 2, 28, 2415079}, {1900, 3, 1, 2415080}, {2000, 2, 29, 2451604},
              {1600, 2, 29, 2305507}, {1, 1, 1, 1721426},    {9999, 12, 31, 5373484}};
  for (const Day& c : days) {
    EXPECT_EQ(jdn_from_ymd(c.y, c.m, c.d), c.jdn) << c.y << "-" << c.m << "-" << c.d;
    ymd_from_jdn(c.jdn, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.jdn;
  }
  // Every day from the calendar reform to 2400 comes back to its number, one after another.
  int py = 1582, pm = 10, pd = 14;
  // The previous day starts at 14 October 1582 so that the first step passes too; the last number,
  // 2597641, is 31 December 2399.
  for (int32_t j = 2299161; j <= 2597641; ++j) {
    ymd_from_jdn(j, y, m, d);
    bool next_day = (y == py && m == pm && d == pd + 1) || (y == py && m == pm + 1 && d == 1) ||
                    (y == py + 1 && m == 1 && d == 1 && pm == 12);
    ASSERT_TRUE(next_day) << j << ": " << y << "-" << m << "-" << d;
    ASSERT_EQ(jdn_from_ymd(y, m, d), j);
    py = y, pm = m, pd = d;
  }
  encode_date(Format::Ntx, jdn_from_ymd(1996, 7, 4), b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 8), "19960704");
  // Day number 0 is the empty date; its blanks sort before the digits of any real date.
  encode_date(Format::Ntx, 0, b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 8), "        ");
  // A CDX date is its day number stored as a double key, here 2450269.
  encode_date(Format::Cdx, jdn_from_ymd(1996, 7, 4), b);
  EXPECT_EQ(hex(b, 8), "C142B1AE80000000");
  EXPECT_EQ(decode_date(Format::Cdx, b), jdn_from_ymd(1996, 7, 4));
}

// NTX numbers: zero-filled text, negatives mapped so that byte order is numeric order.
TEST(IndexKeys, NtxNumbersSortAsNumbers) {
  struct Case {
    // -0.001 rounds to zero at two decimals and must lose its sign, or zero would have two
    // different keys.
    double v;
    const char* text;
  } cases[] = {{12.5, "00012.50"}, {0, "00000.00"}, {-0.001, "00000.00"}, {99999.99, "99999.99"}};
  for (const Case& c : cases) {
    uint8_t b[8];
    encode_ntx_number(c.v, 8, 2, b);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 8), c.text) << c.v;
  }
  // -12.5 and -12.25 differ only after the point: as plain text -12.25 would sort first.
  double values[] = {-5000, -12.5, -12.25, -1, -0.5, 0, 0.5, 1, 12.25, 12.5, 5000};
  std::string prev;
  for (double v : values) {
    uint8_t b[8];
    encode_ntx_number(v, 8, 2, b);
    std::string k(reinterpret_cast<char*>(b), 8);
    if (!prev.empty()) { EXPECT_LT(prev, k) << v; }
    EXPECT_DOUBLE_EQ(decode_ntx_number(b, 8), v);
    prev = k;
  }
}

// A key of 12.5 gives the same eight bytes from either format, logicals become a byte 0 or 1, and
// a CDX date turns into YYYYMMDD text.
TEST(IndexKeys, CurrentKeyForms) {
  uint8_t b[8];
  encode_double(12.5, b);
  EXPECT_EQ(normalized_key(Format::Cdx, KeyType::Numeric, b, 8), std::string(reinterpret_cast<char*>(b), 8));
  EXPECT_EQ(normalized_key(Format::Ntx, KeyType::Numeric, reinterpret_cast<const uint8_t*>("00012.50"), 8),
            std::string(reinterpret_cast<char*>(b), 8));
  EXPECT_EQ(normalized_key(Format::Ntx, KeyType::Logical, reinterpret_cast<const uint8_t*>("F"), 1), std::string(1, '\0'));
  EXPECT_EQ(normalized_key(Format::Ntx, KeyType::Logical, reinterpret_cast<const uint8_t*>("T"), 1), std::string(1, '\1'));
  encode_date(Format::Cdx, jdn_from_ymd(2024, 2, 29), b);
  EXPECT_EQ(normalized_key(Format::Cdx, KeyType::Date, b, 8), "20240229");
}

}  // namespace
}  // namespace kwz::engine::idx
