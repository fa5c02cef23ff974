/*
 * Checks the xBase array functions by calling them by name on small arrays and comparing the
 * contents as text. A copied array Value still refers to the same elements, so a test passes its
 * array in and then inspects its own variable for the change. Where sharing itself matters,
 * identity() tells whether two Values are one array. Code blocks built from lambdas stand in for
 * search conditions, sort orders and visitors.
 */
#include <gtest/gtest.h>

#include "lib_test_util.h"
#include "xbase/ops.h"

namespace kwz::xb::test {
namespace {

Value arr(std::vector<Value> v) { return Value::array(std::move(v)); }

// Elements as text for comparisons: numbers as integers, NIL as "NIL".
std::string dump(const Value& a) {
  std::string s;
  for (const Value& e : a.arr().items) {
    // The separator depends on the text so far, not on the position, so a leading empty string
    // leaves no trace: {"", "a"} dumps as "a".
    if (!s.empty()) s += ",";
    if (e.is_nil()) s += "NIL";
    else if (e.is_num()) s += std::to_string(static_cast<long long>(e.num()));
    else if (e.is_char()) s += e.str();
    else if (e.is_array()) s += "{" + dump(e) + "}";
    else s += "?";
  }
  return s;
}

// Out-of-range positions must leave the array alone: AINS at 9 or 0 and ADEL at 4 keep "1,2,3".
// AINS and ADEL also keep the length, so inserting at 2 pushes the last element out and deleting
// at 1 puts NIL at the end.
TEST(LibArray, ShapeFunctions) {
  struct Case {
    const char* fn;
    std::vector<Value> rest;
    const char* want;
  } cases[] = {
      {"AINS", {N(2)}, "1,NIL,2"},     {"AINS", {N(9)}, "1,2,3"},     {"AINS", {N(0)}, "1,2,3"},
      {"ADEL", {N(1)}, "2,3,NIL"},     {"ADEL", {N(3)}, "1,2,NIL"},   {"ADEL", {N(4)}, "1,2,3"},
      {"ASIZE", {N(5)}, "1,2,3,NIL,NIL"}, {"ASIZE", {N(1)}, "1"},    {"ASIZE", {N(0)}, ""},
      {"AFILL", {N(7)}, "7,7,7"},      {"AFILL", {N(7), N(2)}, "1,7,7"},
      {"AFILL", {N(7), N(2), N(1)}, "1,7,3"}, {"AFILL", {N(7), N(5)}, "1,2,3"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, because the functions modify the array in place.
    Value a = arr({N(1), N(2), N(3)});
    std::vector<Value> args{a};
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    Value r = call_function(c.fn, args);
    EXPECT_EQ(dump(a), c.want) << c.fn;
    EXPECT_EQ(r.identity(), a.identity()) << c.fn << " returns its array";
  }
  EXPECT_EQ(dump(call("ARRAY", {N(2), N(2)})), "{NIL,NIL},{NIL,NIL}");
  Value a = arr({});
  EXPECT_EQ(call("AADD", {a, N(4)}).num(), 4);
  EXPECT_EQ(dump(a), "4");
  EXPECT_TRUE(call("ATAIL", {arr({})}).is_nil());
  EXPECT_EQ(call("ATAIL", {arr({N(1), N(9)})}).num(), 9);
}

TEST(LibArray, AscanUsesEqualsAndExact) {
  SettingsGuard g;
  Value a = arr({S("ABCD")});
  EXPECT_EQ(call("ASCAN", {a, S("AB")}).num(), 1);
  settings().exact = true;
  EXPECT_EQ(call("ASCAN", {a, S("AB")}).num(), 0);
  settings().exact = false;
  EXPECT_EQ(call("ASCAN", {arr({N(1), S("1")}), S("1")}).num(), 2);
  // The optional arguments are start and count: from 3 the next 2 is at position 4, while from 3
  // with count 1 only the value 3 is examined, giving 0.
  Value b = arr({N(1), N(2), N(3), N(2)});
  EXPECT_EQ(call("ASCAN", {b, N(2)}).num(), 2);
  EXPECT_EQ(call("ASCAN", {b, N(2), N(3)}).num(), 4);
  EXPECT_EQ(call("ASCAN", {b, N(2), N(3), N(1)}).num(), 0);
  EXPECT_EQ(call("ASCAN", {b, N(9)}).num(), 0);
  Value blk = make_block([](std::span<const Value> p) { return L(p[0].num() > 2); });
  EXPECT_EQ(call("ASCAN", {b, blk}).num(), 3);
  EXPECT_EQ(call("ASCAN", {arr({Value(), N(1)}), Value()}).num(), 1);
}

TEST(LibArray, SortCopyCloneEval) {
  Value a = arr({N(3), N(1), N(2)});
  call("ASORT", {a});
  EXPECT_EQ(dump(a), "1,2,3");
  Value desc = make_block([](std::span<const Value> p) { return L(p[0].num() > p[1].num()); });
  call("ASORT", {a, Value(), Value(), desc});
  EXPECT_EQ(dump(a), "3,2,1");
  Value s = arr({S("b"), S("ab"), S("a")});
  call("ASORT", {s});
  EXPECT_EQ(dump(s), "a,ab,b");
  // Start 2 and count 3 sort only 4,3,2; the outer 5 and 1 stay put.
  Value part = arr({N(5), N(4), N(3), N(2), N(1)});
  call("ASORT", {part, N(2), N(3)});
  EXPECT_EQ(dump(part), "5,2,3,4,1");
  // An inconsistent order block must not break anything.
  int flip = 0;
  Value odd = make_block([&](std::span<const Value>) { return L((++flip % 3) == 0); });
  Value big = Value::array(std::vector<Value>(50, N(1)));
  call("ASORT", {big, Value(), Value(), odd});
  EXPECT_EQ(big.arr().size(), 50u);

  Value src = arr({N(1), N(2), N(3)});
  Value dst = arr({N(0), N(0)});
  call("ACOPY", {src, dst, N(2)});
  EXPECT_EQ(dump(dst), "2,3");
  dst = arr({N(0), N(0), N(0)});
  // Arguments are source start, count and target start: one element, the 1, lands in slot 3.
  call("ACOPY", {src, dst, N(1), N(1), N(3)});
  EXPECT_EQ(dump(dst), "0,0,1");

  Value inner = arr({N(1)});
  Value outer = arr({inner});
  Value c = call("ACLONE", {outer});
  EXPECT_NE(c.arr().items[0].identity(), inner.identity());
  EXPECT_EQ(dump(c), "{1}");
  // An array that holds itself is cloned once: the copy holds the copy.
  Value self = arr({N(1), Value()});
  self.arr().items[1] = self;
  c = call("ACLONE", {self});
  EXPECT_NE(c.identity(), self.identity());
  EXPECT_EQ(c.arr().items[1].identity(), c.identity());
  self.arr().items[1] = Value();  // no cycle left behind
  c.arr().items[1] = Value();
  // An array reachable twice is copied once, so both slots of the clone share one new array.
  Value twice = call("ACLONE", {arr({inner, inner})});
  EXPECT_EQ(twice.arr().items[0].identity(), twice.arr().items[1].identity());

  int sum = 0, idx = 0;
  Value add = make_block([&](std::span<const Value> p) {
    sum += static_cast<int>(p[0].num());
    idx += static_cast<int>(p[1].num());
    return Value();
  });
  call("AEVAL", {src, add});
  EXPECT_EQ(sum, 6);
  // Positions passed to the block count from 1: 1+2+3 is 6, whereas counting from 0 would give 3.
  EXPECT_EQ(idx, 6);
}

}  // namespace
}  // namespace kwz::xb::test
