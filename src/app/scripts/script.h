// Script files (*.scr): a small program of xBase expressions with PRIVATE declarations,
// IF / ELSEIF / ELSE / ENDIF and DO WHILE / ENDDO with EXIT and LOOP.
//
// RDSCRIPT compiles the text once into a flat array: declaration texts first, then code
// blocks. Condition tests and jumps are blocks that assign the program counter ISCR (a named
// variable the script sees); the runner adds 1 after every element. DOSCRIPT runs the array.
//
//   Value program = RDSCRIPT("/data/fix.scr");       // NIL: script_compile_fault() says why
//   DOSCRIPT(program);                                // throws ScriptFailed / ScriptStopped
#pragma once

#include <cstdint>
#include <string>

#include "xbase/error.h"
#include "xbase/value.h"

namespace kwz {

using xb::Value;

// Why the last RDSCRIPT answered NIL: the script's line (0 when the file did not open) and
// what is wrong there.
struct ScriptFault {
  int line = 0;
  std::string what;
};
const ScriptFault& script_compile_fault();

// Compiles a script file; shows "Compiling ..." and the line counter in the output window.
// NIL when the file cannot be opened (after its message) or the text does not compile.
Value RDSCRIPT(const std::string& file);
// Compiles from an open file, from where the reader's buffer and position stand, up to
// "#ENDSCRIPT" or the end of the text; no window, the file stays open.
Value RDSCRIPT(int handle, std::string& buffer, int64_t& position);

// A run-time error in a script line ended the run.
struct ScriptFailed {
  int line = 0;  // the script's line, 0 when not known (an array not made by RDSCRIPT)
  xb::Rc<xb::ErrorObj> error;
  // "Error in script line 12" and the runtime's error text, as message lines.
  std::string where() const;
  std::string text() const;
};
// The user stopped a run with Esc.
struct ScriptStopped {
  int line = 0;
};

// Runs a compiled program once: ISCR and the declared variables are private to the run.
// Esc between elements asks whether to stop. Errors of the script's lines end the run
// (ScriptFailed); the output window is closed however the run ends.
void DOSCRIPT(const Value& program);

// The output window.
void WNDOPEN(int rows, int cols);
// A line into the window (opening it, 5 by 30, when none is open); no text closes it.
void WNDOUT(const Value& text, bool no_scroll = false, bool open = false);
// Edits a value in the window under a prompt; NIL after Esc.
Value WNDGET(const std::string& prompt, const Value& value, const Value& picture);
bool wnd_is_open();

// Where the output window writes: the screen, or standard output and input in a batch run.
void script_window_to_stdio(bool on);

// The two menu actions on a chosen script name (MYPATH is put in front): run it once, then
// "Script executed"; or once per row of the current browse list under the progress box.
void script_once(const std::string& name);
void script_each_row(const std::string& name);

// `kwz --script FILE [TABLE ...]`: compiles and runs without the full screen. Answers the
// exit status (0 done, 1 failed), errors written to standard error with the script's line.
int script_batch(const char* file, int count, char** tables);

}  // namespace kwz
