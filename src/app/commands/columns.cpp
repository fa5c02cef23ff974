// The browse's own columns: the column chooser, insert, delete and edit a column, and how a
// column's text becomes its definition.
#include "app/commands/columns.h"

#include "app/shell/named.h"
#include "xbase/compile.h"
#include "xbase/func.h"

namespace kwz {

Value column_of(std::string_view text, bool memo_by_name) {
  std::string t(text);
  Value v = xb::eval(Value::block(xb::compile_expr(t)));
  if (v.type() == xb::Type::Char) return Value::block(xb::compile_expr(t));
  if (v.is_memo() && memo_by_name) return str(trim(t));
  // Every other value is shown as text, negative numbers in parentheses.
  return Value::block(xb::compile_expr("TRANSFORM(" + t + ",'@(')"));
}

}  // namespace kwz
