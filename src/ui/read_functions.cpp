// The field input system by name: __GET, READMODAL, READEXIT, READINSERT, UPDATED, READVAR,
// GETACTIVE, READKILL, SETKEY.
#include "term/terminal.h"
#include "ui/read.h"
#include "ui/text.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

using kwz::xb::Value;
using namespace kwz::ui;

namespace {

// An argument that is not a character value counts as "".
std::string str_arg(const kwz::xb::Args& a, size_t i) {
  return a[i].is_char() ? a[i].str() : std::string();
}

}  // namespace

// __GET(bSetGet, cVarName, cPicture, bValid, bWhen): a GET at the cursor position.
XB_FUNCTION_NAMED("__GET", xbfn_get) {
  auto& s = kwz::term::screen();
  std::string name = str_arg(args, 1);
  kwz::xb::Rc<Get> g;
  // Given a block, the GET is built around it and takes the upper-cased name along; otherwise it
  // is bound to the memory variable of that name.
  if (args[0].is_block())
    g = kwz::xb::make<Get>(s.row(), s.col(), args[0], upper_ascii(name), str_arg(args, 2));
  else
    g = Get::on_memvar(s.row(), s.col(), name, str_arg(args, 2));
  // VALID comes before WHEN in the arguments. Values that are not blocks can be stored, as the
  // READ tests for a block before calling.
  g->post_block = args[3];
  g->pre_block = args[4];
  return Value::object(g);
}

XB_FUNCTION(READMODAL) { return Value::logical(read_modal(args[0])); }

XB_FUNCTION(READEXIT) {
  std::optional<bool> on;
  // Any other argument leaves the option empty, so the call only reports the setting.
  if (args[0].is_logical()) on = args[0].logical();
  return Value::logical(read_exit(on));
}

XB_FUNCTION(READINSERT) {
  std::optional<bool> on;
  if (args[0].is_logical()) on = args[0].logical();
  return Value::logical(read_insert(on));
}

XB_FUNCTION(UPDATED) { return Value::logical(updated()); }
XB_FUNCTION(READVAR) { return Value::chars(read_var()); }

XB_FUNCTION(GETACTIVE) {
  Get* g = active_get();
  return g ? Value::object(kwz::xb::Rc<kwz::xb::Object>(g)) : Value();
}

XB_FUNCTION(READKILL) {
  // Only an explicit .F. keeps the READ going; a call without a logical value ends it.
  if (!args[0].is_logical() || args[0].logical()) read_kill();
  return Value::logical(false);
}

XB_FUNCTION(SETKEY) {
  if (!args[0].is_num()) return Value();
  int key = args[0].num_as<int>();
  // Fetched before the new binding replaces it, so a caller can restore it later.
  Value old = set_key(key);
  // The argument count separates asking, SETKEY(key), from removing, SETKEY(key, NIL).
  if (args.size() >= 2) set_key(key, args[1]);
  return old;
}
