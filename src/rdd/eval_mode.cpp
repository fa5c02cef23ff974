#include "rdd/eval_mode.h"

#include <cstdio>
#include <string>

#include "rdd/workareas.h"
#include "xbase/error.h"
#include "xbase/format.h"
#include "xbase/func.h"

namespace kwz::rdd {

bool open_tables_for_eval(int count, char** files) {
  // What an open found wrong (these tables' or those the expression opens) goes to standard
  // error, as the browse shows it in an alert.
  set_open_notice_hook([](const std::string& notice) { std::fprintf(stderr, "kwz: %s\n", notice.c_str()); });
  bool ok = true;
  int first = 0;
  for (int i = 0; i < count; ++i) {
    std::string why;
    bool opened = false;
    try {
      xb::ErrorHandlerScope quiet([&](const xb::Rc<xb::ErrorObj>& e) {
        if (!xb::sharing_violation(*e)) why = xb::XbError(e).what();
        return xb::Value::logical(false);
      });
      opened = use_area(true, "", files[i], "", true, true);
    } catch (const xb::XbError& e) {
      why = e.what();
    }
    if (!opened) {
      if (why.empty()) why = "the table is in use";
      std::fprintf(stderr, "kwz: cannot open %s: %s\n", files[i], why.c_str());
      ok = false;
      continue;
    }
    if (!first) first = current_number();
  }
  if (first) select_area(first);
  return ok;
}

}  // namespace kwz::rdd
