// Functions that belong to the evaluator: EVAL, ERRORBLOCK, BREAK, VALTYPE, EMPTY and the
// memvar functions (__MVPUBLIC and friends).
#include "xbase/compile.h"
#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/ops.h"

namespace kwz::xb {
namespace {

// Memvar names may be given as several arguments or as an array of names.
template <class F>
void each_name(Args& args, const char* fn, F&& f) {
  for (size_t i = 0; i < args.size(); ++i) {
    const Value& a = args[i];
    if (a.is_array()) {
      for (const Value& n : a.arr().items)
        if (n.is_char()) f(n.str());
    } else if (a.is_char()) {
      f(a.str());
    } else if (!a.is_nil()) {
      Rc<ErrorObj> e = make_error(EG_ARG, 3008, fn);
      e->args = Value::array(std::vector<Value>(args.all().begin(), args.all().end()));
      fail(e);
    }
  }
}

const std::string& name_arg(Args& args, const char* fn) {
  if (!args[0].is_char()) {
    Rc<ErrorObj> e = make_error(EG_ARG, 3009, fn);
    e->args = Value::array(std::vector<Value>(args.all().begin(), args.all().end()));
    fail(e);
  }
  return args[0].str();
}

}  // namespace

XB_FUNCTION(EVAL) {
  std::span<const Value> all = args.all();
  return eval(args[0], all.empty() ? all : all.subspan(1));
}

// ERRORBLOCK(bNew): an explicit NIL takes the block away again, so that
// ERRORBLOCK(bOld) restores the state before a block was first installed.
XB_FUNCTION(ERRORBLOCK) {
  Value current = handler_block();
  if (args.size() == 0) return current;
  if (!args[0].is_block() && !args[0].is_nil()) {
    Rc<ErrorObj> e = make_error(EG_ARG, 1004, "ERRORBLOCK");
    e->args = Value::array(std::vector<Value>{args[0]});
    fail(e);
  }
  set_error_block(args[0]);
  return current;
}

XB_FUNCTION(BREAK) { throw BreakSignal(args[0]); }

XB_FUNCTION(VALTYPE) { return Value::chars(std::string(1, args[0].valtype())); }

XB_FUNCTION(EMPTY) { return Value::logical(xb_empty(args[0])); }

XB_FUNCTION(__MVPUBLIC) {
  each_name(args, "__MVPUBLIC", [](const std::string& n) { memvar_public(n); });
  return Value();
}

XB_FUNCTION(__MVPRIVATE) {
  each_name(args, "__MVPRIVATE", [](const std::string& n) { memvar_private(n); });
  return Value();
}

XB_FUNCTION(__MVRELEASE) {
  each_name(args, "__MVRELEASE", [](const std::string& n) { memvar_release(n); });
  return Value();
}

XB_FUNCTION(__MVXRELEASE) {
  each_name(args, "__MVXRELEASE", [](const std::string& n) { memvar_release(n); });
  return Value();
}

XB_FUNCTION(__MVGET) { return memvar_get(name_arg(args, "__MVGET")); }

XB_FUNCTION(__MVPUT) {
  memvar_put(name_arg(args, "__MVPUT"), args[1]);
  return args[1];
}

XB_FUNCTION(__MVEXIST) { return Value::logical(memvar_exists(name_arg(args, "__MVEXIST"))); }

}  // namespace kwz::xb
