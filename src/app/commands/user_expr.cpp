/*
 * Compiles and runs typed expressions so that a failure surfaces as one exception type,
 * ExprFailure. Callers either wrap their own work in guarded or use try_value, which turns the
 * failure into nullopt.
 */
#include "app/commands/user_expr.h"

#include "xbase/compile.h"
#include "xbase/error.h"

namespace kwz {

namespace {

std::string describe(const xb::ErrorObj& e) {
  std::string t = e.description.empty() ? xb::gen_description(e.genCode) : e.description;
  if (!e.operation.empty()) t += ": " + e.operation;
  return t;
}

}  // namespace

void guarded(const std::function<void()>& fn) {
  try {
    // Throwing from the handler unwinds out of the failing operation; the catch below covers
    // errors that arrive as XbError instead.
    xb::ErrorHandlerScope trap([](const xb::Rc<xb::ErrorObj>& e) -> Value { throw ExprFailure{describe(*e)}; });
    fn();
  } catch (const xb::XbError& e) {
    throw ExprFailure{describe(*e.error())};
  }
}

Value compile_user(std::string_view text) {
  xb::Rc<xb::ErrorObj> err;
  xb::Rc<xb::Block> b = xb::try_compile(text, &err);
  if (!b) throw ExprFailure{err ? describe(*err) : std::string("Syntax error")};
  return Value::block(b);
}

std::optional<Value> try_value(std::string_view text) {
  std::optional<Value> out;
  try {
    guarded([&] { out = xb::eval(compile_user(text)); });
  } catch (const ExprFailure&) {
    return std::nullopt;
  }
  return out;
}

// An unlisted type letter gives false, even when the text evaluates well.
bool evaluates_to(std::string_view text, char type) {
  std::optional<Value> v = try_value(text);
  if (!v) return false;
  switch (type) {
    case 'L': return v->is_logical();
    case 'N': return v->is_num();
    case 'C': return v->is_char();
    case 'D': return v->is_date();
    default: return false;
  }
}

// Installs no handler itself: run it inside guarded to get runtime errors as ExprFailure.
bool holds(const Value& block) {
  Value v = xb::eval(block);
  if (!v.is_logical()) throw ExprFailure{"the condition is not logical"};
  return v.logical();
}

}  // namespace kwz
