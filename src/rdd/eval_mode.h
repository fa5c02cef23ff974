// `kwz --eval EXPR [TABLE ...]`: the tables named on the command line are opened before the
// expression runs, and console output goes to standard output.
#pragma once

namespace kwz::rdd {

// Opens each table in the next work area (shared, read-only, alias from the file name) and
// selects the first. A table that cannot be opened is reported on standard error; the answer
// is then false.
bool open_tables_for_eval(int count, char** files);

// QOUT/QQOUT write to standard output instead of the screen (for the command-line mode).
void console_to_stdout();

}  // namespace kwz::rdd
