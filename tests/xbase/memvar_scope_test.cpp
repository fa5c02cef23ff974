// Named variables: dynamic scope of privates, hiding, publics, release, and their use from
// expressions and from C++.
#include <gtest/gtest.h>

#include "core_test_util.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz::xb {
namespace {

using testing::outcome;

double num_of(std::string_view name) { return memvar_num(name); }

TEST(Memvar, PrivateHidesAndReappears) {
  Value& pub = memvar_public("MV_A");
  pub = Value::integer(1);
  {
    PrivateFrame outer;
    outer.declare("MV_A", Value::integer(2));
    EXPECT_EQ(num_of("mv_a"), 2);
    {
      PrivateFrame inner;
      // A callee sees the caller's private ...
      EXPECT_EQ(outcome("MV_A"), "N:2");
      inner.declare("MV_A", Value::integer(3));
      EXPECT_EQ(outcome("MV_A + 1"), "N:4");
      // ... an assignment reaches the visible binding.
      EXPECT_EQ(outcome("MV_A := 30"), "N:30");
    }
    EXPECT_EQ(num_of("MV_A"), 2);
  }
  EXPECT_EQ(num_of("MV_A"), 1);
  memvar_release("MV_A");
  EXPECT_FALSE(memvar_exists("MV_A"));
}

TEST(Memvar, AssignmentToUnknownNameCreatesPrivateOfInnermostFrame) {
  {
    PrivateFrame routine;
    EXPECT_EQ(outcome("MV_NEW := 1"), "N:1");
    {
      PrivateFrame callee;
      EXPECT_EQ(outcome("MV_NEW + 1"), "N:2");  // visible to called routines
      EXPECT_EQ(outcome("MV_INNER := 5"), "N:5");
    }
    EXPECT_FALSE(memvar_exists("MV_INNER"));
    EXPECT_TRUE(memvar_exists("MV_NEW"));
  }
  EXPECT_FALSE(memvar_exists("MV_NEW"));
  EXPECT_EQ(outcome("MV_NEW"), "E14/1003");
}

TEST(Memvar, PublicRules) {
  PrivateFrame f;
  f.declare("MV_P", Value::chars("private"));
  // PUBLIC over a visible private does nothing.
  memvar_public("MV_P");
  EXPECT_EQ(outcome("MV_P"), "C:private");
  // A new public starts as .F. and is not reinitialised.
  EXPECT_EQ(outcome("__MVPUBLIC('MV_Q'), MV_Q"), "L:.F.");
  EXPECT_EQ(outcome("MV_Q := 7, __MVPUBLIC('MV_Q'), MV_Q"), "N:7");
  {
    PrivateFrame g;
    g.declare("MV_Q");
    EXPECT_EQ(outcome("MV_Q"), "U:NIL");
  }
  EXPECT_EQ(outcome("MV_Q"), "N:7");  // the public reappears
  memvar_release("MV_Q");
}

TEST(Memvar, RedeclareInSameFrameRecreates) {
  PrivateFrame f;
  Value& a = f.declare("MV_R", Value::integer(1));
  Value& b = f.declare("MV_R", Value::integer(2));
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(num_of("MV_R"), 2);
  memvar_release("MV_R");
  EXPECT_FALSE(memvar_exists("MV_R"));
}  // the frame ends after an early release without trouble

TEST(Memvar, ErrorUnwindingPopsPrivates) {
  try {
    PrivateFrame f;
    f.declare("MV_U", Value::integer(1));
    eval_text("MV_U + 'x'");
  } catch (const XbError&) {
  }
  EXPECT_FALSE(memvar_exists("MV_U"));
}

// Frames and bindings are reused from one routine call to the next: a reused one must start
// empty and must not keep what the last holder's values referred to.
TEST(Memvar, ReusedFramesStartCleanAndReleaseTheirValues) {
  Value held = Value::array(std::vector<Value>{Value::integer(1)});
  const int base = held.arr().refs();
  for (int round = 0; round < 3; ++round) {
    {
      PrivateFrame f;
      EXPECT_FALSE(memvar_exists("MV_P")) << round;
      Value& cell = f.declare("MV_P");
      EXPECT_TRUE(cell.is_nil()) << round;  // not the last round's value
      cell = held;
      f.declare("MV_Q", Value::integer(round));
      EXPECT_EQ(held.arr().refs(), base + 1);
      {
        PrivateFrame inner;
        inner.declare("MV_P", Value::integer(7));
        EXPECT_EQ(num_of("MV_P"), 7);
      }
      EXPECT_EQ(outcome("MV_P[1] + MV_Q"), "N:" + std::to_string(1 + round));
    }
    EXPECT_EQ(held.arr().refs(), base) << round;  // dropped when the frame ended
    EXPECT_FALSE(memvar_exists("MV_P"));
    EXPECT_FALSE(memvar_exists("MV_Q"));
  }
}

TEST(Memvar, FunctionsByName) {
  PrivateFrame f;
  EXPECT_EQ(outcome("__MVPRIVATE('MV_F'), MV_F"), "U:NIL");
  EXPECT_EQ(outcome("__MVPUT('MV_F', 3)"), "N:3");
  EXPECT_EQ(outcome("__MVGET('mv_f')"), "N:3");
  EXPECT_EQ(outcome("__MVEXIST('MV_F')"), "L:.T.");
  EXPECT_EQ(outcome("__MVRELEASE('MV_F'), __MVEXIST('MV_F')"), "L:.F.");
  EXPECT_EQ(outcome("__MVGET('MV_F')"), "E14/1003");
  EXPECT_EQ(outcome("__MVPRIVATE({'MV_G', 'MV_H'}), VALTYPE(MV_G) + VALTYPE(MV_H)"), "C:UU");
  EXPECT_EQ(outcome("__MVGET(1)"), "E1/3009");
}

TEST(Memvar, CppHandles) {
  PrivateFrame f;
  static const MemRef klrecf("KLRECF");
  EXPECT_FALSE(klrecf.exists());
  EXPECT_THROW(klrecf.get(), XbError);
  klrecf.set(Value::integer(20));
  EXPECT_EQ(klrecf.num(), 20);
  EXPECT_EQ(outcome("KLRECF * 2"), "N:40");
  memvar_put("MSFILE", Value::array(std::vector<Value>{Value::chars("A.DBF")}));
  EXPECT_EQ(MemRef("MSFILE").item(1).str(), "A.DBF");
  EXPECT_TRUE(MemRef("MSFILE").item(2).is_nil());
  EXPECT_EQ(memvar_str("KLRECF"), "");  // wrong type reads as empty
  EXPECT_FALSE(memvar_bool("KLRECF"));
}

TEST(Memvar, ByReferenceArgumentReachesTheVariable) {
  PrivateFrame f;
  register_function("MV_SETREF", [](Args& a) -> Value {
    a.set_ref(0, Value::chars("written"));
    return Value::logical(a.by_ref(0));
  });
  EXPECT_EQ(outcome("MV_B := 'old', MV_SETREF(@MV_B)"), "L:.T.");
  EXPECT_EQ(outcome("MV_B"), "C:written");
  EXPECT_EQ(outcome("MV_B := 'old', MV_SETREF(MV_B), MV_B"), "C:old");
  EXPECT_EQ(outcome("MV_SETREF(@M->MV_B), MV_B"), "C:written");
  EXPECT_EQ(outcome("EVAL({|x| MV_SETREF(@x), x}, 1)"), "C:written");
  EXPECT_EQ(outcome("MV_C := 'MV_B', MV_B := 1, MV_SETREF(@&MV_C), MV_B"), "C:written");
  EXPECT_EQ(outcome("MV_SETREF(@NOT_THERE)"), "E14/1003");
}

}  // namespace
}  // namespace kwz::xb
