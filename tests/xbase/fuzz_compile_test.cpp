// Random and mutated text fed to the compiler; whatever compiles is evaluated. Nothing may crash:
// every failure has to come back as an error object (or a BREAK).
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core_test_util.h"
#include "xbase/compile.h"
#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz::xb {
namespace {

// Damages known expressions or makes up random text, compiles the result and evaluates what passes
// the filter on called functions. Mutation draws on these seeds twice, as the starting text and as
// a source of pieces to splice in. The names N, C, A, B, CM and CV are declared anew by the test
// loop for each evaluation, so a seed using another variable needs a declaration there to get past
// the lookup. One generator with a fixed start value supplies the random choices, so adding a draw
// or a seed changes the texts that follow.
const char* const kSeeds[] = {
    "AMOUNT > 500 .AND. 'SMITH' $ UPPER(NAME)",
    "IIF(N > 1, {1, 2, {3}}[2], 'x' + C)",
    "EVAL({|x, y| x := x + y, {|z| x * z}}, N, 2)",
    "A[1] += A[2, 1]++ - --N",
    "&CM + 1",
    "&(CM)",
    "&CV.X := 5",
    "M->N := FIELD->NAME + CUST->NAME",
    "ORD->(AMOUNT += 1, NAME) + (2)->NAME + CUST->AGE++",
    "FIELD->AGE := ORD->AMOUNT * PRICE",
    "(N)->(1, 2)",
    "ERRORBLOCK({|e| e:genCode})",
    "C - 'abc  ' == C .OR. .NOT. N != 3",
    "EMPTY(A) .OR. VALTYPE(B) = 'B'",
    "LEN(C) ** 2 % 3 / (N - 4)",
    "SUBSTR(C, 2, 3) <= [abc] .AND. .T.",
    "{|| NIL, .F., 12.50, .5}",
    "N *= 2, N /= 0, N ^= 2",
    "EVAL(B, @N, @M->C)",
    "__MVPUT('Q', N), __MVGET('Q')",
};

// Functions the fuzzer may call: cheap, without effects outside the runtime.
bool safe_calls(const CompileInfo& info) {
  // Names are in upper case because that is how the compiler lists them. IIF needs no entry, since
  // the compiler does not report it as a function.
  static const std::set<std::string> ok = {"UPPER", "LOWER", "LEN", "SUBSTR", "VALTYPE", "EMPTY",
                                           "EVAL", "ERRORBLOCK", "BREAK", "__MVPUT", "__MVGET",
                                           "__MVEXIST", "__MVPRIVATE", "LEFT", "RIGHT", "AT",
                                           "TRIM", "INT", "ABS"};
  for (const std::string& f : info.functions)
    if (!ok.count(f)) return false;
  return true;
}

std::string mutate(std::mt19937& rng, std::string s) {
  // Characters are picked singly, so repeated ones such as + - * and the dot simply come up more
  // often.
  static const std::string alphabet =
      "abcNACMXY0123456789.,;:=+-*/%^$#!<>@&()[]{}|'\" \"->:=++--**.T..F..AND..OR..NOT.\t";
  std::uniform_int_distribution<int> op(0, 5);
  int n = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) {
    // The position may equal the length, which is valid for inserting at the end; the cases that
    // erase or replace check for it first.
    size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    char c = alphabet[rng() % alphabet.size()];
    switch (op(rng)) {
      case 0: s.insert(pos, 1, c); break;
      case 1:
        if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 3);
        break;
      case 2:
        if (pos < s.size()) s[pos] = c;
        break;
      case 3: {  // splice a piece of another seed
        std::string other = kSeeds[rng() % std::size(kSeeds)];
        size_t a = rng() % other.size();
        // The start lies inside the other seed, so substr() cannot throw; it takes up to 11
        // characters, fewer near the end.
        s.insert(pos, other.substr(a, rng() % 12));
        break;
      }
      case 4:
        // Any byte value can occur here, including NUL and values above 127.
        if (pos < s.size()) s[pos] = static_cast<char>(rng() % 256);
        break;
      default: {  // a burst of nesting
        // Up to 299 equal opening brackets without their closers push at the nesting limit.
        std::string open(rng() % 300, "([{"[rng() % 3]);
        s.insert(pos, open);
        break;
      }
    }
  }
  return s;
}

std::string random_text(std::mt19937& rng) {
  static const std::string alphabet = "aNC&@->:=+-*/%$!<>()[]{}|'\",.0123456789 TFAND";
  std::string s(rng() % 40, ' ');
  for (char& c : s) c = alphabet[rng() % alphabet.size()];
  return s;
}

TEST(Fuzz, CompilerAndEvaluatorNeverCrash) {
  std::mt19937 rng(20240229);
  Value saved_block = error_block();
  int compiled = 0, evaluated_ok = 0;
  for (int i = 0; i < 10000; ++i) {
    std::string text = i % 5 == 0 ? random_text(rng)
                                  : mutate(rng, kSeeds[rng() % std::size(kSeeds)]);
    CompileInfo info;
    Rc<Block> b;
    try {
      b = compile_expr(text, &info);
    } catch (const XbError& e) {
      int g = e.error()->genCode;
      // Compiling may refuse a text only as bad syntax or as too complex; another code ends the
      // test and prints the text.
      ASSERT_TRUE(g == EG_SYNTAX || g == EG_COMPLEXITY) << text;
      continue;
    }
    ++compiled;
    if (!safe_calls(info)) continue;
    // Every other text runs with two work areas behind the names.
    testing::FakeTables tables;
    // The tables are declared before the scope, so they outlive it. They are new in each round
    // because texts can write to fields; even rounds keep the resolver already in force.
    ResolverScope scope(i % 2 ? &tables : &field_resolver());
    PrivateFrame frame;
    frame.declare("N", Value::integer(3));
    frame.declare("C", Value::chars("abc  "));
    frame.declare("A", Value::array(std::vector<Value>{Value::integer(1),
                                                       Value::array(std::vector<Value>{
                                                           Value::integer(2)})}));
    // The macro text is damaged as well, so compiling at run time gets bad input too. Undamaged,
    // it gives 3 * 2 + 3 = 9.
    frame.declare("CM", Value::chars(mutate(rng, "N * 2 + &CV")));
    frame.declare("CV", Value::chars("N"));
    // Assigning to its first parameter lets EVAL(B, @N, @M->C) write through a reference.
    frame.declare("B", eval_text("{|x, y| x := y}"));
    try {
      Value v = b->call({});
      ++evaluated_ok;
      (void)v.valtype();
    } catch (const XbError& e) {
      EXPECT_GT(e.error()->genCode, 0) << text;
    } catch (const BreakSignal&) {
    }
    // A text may install its own handler with ERRORBLOCK, which would otherwise act on errors of
    // later rounds.
    set_error_block(saved_block);
  }
  // The run must exercise both the compiler's refusals and real evaluations.
  EXPECT_GT(compiled, 500);
  // Only evaluations that returned a value count, not those that ended in an error or a BREAK.
  EXPECT_GT(evaluated_ok, 100);
}

}  // namespace
}  // namespace kwz::xb
