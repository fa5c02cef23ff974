// The evaluator: blocks and their parameters, macros, the alias operator through a field
// resolver, error objects and error blocks, BREAK, objects and the limits that keep a wrong
// expression from taking the program down.
#include <gtest/gtest.h>

#include "core_test_util.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/resolver.h"

namespace kwz::xb {
namespace {

using testing::FakeTables;
using testing::expect_outcomes;
using testing::outcome;

TEST(Blocks, ParametersAndClosures) {
  PrivateFrame f;
  expect_outcomes({
      {"EVAL({|a, b| a * b}, 6, 7)", "N:42"},
      {"EVAL({|a, b| b}, 1)", "U:NIL"},
      {"EVAL({|a| a}, 1, 2, 3)", "N:1"},
      {"EVAL({|x| x := x + 1, x * 10}, 1)", "N:20"},
      {"EVAL({|| 1, 2, 3})", "N:3"},
      // Parameters hide memvars of the same name.
      {"X := 'memvar', EVAL({|x| x}, 'param')", "C:param"},
      {"X", "C:memvar"},
      // Inner blocks see the enclosing block's parameters, also after it has returned.
      {"EVAL(EVAL({|x| {|y| x + y}}, 10), 5)", "N:15"},
      {"ADDER := {|n| {|m| n + m}}, EVAL(EVAL(ADDER, 1), 2) + EVAL(EVAL(ADDER, 100), 2)", "N:105"},
      {"EVAL(EVAL(EVAL({|a| {|b| {|c| a + b + c}}}, 1), 2), 3)", "N:6"},
      {"EVAL(EVAL({|a| {|| {|c| a * c}}}, 4)) == NIL", "L:.F."},
      {"EVAL(EVAL(EVAL({|a| {|| {|c| a * c}}}, 4)), 5)", "N:20"},
      // An inner block can change the captured parameter.
      {"EVAL({|n| EVAL({|| n := n * 2}), n}, 21)", "N:42"},
      {"VALTYPE({|x| x})", "C:B"},
      {"EVAL(1)", "E1/1004"},
      {"EVAL({|x| x}, @Y)", "E14/1003"},
  });
}

TEST(Blocks, SourceAndCompileBlock) {
  Rc<Block> b = compile_block("{|a, b| a + b}");
  Value args[] = {Value::integer(2), Value::integer(3)};
  EXPECT_EQ(b->call(args).num(), 5);
  EXPECT_EQ(b->source(), "{|a, b| a + b}");
  EXPECT_THROW(compile_block("1 + 2"), XbError);
  EXPECT_EQ(compile_expr("1 + 2")->source(), "1 + 2");
  EXPECT_EQ(eval_text("{|x| x * 2}").blk().source(), "{|x| x * 2}");
  EXPECT_EQ(eval_text("1, { |x| x }").blk().source(), "{ |x| x }");
}

TEST(Blocks, RunawayRecursionIsStopped) {
  PrivateFrame f;
  EXPECT_EQ(outcome("B := {|| EVAL(B)}, EVAL(B)"), "E8/0");
  EXPECT_EQ(outcome("S := '&S', &S"), "E8/0");
  // Each level deep in its own tree: the stack budget stops it.
  std::string deep = "B := {|| EVAL(B)";
  for (int i = 0; i < 900; ++i) deep += " + 1";
  EXPECT_EQ(outcome(deep + "}, EVAL(B)"), "E8/0");
  std::string macro = "S := '&S";
  for (int i = 0; i < 150; ++i) macro += " + (1";
  macro += std::string(150, ')') + "', &S";
  EXPECT_EQ(outcome(macro), "E8/0");
  EXPECT_EQ(outcome("1 + 1"), "N:2");  // the depth count is back to normal
}

TEST(Macros, Forms) {
  PrivateFrame f;
  memvar_put("CEXPR", Value::chars("1 + 2"));
  memvar_put("CNAME", Value::chars("TARGET"));
  memvar_put("TARGET", Value::integer(5));
  memvar_put("CPRE", Value::chars("TAR"));
  memvar_put("CFN", Value::chars("valtype"));
  expect_outcomes({
      {"&CEXPR", "N:3"},
      {"&CEXPR * 2", "N:6"},  // the macro is an operand: (1 + 2) * 2
      {"&(CEXPR)", "N:3"},
      {"&('2' + '*' + '3')", "N:6"},
      {"&CNAME", "N:5"},
      {"&CNAME.", "N:5"},
      {"&CPRE.GET", "N:5"},
      {"&CPRE.GET + 1", "N:6"},
      {"TAR&CNAME", "E14/1003"},  // TARTARGET
      {"&CNAME := 7", "N:7"},
      {"TARGET", "N:7"},
      {"&CNAME += 1", "N:8"},
      {"&CNAME++", "N:8"},
      {"TARGET", "N:9"},
      {"&CFN.(1)", "C:N"},
      {"&CFN('a')", "C:C"},
      {"&(\"{|x| x * 2}\")", "B:{||...}"},
      {"EVAL(&(\"{|x| x * 2}\"), 21)", "N:42"},
      {"NESTED := '&CEXPR', &NESTED + 1", "N:4"},
      {"BAD := '1 +', &BAD", "E7/1449"},
      {"NUM := 1, &NUM", "E1/1065"},
      {"&(1)", "E1/1065"},
      {"&UNDEFINED_VAR", "E14/1003"},
      {"EVAL({|c| &c}, 'TARGET')", "N:9"},
      // The same macro node run again, with another text, from inside its own text.
      {"RUN := {|c| &c}, C2 := '5', C1 := 'EVAL(RUN, C2) + 1', EVAL(RUN, C1)", "N:6"},
      {"C2 := 'TARGET := 3', C1 := 'EVAL(RUN, C2) + TARGET', EVAL(RUN, C1)", "N:6"},
  });
}

TEST(Macros, CompiledTextIsReusedWhileUnchanged) {
  PrivateFrame f;
  memvar_put("CX", Value::chars("N + 1"));
  memvar_put("N", Value::integer(1));
  Rc<Block> b = compile_expr("&CX");
  EXPECT_EQ(b->call({}).num(), 2);
  memvar_put("N", Value::integer(10));
  EXPECT_EQ(b->call({}).num(), 11);
  memvar_put("CX", Value::chars("N * 3"));
  EXPECT_EQ(b->call({}).num(), 30);
}

TEST(Alias, FieldsFirstThenMemvars) {
  FakeTables tables;
  ResolverScope scope(&tables);
  PrivateFrame f;
  f.declare("NAME", Value::chars("m"));
  f.declare("CAREA", Value::chars("ORD"));
  expect_outcomes({
      {"NAME", "C:Smith"},
      {"M->NAME", "C:m"},
      {"MEMVAR->NAME", "C:m"},
      {"FIELD->NAME", "C:Smith"},
      {"_FIELD->AGE", "N:40"},
      {"FIELD->CAREA", "E14/1003"},
      {"CUST->NAME", "C:Smith"},
      {"cust->name", "C:Smith"},
      {"ORD->NAME", "C:order"},
      {"ORD->AMOUNT > 500", "L:.T."},
      {"(2)->AMOUNT", "N:700"},
      {"('OR' + 'D')->NAME", "C:order"},
      {"&CAREA.->NAME", "C:order"},
      {"ORD->(NAME + '/' + M->NAME)", "C:order/m"},
      {"ORD->(AMOUNT, NAME)", "C:order"},
      {"NAME", "C:Smith"},  // back in CUST
      {"NOPE->NAME", "E15/1002"},
      {"ORD->NOPE", "E14/1003"},
      {"ORD->(NOPE)", "E14/1003"},
      {"NAME", "C:Smith"},  // back in CUST after the error too
      {"ORD->AMOUNT := 5", "N:5"},
      {"ORD->AMOUNT += 1", "N:6"},
      {"FIELD->AGE++", "N:40"},
      {"AGE", "N:41"},
      {"AGE := 50", "N:50"},
      {"M->AGE", "E14/1003"},
      {"M->AGE := 1", "N:1"},
      {"AGE + M->AGE", "N:51"},
      {"M->NAME := 'z'", "C:z"},
      {"NAME := 'Jones'", "C:Jones"},
      {"CUST->NAME + M->NAME", "C:Jonesz"},
      {"ORD->&CAREA", "E14/1003"},
  });
}

TEST(Alias, FieldWidthsAndResults) {
  FakeTables tables;
  ResolverScope scope(&tables);
  struct W {
    const char* text;
    const char* shown;
  };
  for (const W& w : std::initializer_list<W>{
           {"PRICE", " 12.50"},               // the field's own width
           {"CUST->PRICE", " 12.50"},
           {"PRICE + 1", "        13.50"},    // results take the default width
           {"-PRICE", "       -12.50"},
           {"PRICE * 2", "        25.00"},
           {"AGE", "        40"},
       }) {
    EXPECT_EQ(xb_display(eval_text(w.text)), w.shown) << w.text;
  }
}

TEST(Alias, WithoutTablesOnlyMemvars) {
  PrivateFrame f;
  expect_outcomes({
      {"CUST->NAME", "E15/1002"},
      {"(1)->NAME", "E15/1002"},
      {"M->NAME2 := 3", "N:3"},
      {"NAME2", "N:3"},
      {"FIELD->NAME2", "E14/1003"},
      {"CUST->(1)", "E15/1002"},
  });
}

TEST(Errors, ObjectAndErrorBlock) {
  PrivateFrame f;
  Value saved = error_block();
  expect_outcomes({
      // The error block sees the error object; BREAK leaves with a value.
      {"ERRORBLOCK({|e| BREAK(e)}), VALTYPE(ERRORBLOCK())", "C:B"},
      {"1 + 'a'", "BREAK"},
  });
  try {
    eval_text("1 + 'a'");
    FAIL();
  } catch (const BreakSignal& b) {
    ASSERT_TRUE(b.value.is_object());
    Value v;
    ErrorObj& e = static_cast<ErrorObj&>(b.value.obj());
    EXPECT_EQ(e.genCode, EG_ARG);
    EXPECT_EQ(e.subCode, 1081);
    EXPECT_EQ(e.operation, "+");
    EXPECT_TRUE(e.canSubstitute);
    ASSERT_TRUE(e.args.is_array());
    EXPECT_EQ(e.args.arr().size(), 2u);
  }
  // A handler that substitutes gives the operation's result; it reads the object with `:`.
  expect_outcomes({
      {"ERRORBLOCK({|e| IIF(e:genCode == 1, e:operation + ':' + e:description, NIL)}), 1", "N:1"},
      {"1 + 'a'", "C:+:Argument error"},
      {"'x' * 2 == '*:Argument error'", "L:.T."},
      {"ERRORBLOCK({|e| e:subCode}), 1 < 'a'", "N:1073"},
      {"ERRORBLOCK({|e| e:nosuch}), 1 < 'a'", "E13/1004"},
      {"ERRORBLOCK({|e| e:cargo := 5, e:cargo}), 1 - 'a'", "N:5"},
      {"ERRORBLOCK({|e| 99}), 1 / 0", "N:99"},
      {"ERRORBLOCK({|e| .T.}), 1 .AND. 2", "L:.T."},
      // A variable that does not exist cannot be substituted: the error stays.
      {"ERRORBLOCK({|e| 1}), UNDEFINED_VAR", "E14/1003"},
      // A handler that fails itself ends in an error, not in endless recursion.
      {"ERRORBLOCK({|e| 1 + 'a'}), 2 + 'b'", "E1/1081"},
  });
  set_error_block(saved);
  EXPECT_EQ(outcome("ERRORBLOCK(1)"), "E1/1004");
  // Saving and restoring the block from an expression, also when there was none.
  EXPECT_EQ(outcome("OLD := ERRORBLOCK({|e| 0}), R := 'a' * 2, ERRORBLOCK(OLD), R"), "N:0");
  EXPECT_EQ(outcome("'a' * 2"), "E1/1083");
  {
    ErrorHandlerScope quiet([](const Rc<ErrorObj>& e) -> Value { return Value::integer(e->tries); });
    EXPECT_EQ(outcome("'a' - 1"), "N:1");
  }
  EXPECT_EQ(outcome("'a' - 1"), "E1/1082");
  // With no block of the user's, ERRORBLOCK() still answers a block: the handler in force,
  // which a block of one's own can hand the error on to.
  EXPECT_EQ(outcome("VALTYPE(ERRORBLOCK())"), "C:B");
  EXPECT_EQ(outcome("N := 0, B := ERRORBLOCK(), ERRORBLOCK({|e| N := N + 1, EVAL(B, e)}), 'a' - 1"),
            "E1/1082");
  EXPECT_EQ(outcome("N"), "N:1");
  set_error_block(saved);
  {
    ErrorHandlerScope quiet([](const Rc<ErrorObj>& e) -> Value { return Value::integer(42); });
    EXPECT_EQ(outcome("B := ERRORBLOCK(), ERRORBLOCK({|e| EVAL(B, e) + 1}), 'a' - 1"), "N:43");
    set_error_block(saved);
  }
}

TEST(Errors, CodesOfCommonFaults) {
  expect_outcomes({
      {"NO_SUCH_FUNCTION_X(1)", "E12/1001"},
      {"NO_SUCH_VAR_X", "E14/1003"},
      {"1 +", "E7/1449"},
      {"BREAK(1)", "BREAK"},
      {"VALTYPE(1) + VALTYPE('a') + VALTYPE(.T.) + VALTYPE(NIL) + VALTYPE({}) + VALTYPE({||1})",
       "C:NCLUAB"},
      {"EMPTY('') .AND. EMPTY(' \t\r\n') .AND. EMPTY(0) .AND. EMPTY(.F.) .AND. EMPTY({}) "
       ".AND. EMPTY(NIL) .AND. EMPTY(CTOD(''))",
       "L:.T."},
      {"EMPTY('a') .OR. EMPTY(1) .OR. EMPTY(.T.) .OR. EMPTY({1}) .OR. EMPTY({||1})", "L:.F."},
  });
}

// A small object with one instance variable and one method.
class Counter final : public Object {
 public:
  int n = 0;
  std::string_view class_name() const override { return "COUNTER"; }
  bool get(std::string_view name, Value& out) const override {
    if (upper_name(name) != "N") return false;
    out = Value::integer(n);
    return true;
  }
  bool set(std::string_view name, const Value& v) override {
    if (upper_name(name) != "N" || !v.is_num()) return false;
    n = static_cast<int>(v.num());
    return true;
  }
  bool send(std::string_view method, std::span<const Value> args, Value& out) override {
    if (upper_name(method) != "ADD") return false;
    n += args.empty() ? 1 : static_cast<int>(args[0].num());
    out = Value::integer(n);
    return true;
  }
};

TEST(Objects, SendOperator) {
  PrivateFrame f;
  f.declare("O", Value::object(make<Counter>()));
  expect_outcomes({
      {"O:n", "N:0"},
      {"O:add(5)", "N:5"},
      {"O:add()", "N:6"},
      {"O:n := 10", "N:10"},
      {"O:n += 2", "N:12"},
      {"O:n++", "N:12"},
      {"O:N", "N:13"},
      {"O:n()", "N:13"},
      {"O:other", "E13/1004"},
      {"O:other := 1", "E16/1005"},
      {"O:n := 'x'", "E16/1005"},
      {"O:zap()", "E13/1004"},
      {"(1):n", "E13/1004"},
      {"VALTYPE(O)", "C:O"},
  });
}

TEST(Compile, InfoAndTryCompile) {
  CompileInfo info;
  compile_expr("UPPER(a) + Lower(b) + IIF(x, upper(c), SUBSTR(d, 1))", &info);
  EXPECT_EQ(info.functions, (std::vector<std::string>{"UPPER", "LOWER", "SUBSTR"}));
  EXPECT_FALSE(info.macro);
  CompileInfo m;
  compile_expr("&x + 1", &m);
  EXPECT_TRUE(m.macro);

  // try_compile never runs the error handler.
  bool called = false;
  ErrorHandlerScope h([&](const Rc<ErrorObj>&) -> Value {
    called = true;
    return Value();
  });
  Rc<ErrorObj> err;
  EXPECT_FALSE(try_compile("1 +", &err));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->genCode, EG_SYNTAX);
  EXPECT_EQ(err->subCode, 1449);
  EXPECT_EQ(err->operation, "1 +");
  EXPECT_TRUE(try_compile("NOT_DEFINED_YET(1)"));
  EXPECT_FALSE(called);
}

TEST(Compile, FunctionsRegisteredLaterAreFound) {
  Rc<Block> b = compile_expr("CORE_LATE_FN(2)");
  EXPECT_THROW(b->call({}), XbError);
  register_function("CORE_LATE_FN", [](Args& a) { return Value::integer(a[0].num() * 10); });
  EXPECT_EQ(b->call({}).num(), 20);
}

}  // namespace
}  // namespace kwz::xb
