// The pop-up calculator and the progress box on the headless screen.
#include <gtest/gtest.h>

#include "app/browse/calcul.h"
#include "browse_test_util.h"
#include "term/cp866.h"
#include "term/terminal.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

using xb::Value;

std::string trimmed(std::string s) {
  size_t a = s.find_first_not_of(' ');
  size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Runs the calculator on a key script and answers the display as shown (trimmed).
std::string run_calc(std::string_view keys) {
  term::use_headless().type(keys);
  EXPECT_THROW(CALCUL(), term::NoMoreKeys);
  return trimmed(term::screen().text(23, 1, 23, 18));
}

TEST(Calcul, Sums) {
  struct Case {
    const char* keys;
    const char* shown;
  } cases[] = {
      {"7+5{Enter}", "12"},
      {"7+5{Enter}*3{Enter}", "36"},
      {"7+5+3{Enter}", "15"},
      {"1/0{Enter}", "0"},
      {"10/4{Enter}", "2.5"},
      {"{F9}010/4{Enter}", "3"},
      {"1234567890123456789", "234567890123456789"},
      {"12{BS}", "1"},
      {"12 ", "0"},
      {"1.5.2", "1.52"},
      // A recall leaves the new-number flag as it was.
      {"5{Ctrl-F1}+{F1}{Enter}", "10"},
      {"5{Ctrl-F1}+{F1}7{Enter}", "12"},
      {"5{Ctrl-F1}1{F1}7", "57"},
      // A clear does not start a new number either.
      {"5 3", "03"},
  };
  for (const Case& c : cases) {
    reset_calc_state();
    EXPECT_EQ(run_calc(c.keys), c.shown) << c.keys;
  }
}

TEST(Calcul, MemoriesAndDecimalsLast) {
  reset_calc_state();
  run_calc("42{Ctrl-F2}");
  EXPECT_EQ(trimmed(term::screen().text(20, 1, 20, 19)), "42");
  // A new opening shows the memory and the last display; F2 recalls it after a clear.
  EXPECT_EQ(run_calc(" {F2}"), "42");
  EXPECT_EQ(trimmed(term::screen().text(20, 1, 20, 19)), "42");
  EXPECT_EQ(calc_state().memory[1], 42);
  EXPECT_EQ(run_calc("{F9}5"), "42");
  EXPECT_EQ(calc_state().decimals, 5);
  // F9 then Esc keeps the decimals; other keys are ignored while it waits.
  run_calc("{F9}x{Esc}");
  EXPECT_EQ(calc_state().decimals, 5);
  EXPECT_EQ(trimmed(term::screen().text(23, 1, 23, 18)), "42");
}

TEST(Calcul, BoxMemoriesAndDecimalsPrompt) {
  reset_calc_state();
  calc_state().memory[0] = 1.5;
  calc_state().memory[2] = 30;
  term::use_headless().type("{F9}");
  term::screen().set_color("W/N");
  const term::Attr rw = term::screen().attr_of("R/W");
  EXPECT_THROW(CALCUL(), term::NoMoreKeys);
  // The frame over rows 22 to 24, columns 0 to 20, in red on white.
  EXPECT_EQ(term::screen().chars(22, 0, 21), "\xDA" + std::string(19, '\xC4') + "\xBF");
  EXPECT_EQ(term::screen().chars(24, 0, 21), "\xC0" + std::string(19, '\xC4') + "\xD9");
  EXPECT_EQ(term::screen().chars(23, 0, 1), "\xB3");
  EXPECT_EQ(term::screen().chars(23, 20, 1), "\xB3");
  for (int c : {0, 10, 20}) {
    EXPECT_EQ(term::screen().cell(22, c).attr, rw) << c;
    EXPECT_EQ(term::screen().cell(24, c).attr, rw) << c;
  }
  // Memory 3 on row 19, memory 1 on row 21, memory 2 (0) not drawn.
  EXPECT_EQ(term::screen().chars(19, 1, 19), VIVCHI(30, 2) + " ");
  EXPECT_EQ(term::screen().chars(21, 1, 19), VIVCHI(1.5, 2) + " ");
  EXPECT_EQ(term::screen().chars(20, 1, 19), std::string(19, ' '));
  EXPECT_EQ(term::screen().cell(19, 18).attr, rw);
  // F9: the prompt with the decimals, the cursor waiting at column 13.
  EXPECT_EQ(term::screen().chars(23, 1, 19), term::cp866("Дес.знаков: ") + "2" + std::string(6, ' '));
  EXPECT_EQ(term::screen().row(), 23);
  EXPECT_EQ(term::screen().col(), 13);
  // Leaving puts the colour and the screen back.
  term::use_headless().type("{Esc}");
  term::screen().set_color("W/N");
  CALCUL();
  EXPECT_EQ(term::screen().color().substr(0, 3), "W/N");
  EXPECT_EQ(term::screen().chars(19, 0, 21), std::string(21, ' '));
  EXPECT_EQ(term::screen().chars(22, 0, 21), std::string(21, ' '));
}

TEST(Calcul, DisplayLine) {
  reset_calc_state();
  term::use_headless().type("12+");
  term::screen().set_color("W/N");
  EXPECT_THROW(CALCUL(), term::NoMoreKeys);
  // The display and the pending operator at row 23, column 1.
  EXPECT_EQ(term::screen().chars(23, 1, 19), std::string(16, ' ') + "12+");
  EXPECT_EQ(term::screen().cell(23, 1).attr, term::screen().attr_of("R/W"));
}

TEST(Calcul, F10TypesTheNumberAndLeaves) {
  reset_calc_state();
  term::use_headless().type("6*7{Enter}{F10}");
  CALCUL();
  EXPECT_EQ(term::keyboard().inkey(), '4');
  EXPECT_EQ(term::keyboard().inkey(), '2');
  EXPECT_EQ(term::keyboard().inkey(), 0);
  // The corner of the screen is back.
  EXPECT_EQ(term::screen().text(22, 0, 22, 5), "      ");
}

TEST(Calcul, Vivchi) {
  struct Case {
    double v;
    int dec;
    const char* text;
  } cases[] = {{12.5, 2, "12.5"}, {12, 2, "12"}, {12.25, 2, "12.25"}, {2.5, 0, "3"},
               {0.1, 3, "0.1"},   {-4, 2, "-4"}, {100, 2, "100"}};
  for (const Case& c : cases) {
    std::string s = VIVCHI(c.v, c.dec);
    EXPECT_EQ(s.size(), 18u);
    EXPECT_EQ(trimmed(s), c.text) << c.v;
  }
}

TEST(Anima, BarCells) {
  term::use_headless();
  xb::memvar_public("MSANIM") = Value::array(std::vector<Value>(7));
  ANIMA(0, Value::number(30), Value::chars("Working"), Value::number(8), Value::number(6),
        Value::number(72));
  Value m = xb::memvar_get("MSANIM");
  EXPECT_EQ(m.arr().at1(3).num(), 0);
  for (int i = 0; i < 30; ++i) ANIMA(1, {}, {}, {}, {}, {});
  EXPECT_EQ(xb::memvar_get("MSANIM").arr().at1(2).num(), 0);
  // Title centred on the screen, panel in block characters.
  EXPECT_EQ(term::screen().text(9, 37, 9, 43), "Working");
  EXPECT_EQ(term::screen().chars(8, 6, 1), "\xDB");
  EXPECT_EQ(term::screen().chars(8, 7, 1), "\xDF");
  EXPECT_EQ(term::screen().chars(12, 7, 1), "\xDC");

  ANIMA(0, Value::number(620), Value::chars("Working"), Value::number(8), Value::number(6),
        Value::number(72));
  EXPECT_EQ(xb::memvar_get("MSANIM").arr().at1(3).num(), 10);
  for (int i = 0; i < 25; ++i) ANIMA(1, {}, {}, {}, {}, {});
  EXPECT_EQ(xb::memvar_get("MSANIM").arr().at1(2).num(), 2);
  // Two cells raised in the well: corners at columns 8 and 10.
  EXPECT_EQ(term::screen().chars(10, 8, 3), "\xDA\xC4\xBF");
  EXPECT_EQ(term::screen().chars(11, 8, 3), "\xC0\xC4\xD9");
  for (int i = 0; i < 1000; ++i) ANIMA(1, {}, {}, {}, {}, {});
  EXPECT_EQ(xb::memvar_get("MSANIM").arr().at1(2).num(), 62);

  ANIMA(0, Value::number(10), Value::chars(std::string(80, 'x')), Value::number(8),
        Value::number(6), Value::number(72));
  // A long title is cut with dots, centred on the screen inside the frame (columns 7-71).
  EXPECT_EQ(term::screen().text(9, 9, 9, 71), std::string(60, 'x') + "...");
  EXPECT_EQ(term::screen().chars(9, 72, 1), "\xDB");
  term::headless()->type("{wait}");
  ANIMA(2, {}, Value::chars("Done"), {}, {}, {});
  EXPECT_EQ(term::screen().text(9, 39, 9, 42), "Done");
  // So is the closing message.
  term::headless()->type("{wait}");
  ANIMA(2, {}, Value::chars(std::string(70, 'y')), {}, {}, {});
  EXPECT_EQ(term::screen().text(9, 9, 9, 71), std::string(60, 'y') + "...");
  EXPECT_EQ(term::screen().chars(9, 6, 1), "\xDB");
  EXPECT_EQ(term::screen().chars(9, 72, 1), "\xDB");
}

TEST(Anima, PanelWellAndBarColours) {
  term::use_headless();
  xb::memvar_public("MSANIM") = Value::array(std::vector<Value>(7));
  const term::Attr hi = term::screen().attr_of("+W/W"), lo = term::screen().attr_of("N/W");
  ANIMA(0, Value::number(620), Value::chars("Job"), Value::number(8), Value::number(6),
        Value::number(72));
  // Panel rows 8-12, columns 6-72: blocks on the sides and corners, half blocks top and bottom.
  EXPECT_EQ(term::screen().chars(8, 6, 67), "\xDB" + std::string(65, '\xDF') + "\xDB");
  EXPECT_EQ(term::screen().chars(12, 6, 67), "\xDB" + std::string(65, '\xDC') + "\xDB");
  for (int r = 9; r <= 11; ++r) {
    EXPECT_EQ(term::screen().chars(r, 6, 1), "\xDB") << r;
    EXPECT_EQ(term::screen().chars(r, 72, 1), "\xDB") << r;
  }
  EXPECT_EQ(term::screen().cell(8, 6).attr, hi);
  EXPECT_EQ(term::screen().cell(9, 7).attr, hi);
  EXPECT_EQ(term::screen().cell(9, 39).attr, hi) << "title";
  EXPECT_EQ(term::screen().chars(9, 39, 3), "Job");
  // The well: rows 10-11, columns 8-70; upper and left edges in N/W, the others in +W/W.
  EXPECT_EQ(term::screen().chars(10, 8, 63), "\xDA" + std::string(61, '\xC4') + "\xBF");
  EXPECT_EQ(term::screen().chars(11, 8, 63), "\xC0" + std::string(61, '\xC4') + "\xD9");
  for (int c : {8, 30, 70}) EXPECT_EQ(term::screen().cell(10, c).attr, lo) << c;
  EXPECT_EQ(term::screen().cell(11, 8).attr, lo);
  for (int c : {9, 30, 70}) EXPECT_EQ(term::screen().cell(11, c).attr, hi) << c;
  EXPECT_EQ(term::screen().cursor(), 1) << "every mode shows the cursor again";

  // Three cells: columns 8 to 11, upper and left edges raised, lower and right edges shaded.
  for (int i = 0; i < 30; ++i) ANIMA(1, {}, {}, {}, {}, {});
  EXPECT_EQ(term::screen().chars(10, 8, 4), "\xDA\xC4\xC4\xBF");
  EXPECT_EQ(term::screen().chars(11, 8, 4), "\xC0\xC4\xC4\xD9");
  for (int c : {8, 9, 10}) EXPECT_EQ(term::screen().cell(10, c).attr, hi) << c;
  EXPECT_EQ(term::screen().cell(10, 11).attr, lo);
  EXPECT_EQ(term::screen().cell(11, 8).attr, hi);
  for (int c : {9, 10, 11}) EXPECT_EQ(term::screen().cell(11, c).attr, lo) << c;
  EXPECT_EQ(term::screen().cell(10, 12).attr, lo) << "the well goes on";

  // Mode 3 after the screen was overwritten draws panel and bar again.
  term::screen().clear(0, 0, 24, 79);
  ANIMA(3, {}, {}, {}, {}, {});
  EXPECT_EQ(term::screen().chars(9, 39, 3), "Job");
  EXPECT_EQ(term::screen().chars(10, 8, 5), "\xDA\xC4\xC4\xBF\xC4");
  EXPECT_EQ(term::screen().cell(11, 9).attr, lo);
  EXPECT_EQ(term::screen().cell(11, 12).attr, hi);

  // Mode 2: the title row inside the panel cleared in N/W, the closing text centred.
  term::headless()->type("x");
  ANIMA(2, {}, Value::chars("Completed"), {}, {}, {});
  EXPECT_EQ(term::screen().chars(9, 7, 65),
            std::string(29, ' ') + "Completed" + std::string(27, ' '));
  EXPECT_EQ(term::screen().cell(9, 7).attr, lo);
  EXPECT_EQ(term::screen().cell(9, 71).attr, lo);
  EXPECT_EQ(term::screen().cell(9, 6).attr, hi);
  EXPECT_EQ(term::headless()->remaining(), 0u) << "a key ends the wait";
}

TEST(Zplock, WaitsUntilTheRecordIsLocked) {
  term::use_headless();
  browse_test::open_table(browse_test::numbered(2));
  xb::settings().exclusive = false;
  // Refused for longer than a test waits: the message stays up.
  browse_test::lock_refusals() = 1000000;
  EXPECT_THROW(ZPLOCK(), term::NoMoreKeys);
  EXPECT_EQ(term::screen().chars(11, 23, 35), term::cp866("ЖДИТЕ! ЗАПИСЬ ИСПОЛЬЗУЕТСЯ В СЕТИ!") + " ");
  browse_test::lock_refusals() = 2;
  term::use_headless().type("{wait}{wait}x");
  EXPECT_TRUE(ZPLOCK());
  EXPECT_EQ(term::headless()->remaining(), 2u);
  EXPECT_EQ(term::screen().chars(11, 23, 6), "      ");
  xb::settings().exclusive = true;
  browse_test::lock_refusals() = 0;
}

}  // namespace
}  // namespace kwz
