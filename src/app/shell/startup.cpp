#include "app/shell/startup.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/shell/engine_box.h"
#include "app/shell/errorsys.h"
#include "app/shell/exitpath.h"
#include "app/shell/named.h"
#include "app/shell/rdini.h"
#include "app/shell/session.h"
#include "app/util/msgsay.h"
#include "term/terminal.h"
#include "xbase/func.h"
#include "xbase/set.h"

namespace kwz {
namespace {

namespace fs = std::filesystem;

// Driver functions are called by name; a build without the driver still starts.
Value call_if(std::string_view name, std::initializer_list<Value> args) {
  return has_function(name) ? call(name, args) : Value();
}

// "kwz.ini" in the working directory, also when its letters are in another case.
std::string find_ini() {
  std::error_code ec;
  if (fs::is_regular_file("kwz.ini", ec)) return "kwz.ini";
  for (const auto& e : fs::directory_iterator(".", ec)) {
    std::string n = e.path().filename().string();
    if (upper(n) == "KWZ.INI" && e.is_regular_file(ec)) return n;
  }
  return {};
}

volatile sig_atomic_t g_exit_done = 0;
// Looked up before any signal can come, so the handler itself searches nothing.
const xb::FuncEntry* g_app_exit = nullptr;
struct sigaction g_previous[65];

void on_terminate(int sig) {
  // The program waits for a key nearly all the time; the engine is told at once that the
  // application ends, then the terminal handler gives the terminal back.
  EXITKWZ();
  sigaction(sig, &g_previous[sig], nullptr);
  raise(sig);
}

void install_signal_handlers() {
  g_app_exit = xb::find_function("DBEAPPLICATIONEXIT");
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    struct sigaction sa {};
    sa.sa_handler = on_terminate;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &g_previous[sig]);
  }
}

// The alert's choice for an error that reached the program's entry: Quit ends the session,
// Continue (or Retry) lets the work loop start again.
void offer_choice(const xb::Rc<xb::ErrorObj>& e) {
  try {
    default_error_handler(e);
  } catch (const CommandAbandoned&) {
  }
}

void run_work_loop(std::string argument) {
  for (;;) {
    try {
      if (!has_function("WRKDOC")) {
        MSGSAY("The work loop (WRKDOC) is not available in this build");
        exit_program(1);
      }
      call("WRKDOC", {str(argument)});
      return;
    } catch (const CommandAbandoned&) {
      // Continue in the error alert: the loop starts its next turn afresh.
    } catch (const xb::XbError& e) {
      // An error that no handler took: the same choice as in the alert.
      offer_choice(e.error());
    } catch (const xb::BreakSignal&) {
      // BREAK outside any recovery point abandons the command.
    } catch (const term::NoMoreKeys&) {
      throw;  // a test's key script is used up
    } catch (const std::exception& e) {
      // A fault inside a command must not end the session behind the user's back.
      offer_choice(xb::make_error(0, 0, "", std::string("Internal error: ") + e.what()));
    }
    argument.clear();
    paint_base_screen();
  }
}

}  // namespace

void EXITKWZ() {
  if (g_exit_done) return;
  g_exit_done = 1;
  const xb::FuncEntry* f = g_app_exit ? g_app_exit : xb::find_function("DBEAPPLICATIONEXIT");
  if (!f) return;
  try {
    xb::Args none({});
    f->fn(none);
  } catch (...) {
  }
}

void exit_program(int code) {
  try {
    call_if("DBCLOSEALL", {});
    call_if("DBSELECTAREA", {num(1)});
  } catch (...) {
    // Leaving must not fail: whatever could not be closed is closed by the engine's exit.
  }
  // The screen is cleared where the unwinding ends, after every dialog on the way has put
  // back what it covered.
  throw ProgramQuit{code};
}

void clear_exit_screen() {
  term::Screen& s = term::screen();
  s.set_color("W/N");
  s.clear(0, 0, s.maxrow(), 79);
  s.set_pos(0, 0);
}

void paint_base_screen() {
  term::Screen& s = term::screen();
  s.set_color("N/B");
  s.clear(0, 0, s.maxrow(), 79);
  s.set_pos(0, 0);
  s.set_color("N/W,W+/RB");
  s.clear(2, 0, 2, 79);
  s.set_pos(2, 0);
  OUTCTRLS(session::get("AMMENU"));
}

void startup_settings() {
  xb::Settings& set = xb::settings();
  set.exclusive = true;
  set.epoch = 1960;
  install_engine_box();
  call_if("DBESETEPOCH", {num(1960)});
  std::string ini = find_ini();
  if (!ini.empty()) RDINI(ini);
  if (session::get_int("NSERVERTYPE", 1) == 2) {
    session::put("MYPATH", str(session::working_dir_path()));
    if (!as_bool(call_if("DBECONNECT", {session::get("MYPATH")}))) {
      session::put("NSERVERTYPE", num(1));
      call_if("ALERT", {str("Can't establish connection")});
      session::put("MYPATH", str(""));
    }
  }
  call_if("DBESETSERVERTYPE", {session::get("NSERVERTYPE")});
  call_if("DBERIGHTSCHECK", {lgc(false)});
  call_if("DBESETFILETYPE", {num(session::engine_file_type(session::numdriv()))});
  std::string dformat = session::get_str("DFORMAT", "dd/mm/yy");
  set.date_format = dformat;
  call_if("DBESETDATEFORMAT", {str(dformat)});
  set.wrap = true;
  set.scoreboard = false;
}

int kwz_main_routine(const std::string& argument) {
  // The error block in force before comes back when the routine ends (a test runs MAIN more
  // than once in one process).
  try {
    xb::ErrorHandlerScope previous{xb::ErrorHandler()};
    xb::set_error_block(default_error_block());
    xb::PrivateFrame startup;
    session::create(startup);
    startup_settings();
    paint_base_screen();
    run_work_loop(argument);
    return 0;
  } catch (const ProgramQuit& q) {
    clear_exit_screen();
    return q.code;
  }
}

int run_program(int argc, char** argv) {
  try {
    term::use_curses();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kwz: %s\n", e.what());
    return 1;
  }
  install_signal_handlers();
  int code = kwz_main_routine(argc > 1 ? argv[1] : "");
  // Every way out of the session ends here (the exit menu, Quit in the error alert); the
  // terminating signals run EXITKWZ from their handler.  It is not left to atexit, which
  // would run it after the engine's own state has been destroyed.
  EXITKWZ();
  term::end_curses();
  return code;
}

XB_FUNCTION(EXITKWZ) {
  EXITKWZ();
  return Value();
}

XB_FUNCTION(MAIN) { return num(kwz_main_routine(as_str(args[0]))); }

}  // namespace kwz
