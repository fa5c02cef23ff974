// The macro compiler. Text is compiled once into a tree that evaluates without re-parsing.
// Compile errors raise EG_SYNTAX (subcode 1449) with the text as operation.
#pragma once

#include <span>
#include <string_view>

#include "xbase/value.h"

namespace kwz::xb {

// An expression or parenthesised expression list, as a block without parameters
// (what "{||" + text + "}" gives).
Rc<Block> compile_expr(std::string_view text);
// A code block text such as "{|x, y| x + y}".
Rc<Block> compile_block(std::string_view text);
// Macro evaluation: compile and evaluate once; a block text yields the block.
Value eval_text(std::string_view text);
// True when the text compiles (nothing is evaluated).
bool compiles(std::string_view text);
// EVAL(): evaluates a block value with parameters; a non-block raises EG_ARG.
Value eval(const Value& block, std::span<const Value> params = {});

}  // namespace kwz::xb
