// The parts of a condition an index can answer: its top-level .AND. terms that compare an
// expression with a constant ("ID <= 100", "NAME = 'SM'", "STOD('20240101') < BORN").  What an
// order makes of them is the index side's business (index/candidates.cpp).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kwz::engine {

enum class TermOp { Eq, ExactEq, Lt, Le, Gt, Ge };

struct KeyTerm {
  std::string expr;      // the compared expression, in normal_form
  TermOp op = TermOp::Eq;  // as if the expression stood on the left
  bool flipped = false;  // it stood on the right (the constant was written first)
  std::string constant;  // the constant's text: literals, arithmetic on them, STOD()
};

// Every such term of the condition; none when the condition does not tokenise or its top
// level holds an .OR. (then no single term is required).  *whole: the terms are the whole
// condition (nothing else is .AND.-ed to them).
std::vector<KeyTerm> key_terms(std::string_view condition, bool* whole = nullptr);

// An expression's text with spacing, letter case, quote style and FIELD-> taken out, so that a
// condition's term and an order's key expression compare as texts; "" when it does not tokenise.
std::string normal_form(std::string_view expr);

// Whether an expression's value is settled by the record's field values alone: it names only
// fields (is_field), literals, operators and functions that answer the same for the same
// arguments whatever the settings, the record number or the deleted flag.  False for "", for
// text that does not tokenise, and for anything else (macros, variables, aliases, other
// functions, assignments).
bool reads_only_fields(std::string_view expr, const std::function<bool(std::string_view)>& is_field);

}  // namespace kwz::engine
