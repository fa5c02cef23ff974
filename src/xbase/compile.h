// The macro compiler. Text is compiled once into a tree that evaluates without re-parsing.
// Compile errors raise EG_SYNTAX (subcode 1449) with the text as operation; text nested too
// deeply raises EG_COMPLEXITY.
//
//   Rc<Block> b = compile_expr("AMOUNT > 500 .AND. 'SMITH' $ UPPER(NAME)");
//   Value v = b->call({});                 // or eval(Value::block(b))
//   Value x = eval_text("1 + 2");          // compile and evaluate once (macro)
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/value.h"

namespace kwz::xb {

class ErrorObj;

// What the compiler saw in a text (for TYPE() and for checks before evaluating).
struct CompileInfo {
  // Upper-case names of the functions the text calls by name, each once, in order of
  // appearance; IIF/IF are not calls. find_function(name) tells whether one is defined.
  std::vector<std::string> functions;
  // The text holds & macros, whose own text is compiled only when evaluated.
  bool macro = false;
};

// An expression or an expression list, as a block without parameters
// (what "{||" + text + "}" gives).
Rc<Block> compile_expr(std::string_view text);
Rc<Block> compile_expr(std::string_view text, CompileInfo* info);
// A code block text such as "{|x, y| x + y}".
Rc<Block> compile_block(std::string_view text);
// Macro evaluation: compile and evaluate once; a block text yields the block.
Value eval_text(std::string_view text);
// True when the text compiles (nothing is evaluated, no error handler runs).
bool compiles(std::string_view text);
// Compiles without raising and without running any error handler: null on failure, with the
// error object (EG_SYNTAX or EG_COMPLEXITY) in *error when given.
Rc<Block> try_compile(std::string_view text, Rc<ErrorObj>* error = nullptr,
                      CompileInfo* info = nullptr);
// EVAL(): evaluates a block value with parameters; a non-block raises EG_ARG.
Value eval(const Value& block, std::span<const Value> params = {});

// While one lives, every text given to the compiler (macros, TYPE(), key texts) raises
// EG_UNSUPPORTED instead: values that came from outside (SQL data) never become code.
class NoCompileScope {
 public:
  NoCompileScope() noexcept;
  ~NoCompileScope();
  NoCompileScope(const NoCompileScope&) = delete;
  NoCompileScope& operator=(const NoCompileScope&) = delete;
};

}  // namespace kwz::xb
