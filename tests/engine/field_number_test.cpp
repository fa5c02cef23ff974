// Numbers read from N and F fields: the in-place decoding must give exactly what strtod gives for
// the field's text, bit for bit, whatever the bytes are (other programs write odd ones).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/engine.h"
#include "engine/field_codec.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

double by_strtod(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

TEST(PlainDecimal, AgreesWithStrtodOrDeclines) {
  struct Case {
    const char* text;
    bool plain;  // the fast form takes it
  };
  const Case cases[] = {
      {"      123.45", true},  {"     -123.45", true},  {"  +7", true},
      {"0", true},             {"-0.00", true},         {"12.", true},
      {".5", true},            {"1.2.3", true},         {"1 2", true},
      {"  12,5", true},        {"0.1", true},           {"9007199254740992", true},
      {"123456789012.34567", false},  // more than 2^53
      {"00000000000000000001.5", false},  // more digits than the fast form counts
      {"", false},             {"     ", false},        {"-", false},
      {".", false},            {"-.", false},           {"*****", false},
      {"1e5", false},          {"1.5E-3", false},       {"0x1A", false},
      {"inf", false},          {"  nan", false},        {"\t12", false},
      {"- 12", false},         {"+-1", false},
  };
  for (const Case& c : cases) {
    double v = -1;
    bool took = parse_plain_decimal(c.text, &v);
    EXPECT_EQ(took, c.plain) << '"' << c.text << '"';
    if (took) {
      EXPECT_EQ(bits(v), bits(by_strtod(c.text))) << '"' << c.text << '"';
    }
  }
  // A NUL ends the text for strtod; the fast form stops there as well.
  std::string nul("  12\0" "5", 6);
  double v = 0;
  ASSERT_TRUE(parse_plain_decimal(nul, &v));
  EXPECT_EQ(v, 12.0);
}

TEST(PlainDecimal, RandomFieldTextsMatchStrtodBitForBit) {
  std::mt19937_64 rng(20261225);
  const char alphabet[] = "0123456789012345678901234567890123456789 .-+e*,";
  int taken = 0;
  for (int i = 0; i < 200000; ++i) {
    size_t width = 1 + rng() % 20;
    std::string s(width, ' ');
    if (rng() % 4 == 0) {
      // Mostly the shapes numeric fields hold: right-aligned digits with decimals.
      size_t dec = rng() % std::min<size_t>(width, 16);
      size_t used = 1 + rng() % width;
      for (size_t k = width - used; k < width; ++k) s[k] = static_cast<char>('0' + rng() % 10);
      if (dec > 0 && dec < used) s[width - dec - 1] = '.';
      if (used < width && rng() % 3 == 0) s[width - used - 1] = '-';
    } else {
      for (char& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
    }
    double v = 0;
    if (!parse_plain_decimal(s, &v)) continue;
    ++taken;
    ASSERT_EQ(bits(v), bits(by_strtod(s))) << '"' << s << '"';
  }
  EXPECT_GT(taken, 50000);  // the fast form does take the common shapes
}

// Through the engine: every byte pattern of a field reads as strtod reads its text.
TEST(FieldNumber, ReadsAsStrtodReadsTheText) {
  ScratchDir dir;
  Handle h = create(dir.file("n.dbf"), "A,N,12,2;F,F,20,4;I,C,3;");
  const char* stored[] = {"123.45",      "-0.5",   "",         "*****",    "1e3",  "  12,5",
                          "0x10",        "-",      "7.",       "1.5.5",    ".25",  "999999999.99",
                          "1234567.123456789012"};
  for (const char* t : stored) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_text(h, "A", std::string(t).substr(0, 12)));
    ASSERT_OK(write_field_text(h, "F", t));
  }
  ASSERT_OK(go_top(h));
  for (const char* t : stored) {
    for (const char* f : {"A", "F", "#1", "#2"}) {
      double v = -1;
      ASSERT_OK(read_field_number(h, f, &v));
      EXPECT_EQ(bits(v), bits(by_strtod(text(h, f)))) << f << " holding \"" << t << '"';
    }
    int32_t rc = skip(h, 1);
    ASSERT_TRUE(rc == kOk || rc == kNoCurrentRecord) << last_error_text();
  }
  // Past the end there is no record; an unknown field is named as such.
  double v = -1;
  EXPECT_EQ(read_field_number(h, "A", &v), kNoCurrentRecord);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(read_field_number(h, "NOPE", &v), kNoSuchField);
  ASSERT_OK(close_table(h));
}

}  // namespace
}  // namespace kwz::engine::test
