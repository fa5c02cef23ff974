// Error objects and how they are raised.
//
// Every runtime error is an ErrorObj. Raising one evaluates the current error handler (the
// ERRORBLOCK block, or a C++ handler installed with ErrorHandlerScope). The handler may
//  - throw (BREAK, or the default of "no handler": XbError propagates as a C++ exception),
//  - return .T. when canRetry (the operation is tried again),
//  - return .F. when canDefault (the operation fails quietly in its default way),
//  - return any value when canSubstitute (that value becomes the operation's result).
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "xbase/value.h"

namespace kwz::xb {

// General codes.
enum GenCode : int {
  EG_ARG = 1, EG_BOUND = 2, EG_STROVERFLOW = 3, EG_NUMOVERFLOW = 4, EG_ZERODIV = 5,
  EG_NUMERR = 6, EG_SYNTAX = 7, EG_COMPLEXITY = 8, EG_MEM = 11, EG_NOFUNC = 12,
  EG_NOMETHOD = 13, EG_NOVAR = 14, EG_NOALIAS = 15, EG_NOVARMETHOD = 16, EG_BADALIAS = 17,
  EG_DUPALIAS = 18, EG_CREATE = 20, EG_OPEN = 21, EG_CLOSE = 22, EG_READ = 23, EG_WRITE = 24,
  EG_PRINT = 25, EG_UNSUPPORTED = 30, EG_LIMIT = 31, EG_CORRUPTION = 32, EG_DATATYPE = 33,
  EG_DATAWIDTH = 34, EG_NOTABLE = 35, EG_NOORDER = 36, EG_SHARED = 37, EG_UNLOCKED = 38,
  EG_READONLY = 39, EG_APPENDLOCK = 40, EG_LOCK = 41
};

enum Severity : int { ES_WHOCARES = 0, ES_WARNING = 1, ES_ERROR = 2, ES_CATASTROPHIC = 3 };

// The description text of a general code ("Argument error", "Open error", ...).
std::string gen_description(int gencode);

class ErrorObj final : public Object {
 public:
  int genCode = 0;
  int subCode = 0;
  std::string subSystem = "BASE";
  std::string description;
  std::string operation;
  std::string filename;
  int osCode = 0;
  int severity = ES_ERROR;
  Value args;  // array or NIL
  bool canRetry = false;
  bool canDefault = false;
  bool canSubstitute = false;
  int tries = 0;
  Value cargo;

  std::string_view class_name() const override { return "ERROR"; }
  bool get(std::string_view name, Value& out) const override;
  bool set(std::string_view name, const Value& v) override;
};

// An open refused because another user holds the file (the DOS code 32 of a sharing
// violation). Its default answer fails the open quietly, leaving NETERR() true.
bool sharing_violation(const ErrorObj& e);

// A new error object; description defaults to the general code's text.
Rc<ErrorObj> make_error(int gencode, int subcode, std::string operation = {},
                        std::string description = {});

// The C++ exception that carries an error object out of the operation that failed.
class XbError : public std::exception {
 public:
  explicit XbError(Rc<ErrorObj> e);
  const char* what() const noexcept override { return what_.c_str(); }
  const Rc<ErrorObj>& error() const noexcept { return err_; }

 private:
  Rc<ErrorObj> err_;
  std::string what_;
};

// BREAK(x): unwinds to the nearest recovery point (BEGIN SEQUENCE ... RECOVER).
class BreakSignal : public std::exception {
 public:
  explicit BreakSignal(Value v) : value(std::move(v)) {}
  const char* what() const noexcept override { return "BREAK"; }
  Value value;
};

// The handler's verdict on a raised error.
struct Handled {
  enum Kind { Retry, Default, Substitute } kind;
  Value value;  // the substituted value
};

// Raises an error through the current handler. Returns only when the handler asked for a
// retry, the default or a substitution that the error's flags allow; otherwise throws.
Handled raise(const Rc<ErrorObj>& e);

// For operations that can only substitute: the handler's value, or throws.
Value raise_substitute(const Rc<ErrorObj>& e);

// Raises and never returns: when the handler returns anyway, XbError is thrown.
[[noreturn]] void fail(const Rc<ErrorObj>& e);
[[noreturn]] void fail(int gencode, int subcode, std::string operation = {},
                       std::string description = {});

// A C++ error handler; it has the same choices as an error block.
using ErrorHandler = std::function<Value(const Rc<ErrorObj>&)>;

// What happens when no handler is installed: a zero divide that can be substituted gives 0,
// everything else throws XbError. Handlers of the program call it for the errors they leave
// to the runtime.
Value runtime_error_default(const Rc<ErrorObj>& e);

// A handler that is a plain function (a lambda that captures nothing): nothing to build.
using ErrorFn = Value (*)(const Rc<ErrorObj>&);

// Installs a C++ handler for the scope's lifetime (the previous handler comes back after).
class ErrorHandlerScope {
 public:
  // A scope opens for every run of a script, every row: a plain function is kept as it is,
  // anything else in an ErrorHandler.
  explicit ErrorHandlerScope(ErrorFn fn) : fn_(fn) { install(); }
  template <class F, std::enable_if_t<!std::is_convertible_v<F, ErrorFn>, int> = 0>
  explicit ErrorHandlerScope(F&& handler) : handler_(std::forward<F>(handler)) {
    install();
  }
  ~ErrorHandlerScope();
  ErrorHandlerScope(const ErrorHandlerScope&) = delete;
  ErrorHandlerScope& operator=(const ErrorHandlerScope&) = delete;

  // For the runtime: whether the scope has a handler, the handler's answer, and the handler as
  // a function to keep (ERRORBLOCK()'s block of it).
  bool handles() const { return fn_ || handler_; }
  Value handle(const Rc<ErrorObj>& e) const { return fn_ ? fn_(e) : handler_(e); }
  ErrorHandler function() const { return fn_ ? ErrorHandler(fn_) : handler_; }

 private:
  void install();
  // The handler lives here; the runtime points at the scope while it is the innermost.
  ErrorHandler handler_;
  ErrorFn fn_ = nullptr;
  const ErrorHandlerScope* saved_ = nullptr;
  Value saved_block_;
};

// The current ERRORBLOCK (NIL when a C++ handler or none is installed) and setting it; setting
// NIL removes the block (the C++ handler or the runtime default applies again).
Value error_block();
Value set_error_block(const Value& block);
// What ERRORBLOCK() shows the user's code: the block in force, or, when only a C++ handler
// (or none) stands behind the errors, a block that runs that handler, so that a block of
// one's own can hand an error on to the one it replaced.
Value handler_block();

}  // namespace kwz::xb
