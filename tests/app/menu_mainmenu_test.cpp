// The menu routine on the headless screen: moves, digits by position, separators, disabled
// items, scrolling, neighbours and user functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/mainmenu.h"
#include "app/shell/named.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

const std::string kSep(10, kSeparator);

Value texts(const std::vector<std::string>& items) {
  std::vector<Value> v;
  for (const auto& t : items) v.push_back(str(t));
  return Value::array(std::move(v));
}
Value flags(const std::vector<bool>& f) {
  std::vector<Value> v;
  for (bool b : f) v.push_back(lgc(b));
  return Value::array(std::move(v));
}

struct Outcome {
  int result;
  int current;
  size_t keys_left;
};

Outcome run(const std::string& keys, const Value& items, const Value& enabled = {}, int start = 1,
        const MenuBox& box = {5, 10, 9, 20}, int neighbours = 0, const Value& fn = {}) {
  auto& h = term::use_headless();
  term::screen().set_color("W/B,N/W,,,R/B");
  h.type(keys);
  int cur = start;
  int r = MAINMENU(box, items, enabled, fn, &cur, neighbours);
  return {r, cur, h.remaining()};
}

TEST(MainMenu, MovesAndChoices) {
  Value items = texts({"one", "two", kSep, "four", "five", "six", "seven"});
  Value en = flags({true, true, true, true, false, true, true});
  struct Case {
    const char* keys;
    int start;
    int result;
    int current;
  } cases[] = {
      {"{Enter}", 1, 1, 1},
      {"{Down}{Enter}", 1, 2, 2},
      {"{Down}{Down}{Enter}", 1, 4, 4},          // the separator is stepped over
      {"{Down*3}{Enter}", 1, 6, 6},              // so is the disabled item
      {"{Up}{Enter}", 1, 1, 1},                  // no wrap at the top
      {"{Down*9}{Enter}", 1, 7, 7},              // no wrap at the bottom
      {"{End}{Enter}", 1, 7, 7},
      {"{End}{Home}{Enter}", 1, 1, 1},
      {"3{Esc}", 1, 0, 1},                       // digit 3 names the separator: ignored
      {"5{Esc}", 1, 0, 1},                       // digit 5 names a disabled item
      {"8{Esc}", 1, 0, 1},                       // no such position
      {"6", 1, 6, 6},                            // digits choose by position
      {"{Esc}", 4, 0, 4},
      {"{Enter}", 5, 6, 6},                      // a disabled start item moves forward
      {"{Enter}", 3, 4, 4},
      {"{Enter}", 99, 1, 1},                     // beyond the list: the first
      {"x{Enter}", 2, 2, 2},                     // other keys without a user function
  };
  for (const Case& c : cases) {
    Outcome r = run(c.keys, items, en, c.start, {5, 10, 13, 20});
    EXPECT_EQ(r.result, c.result) << c.keys << " from " << c.start;
    EXPECT_EQ(r.current, c.current) << c.keys << " from " << c.start;
  }
}

TEST(MainMenu, DrawsDisabledItemsSeparatorsAndHighlight) {
  Value items = texts({"one", kSep, "three"});
  auto& h = term::use_headless();
  term::Screen& s = term::screen();
  s.set_color("W/B,N/W,,,R/B");
  h.type("{Down}");  // the screen is read when the keys run out
  int cur = 1;
  try {
    MAINMENU({5, 10, 7, 15}, items, flags({true, true, false}), Value(), &cur);
  } catch (const term::NoMoreKeys&) {
  }
  EXPECT_EQ(s.text(5, 10, 7, 15), "one   \n──────\nthree ");
  EXPECT_EQ(s.cell(5, 10).attr, term::parse_pair("N/W"));   // current, enhanced
  EXPECT_EQ(s.cell(6, 10).attr, term::parse_pair("W/B"));   // separator, standard
  EXPECT_EQ(s.cell(7, 10).attr, term::parse_pair("R/B"));   // disabled, unselected
}

TEST(MainMenu, NothingSelectable) {
  Value items = texts({"a", "b", kSep});
  Value none = flags({false, false, true});
  for (const char* keys : {"{Down}{Enter}1{Up}{End}{Home}{PgDn}{PgUp}{Esc}"}) {
    Outcome r = run(keys, items, none);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.keys_left, 0u);
  }
  EXPECT_EQ(run("{Esc}", texts({}), Value()).result, 0);
  // No item is highlighted when none can be chosen.
  auto& h = term::use_headless();
  term::screen().set_color("W/B,N/W,,,R/B");
  h.type("{Down}");
  int cur = 1;
  try {
    MAINMENU({5, 10, 7, 15}, items, none, Value(), &cur);
  } catch (const term::NoMoreKeys&) {
  }
  EXPECT_EQ(term::screen().cell(5, 10).attr, term::parse_pair("R/B"));
}

TEST(MainMenu, ScrollsALongList) {
  std::vector<std::string> names;
  for (int i = 1; i <= 20; ++i) names.push_back("item" + std::to_string(i));
  Value items = texts(names);
  struct Case {
    const char* keys;
    int result;
    const char* top_line;  // what the first visible row shows afterwards
  } cases[] = {
      {"{Down*6}{Enter}", 7, "item3"},
      {"{PgDn}{Enter}", 5, "item5"},
      {"{PgDn*9}{Enter}", 16, "item16"},
      {"{End}{Enter}", 20, "item16"},
      {"{End}{PgUp}{Enter}", 16, "item16"},
      {"{End}{PgUp}{PgUp}{Enter}", 12, "item12"},
      {"{End}{Home}{Enter}", 1, "item1"},
  };
  for (const Case& c : cases) {
    Outcome r = run(c.keys, items, Value(), 1, {5, 10, 9, 20});
    EXPECT_EQ(r.result, c.result) << c.keys;
    EXPECT_EQ(term::screen().line(5).substr(10), c.top_line) << c.keys;
  }

  // Pages that start on an item that cannot be chosen: current moves on to the next one.
  names[4] = std::string(11, kSeparator);
  std::vector<bool> on(20, true);
  on[8] = false;
  Value with_gaps = texts(names);
  const std::string sep(11, kSeparator);
  struct GapCase {
    const char* keys;
    int result;
    std::string top_line;
  } gap_cases[] = {
      {"{PgDn}{Enter}", 6, sep},                      // the page starts on the separator
      {"{PgDn}{PgDn}{Enter}", 10, "item9"},           // ... on the disabled item
      {"{PgDn}{Down}{PgUp}{Enter}", 6, sep},          // back to the page's first choosable
      {"{End}{PgUp*3}{Enter}", 8, "item8"},
      {"{End}{PgUp*4}{Enter}", 4, "item4"},
      {"{End}{PgUp*5}{Enter}", 1, "item1"},
      {"{PgDn}{PgDn}{Home}{Enter}", 1, "item1"},
      {"{Down*4}{Enter}", 6, "item2"},                // Down steps over the separator
  };
  for (const GapCase& c : gap_cases) {
    Outcome r = run(c.keys, with_gaps, flags(on), 1, {5, 10, 9, 20});
    EXPECT_EQ(r.result, c.result) << c.keys;
    EXPECT_EQ(term::screen().chars(5, 10, 11), padr(c.top_line, 11)) << c.keys;
  }
}

TEST(MainMenu, NeighboursLeaveLeftOrRightWithEnterQueued) {
  Value items = texts({"a", "b"});
  for (int key : {term::K_LEFT, term::K_RIGHT}) {
    auto& h = term::use_headless();
    h.keys({key});
    int cur = 2;
    EXPECT_EQ(MAINMENU({5, 10, 6, 15}, items, Value(), Value(), &cur, 1), 0);
    auto& kb = term::keyboard();
    EXPECT_EQ(kb.inkey(), key);
    EXPECT_EQ(kb.inkey(), term::K_ENTER);
    EXPECT_EQ(kb.inkey(), 0);
  }
  // Without neighbours Left and Right are other keys.
  EXPECT_EQ(run("{Left}{Right}{Enter}", items).result, 1);
}

TEST(MainMenu, UserFunctionAnswers) {
  Value items = texts({"a", "b", "c"});
  struct Case {
    int answer;
    int result;
  } cases[] = {{2, 2}, {0, 0}, {1, 1}, {1001, 1001}};
  for (const Case& c : cases) {
    int answer = c.answer;
    Value fn = xb::make_block([answer](std::span<const Value> p) -> Value {
      EXPECT_EQ(as_int(p[0]), 2);
      EXPECT_EQ(as_int(p[1]), 'x');
      return num(answer);
    });
    Outcome r = run("{Down}x", items, Value(), 1, {5, 10, 7, 15}, 0, fn);
    EXPECT_EQ(r.result, c.result) << c.answer;
  }
}

TEST(MainMenu, BarOfItemRecordsMovesWithLeftAndRight) {
  auto rec = [](const char* t, int col) {
    return Value::array(std::vector<Value>{str(t), Value(), num(1), num(col)});
  };
  Value bar = Value::array(std::vector<Value>{rec(" A ", 2), rec(" B ", 10), rec(" C ", 20)});
  auto& h = term::use_headless();
  term::screen().set_color("W/B,N/W");
  h.type("{Right}{Right}{Right}{Left}{Enter}");
  int cur = 1;
  EXPECT_EQ(MAINMENU({}, bar, Value(), Value(), &cur), 2);
  EXPECT_EQ(term::screen().line(1), "   A       B         C");
  EXPECT_EQ(term::screen().cell(1, 10).attr, term::parse_pair("N/W"));
}

TEST(MainMenu, CallableByNameWithCurrentByReference) {
  auto& h = term::use_headless();
  h.type("{Down}{Esc}");
  Value top = num(5), left = num(10), bottom = num(8), right = num(20), items = texts({"a", "b"});
  Value nil, current = num(1);
  Value r = call_refs("MAINMENU", {&top, &left, &bottom, &right, &items, &nil, &nil, &current});
  EXPECT_EQ(as_int(r), 0);
  EXPECT_EQ(as_int(current), 2);
}

TEST(OutMenu, ByNameWithTheMenusWidth) {
  auto& h = term::use_headless();
  (void)h;
  term::Screen& s = term::screen();
  s.set_color("W/B,N/W,,,R/B");
  xb::PrivateFrame frame;  // what MAINMENU declares for its drawer
  frame.declare("HORIZ", lgc(false));
  frame.declare("MWIDTH", num(6));
  Value items = texts({"one", kSep, "three", "four"});
  call("OUTMENU", {items, flags({true, true, false, true}), num(2), num(4), num(4), num(9), num(2)});
  EXPECT_EQ(s.chars(2, 4, 6), std::string(6, kSeparator));  // items from the second on
  EXPECT_EQ(s.chars(3, 4, 6), "three ");
  EXPECT_EQ(s.cell(3, 4).attr, term::parse_pair("R/B"));
  EXPECT_EQ(s.chars(4, 4, 6), "four  ");
  EXPECT_EQ(s.chars(5, 4, 6), "      ");  // stops below the bottom row
}

}  // namespace
}  // namespace kwz
