/*
 * Runs a code block with the given parameters; any other value raises EG_ARG, carrying that value
 * as its argument.
 */
#include "xbase/compile.h"
#include "xbase/error.h"

namespace kwz::xb {

Value eval(const Value& block, std::span<const Value> params) {
  if (!block.is_block()) {
    Rc<ErrorObj> e = make_error(EG_ARG, 1004, "EVAL");
    e->args = Value::array(std::vector<Value>{block});
    fail(e);
  }
  return block.blk().call(params);
}

}  // namespace kwz::xb
