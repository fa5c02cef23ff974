// The program's entry routine MAIN, the base screen and the exit procedure.
#pragma once

#include <string>

namespace kwz {

// MAIN(argument): the start-up sequence, then the work loop.  Returns only through the exit
// path (the ProgramQuit it throws is caught here) with the program's exit code.
int kwz_main_routine(const std::string& argument);

// The steps of the start-up before the work loop (session variables must exist already):
// settings, "kwz.ini", engine set-up.  Separate so that tests can run them.
void startup_settings();

// Paints rows 0-2: the function-key line, the menu titles and the information line.
void paint_base_screen();

// The program on a real terminal: takes over the terminal, installs the signal handlers that
// run EXITKWZ, runs MAIN with the first argument ("" when none).  Returns the exit code.
int run_program(int argc, char** argv);

}  // namespace kwz
