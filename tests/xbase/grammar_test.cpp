// The expression grammar: precedence, associativity, every operator on the type pairs xBase
// allows, and the argument errors for the others.
#include <gtest/gtest.h>

#include "core_test_util.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

namespace kwz::xb {
namespace {

using testing::expect_outcomes;
using testing::outcome;

// Checks the expression language by tables: each text is evaluated and its outcome, a type letter
// with the shown value or an error's two codes, is compared with the expected string. Rows run
// from top to bottom and variables persist between them, so a row may depend on an assignment made
// above it and tables cannot be reordered freely. Tests that change the global settings put them
// back by hand, because no fixture does it here. Texts that must be refused are also tried with
// the compiler alone, to separate its errors from those of evaluation.
TEST(Grammar, PrecedenceAndAssociativity) {
  // The sign binds tighter than the power, so -2 ** 2 is (-2) ** 2 = 4, and powers group from the
  // left: 2 ** 3 ** 2 is 8 ** 2 = 64. Comparisons group from the left too: 1 < 2 = .T. compares
  // .T. with .T.
  expect_outcomes({
      {"2 + 3 * 4", "N:14"},
      {"(2 + 3) * 4", "N:20"},
      {"-2 ** 2", "N:4.00"},
      {"2 ** 3 ** 2", "N:64.00"},
      {"2 ^ 3", "N:8.00"},
      {"10 - 4 - 3", "N:3"},
      {"100 / 10 / 5", "N:2.00"},
      {"7 % 4 * 2", "N:6"},
      {"2 * 3 ** 2", "N:18.00"},
      {"1 + 2 = 3", "L:.T."},
      {".NOT. 1 = 2", "L:.T."},
      {"!1 = 1", "L:.F."},
      {"! .T. .AND. .F.", "L:.F."},
      {".T. .OR. .F. .AND. .F.", "L:.T."},
      {"(.T. .OR. .F.) .AND. .F.", "L:.F."},
      {".f. .or. .not. .f.", "L:.T."},
      {"1 < 2 = .T.", "L:.T."},
      {"- - 3", "N:3"},
      {"+-3", "N:-3"},
      {"(1, 2, 3)", "N:3"},
      {"1.5 + .5", "N:2.0"},
      {"3 + 4 > 6 .AND. 2 $ 3", "E1/1109"},
      {"\"a\" + \"b\" $ \"xaby\"", "L:.T."},
      {"x := y := 5", "N:5"},
      {"x + y", "N:10"},
      {"z := 2 + (w := 3)", "N:5"},
      {"z * w", "N:15"},
      {"1 = 1 == .T.", "L:.T."},
  });
}

TEST(Grammar, Literals) {
  // In 1.AND.2 the dot belongs to the operator, so the text compiles and fails only on its numeric
  // operands. A doubled quote is no escape: 'it''s' is two strings side by side, a syntax error.
  // An empty place in an array is NIL and counts in its length.
  expect_outcomes({
      {"12.50", "N:12.50"},
      {"0.5", "N:0.5"},
      {".5", "N:0.5"},
      {"12.", "N:12"},
      {"1.AND.2", "E1/1078"},
      {"'it''s'", "E7/1449"},
      {"\"it's\"", "C:it's"},
      {"[x]", "C:x"},
      {"\"\"", "C:"},
      {".t.", "L:.T."},
      {".Y.", "L:.T."},
      {".n.", "L:.F."},
      {"nil", "U:NIL"},
      {"{}", "A:{...}"},
      {"LEN({1, , 3})", "N:3"},
      {"{1, , 3}[2]", "U:NIL"},
      {"{|| }", "B:{||...}"},
      {"EVAL({||})", "U:NIL"},
  });
}

TEST(Grammar, ArithmeticTypePairs) {
  // String minus moves the trailing blanks of the left operand to the end: "ABC  " - "DE" is
  // "ABCDE  ". A date drops the fraction of the days added, and a step outside the years 1 to 9999
  // gives the empty date, eight blanks in DTOS. The remainder takes the sign of the left operand,
  // so -5 % 3 is -2 and 5 % -3 is 2. Every operator has its own subcode for wrong types, except
  // that unary plus shares 1081 with addition.
  expect_outcomes({
      {"1 + 2", "N:3"},
      {"\"AB\" + \"CD\"", "C:ABCD"},
      {"\"ABC  \" - \"DE\" == \"ABCDE  \"", "L:.T."},
      {"\"  \" - \"X\"", "C:X  "},
      {"\"AB\" - \"CD\"", "C:ABCD"},
      {"CTOD('02/28/2024') + 2 == CTOD('03/01/2024')", "L:.T."},
      {"2 + CTOD('02/28/2024') == CTOD('03/01/2024')", "L:.T."},
      {"CTOD('03/01/2024') - 1 == CTOD('02/29/2024')", "L:.T."},
      {"CTOD('03/01/2000') - CTOD('02/28/2000')", "N:2"},
      {"CTOD('02/28/2000') - CTOD('03/01/2000')", "N:-2"},
      {"CTOD('02/28/2024') + 1.9 == CTOD('02/29/2024')", "L:.T."},
      {"DTOS(STOD('99991231') + 1)", "C:        "},
      {"DTOS(STOD('00010101') - 1)", "C:        "},
      {"DTOS(STOD('00010102') - 1)", "C:00010101"},
      {"5 - 7", "N:-2"},
      {"1.25 * 2.5", "N:3.125"},
      {"10 / 4", "N:2.50"},
      {"-5 % 3", "N:-2"},
      {"5 % -3", "N:2"},
      {"-1 % 3", "N:-1"},
      {"\"1\" + 1", "E1/1081"},
      {"1 + .T.", "E1/1081"},
      {"DATE() + \"x\"", "E1/1081"},
      {"DATE() + DATE()", "E1/1081"},
      {"NIL + 1", "E1/1081"},
      {"{1} + {2}", "E1/1081"},
      {"1 - \"a\"", "E1/1082"},
      {"1 - DATE()", "E1/1082"},
      {"\"a\" * 2", "E1/1083"},
      {"\"a\" / 2", "E1/1084"},
      {"\"a\" % 2", "E1/1085"},
      {"\"a\" ** 2", "E1/1088"},
      {"-\"a\"", "E1/1080"},
      {"+\"a\"", "E1/1081"},
      {".T. + .F.", "E1/1081"},
      {"\"a\" - DATE()", "E1/1082"},
      {"DATE() - \"a\"", "E1/1082"},
      {".T. - 1", "E1/1082"},
      {"DATE() * 2", "E1/1083"},
      {"2 / DATE()", "E1/1084"},
      {"NIL % 2", "E1/1085"},
      {"2 ** .T.", "E1/1088"},
      {"-DATE()", "E1/1080"},
      {"-NIL", "E1/1080"},
  });
}

TEST(Grammar, StringResultsHaveALimit) {
  PrivateFrame f;
  std::string t = "S := 'abcdefgh'";
  // Eight characters doubled 23 times make 67108864, which is still allowed; the 24th doubling
  // fails.
  for (int i = 0; i < 24; ++i) t += ", S := S + S";
  EXPECT_EQ(outcome(t), "E3/1209");
  // The failed addition never reached its assignment, so S keeps the result of the 23rd doubling.
  EXPECT_EQ(outcome("LEN(S)"), "N:67108864");
  // One character more is already too long, which places the limit at exactly 67108864 and shows
  // that minus obeys it as well.
  EXPECT_EQ(outcome("LEN(S - 'x')"), "E3/1209");
}

TEST(Grammar, ZeroDivideIsSubstitutedByDefault) {
  // The failing division alone is replaced by 0 and the rest of the expression goes on: 1 + 1 / 0
  // is 1 + 0. This needs the default handler, as an error block would supply its own value.
  expect_outcomes({
      {"1 / 0", "N:0"},
      {"5 % 0", "N:0"},
      {"1 + 1 / 0", "N:1"},
  });
}

TEST(Grammar, Comparisons) {
  settings().exact = false;
  // With exact off, = compares only up to the length of the right operand: "ABCD" = "AB" holds,
  // the reverse does not, and an empty right side matches any string. The other operators except
  // == follow from this, so "ABC" > "AB" is false because the two count as equal. NIL can be
  // tested for equality with other types but not ordered. Arrays and blocks compare by identity
  // under ==, so {1} == {1} is false while a == a is true.
  expect_outcomes({
      {"\"ABCD\" = \"AB\"", "L:.T."},
      {"\"AB\" = \"ABCD\"", "L:.F."},
      {"\"AB\" = \"\"", "L:.T."},
      {"\"\" = \"AB\"", "L:.F."},
      {"\"AB\" == \"AB \"", "L:.F."},
      {"\"AB\" == \"AB\"", "L:.T."},
      {"\"AB\" != \"ABCD\"", "L:.T."},
      {"\"ABCD\" != \"AB\"", "L:.F."},
      {"\"ABCD\" <> \"AB\"", "L:.F."},
      {"\"ABCD\" # \"AB\"", "L:.F."},
      {"\"123\" = \"123 \"", "L:.F."},
      {"\"ABC\" > \"AB\"", "L:.F."},
      {"\"AB\" < \"ABC\"", "L:.T."},
      {"\"ABC\" >= \"AB\"", "L:.T."},
      {"\"AB\" <= \"ABC\"", "L:.T."},
      // <= is "< or =", >= is "not <": with "equal" prefixes both can hold at once.
      {"\"ABC\" <= \"AB\"", "L:.T."},
      {"\"AB\" >= \"ABC\"", "L:.F."},
      {"\"A\" <= \"\"", "L:.T."},
      {"\"\" >= \"A\"", "L:.F."},
      {"\"AB\" > \"ABC\"", "L:.F."},
      {".T. > .F.", "L:.T."},
      {".F. >= .T.", "L:.F."},
      {"\"B\" > \"A\"", "L:.T."},
      {"\"a\" > \"B\"", "L:.T."},
      {"1 < 2", "L:.T."},
      {"2 <= 2", "L:.T."},
      {"3 > 2.5", "L:.T."},
      {"2 >= 3", "L:.F."},
      {"1 == 1.0", "L:.T."},
      {"1 != 1", "L:.F."},
      {"CTOD('01/01/2024') < CTOD('01/02/2024')", "L:.T."},
      {"CTOD('') < CTOD('01/01/1900')", "L:.T."},
      {"CTOD('') = CTOD('')", "L:.T."},
      {".F. < .T.", "L:.T."},
      {".T. = .T.", "L:.T."},
      {".T. != .F.", "L:.T."},
      {"NIL == NIL", "L:.T."},
      {"NIL = NIL", "L:.T."},
      {"NIL = 0", "L:.F."},
      {"0 = NIL", "L:.F."},
      {"NIL != 0", "L:.T."},
      {"NIL == \"\"", "L:.F."},
      {"NIL < 1", "E1/1073"},
      {"1 = \"1\"", "E1/1071"},
      {"1 == \"1\"", "E1/1070"},
      {"1 != \"1\"", "E1/1072"},
      {"1 < \"1\"", "E1/1073"},
      {"1 <= \"1\"", "E1/1074"},
      {"1 > \"1\"", "E1/1075"},
      {"1 >= \"1\"", "E1/1076"},
      {"DATE() = 1", "E1/1071"},
      {".T. = 1", "E1/1071"},
      {"{1} = {1}", "E1/1071"},
      {"{1} < {1}", "E1/1073"},
      {"{1} == {1}", "L:.F."},
      {"(a := {1}, a == a)", "L:.T."},
      {"(b := {||1}, b == b)", "L:.T."},
      {"{1} == {||1}", "E1/1070"},
      {"\"bc\" $ \"abcd\"", "L:.T."},
      {"\"BC\" $ \"abcd\"", "L:.F."},
      {"\"\" $ \"abc\"", "L:.F."},
      {"1 $ \"1\"", "E1/1109"},
  });
  // With exact on, = ignores trailing blanks but not leading ones, and a shorter right side no
  // longer matches a longer left one. == stays strict about blanks in both modes.
  settings().exact = true;
  expect_outcomes({
      {"\"AB\" = \"AB  \"", "L:.T."},
      {"\"ABCD\" = \"AB\"", "L:.F."},
      {"\" 123\" = \"123\"", "L:.F."},
      {"\"AB\" == \"AB  \"", "L:.F."},
      {"\"ABC\" > \"AB\"", "L:.T."},
      {"\"AB\" < \"AB \"", "L:.F."},
      {"\"AB\" != \"AB \"", "L:.F."},
      {"\"AB\" <= \"AB \"", "L:.T."},
  });
  // The setting is global, and later tests would compare strings differently if it stayed on.
  settings().exact = false;
}

TEST(Grammar, LogicalOperators) {
  // The undefined name acts as a probe: it raises 14/1003 only if it is evaluated, so rows that
  // give a value prove that the operand or branch was skipped. A condition of the wrong type fails
  // at run time with 1066, whereas a missing branch of IIF is a syntax error.
  expect_outcomes({
      {".T. .AND. .T.", "L:.T."},
      {".T. .AND. .F.", "L:.F."},
      {".F. .OR. .T.", "L:.T."},
      {".F. .AND. UNDEFINED_NAME", "L:.F."},
      {".T. .OR. UNDEFINED_NAME", "L:.T."},
      {".T. .AND. UNDEFINED_NAME", "E14/1003"},
      {"1 .AND. .T.", "E1/1078"},
      {".T. .AND. 1", "E1/1078"},
      {"1 .OR. .T.", "E1/1079"},
      {".F. .OR. \"x\"", "E1/1079"},
      {".NOT. 1", "E1/1077"},
      {"!NIL", "E1/1077"},
      {"IIF(.T., 1, UNDEFINED_NAME)", "N:1"},
      {"IF(.F., UNDEFINED_NAME, \"b\")", "C:b"},
      {"IIF(1, 2, 3)", "E1/1066"},
      {"IIF(.T., 1)", "E7/1449"},
  });
}

TEST(Grammar, AssignmentForms) {
  PrivateFrame f;
  // The rows form one running calculation: n goes 10, 15, 12, 24, 6, 2, 8, 64, and i is 2 after
  // i++, then 3, 2 and 1. So i++ + i adds 1 and the new 2. Indexes drop their fraction, making
  // a[1.9] the same as a[1]. A bad index has subcode 1132 when read and 1133 when stored to. In
  // the last row b[k++] picks b[1] and raises k to 2 before the value is read, giving 2 * 10 + 0 =
  // 20; the other order would give 10.
  expect_outcomes({
      {"n := 10", "N:10"},
      {"n += 5", "N:15"},
      {"n -= 3", "N:12"},
      {"n *= 2", "N:24"},
      {"n /= 4", "N:6.00"},
      {"n %= 4", "N:2.00"},
      {"n ^= 3", "N:8.00"},
      {"n **= 2", "N:64.00"},
      {"c := \"ab\"", "C:ab"},
      {"c += \"cd\"", "C:abcd"},
      {"c -= \"x\"", "C:abcdx"},
      {"c *= 2", "E1/1083"},
      {"d := CTOD('01/01/2024')", "D:01/01/24"},
      {"(d += 7) == CTOD('01/08/2024')", "L:.T."},
      {"i := 1", "N:1"},
      {"i++", "N:1"},
      {"i", "N:2"},
      {"++i", "N:3"},
      {"i--", "N:3"},
      {"--i", "N:1"},
      {"i++ + i", "N:3"},
      {"(d++, d) == CTOD('01/09/2024')", "L:.T."},
      {"c++", "E1/1086"},
      {"c--", "E1/1087"},
      {"1 := 2", "E7/1449"},
      {"++1", "E7/1449"},
      {"i++ ++", "E7/1449"},
      {"UNDEF++", "E14/1003"},
      {"UNDEF2 += 1", "E14/1003"},
      {"a := {1, {2, 3}}", "A:{...}"},
      {"a[2][1] := 7", "N:7"},
      {"a[2, 1] + a[1]", "N:8"},
      {"a[1] += 10", "N:11"},
      {"a[2, 2]++", "N:3"},
      {"a[2, 2]", "N:4"},
      {"a[3] := 1", "E2/1133"},
      {"a[0]", "E2/1132"},
      {"a[-1]", "E2/1132"},
      {"a[3]", "E2/1132"},
      {"a[1.9]", "N:11"},
      {"a[\"x\"]", "E1/1068"},
      {"n[1]", "E1/1068"},
      {"n[1] := 2", "E1/1069"},
      {"\"abc\"[1]", "E1/1068"},
      {"{1, {2, 3}}[2][1] == {1, {2, 3}}[2, 1]", "L:.T."},
      // The target's array and index are taken before the value.
      {"(k := 1, b := {0, 0}, b[k++] := k, b[1] * 10 + b[2])", "N:20"},
  });
}

TEST(Grammar, SyntaxErrors) {
  // The list covers missing operands and brackets, stray closers, and @ outside an argument list
  // or before something other than a variable.
  for (const char* t : {"1 +", "(1", "1)", "{1, 2", "f(", "a[1", "\"abc", "[abc", "1 2", "*",
                        ".AND.", "x :=", "{|x| }}", "{|1| 2}", "@x", "f(@1)", "f(@a[1])", "a->",
                        "&", "&1", "x.", ". 5", "a:", "a:1", "a ! b", ";", "1 ? 2", "e:x(",
                        "{|x, | x}", ")(", "IIF()", "x -> (", "&(1"}) {
    EXPECT_EQ(outcome(t), "E7/1449") << t;
    // The error above could also come from evaluation; this shows that the compiler itself refuses
    // the text.
    EXPECT_FALSE(compiles(t)) << t;
  }
  // Neither the alias nor the field exists here: names are looked up only when the expression
  // runs.
  EXPECT_TRUE(compiles("a->b"));
  EXPECT_TRUE(compiles("   "));
}

TEST(Grammar, NestingTooDeepIsRefused) {
  // The brackets are balanced, so depth is the only reason to refuse this text.
  std::string deep(5000, '(');
  deep += "1";
  deep += std::string(5000, ')');
  EXPECT_EQ(outcome(deep), "E8/0");
  std::string chain = "1";
  // Without a single bracket, this still nests: + groups from the left, so each further term puts
  // the tree one level deeper.
  for (int i = 0; i < 20000; ++i) chain += "+1";
  EXPECT_EQ(outcome(chain), "E8/0");
  std::string nots(20000, '!');
  EXPECT_EQ(outcome(nots + ".T."), "E8/0");
  std::string arr;
  // These braces are never closed, yet the expected error is 8/0 and not 7/1449: the depth limit
  // must strike before the end of the text is reached.
  for (int i = 0; i < 3000; ++i) arr += "{";
  EXPECT_EQ(outcome(arr), "E8/0");
  // Long but shallow text compiles.
  std::string flat = "LEN({";
  // All 5000 elements are siblings in one array, so the length of the text grows but not its
  // depth.
  for (int i = 0; i < 5000; ++i) flat += i ? ",1" : "1";
  EXPECT_EQ(outcome(flat + "})"), "N:5000");
}

TEST(Grammar, NumericDisplayWidths) {
  struct W {
    const char* text;
    const char* shown;
  };
  // The display is checked directly because outcome() trims the leading blanks of numbers.
  // Integers take 10 columns, and decimals with their point come on top: 10 / 4 fills 13. Larger
  // numbers widen the field, as the 11 digits show. A sum keeps the larger count of decimals and a
  // product adds them, so 1.5 * 1.25 shows three. MONTH and DAY use 3 columns and YEAR 5.
  for (const W& w : std::initializer_list<W>{
           {"5", "         5"},
           {"-5", "        -5"},
           {"10 / 4", "         2.50"},
           {"10 / 3", "         3.33"},
           {"12.50", "        12.50"},
           {"1.5 + 1.25", "         2.75"},
           {"1.5 * 1.25", "         1.875"},
           {"7 - 7.0", "         0.0"},
           {"2 ** 2", "         4.00"},
           {"12345678901", "12345678901"},
           {"SQRT(2)", "         1.41"},
           {"EXP(1)", "         2.72"},
           {"LOG(10)", "         2.30"},
           {"VAL('12.345')", "        12.345"},
           {"VAL('12')", "        12"},
           {"MONTH(STOD('20241207'))", " 12"},
           {"DAY(STOD('20241207'))", "  7"},
           {"YEAR(STOD('20241207'))", " 2024"},
           {"INT(12.7)", "        12"},
           {"LEN('abc')", "         3"},
           {"AT('b', 'abc')", "         2"},
           {"ASC('A')", "        65"},
           {"ROUND(12.345, 2)", "        12.35"},
           {"ROUND(1234.5, -2)", "      1200"},
           {"STOD('20240111') - STOD('20240101')", "        10"},
       }) {
    EXPECT_EQ(xb_display(eval_text(w.text)), w.shown) << w.text;
  }
  // The number of decimals in a quotient follows this setting; the table above relies on its being
  // 2.
  settings().decimals = 4;
  EXPECT_EQ(xb_display(eval_text("10 / 4")), "         2.5000");
  // Put back because the setting is global, and two decimals are expected elsewhere, as in "10 /
  // 4" giving 2.50.
  settings().decimals = 2;
}

}  // namespace
}  // namespace kwz::xb
