// TYPE().
#include "xbase/lib/type.h"

#include <set>

#include "xbase/compile.h"
#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/lib/common.h"
#include "xbase/symbol.h"

namespace kwz::xb {

namespace {

// Answers the type of an expression given as text by compiling it and running it. The functions it
// names are checked first against the known ones and the shared set of user functions, which
// mark_user_function fills; only then does the block run, and errors become "U", "UI" or "UE".
std::set<std::string>& user_functions() {
  static std::set<std::string> s;
  return s;
}

struct TypeTrap {
  int gencode;
};

}  // namespace

void mark_user_function(std::string_view name) { user_functions().insert(upper_name(name)); }
bool is_user_function(std::string_view name) { return user_functions().count(upper_name(name)) != 0; }

std::string type_of_text(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "U";
  CompileInfo info;
  Rc<Block> block = try_compile(text, nullptr, &info);
  if (!block) return "UE";
  // Must come before the call, so an expression naming an unknown or user function is never run.
  for (const std::string& fn : info.functions)
    if (!find_function(fn) || is_user_function(fn)) return "UI";
  Value v;
  try {
    // Throwing from the handler abandons the evaluation at the first error and carries its code to
    // the catch below.
    ErrorHandlerScope quiet([](const Rc<ErrorObj>& e) -> Value { throw TypeTrap{e->genCode}; });
    v = block->call({});
  } catch (const TypeTrap& t) {
    if (t.gencode == EG_NOVAR || t.gencode == EG_NOALIAS || t.gencode == EG_BOUND) return "U";
    if (t.gencode == EG_NOFUNC) return "UI";
    return "UE";
  } catch (const XbError& e) {
    int g = e.error()->genCode;
    if (g == EG_NOVAR || g == EG_NOALIAS || g == EG_BOUND) return "U";
    if (g == EG_NOFUNC) return "UI";
    return "UE";
  } catch (const BreakSignal&) {
    return "UE";
  }
  if (v.is_nil()) return "U";
  return std::string(1, v.valtype());
}

XB_FUNCTION(TYPE) {
  if (!args[0].is_char()) return lib::arg_error(lib::SC_TYPE, "TYPE", args);
  return Value::chars(type_of_text(args[0].str()));
}

}  // namespace kwz::xb
