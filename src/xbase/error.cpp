/*
 * Raises runtime errors and turns the handler's answer into an outcome. raise asks the error
 * block, else the innermost C++ scope, else runtime_error_default, and checks the answer against
 * the error object's flags before it returns Retry, Default or Substitute; any other answer ends
 * in XbError. fail and raise_substitute are narrower ways into raise. The handlers in force sit in
 * one shared HandlerState, on which ErrorHandlerScope objects stack up: each saves what it found
 * and puts it back, so scopes must end in reverse order of their start.
 */
#include "xbase/error.h"

#include <utility>

#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/lib/files.h"
#include "xbase/symbol.h"

namespace kwz::xb {
namespace {

struct HandlerState {
  // A C++ handler, used when no error block is set: the innermost ErrorHandlerScope, null
  // for none. A scope opens for every run of a script, every row: no function is copied.
  const ErrorHandlerScope* cpp = nullptr;
  // Outranks cpp: raise() looks at it first.
  Value block;  // ERRORBLOCK()
};

HandlerState& state() {
  static HandlerState s;
  return s;
}

}  // namespace

std::string gen_description(int gencode) {
  switch (gencode) {
    case EG_ARG: return "Argument error";
    case EG_BOUND: return "Bound error";
    case EG_STROVERFLOW: return "String overflow";
    case EG_NUMOVERFLOW: return "Numeric overflow";
    case EG_ZERODIV: return "Zero divide";
    case EG_NUMERR: return "Numeric error";
    case EG_SYNTAX: return "Syntax error";
    case EG_COMPLEXITY: return "Operation too complex";
    case EG_MEM: return "Memory low";
    case EG_NOFUNC: return "Undefined function";
    case EG_NOMETHOD: return "No exported method";
    case EG_NOVAR: return "Variable does not exist";
    case EG_NOALIAS: return "Alias does not exist";
    case EG_NOVARMETHOD: return "No exported variable";
    case EG_BADALIAS: return "Illegal characters in alias";
    case EG_DUPALIAS: return "Alias already in use";
    case EG_CREATE: return "Create error";
    case EG_OPEN: return "Open error";
    case EG_CLOSE: return "Close error";
    case EG_READ: return "Read error";
    case EG_WRITE: return "Write error";
    case EG_PRINT: return "Print error";
    case EG_UNSUPPORTED: return "Operation not supported";
    case EG_LIMIT: return "Limit exceeded";
    case EG_CORRUPTION: return "Corruption detected";
    case EG_DATATYPE: return "Data type error";
    case EG_DATAWIDTH: return "Data width error";
    case EG_NOTABLE: return "Workarea not in use";
    case EG_NOORDER: return "Workarea not indexed";
    case EG_SHARED: return "Exclusive required";
    case EG_UNLOCKED: return "Lock required";
    case EG_READONLY: return "Write not allowed";
    case EG_APPENDLOCK: return "Append lock failed";
    case EG_LOCK: return "Lock failure";
    default: return "Error";
  }
}

bool ErrorObj::get(std::string_view name, Value& out) const {
  std::string n = upper_name(name);
  if (n == "GENCODE") out = Value::integer(genCode);
  else if (n == "SUBCODE") out = Value::integer(subCode);
  else if (n == "SUBSYSTEM") out = Value::chars(subSystem);
  else if (n == "DESCRIPTION") out = Value::chars(description);
  else if (n == "OPERATION") out = Value::chars(operation);
  else if (n == "FILENAME") out = Value::chars(filename);
  else if (n == "OSCODE") out = Value::integer(osCode);
  else if (n == "SEVERITY") out = Value::integer(severity);
  else if (n == "ARGS") out = args;
  else if (n == "CANRETRY") out = Value::logical(canRetry);
  else if (n == "CANDEFAULT") out = Value::logical(canDefault);
  else if (n == "CANSUBSTITUTE") out = Value::logical(canSubstitute);
  else if (n == "TRIES") out = Value::integer(tries);
  else if (n == "CARGO") out = cargo;
  else return false;
  return true;
}

bool ErrorObj::set(std::string_view name, const Value& v) {
  std::string n = upper_name(name);
  // A value of the wrong type leaves the field as it is, and set() still answers true because the
  // name exists. ARGS and CARGO take any value.
  auto num = [&](int& f) { f = v.is_num() ? v.num_as<int>() : f; };
  auto str = [&](std::string& f) { f = v.is_char() ? v.str() : f; };
  auto lg = [&](bool& f) { f = v.is_logical() ? v.logical() : f; };
  if (n == "GENCODE") num(genCode);
  else if (n == "SUBCODE") num(subCode);
  else if (n == "SUBSYSTEM") str(subSystem);
  else if (n == "DESCRIPTION") str(description);
  else if (n == "OPERATION") str(operation);
  else if (n == "FILENAME") str(filename);
  else if (n == "OSCODE") num(osCode);
  else if (n == "SEVERITY") num(severity);
  else if (n == "ARGS") args = v;
  else if (n == "CANRETRY") lg(canRetry);
  else if (n == "CANDEFAULT") lg(canDefault);
  else if (n == "CANSUBSTITUTE") lg(canSubstitute);
  else if (n == "TRIES") num(tries);
  else if (n == "CARGO") cargo = v;
  else return false;
  return true;
}

Rc<ErrorObj> make_error(int gencode, int subcode, std::string operation, std::string description) {
  Rc<ErrorObj> e = make<ErrorObj>();
  e->genCode = gencode;
  e->subCode = subcode;
  e->operation = std::move(operation);
  e->description = description.empty() ? gen_description(gencode) : std::move(description);
  return e;
}

XbError::XbError(Rc<ErrorObj> e) : err_(std::move(e)) {
  // Built once here, so later changes to the error object do not show in what(). The operation is
  // preferred to the file name, as in "Error BASE/1449  Syntax error: 1 +".
  what_ = "Error " + err_->subSystem + "/" + std::to_string(err_->subCode) + "  " +
          err_->description;
  if (!err_->operation.empty()) what_ += ": " + err_->operation;
  else if (!err_->filename.empty()) what_ += ": " + err_->filename;
  std::string reason = dos_error_text(err_->osCode);
  if (!reason.empty()) what_ += " (" + reason + ")";
}

bool sharing_violation(const ErrorObj& e) {
  // canDefault is part of the test because raise() accepts the quiet .F. only with that flag.
  return e.genCode == EG_OPEN && e.osCode == 32 && e.canDefault;
}

Value runtime_error_default(const Rc<ErrorObj>& e) {
  if (e->genCode == EG_ZERODIV && e->canSubstitute) return Value::integer(0);
  if (sharing_violation(*e)) return Value::logical(false);
  throw XbError(e);
}

Handled raise(const Rc<ErrorObj>& e) {
  HandlerState& s = state();
  // A handler that keeps failing inside itself must not recurse without end.
  static int nesting = 0;
  // Eight raises may be in progress at once; a ninth skips the handlers and throws directly.
  if (nesting >= 8) throw XbError(e);
  // The destructor lowers the count even when the handler leaves by an exception, as BREAK does;
  // otherwise eight such exits would shut the handlers out for good.
  struct Nest {
    Nest() { ++nesting; }
    ~Nest() { --nesting; }
  } nest;
  // Counted before the handler runs, so it sees 1 on the first raise of a new object; raising the
  // same object again goes on counting.
  ++e->tries;
  Value verdict;
  if (s.block.is_block()) {
    Value arg = Value::object(e);
    verdict = eval(s.block, std::span<const Value>(&arg, 1));
  } else if (s.cpp && s.cpp->handles()) {
    verdict = s.cpp->handle(e);
  } else {
    verdict = runtime_error_default(e);
  }
  // The flags are read after the handler, so what it changes on the object counts. Substitution
  // goes first: with canSubstitute set, .T. is the result value and not a request to retry.
  if (e->canSubstitute) return {Handled::Substitute, verdict};
  if (verdict.is_logical()) {
    if (verdict.logical() && e->canRetry) return {Handled::Retry, verdict};
    if (!verdict.logical() && e->canDefault) return {Handled::Default, verdict};
  }
  // The handler returned something the error does not allow: the operation fails.
  throw XbError(e);
}

Value raise_substitute(const Rc<ErrorObj>& e) {
  // Set before raise(), because runtime_error_default also looks at it: a zero divide then gives
  // 0.
  e->canSubstitute = true;
  return raise(e).value;
}

void fail(const Rc<ErrorObj>& e) {
  raise(e);
  throw XbError(e);
}

void fail(int gencode, int subcode, std::string operation, std::string description) {
  fail(make_error(gencode, subcode, std::move(operation), std::move(description)));
}

void ErrorHandlerScope::install() {
  HandlerState& s = state();
  saved_ = s.cpp;
  // The block is set aside as well: raise() asks a block first, so one left in place would hide
  // this scope's handler.
  saved_block_ = std::move(s.block);
  s.cpp = this;
}

ErrorHandlerScope::~ErrorHandlerScope() {
  HandlerState& s = state();
  // Also drops a block installed while the scope was open.
  s.cpp = saved_;
  s.block = std::move(saved_block_);
}

Value error_block() { return state().block; }

Value handler_block() {
  HandlerState& s = state();
  if (s.block.is_block()) return s.block;
  // The function is taken, not the scope's address, because the block may be kept after the scope
  // has ended. An empty h makes the block use the runtime default.
  ErrorHandler h = s.cpp ? s.cpp->function() : ErrorHandler();
  return make_block([h](std::span<const Value> p) -> Value {
    Rc<ErrorObj> e;
    // No argument, or an object that is not an ErrorObj, leaves e null; the handler then gets an
    // "Unknown error" object.
    if (!p.empty() && p[0].is_object()) e = Rc<ErrorObj>(dynamic_cast<ErrorObj*>(&p[0].obj()));
    if (!e) e = make_error(0, 0, "", "Unknown error");
    return h ? h(e) : runtime_error_default(e);
  });
}

Value set_error_block(const Value& block) {
  // A value that is neither a block nor NIL changes nothing, and the C++ handler is left alone
  // either way.
  Value old = state().block;
  // NIL takes the block away again (C++ callers restoring an earlier state).
  if (block.is_block() || block.is_nil()) state().block = block;
  return old;
}

}  // namespace kwz::xb
