// ALERT, the prompt menu, WAIT and the output channels by name, and the file settings of SET().
#include "term/terminal.h"
#include "ui/alert.h"
#include "ui/memoedit.h"
#include "ui/menu.h"
#include "ui/output.h"
#include "xbase/compile.h"
#include "xbase/format.h"
#include "xbase/func.h"
#include "xbase/lib/set_hooks.h"
#include "xbase/memvar.h"
#include "xbase/picture.h"
#include "xbase/set.h"

using kwz::xb::Value;
using namespace kwz::ui;

namespace {

std::string str_arg(const kwz::xb::Args& a, size_t i) {
  return a[i].is_char() ? a[i].str() : std::string();
}

int int_arg(const kwz::xb::Args& a, size_t i, int dflt) {
  return a[i].is_num() ? a[i].num_as<int>() : dflt;
}

// SET(n, name, append) for the output files: answers the name in force before.
kwz::xb::SetHook file_hook(std::string kwz::xb::Settings::*field,
                           bool (*open)(std::string_view, bool)) {
  return [field, open](const Value* v, bool append) {
    // Read before open() runs, since open() replaces this same setting; read afterwards, the hook
    // would answer the new name.
    Value old = Value::chars(kwz::xb::settings().*field);
    // A null v, or one that is not text, just asks for the name and opens nothing.
    if (v && v->is_char()) open(v->str(), append);  // keeps the setting's name itself
    return old;
  };
}

// The name behind _SET_EXTRAFILE, which its hook reads and writes itself. A local static is built
// on first use, however early that is.
std::string& extra_name() {
  static std::string s;
  return s;
}

// Initialised for its side effect: the lambda registers the three file hooks during static
// initialisation.
const bool hooks_installed = [] {
  kwz::xb::set_hook(kwz::xb::_SET_ALTFILE,
                    file_hook(&kwz::xb::Settings::alternate_file, &set_alternate_to));
  kwz::xb::set_hook(kwz::xb::_SET_PRINTFILE,
                    file_hook(&kwz::xb::Settings::printer_file, &set_printer_to));
  kwz::xb::set_hook(kwz::xb::_SET_EXTRAFILE, [](const Value* v, bool append) {
    Value old = Value::chars(extra_name());
    if (v && v->is_char()) {
      set_extra_to(v->str(), append);
      extra_name() = v->str();
    }
    return old;
  });
  return true;
}();

}  // namespace

XB_FUNCTION(ALERT) {
  if (!args[0].is_char()) return Value();
  std::vector<std::string> options;
  // Elements that are not text are left out, so positions count the text ones alone: {"Yes", 5,
  // "No"} passes two options, with "No" as the second.
  if (args[1].is_array())
    for (const Value& o : args[1].arr().items)
      if (o.is_char()) options.push_back(o.str());
  double delay = args[3].is_num() ? args[3].num() : 0;
  return Value::integer(alert(args[0].str(), options, str_arg(args, 2), delay));
}

XB_FUNCTION_NAMED("__ATPROMPT", xbfn_atprompt) {
  auto& s = kwz::term::screen();
  at_prompt(int_arg(args, 0, s.row()), int_arg(args, 1, s.col()), str_arg(args, 2),
            str_arg(args, 3));
  return Value();
}

// __MENUTO(bSetGet, cVarName)
XB_FUNCTION_NAMED("__MENUTO", xbfn_menuto) {
  std::string name = str_arg(args, 1);
  Value initial;
  // The starting choice comes from the block, called without parameters, or else from the named
  // variable, tested first because it may not exist yet. Anything not numeric starts the menu at
  // 1.
  if (args[0].is_block()) initial = kwz::xb::eval(args[0]);
  else if (!name.empty() && kwz::xb::memvar_exists(name)) initial = kwz::xb::memvar_get(name);
  int choice = menu_to(initial.is_num() ? initial.num_as<int>() : 1);
  Value result = Value::integer(choice);
  // The choice goes back the way the start value came: the same block, now with one parameter, or
  // the variable, even one that did not exist before.
  if (args[0].is_block()) kwz::xb::eval(args[0], std::span<const Value>(&result, 1));
  else if (!name.empty()) kwz::xb::memvar_put(name, result);
  return result;
}

XB_FUNCTION_NAMED("__WAIT", xbfn_wait) {
  std::string prompt = args[0].is_char() ? args[0].str() : "Press any key to continue...";
  return Value::chars(wait_key(prompt));
}

XB_FUNCTION(QOUT) {
  qout(args.all());
  return Value();
}

XB_FUNCTION(QQOUT) {
  qqout(args.all());
  return Value();
}

XB_FUNCTION(DEVPOS) {
  devpos(int_arg(args, 0, 0), int_arg(args, 1, 0));
  return Value();
}

XB_FUNCTION(DEVOUT) {
  devout(args[0], str_arg(args, 1));
  return Value();
}

XB_FUNCTION(DEVOUTPICT) {
  // With a picture the text is finished here; without one devout gets the raw value.
  if (args[1].is_char()) devout_text(kwz::xb::transform(args[0], args[1].str()), str_arg(args, 2));
  else devout(args[0], str_arg(args, 2));
  return Value();
}

XB_FUNCTION(PROW) { return Value::integer(prow()); }
XB_FUNCTION(PCOL) { return Value::integer(pcol()); }

XB_FUNCTION(SETPRC) {
  setprc(int_arg(args, 0, 0), int_arg(args, 1, 0));
  return Value();
}

XB_FUNCTION_NAMED("__EJECT", xbfn_eject) {
  eject();
  return Value();
}

XB_FUNCTION(MEMOEDIT) {
  MemoEdit m;
  // An argument that is not a number gives the default for its position, so MEMOEDIT(c, 5) sets
  // top to 5 and leaves left at 0.
  auto num = [&](size_t i, int dflt) { return args[i].is_num() ? args[i].num_as<int>() : dflt; };
  m.top = num(1, 0);
  m.left = num(2, 0);
  m.bottom = num(3, -1);
  m.right = num(4, -1);
  // Editing is on unless a logical .F. is passed; other types do not turn it off.
  m.edit = args[5].is_logical() ? args[5].logical() : true;
  m.user_function = args[6];
  m.line_length = num(7, -1);
  m.tab_size = num(8, 4);
  m.buffer_row = num(9, 1);
  m.buffer_col = num(10, 0);
  m.window_row = num(11, 0);
  m.window_col = num(12, 0);
  return Value::chars(memoedit(str_arg(args, 0), m));
}
