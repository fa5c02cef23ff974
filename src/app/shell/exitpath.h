// Ways out of a command and out of the program.
#pragma once

#include "xbase/error.h"

namespace kwz {

// Thrown by the exit path: unwinds everything up to the program's entry, which ends the
// program with `code` (the exit procedure EXITKWZ runs at exit).
struct ProgramQuit {
  int code = 0;
};

// Thrown when the user chose Continue in the error alert: the command that failed is
// abandoned and the work loop takes over again, with every table as it was.
struct CommandAbandoned {
  xb::Rc<xb::ErrorObj> error;
};

// The Exit path: closes every table and throws ProgramQuit; where it is caught the screen is
// cleared in "W/N" (clear_exit_screen).
[[noreturn]] void exit_program(int code = 0);
void clear_exit_screen();

// EXITKWZ: tells the engine that the application ends.  Runs once, whatever calls it first
// (the end of the program, or a signal that ends it: SIGTERM, SIGHUP, SIGINT, SIGQUIT).
void EXITKWZ();

}  // namespace kwz
