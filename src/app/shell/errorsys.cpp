/*
 * Turns a runtime error into an answer for the runtime or a way out of the command. The error
 * block unwraps the error object and hands it to the handler, which tries the quiet answers first
 * and asks the user only when there is none. Quit and Continue leave by exception; only a quiet
 * answer or Retry returns.
 */
#include "app/shell/errorsys.h"

#include <optional>
#include <string>
#include <vector>

#include "app/shell/exitpath.h"
#include "app/shell/named.h"
#include "app/util/msgsay.h"
#include "term/terminal.h"
#include "xbase/func.h"
#include "xbase/lib/files.h"

namespace kwz {

std::string error_message(const xb::ErrorObj& e) {
  std::string m = "Error " + e.subSystem + "/" + std::to_string(e.subCode) + "  " + e.description;
  if (!e.operation.empty()) m += ";Operation: " + e.operation;
  if (!e.filename.empty()) m += ";File: " + e.filename;
  std::string reason = xb::dos_error_text(e.osCode);
  if (!reason.empty()) m += ";" + reason;
  return m;
}

// The false given for a refused open or lock is itself an answer, so callers must test the
// optional and not the value in it.
std::optional<Value> quiet_error_answer(const xb::Rc<xb::ErrorObj>& e) {
  if (e->genCode == xb::EG_ZERODIV && e->canSubstitute) return num(0);
  if (xb::sharing_violation(*e) || (e->genCode == xb::EG_APPENDLOCK && e->canDefault)) {
    if (has_function("NETERR")) call("NETERR", {lgc(true)});
    return lgc(false);
  }
  return std::nullopt;
}

Value default_error_handler(const xb::Rc<xb::ErrorObj>& e) {
  if (std::optional<Value> quiet = quiet_error_answer(e)) return *quiet;
  // An error inside the alert itself must not call the alert again.
  static int depth = 0;
  if (depth > 0) throw xb::XbError(e);
  // A destructor counts down because Quit and Continue leave by throwing; otherwise each later
  // error would be taken for a nested one.
  struct Depth {
    Depth() { ++depth; }
    ~Depth() { --depth; }
  } guard;

  std::vector<Value> options{str("Quit")};
  // Position of Retry in the alert, 0 when it is not offered. Continue is then choice 2 instead of
  // 3, so the code compares with this and not with a fixed number.
  int retry = 0;
  if (e->canRetry) {
    options.push_back(str("Retry"));
    retry = static_cast<int>(options.size());
  }
  options.push_back(str("Continue"));
  int choice = 0;
  term::Screen& s = term::screen();
  int cursor = s.set_cursor(term::SC_NONE);
  if (has_function("ALERT")) {
    choice = as_int(call("ALERT", {str(error_message(*e)), Value::array(options)}));
  } else {
    MSGSAY(error_message(*e));
    choice = static_cast<int>(options.size());
  }
  s.set_cursor(cursor);
  if (choice == 1) exit_program(1);
  if (retry != 0 && choice == retry) return lgc(true);
  // Reached for Continue and for any other answer, such as 0 from an alert left without a choice.
  throw CommandAbandoned{e};
}

Value default_error_block() {
  return xb::make_block([](std::span<const Value> p) -> Value {
    xb::Rc<xb::ErrorObj> e;
    // An object of another class casts to null and is replaced below, so the handler is not given
    // a null error.
    if (!p.empty() && p[0].is_object()) e = xb::Rc<xb::ErrorObj>(dynamic_cast<xb::ErrorObj*>(&p[0].obj()));
    if (!e) e = xb::make_error(0, 0, "", "Unknown error");
    return default_error_handler(e);
  });
}

}  // namespace kwz
