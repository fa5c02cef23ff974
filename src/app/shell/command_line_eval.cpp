/*
 * Evaluates one expression outside the full screen and prints its value to standard output. Text
 * written by the expression passes through the console sink into one shared StdoutConsole, which
 * holds it back while the terminal is taken and remembers whether the last text ended a line. The
 * evaluation gives the terminal back before it releases that text and prints the value. The tables
 * are opened before the expression runs and closed after it, whether or not it succeeded.
 */
#include "app/shell/command_line_eval.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

#include "rdd/eval_mode.h"
#include "rdd/workareas.h"
#include "term/terminal.h"
#include "ui/output.h"
#include "xbase/compile.h"
#include "xbase/error.h"
#include "xbase/format.h"
#include "xbase/func.h"

namespace kwz {
namespace {

// Standard output as the console: "\r\n" becomes a plain new line; while the terminal is
// taken by a full-screen routine the text waits, so that it does not land on that screen.
class StdoutConsole {
 public:
  // Drops '\r' only directly before '\n' in the same text; a lone one passes. The line position is
  // noted for waiting text too, as that text is printed before the value.
  void write(std::string_view text) {
    std::string s;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      s += text[i];
    }
    if (s.empty()) return;
    at_line_start_ = s.back() == '\n';
    if (term::terminal_taken()) {
      waiting_ += s;
      return;
    }
    std::fwrite(s.data(), 1, s.size(), stdout);
  }
  void flush_waiting() {
    std::fwrite(waiting_.data(), 1, waiting_.size(), stdout);
    waiting_.clear();
  }
  bool at_line_start() const { return at_line_start_; }

 private:
  std::string waiting_;
  bool at_line_start_ = true;
};

int evaluate(const char* text, StdoutConsole& console) {
  using namespace xb;
  try {
    Value v = eval_text(text);
    // If the expression left "ab" without a line end, the value 5 goes out as "\n5\n", otherwise
    // as "5\n".
    std::string out = console.at_line_start() ? "" : "\n";
    out += xb_display(v);
    out += '\n';
    // The terminal is given back first, or the waiting text would land on the full screen.
    if (term::terminal_taken()) term::end_curses();
    console.flush_waiting();
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  } catch (const XbError& e) {
    if (term::terminal_taken()) term::end_curses();
    console.flush_waiting();
    std::fprintf(stderr, "kwz: %s (general code %d)\n", e.what(), e.error()->genCode);
  } catch (const BreakSignal&) {
    std::fputs("kwz: BREAK outside a recovery point\n", stderr);
  } catch (const term::NoTerminal& e) {
    console.flush_waiting();
    std::fprintf(stderr, "kwz: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fputs("kwz: Memory low (general code 11)\n", stderr);
  }
  if (term::terminal_taken()) term::end_curses();
  console.flush_waiting();
  return 1;
}

// SQL run by the expression (DBECREATESQLSTATEMENT, DBEEXECUTESQLDIRECT) sees the tables of
// the working directory, as the full-screen program's does.
void connect_working_dir() {
  std::error_code ec;
  std::string dir = std::filesystem::current_path(ec).string();
  if (ec || !xb::find_function("DBECONNECT")) return;
  try {
    // Answering false to each error keeps a failed connection silent; the expression is evaluated
    // all the same.
    xb::ErrorHandlerScope quiet([](const xb::Rc<xb::ErrorObj>&) { return xb::Value::logical(false); });
    xb::call_function("DBECONNECT", {{xb::Value::chars(dir)}});
  } catch (const xb::XbError&) {
  }
}

// The sink and the evaluation must share this object, or the line position would be lost between
// them.
StdoutConsole& stdout_console() {
  static StdoutConsole console;
  return console;
}

}  // namespace

void console_to_stdout() {
  ui::set_console_sink([](std::string_view s) { stdout_console().write(s); });
}

int run_command_line_eval(const char* text, int table_count, char** tables) {
  StdoutConsole& console = stdout_console();
  console_to_stdout();
  term::use_terminal_on_demand();
  int rc = 1;
  connect_working_dir();
  // When a table cannot be opened the expression is not run and the exit code stays 1.
  if (rdd::open_tables_for_eval(table_count, tables)) rc = evaluate(text, console);
  rdd::close_all();
  ui::close_outputs();
  std::fflush(stdout);
  return rc;
}

}  // namespace kwz
