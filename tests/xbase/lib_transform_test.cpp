/*
 * Checks how pictures format values and how they filter typed characters. A picture is an optional
 * @ with function letters, ended by a space, then a template; parse_picture splits it and
 * transform applies it to a value. Date format, decimals and FIXED come from the shared settings,
 * so tests that change them hold a guard. The last two tests feed generated input to look for
 * crashes and wrong lengths.
 */
#include <gtest/gtest.h>

#include "lib_test_util.h"
#include "xbase/date.h"
#include "xbase/picture.h"

#include <cmath>

namespace kwz::xb::test {
namespace {

// The worked examples (SET DECIMALS 2, FIXED OFF, date format dd/mm/yy) and more.
TEST(Transform, WorkedExamples) {
  SettingsGuard g;
  settings().date_format = "dd/mm/yy";
  // Day 31 cannot be a month, so a swapped order shows at once in the expected text.
  Value d = Value::date(ymd_to_jdn(2001, 12, 31));
  struct Case {
    Value v;
    const char* pic;
    const char* want;
  } cases[] = {
      {N(123), "", "       123"},
      {N(123), "@B", "123       "},
      {N(14), "@B", "14        "},
      {N(0), "@Z 999", "   "},
      {N(1234.5, 1), "9,999.99", "1,234.50"},
      {N(12.5, 1), "9,999.99", "   12.50"},
      {N(-12.5, 1), "9,999.99", "  -12.50"},
      {N(1234.5, 1), "@E 9,999.99", "1.234,50"},
      {N(5), "$$$9", "$$$5"},
      {N(5), "***9", "***5"},
      {N(2.345, 3), "9.99", "2.35"},
      {N(123), "@C 999", "123 CR"},
      {N(-123), "@C 9999", "-123"},
      {N(-123), "@X 9999", " 123 DB"},
      {N(12345), "999", "***"},
      {N(0.5, 1), "9.99", "0.50"},
      {N(0.5, 1), ".99", ".50"},
      {N(-123), "@( 999", "(23)"},
      {N(-12.5, 1), "@(", "(       12.5)"},
      {N(-12.5, 1), "@)", "       (12.5)"},
      {N(12.5, 1), "@(", "        12.5"},
      {N(1234567), "9,999,999", "1,234,567"},
      {N(1234), "99,999", " 1,234"},
      {N(-5), "999", " -5"},
      {N(-123), "999", "***"},
      {N(7), "@Z 999", "  7"},
      {N(0), "999", "  0"},
      {N(-0.5, 1), "9.99", "-.50"},
      {N(-0.5, 1), "99.99", "-0.50"},
      {S("abc"), "@!", "ABC"},
      {S("abcdef"), "!XX", "Abc"},
      {S("5551234"), "999-9999", "555-234 "},
      {S("5551234"), "@R 999-9999", "555-1234"},
      {S("12345"), "@R 999.99.99", "123.45.  "},
      {S("ab"), "XXXX", "ab  "},
      {S("abcdef"), "@S3", "abc"},
      {S("abc"), "@R! (XX)", "(AB)"},
      {S("x"), "", "x"},
      {L(true), "", "T"},
      {L(false), "Y", "N"},
      {L(true), "Y", "Y"},
      {L(false), "L", "F"},
      {d, "", "31/12/01"},
      {d, "@E", "31/12/01"},
      {d, "@D", "31/12/01"},
      {Value::empty_date(), "", "  /  /  "},
      // An overflowed value stars every digit position of any template.
      {N(HUGE_VAL), "999", "***"},
      {N(-HUGE_VAL), "@( 999.99", "(**.**)"},
      {S("abc"), "@S99999999999999", "abc"},
  };
  // A sign uses up a digit position: -0.5 in "9.99" loses its leading zero and gives "-.50", while
  // -123 in "999" becomes stars. Without @R a literal in the template replaces a character of the
  // text, so "5551234" in "999-9999" loses its 1 and gives "555-234 "; with @R the dash is
  // inserted.
  for (const Case& c : cases) {
    Value r = call("TRANSFORM", {c.v, S(c.pic)});
    EXPECT_EQ(r.str(), c.want) << "picture \"" << c.pic << "\"";
  }
  settings().date_format = "mm/dd/yy";
  EXPECT_EQ(transform(d, ""), "12/31/01");
  // @E puts the day first whatever the date format says, but the next check shows that it still
  // follows the format's year length.
  EXPECT_EQ(transform(d, "@E"), "31/12/01");
  settings().date_format = "mm/dd/yyyy";
  EXPECT_EQ(transform(d, "@E"), "31/12/2001");
  // On text, @D uses the current date format as the template, so this relies on the mm/dd/yyyy set
  // above.
  EXPECT_EQ(transform(S("12312001"), "@D"), "12/31/2001");
}

TEST(Transform, FixedAndDecimalsApplyWithoutTemplate) {
  SettingsGuard g;
  settings().fixed = true;
  settings().decimals = 3;
  // Ten columns, the point and the three fixed decimals make 14. With a template, as in the next
  // check, the template alone sets the decimals.
  EXPECT_EQ(transform(N(5), ""), "         5.000");
  EXPECT_EQ(transform(N(5), "999"), "  5");
}

TEST(Transform, WrongTypesAreArgumentErrors) {
  EXPECT_EQ(error_of("TRANSFORM", {Value(), S("")}), std::make_pair(1, 1122));
  EXPECT_EQ(error_of("TRANSFORM", {Value::array(std::vector<Value>{}), S("")}).first, 1);
  EXPECT_EQ(error_of("TRANSFORM", {N(1), N(1)}).first, 1);
}

TEST(Picture, Parse) {
  Picture p = parse_picture("@!S30 XXX");
  EXPECT_TRUE(p.upper);
  EXPECT_EQ(p.S, 30);
  EXPECT_EQ(p.tmpl, "XXX");
  // Function letters work in lower case too, and with no space after them the template stays
  // empty.
  p = parse_picture("@rz");
  EXPECT_TRUE(p.R);
  EXPECT_TRUE(p.Z);
  EXPECT_EQ(p.tmpl, "");
  p = parse_picture("999.99");
  EXPECT_EQ(p.functions, "");
  EXPECT_EQ(p.tmpl, "999.99");
  p = parse_picture("@K ");
  EXPECT_TRUE(p.K);
  EXPECT_EQ(p.tmpl, "");
}

TEST(Picture, InputRules) {
  struct Case {
    char t, c, kind;
    bool ok;
    char stored;
  } cases[] = {
      {'9', '5', 'C', true, '5'},  {'9', 'a', 'C', false, 'a'}, {'#', ' ', 'C', true, ' '},
      {'9', '-', 'C', false, '-'}, {'9', '+', 'C', false, '+'}, {'#', '-', 'C', true, '-'},
      {'A', 'x', 'C', true, 'x'},  {'A', '1', 'C', false, '1'}, {'A', '\x80', 'C', true, '\x80'},
      {'N', '1', 'C', true, '1'},  {'N', '-', 'C', false, '-'}, {'X', '-', 'C', true, '-'},
      {'!', 'q', 'C', true, 'Q'},  {'L', 'y', 'C', true, 'Y'},  {'L', 'q', 'C', false, 'q'},
      {'Y', 't', 'C', false, 't'}, {'Y', 'n', 'L', true, 'N'},  {'L', 'f', 'L', true, 'F'},
      {'9', '-', 'N', true, '-'},  {'9', 'x', 'N', false, 'x'}, {'$', '3', 'N', true, '3'},
      {'-', '3', 'C', false, '3'}, {'9', '3', 'D', true, '3'},
  };
  for (const Case& c : cases) {
    // template_accepts may rewrite the character, for example q to Q under "!", so it gets a copy
    // that can change.
    char ch = c.c;
    EXPECT_EQ(template_accepts(c.t, ch, c.kind), c.ok) << c.t << " " << c.c;
    // A refused character has no stored form to check, so that column is ignored for such rows.
    if (c.ok) {
      EXPECT_EQ(ch, c.stored);
    }
  }
}

}  // namespace
}  // namespace kwz::xb::test

namespace kwz::xb::test {
namespace {

// Random pictures and values never crash, and templates keep their length for numbers.
TEST(Transform, RandomPicturesAreSafe) {
  const char alphabet[] = "@9#ANXLY!$*.,()-/ BCXZERDKS0123456789abc";
  // A fixed seed gives the same pictures on every run, so a failure can be repeated.
  unsigned seed = 12345;
  // Unsigned arithmetic wraps without undefined behaviour; the shift and mask keep 15 bits, giving
  // 0 to 32767.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  const Value values[] = {N(0), N(-12.5, 1), N(1234567.891, 3), N(1e300), N(-1e-9, 9),
                          S(""), S("hello world"), L(true), Value::date(2460000), Value::empty_date()};
  for (int i = 0; i < 3000; ++i) {
    std::string pic;
    int len = static_cast<int>(next() % 12);
    // The minus 1 leaves out the terminating zero of the array.
    for (int k = 0; k < len; ++k) pic += alphabet[next() % (sizeof alphabet - 1)];
    for (const Value& v : values) {
      std::string r = transform(v, pic);
      Picture p = parse_picture(pic);
      // These flags can add characters outside the template: "@C 999" turns 123 into "123 CR", six
      // characters from three positions. With no template there is no length to compare.
      if (v.is_num() && !p.tmpl.empty() && !p.paren && !p.rparen && !p.C && !p.X) {
        EXPECT_EQ(r.size(), p.tmpl.size()) << pic;
      }
    }
  }
}

TEST(Transform, StrAndCtodOnRandomInput) {
  unsigned seed = 99;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int i = 0; i < 3000; ++i) {
    // Spans -16384 to 16383 times a power of ten from -15 to 14, so both tiny and very wide
    // numbers occur.
    double n = (static_cast<double>(next()) - 16384) * std::pow(10.0, static_cast<int>(next() % 30) - 15);
    int w = static_cast<int>(next() % 25), d = static_cast<int>(next() % 12);
    std::string s = call("STR", {N(n), N(w), N(d)}).str();
    // Holds for stars as well as digits, and for width 0, which must give an empty string.
    EXPECT_EQ(static_cast<int>(s.size()), w);
    std::string text;
    for (int k = 0; k < 10; ++k) text += "0123456789/.- x"[next() % 15];
    // The result is ignored; the check is that malformed dates raise no error.
    call("CTOD", {S(text.c_str())});
  }
}

}  // namespace
}  // namespace kwz::xb::test
