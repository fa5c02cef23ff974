// ORSEEK and OBRSUB over the current work area, and STROUT. They reach the table layer through
// the function table, as a user expression calling them would.
#include <vector>

#include "app/util/util.h"
#include "term/terminal.h"
#include "xbase/compile.h"
#include "xbase/format.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/ops.h"

namespace kwz {

using xb::Value;

namespace {

// Looks the function up by name in the runtime's table on each call; the name must be registered
// there.
Value call(const char* name, std::vector<Value> args = {}) {
  return xb::call_function(name, args);
}

// A non-logical answer counts as false, so an odd result from a condition or from DBSEEK reads as
// "no".
bool truthy(const Value& v) { return v.is_logical() && v.logical(); }

// The `=` of two keys; values of different types never match.
bool keys_match(const Value& a, const Value& b) {
  bool same = (a.is_char() && b.is_char()) || (a.is_num() && b.is_num()) ||
              (a.is_date() && b.is_date()) || (a.is_logical() && b.is_logical());
  return same && xb::xb_equal(a, b);
}

}  // namespace

// Seeks the key in the given order, then puts the previous order back, leaving the record pointer
// where the seek put it.
bool ORSEEK(const Value& key, const Value& order) {
  Value before = call("INDEXORD");
  call("ORDSETFOCUS", {order});
  bool found = truthy(call("DBSEEK", {key}));
  Value now = call("INDEXORD");
  // The order is switched back only when its number really changed; asking for the order already
  // in force needs no second switch.
  if (now.is_num() && before.is_num() && now.num() != before.num())
    call("ORDSETFOCUS", {before});
  return found;
}

// Walks the run of records whose index key equals `key` and counts those that meet the condition.
// KOLZ holds the running count while the block is evaluated, so the block can use it as a row
// number.
int OBRSUB(const Value& key, const Value& condition, const Value& block) {
  call("DBSEEK", {key});
  // INDEXKEY(0) is the key expression of the controlling order. With no order it is blank, the
  // loop is skipped and the result is 0.
  std::string key_text = xb::xb_display(call("INDEXKEY", {Value::number(0)}));
  Value key_expr = key_text.find_first_not_of(' ') == std::string::npos
                       ? Value()
                       : Value::block(xb::compile_expr(key_text));
  Value cond;
  if (condition.is_char() && condition.str().find_first_not_of(' ') != std::string::npos)
    cond = Value::block(xb::compile_expr(condition.str()));
  int count = 0;
  double first = 0;
  while (!key_expr.is_nil() && !truthy(call("EOF"))) {
    if (!keys_match(xb::eval(key_expr), key)) break;
    if (cond.is_nil() || truthy(xb::eval(cond))) {
      if (++count == 1) first = call("RECNO").num();
      xb::memvar_put("KOLZ", Value::number(count));
      // Without a block this is an existence test: it stops at the first match and returns 1.
      if (!block.is_block()) break;
      xb::eval(block);
    }
    // The walk continues from wherever the block left the pointer, so a block must return to its
    // record and order.
    call("DBSKIP", {Value::number(1)});
  }
  xb::memvar_put("KOLZ", Value::number(count));
  // Goes back to the first counted record; with none counted, the pointer stays where the walk
  // stopped.
  if (count > 0) call("DBGOTO", {Value::number(first)});
  return count;
}

bool STROUT(int row, int col, std::string_view text) {
  term::screen().say(row, col, text);
  term::screen().set_pos(row, col + static_cast<int>(text.size()));
  return true;
}

XB_FUNCTION(ORSEEK) { return Value::logical(ORSEEK(args[0], args[1])); }
XB_FUNCTION(OBRSUB) { return Value::number(OBRSUB(args[0], args[1], args[2])); }
XB_FUNCTION(STROUT) {
  int r = args[0].is_num() ? static_cast<int>(args[0].num()) : 0;
  int c = args[1].is_num() ? static_cast<int>(args[1].num()) : 0;
  return Value::logical(STROUT(r, c, args[2].is_nil() ? std::string() : xb::xb_display(args[2])));
}

}  // namespace kwz
