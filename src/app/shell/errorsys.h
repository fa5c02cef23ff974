// The runtime's default error handler of the application: an alert with the error's
// description, operation and file name, and the choices Quit, Retry (when the error allows
// it) and Continue.
#pragma once

#include <optional>
#include <string>

#include "xbase/error.h"
#include "xbase/value.h"

namespace kwz {

// The answer the handler gives without asking, for the errors that have one (a zero divide
// gives 0; a refused shared open or append lock sets NETERR() and fails quietly).
std::optional<xb::Value> quiet_error_answer(const xb::Rc<xb::ErrorObj>& e);
// The handler itself (Quit throws ProgramQuit through the exit path, Continue throws
// CommandAbandoned, Retry answers .T.).
xb::Value default_error_handler(const xb::Rc<xb::ErrorObj>& e);
// The handler as an error block, installed by the start-up as ERRORBLOCK().
xb::Value default_error_block();
// The alert's message lines for an error, joined with ';'.
std::string error_message(const xb::ErrorObj& e);

}  // namespace kwz
