/*
 * Holds the two shared error exits of the library functions: one refuses overlong results, the
 * other lets a handler supply a substitute.
 */
#include "xbase/lib/common.h"

namespace kwz::xb::lib {

void check_length(double n, int subcode, const char* fn) {
  if (n > static_cast<double>(kMaxString)) fail(EG_STROVERFLOW, subcode, fn);
}

Value arg_error(int subcode, const char* fn, const Args& a) {
  Rc<ErrorObj> e = make_error(EG_ARG, subcode, fn);
  // Copied, because the array in the error object takes its own vector.
  std::vector<Value> args(a.all().begin(), a.all().end());
  e->args = Value::array(std::move(args));
  return raise_substitute(e);
}

}  // namespace kwz::xb::lib
