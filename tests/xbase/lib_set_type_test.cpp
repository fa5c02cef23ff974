/*
 * Exercises SET and its hooks, TYPE on source text, and the sort-key, binary and SOUNDEX
 * conversions. SET answers with the value in force before the call, then stores the new one in the
 * shared settings, so its checks form a chain whose order matters. TYPE depends on variables and
 * functions registered beforehand.
 */
#include <gtest/gtest.h>

#include "lib_test_util.h"
#include "xbase/lib/set_hooks.h"
#include "xbase/lib/type.h"
#include "xbase/memvar.h"

namespace kwz::xb::test {
namespace {

TEST(LibSet, ClassicNumbers) {
  // Restores the whole settings object on exit, so the changed epoch, device and date format do
  // not reach later tests.
  SettingsGuard g;
  EXPECT_EQ(call("SET", {N(5)}).num(), 1900);
  EXPECT_EQ(call("SET", {N(4), S("dd.mm.yy")}).str(), "mm/dd/yy");
  EXPECT_EQ(settings().date_format, "dd.mm.yy");
  // The result is the pattern stored two calls earlier, while the name BRITISH is stored as the
  // pattern it stands for.
  EXPECT_EQ(call("SET", {N(4), S("BRITISH")}).str(), "dd.mm.yy");
  EXPECT_EQ(settings().date_format, "dd/mm/yy");
  EXPECT_FALSE(call("SET", {N(1), L(true)}).logical());
  EXPECT_TRUE(settings().exact);
  call("SET", {N(1), S("OFF")});
  EXPECT_FALSE(settings().exact);
  EXPECT_EQ(call("SET", {N(3), N(4)}).num(), 2);
  EXPECT_EQ(settings().decimals, 4);
  EXPECT_TRUE(call("SET", {N(8)}).logical());
  call("SET", {N(11), L(true)});
  EXPECT_TRUE(settings().deleted);
  call("SET", {N(9), L(true)});
  EXPECT_TRUE(settings().softseek);
  call("SET", {N(5), N(1960)});
  EXPECT_EQ(settings().epoch, 1960);
  EXPECT_EQ(call("SET", {N(15)}).str(), "W/N,N/W,N,N,N/W");
  EXPECT_TRUE(call("SET", {N(99)}).is_nil());
  EXPECT_EQ(call("SET", {N(20), S("printer")}).str(), "SCREEN");
  EXPECT_EQ(settings().device, "PRINTER");
  // Turning the century on widens yy to yyyy in the current format, here the one left by BRITISH.
  EXPECT_FALSE(call("__SETCENTURY", {L(true)}).logical());
  EXPECT_EQ(settings().date_format, "dd/mm/yyyy");
}

TEST(LibSet, HookTakesOverASetting) {
  std::string seen;
  set_hook(_SET_ALTFILE, [&](const Value* v, bool append) {
    if (v) seen = v->str() + (append ? "+" : "");
    return S("old.txt");
  });
  EXPECT_EQ(call("SET", {N(19), S("out"), L(false)}).str(), "old.txt");
  EXPECT_EQ(seen, "out");
  // The hook captures the local string by reference, so it must be removed before the test
  // returns; a later SET(19) would otherwise write to a dead object.
  set_hook(_SET_ALTFILE, {});
}

TEST(LibType, Vectors) {
  PrivateFrame frame;
  frame.declare("TVAR", N(1));
  frame.declare("TARR", Value::array(std::vector<Value>{N(1)}));
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "U"},
      {"   ", "U"},
      {"1+", "UE"},
      {"NOSUCHVAR", "U"},
      {"DATE()", "D"},
      {"MYUDF()", "UI"},
      {"{1}", "A"},
      {"{||1}", "B"},
      {"1 + 'a'", "UE"},
      {"IIF(.T., 1, 'a')", "N"},
      {"IIF(.F., 1, 'a')", "C"},
      {"TVAR", "N"},
      {"TVAR + 1", "N"},
      {"TARR[5]", "U"},
      {"NIL", "U"},
      {"\"x\"", "C"},
      {"'MYUDF()'", "C"},
      {".T. .AND. .F.", "L"},
      {"UPPER('a')", "C"},
      {"CTOD('')", "D"},
      {"NOSUCHVAR + 1", "U"},
  };
  // A missing variable or element gives U, while text that fails to parse or evaluate gives UE.
  // IIF reports the type of the branch its condition picks.
  for (const Case& c : cases) EXPECT_EQ(call("TYPE", {S(c.text)}).str(), c.want) << c.text;
}

TEST(LibType, UserFunctionsAreNotEvaluated) {
  // Static because the registered function outlives this test and still refers to the counter.
  static int runs = 0;
  register_function("TYPE_TEST_UDF", [](Args&) { ++runs; return N(1); });
  EXPECT_EQ(type_of_text("TYPE_TEST_UDF()"), "N");
  EXPECT_EQ(runs, 1);
  mark_user_function("type_test_udf");
  EXPECT_EQ(type_of_text("TYPE_TEST_UDF()"), "UI");
  // The count staying at 1 proves that the marked function was answered with UI without being run.
  EXPECT_EQ(runs, 1);
}

TEST(LibMisc, Descend) {
  // Each byte becomes 256 minus itself: 65 turns into 191 (0xbf) and 1 into 255 (0xff).
  EXPECT_EQ(call("DESCEND", {S("A\x01")}).str(), std::string("\xbf\xff"));
  EXPECT_EQ(call("DESCEND", {S(std::string(1, '\0').c_str())}).str(), "");
  EXPECT_EQ(call("DESCEND", {N(5)}).num(), -5);
  EXPECT_LT(call("DESCEND", {Value::date(2460001)}).num(), call("DESCEND", {Value::date(2460000)}).num());
  EXPECT_FALSE(call("DESCEND", {L(true)}).logical());
}

TEST(LibMisc, BinaryAndSoundex) {
  EXPECT_EQ(call("BIN2I", {Value::chars(std::string("\xff\xff", 2))}).num(), -1);
  EXPECT_EQ(call("BIN2W", {Value::chars(std::string("\xff\xff", 2))}).num(), 65535);
  // Low byte first: 1 + 2 * 256 = 513. The explicit length keeps the zero bytes, which would
  // otherwise end the string.
  EXPECT_EQ(call("BIN2L", {Value::chars(std::string("\x01\x02\x00\x00", 4))}).num(), 513);
  EXPECT_EQ(call("I2BIN", {N(513)}).str(), std::string("\x01\x02", 2));
  EXPECT_EQ(call("L2BIN", {N(-1)}).str(), std::string("\xff\xff\xff\xff", 4));
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"Robert", "R163"}, {"Rupert", "R163"}, {"Tymczak", "T522"}, {"Pfister", "P236"},
               {"Ashcraft", "A261"}, {"Lee", "L000"}, {"", ""}, {"123", ""}};
  // In Ashcraft the h does not separate s and c, which share code 2, so they count once and give
  // A261.
  for (const Case& c : cases) EXPECT_EQ(call("SOUNDEX", {S(c.in)}).str(), c.want) << c.in;
}

}  // namespace
}  // namespace kwz::xb::test
