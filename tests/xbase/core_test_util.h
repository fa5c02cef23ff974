// Helpers for the evaluator tests: evaluate a text and describe the outcome as a short string.
#pragma once

#include <string>

#include "xbase/compile.h"
#include "xbase/error.h"
#include "xbase/format.h"

namespace kwz::xb::testing {

// "T:text" for a value (T its VALTYPE letter, text as `?` shows it, blanks trimmed on the left),
// "E<gencode>/<subcode>" for an error, "BREAK" for a BREAK.
inline std::string outcome(const std::string& text) {
  try {
    Value v = eval_text(text);
    std::string d = xb_display(v);
    size_t p = d.find_first_not_of(' ');
    if (v.is_num()) d = p == std::string::npos ? d : d.substr(p);
    return std::string(1, v.valtype()) + ":" + d;
  } catch (const XbError& e) {
    return "E" + std::to_string(e.error()->genCode) + "/" + std::to_string(e.error()->subCode);
  } catch (const BreakSignal&) {
    return "BREAK";
  }
}

}  // namespace kwz::xb::testing
