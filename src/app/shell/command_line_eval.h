// `kwz --eval EXPR [TABLE ...]`: evaluates one expression and prints its value, with the
// tables named after it open (shared, read-only, one per work area).
#pragma once

namespace kwz {

// Console output (?, ??) goes to standard output, through SET CONSOLE, SET ALTERNATE and
// SET PRINTER as usual; a routine that waits for a key runs on the terminal when there is one
// (full screen, given back afterwards).  The value is printed on a line of its own.  Answers
// the exit code: 0, or 1 after a message on standard error.
int run_command_line_eval(const char* text, int table_count, char** tables);

// Console output (?, ??) to standard output instead of the screen, through SET CONSOLE,
// SET ALTERNATE and SET PRINTER as usual (the modes that run without the full screen).
void console_to_stdout();

}  // namespace kwz
