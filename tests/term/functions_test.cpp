// The screen and keyboard functions called by name, as user expressions call them.
#include <gtest/gtest.h>

#include <initializer_list>

#include "term/terminal.h"
#include "xbase/func.h"

namespace kwz::term {
namespace {

using xb::Value;

// Reaches the screen and keyboard through xb::call_function, passing a function name and Values,
// and checks both the result and the grid behind it. Both tests switch to the headless backend
// first and then keep building on one screen or one key buffer, so a call depends on those before
// it. The argument span points into the initializer list, which lives just as long as the calling
// expression.
Value call(const char* name, std::initializer_list<Value> args = {}) {
  return xb::call_function(name, std::span<const Value>(args.begin(), args.size()));
}
Value n(double d) { return Value::number(d); }
Value c(const char* s) { return Value::chars(s); }

TEST(TermFunctions, DrawSaveRestoreByName) {
  use_headless();
  Screen& s = screen();
  EXPECT_EQ(call("SETCOLOR", {c("+W/B,N/W")}).str(), "W/N,N/W,N,N,N/W");
  EXPECT_EQ(call("SETCOLOR").str(), "+W/B,N/W,N,N,N/W");
  call("DISPBOX", {n(0), n(0), n(2), n(5), n(2)});
  call("DISPBOX", {n(3), n(0), n(5), n(5), c("+-+|+-+|."), c("GR+/N")});
  EXPECT_EQ(s.text(0, 0, 5, 5), "╔════╗\n║    ║\n╚════╝\n+----+\n|....|\n+----+");
  EXPECT_EQ(s.cell(0, 0).attr, 0x1F);
  EXPECT_EQ(s.cell(4, 1).attr, 0x0E);

  call("SETPOS", {n(7), n(3)});
  call("DISPOUT", {c("abc")});
  call("DISPOUT", {n(12)});
  EXPECT_EQ(call("ROW").num(), 7);
  // Column 16 is 3 from SETPOS, 3 for "abc" and 10 for the number, which is padded to ten places.
  EXPECT_EQ(call("COL").num(), 16);
  EXPECT_EQ(s.line(7), "   abc        12");

  Value saved = call("SAVESCREEN", {n(0), n(0), n(2), n(5)});
  // Three rows of six cells, two bytes a cell.
  EXPECT_EQ(saved.str().size(), 36u);
  call("SCROLL");
  EXPECT_EQ(s.line(0), "");
  call("RESTSCREEN", {n(0), n(0), n(2), n(5), saved});
  EXPECT_EQ(s.line(0), "╔════╗");
  call("__XSAVESCREEN");
  call("SCROLL");
  call("__XRESTSCREEN");
  EXPECT_EQ(s.line(0), "╔════╗");

  EXPECT_EQ(call("MAXROW").num(), 24);
  EXPECT_TRUE(call("SETMODE", {n(43), n(80)}).logical());
  EXPECT_EQ(call("MAXROW").num(), 42);
  EXPECT_EQ(call("MAXCOL").num(), 79);
  EXPECT_EQ(call("SETCURSOR", {n(0)}).num(), 1);
  EXPECT_EQ(call("SETCURSOR").num(), 0);
  call("DISPBEGIN");
  EXPECT_EQ(call("DISPCOUNT").num(), 1);
  call("DISPEND");
  EXPECT_EQ(call("DISPCOUNT").num(), 0);
}

TEST(TermFunctions, KeysByName) {
  Headless& h = use_headless();
  h.type("{Alt-X}{F2}");
  call("__KEYBOARD", {c("a\r")});
  EXPECT_EQ(call("NEXTKEY").num(), 'a');
  EXPECT_EQ(call("INKEY").num(), 'a');
  EXPECT_EQ(call("LASTKEY").num(), 'a');
  EXPECT_EQ(call("INKEY", {n(0)}).num(), 13);
  EXPECT_EQ(call("INKEY", {n(0)}).num(), 301);
  // This -1 is the code of F2, not a time-out; with the script used up, the next timed wait gives
  // 0 and LASTKEY keeps -1.
  EXPECT_EQ(call("INKEY", {n(0.5)}).num(), -1);
  EXPECT_EQ(call("INKEY", {n(0.5)}).num(), 0);
  EXPECT_EQ(call("LASTKEY").num(), -1);
}

}  // namespace
}  // namespace kwz::term
