// `kwz --script FILE [TABLE ...]`: a script compiled and run once without the full screen,
// for automation. The tables named after it are opened as for --eval (shared, read-only, one
// per work area); a script that wants to write opens its table itself with DBUSEAREA. The
// output window's lines go to standard output, WNDGET reads a line of standard input, and
// an error goes to standard error with the script's line; the exit status is 0 or 1.
#include <cstdio>
#include <new>
#include <string>

#include "app/scripts/script.h"
#include "app/scripts/script_program.h"
#include "app/shell/command_line_eval.h"
#include "app/shell/errorsys.h"
#include "app/shell/exitpath.h"
#include "app/shell/session.h"
#include "rdd/eval_mode.h"
#include "rdd/workareas.h"
#include "xbase/error.h"

namespace kwz {
namespace {

// The alert's lines on one line.
std::string one_line(std::string s) {
  for (size_t p; (p = s.find(';')) != std::string::npos;) s.replace(p, 1, ", ");
  return s;
}

int fails(const std::string& text) {
  std::fprintf(stderr, "kwz: %s\n", text.c_str());
  return 1;
}

int compile_and_run(const std::string& file) {
  Value program = script::compile_file(file, false);
  if (program.is_nil()) {
    const ScriptFault& f = script_compile_fault();
    if (f.line == 0) return fails(f.what);
    return fails(file + ", line " + std::to_string(f.line) + ": " + f.what);
  }
  try {
    DOSCRIPT(program);
  } catch (const ScriptFailed& f) {
    std::string where = f.line > 0 ? file + ", line " + std::to_string(f.line) : file;
    return fails(where + ": " + one_line(f.text()));
  } catch (const ScriptStopped& s) {
    return fails(file + ", line " + std::to_string(s.line) + ": stopped");
  }
  return 0;
}

}  // namespace

int script_batch(const char* file, int count, char** tables) {
  console_to_stdout();
  script_window_to_stdio(true);
  // Script lines may read and change the session variables, as in the full program.
  xb::PrivateFrame frame;
  session::create(frame);
  int rc = 1;
  if (rdd::open_tables_for_eval(count, tables)) {
    try {
      rc = compile_and_run(file);
    } catch (const ProgramQuit& q) {
      rc = q.code;
    } catch (const CommandAbandoned& a) {
      rc = fails(a.error ? one_line(error_message(*a.error)) : std::string("abandoned"));
    } catch (const xb::XbError& e) {
      rc = fails(one_line(error_message(*e.error())));
    } catch (const std::bad_alloc&) {
      rc = fails("Memory low (general code 11)");
    }
  }
  try {
    rdd::close_all();
  } catch (const xb::XbError& e) {
    rc = fails(one_line(error_message(*e.error())));
  }
  std::fflush(stdout);
  return rc;
}

}  // namespace kwz
