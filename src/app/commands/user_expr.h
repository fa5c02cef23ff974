// User expressions in the commands: texts typed as conditions, values and sums, compiled as
// "{||" + text + "}" and evaluated under a handler that turns any runtime error (a syntax
// error, an unknown name, a type mismatch, a division by zero, a value a field refuses) into
// an ExprFailure the command catches, so a bad expression never reaches the error alert.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "xbase/value.h"

namespace kwz {

using xb::Value;

// What went wrong, in the runtime's words ("Argument error: +").
struct ExprFailure {
  std::string text;
};

// Runs fn with every runtime error raised inside it thrown as ExprFailure.
void guarded(const std::function<void()>& fn);

// The text compiled into a block; ExprFailure when it does not compile.
Value compile_user(std::string_view text);
// Compiles and evaluates the text once on the current record; nullopt when it does not
// compile or fails while it is evaluated.
std::optional<Value> try_value(std::string_view text);
// The check of the commands: the text evaluates to a value of that type letter.
bool evaluates_to(std::string_view text, char type);
// A block's value as a condition: true only for .T. (ExprFailure for a non-logical value).
bool holds(const Value& block);

}  // namespace kwz
