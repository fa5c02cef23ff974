// The expression calculator and the date format chooser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/commands/calc_exp.h"
#include "commands_support.h"
#include "xbase/date.h"

namespace kwz {
namespace {

TEST(CalcExp, ResultsAndRefusals) {
  test::TableSession t;
  t.go(3);
  struct Case {
    const char* input;
    const char* row12;  // "" when refused
  } cases[] = {
      {"2+3*4", "14"},  // numbers left-aligned
      {"NAME", "R3"},   // a field of the current table on its current record
      {".T.", "T"},
      {"CTOD('31.12.01')", "31.12.01"},
      {"", ""},
      {"2 +", ""},
      {"NOSUCH", ""},
      {"1/0", ""},  // passes the type test, fails when evaluated
  };
  xb::settings().date_format = "dd.mm.yy";
  xb::settings().epoch = 1960;
  for (const Case& c : cases) {
    t.h.type(std::string(c.input) + "{Enter}");
    term::Screen scr = test::screen_when_keys_end(t.h, [] { CALC_EXP(); });
    if (*c.row12) {
      EXPECT_EQ(scr.chars(11, 14, 7), "Result:") << c.input;
      EXPECT_EQ(scr.chars(12, 14, 10), std::string(c.row12) + std::string(10 - strlen(c.row12), ' '))
          << c.input;
    } else {
      EXPECT_NE(scr.line(11).find("Wrong expression"), std::string::npos) << c.input;
    }
  }
  // The box, and the input that keeps its text for the next try.
  t.h.type("7*6{Enter}");
  term::Screen scr = test::screen_when_keys_end(t.h, [] { CALC_EXP(); });
  EXPECT_EQ(scr.chars(8, 12, 1), "\xDA");
  EXPECT_EQ(scr.chars(13, 66, 1), "\xD9");
  EXPECT_EQ(scr.chars(9, 14, 17), "Input expression:");
  EXPECT_EQ(scr.chars(10, 14, 4), "7*6 ");
  EXPECT_EQ(scr.cell(9, 14).attr, term::parse_pair("+W/RB"));
  std::string image = term::screen().save();
  t.h.type("{Esc}");
  CALC_EXP();
  EXPECT_TRUE(term::screen().save() == image);
}

TEST(DateMan, ChoosesTheFormatForRuntimeAndEngine) {
  test::TableSession t;
  xb::settings().epoch = 1960;
  t.h.type("{Down*3}{Enter}");
  DATEMAN(6, 60, 14, 72);
  EXPECT_EQ(session::get_str("DFORMAT"), "dd.mm.yy");
  EXPECT_EQ(xb::settings().date_format, "dd.mm.yy");
  EXPECT_EQ(as_str(call("DTOC", {call("STOD", {str("20011231")})})), "31.12.01");
  EXPECT_EQ(as_str(call("DBESETDATEFORMAT", {Value()})), "dd.mm.yy");  // the engine's too
  t.h.type("{Down*5}{Enter}");
  DATEMAN(6, 60, 14, 72);
  EXPECT_EQ(as_str(call("DTOC", {call("STOD", {str("20011231")})})), "31/12/2001");
  // Esc changes nothing.
  t.h.type("{Esc}");
  DATEMAN(6, 60, 14, 72);
  EXPECT_EQ(session::get_str("DFORMAT"), "dd/mm/yyyy");
}

}  // namespace
}  // namespace kwz
