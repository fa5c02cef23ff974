// The library reached through the compiler: the checklist vectors written as expressions.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core_test_util.h"
#include "lib_test_util.h"
#include "xbase/compile.h"
#include "xbase/memvar.h"

namespace kwz::xb::test {
namespace {

using kwz::xb::testing::expect_outcomes;
using kwz::xb::testing::outcome;

// Each pair holds an expression and its expected outcome, written as a type letter, a colon and
// the value, or as "E1/" and a code for a runtime error. Row order matters, since SET calls carry
// over: SET(4, 'dd.mm.yy') returns the former format, and the next row reads back the new one.
// Likewise SET(1, .T.) near the end makes 'AB' stop matching 'ABCD', and the last row then shows
// that trailing blanks are still ignored.
TEST(LibExpr, ChecklistVectors) {
  // Puts back the date format and exactness that the SET rows change, so later tests start from
  // the usual settings.
  SettingsGuard g;
  expect_outcomes({
      {"STR(5)", "C:         5"},
      {"STR(10/4)", "C:         2.50"},
      {"STR(123.456, 6, 2)", "C:123.46"},
      {"STR(1234, 3)", "C:***"},
      {"VAL('  12.5xyz')", "N:12.5"},
      {"SUBSTR('hello', -3, 2)", "C:ll"},
      {"SUBSTR('hello', 0)", "C:hello"},
      {"SUBSTR('hi', 5)", "C:"},
      {"STRTRAN('a.b.c', '.', '', 2)", "C:a.bc"},
      {"STUFF('abc', 10, 0, 'x')", "C:abcx"},
      {"PADC('ab', 5, '*')", "C:*ab**"},
      {"PADL(12, 5)", "C:   12"},
      {"MOD(-1, 3)", "N:2"},
      {"ROUND(-2.5, 0)", "N:-3"},
      {"INT(-2.9)", "N:-2"},
      {"DTOS(CTOD(''))", "C:        "},
      {"DOW(CTOD(''))", "N:0"},
      {"CDOW(CTOD(''))", "C:"},
      {"CMONTH(STOD('20240315'))", "C:March"},
      {"CDOW(STOD('20240107'))", "C:Sunday"},
      {"STR(YEAR(STOD('20240101')))", "C: 2024"},
      {"STR(MONTH(STOD('20240101')))", "C:  1"},
      {"TYPE('')", "C:U"},
      {"TYPE('1+')", "C:UE"},
      {"TYPE('NOSUCHVAR')", "C:U"},
      {"TYPE('DATE()')", "C:D"},
      {"TYPE('MYUDF()')", "C:UI"},
      {"TYPE('{1}')", "C:A"},
      {"TYPE('{||1}')", "C:B"},
      {"TYPE(\"1 + 'a'\")", "C:UE"},
      {"TYPE(\"IIF(.T., 1, 'a')\")", "C:N"},
      {"ASCAN({'ABCD'}, 'AB')", "N:1"},
      {"ASCAN({1, '1'}, '1')", "N:2"},
      {"ASCAN({1, 2, 3}, {|x| x > 1})", "N:2"},
      {"LEN(AINS({1, 2, 3}, 2))", "N:3"},
      {"AINS({1, 2, 3}, 2)[2]", "U:NIL"},
      {"ADEL({1, 2, 3}, 1)[1]", "N:2"},
      {"ADEL({1, 2, 3}, 1)[3]", "U:NIL"},
      {"SET(5)", "N:1900"},
      {"SET(4, 'dd.mm.yy')", "C:mm/dd/yy"},
      {"SET(4)", "C:dd.mm.yy"},
      {"TRANSFORM(1234.5, '@E 9,999.99')", "C:1.234,50"},
      {"LEN(ARRAY(3, 2)[1])", "N:2"},
      {"ATAIL(ASORT({3, 1, 2}))", "N:3"},
      {"ASORT({3, 1, 2},,, {|a, b| a > b})[1]", "N:3"},
      {"EMPTY(DESCEND(''))", "L:.T."},
      {"UPPER(1)", "E1/1102"},
      {"SUBSTR(1, 1)", "E1/1110"},
      {"LEN(5)", "E1/1111"},
      {"STR('5')", "E1/1099"},
      {"TRANSFORM(NIL, '')", "E1/1122"},
      {"MLCOUNT('hello world', 5)", "N:2"},
      {"SET(4, 'dd/mm/yy'), DTOC(CTOD(''))", "C:  /  /  "},
      {"DTOS(CTOD('31/02/01'))", "C:        "},
      {"SET(1, .T.), ASCAN({'ABCD'}, 'AB')", "N:0"},
      {"ASCAN({'AB'}, 'AB  ')", "N:1"},
  });
}

TEST(LibExpr, AsciiUpperOnly) {
  // Only a to z are raised; the bytes 160 and 224 must come through unchanged whatever character
  // set they belong to.
  Value v = eval_text("UPPER('abc' + CHR(160) + CHR(224))");
  EXPECT_EQ(v.str(), "ABC\xa0\xe0");
}

TEST(LibExpr, FreadByReference) {
  // A writable array, because mkstemp replaces the X characters in place with the name it picked.
  char name[] = "/tmp/kwz_fread_XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abcdef", 6), 6);
  ::close(fd);
  // The expressions are separate texts, so they share values through memory variables: FNAME and
  // BUF are declared here, and H gets its value from the FOPEN assignment.
  PrivateFrame f;
  f.declare("FNAME", Value::chars(name));
  // Four blanks, as many as the FREAD below asks for; the read fills the existing buffer.
  f.declare("BUF", Value::chars("    "));
  EXPECT_NE(outcome("H := FOPEN(FNAME, 64)"), "N:-1");
  EXPECT_EQ(outcome("FREAD(H, @BUF, 4)"), "N:4");
  EXPECT_EQ(outcome("BUF"), "C:abcd");
  // The handle keeps its position between expressions: after four bytes only "ef" is left, so
  // asking for 10 returns 2.
  EXPECT_EQ(outcome("FREADSTR(H, 10)"), "C:ef");
  EXPECT_EQ(outcome("FCLOSE(H)"), "L:.T.");
  ::unlink(name);
}

}  // namespace
}  // namespace kwz::xb::test
