/*
 * Routes printed lines to a file through the alternate output, and for a printer passes that file
 * to the spooler afterwards. One static Job holds the state between SETPCH and ENDPCH, so a single
 * destination can be open at a time. The two listing printers call SETPCH, write with qout and
 * qqout, then call ENDPCH, with a guard object closing the destination if an error unwinds them.
 * PCHCYCL neither opens nor closes a destination; it writes to whatever output is current.
 */
#include "app/scripts/printing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/browse/dbflist.h"
#include "app/browse/navigation.h"
#include "app/browse/rt.h"
#include "app/shell/dialogs.h"
#include "app/shell/named.h"
#include "app/shell/saved_region.h"
#include "app/shell/session.h"
#include "app/util/msgsay.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "ui/menu.h"
#include "ui/output.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

namespace kwz {
namespace {

constexpr const char* kMenuColour = "+GR/B,N/BG,,,+GR/B";

// The destination while a job runs.
struct Job {
  std::unique_ptr<SavedRegion> under_menu;  // rows 9 to 13, columns 32 to 60
  std::string file;                         // what the user named, or the printer
  std::string spool_file;                   // the printer's lines, until they go to the spooler
  bool open = false;
};

Job& job() {
  static Job j;
  return j;
}

// Case, outer blanks and one closing colon don't matter: " prn: " becomes "PRN:" and then "PRN",
// which matches.
bool is_printer(std::string name) {
  name = upper(trim(name));
  if (!name.empty() && name.back() == ':') name.pop_back();
  return name == "LPT1" || name == "PRN";
}

std::string spooler() {
  std::string s = trim(session::get_str("SPOOLER"));
  return s.empty() ? std::string("lp") : s;
}

// Whether the spooler's program can be run: an executable path, or a name found on PATH.
bool spooler_found(const std::string& command) {
  // Only the first word is the program, so a setting such as "lp -d office" is looked up as "lp".
  std::string prog = command.substr(0, command.find_first_of(" \t"));
  auto runnable = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (prog.find('/') != std::string::npos) return runnable(prog);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t from = 0;
  for (;;) {
    size_t colon = dirs.find(':', from);
    std::string dir = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    // An empty PATH entry means the current directory, as it does in the shell.
    if (runnable((dir.empty() ? std::string(".") : dir) + "/" + prog)) return true;
    if (colon == std::string::npos) return false;
    from = colon + 1;
  }
}

// Hands the collected lines to the spooler as one job; false (and said) when it fails.
bool submit(const std::string& file) {
  std::string command = spooler();
  std::string out;
  // Stays -1 when popen fails, so that case is reported like a command that ended with an error.
  int status = -1;
  if (FILE* p = ::popen((command + " < '" + file + "' 2>&1").c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = ::pclose(p);
  }
  if (status == 0) return true;
  // The command's error output is merged into its normal output, so the first line is usually the
  // reason for the failure; with no output the command itself is named.
  std::string why = trim(out.substr(0, out.find('\n')));
  if (why.empty()) why = command + " failed";
  MSGSAY("Printing failed: " + why.substr(0, 60));
  return false;
}

// Closes the destination if an error leaves a printer between SETPCH and ENDPCH.
struct EndOnUnwind {
  ~EndOnUnwind() {
    // After a normal ENDPCH the open flag is already false, so the guard does nothing then.
    if (job().open) ENDPCH();
  }
};

}  // namespace

bool SETPCH() {
  Job& j = job();
  // A destination still open from an earlier job is closed first, which also submits its lines if
  // it was a printer.
  if (j.open) ENDPCH();
  // Put back by itself when the destination is not opened, however SETPCH ends.
  auto under = std::make_unique<SavedRegion>(9, 32, 13, 60);
  term::Screen& s = term::screen();
  s.set_color(kMenuColour);
  s.box(9, 32, 13, 60, session::oramka());
  ui::at_prompt(10, 34, " TO PRINTER ");
  ui::at_prompt(11, 34, " TO FILE    ");
  int choice = ui::menu_to(1);
  if (choice == 0) return false;
  std::string dest = "LPT1";
  if (choice == 2) {
    dest = MSGGET("Output file name:");
    if (dest.empty()) return false;
  }
  // target is the path really written to, while dest keeps the name the user knows for messages.
  // They differ only for a printer, whose lines go to a temporary file.
  std::string target = dest, spool_file;
  if (is_printer(dest)) {
    std::string command = spooler();
    if (!spooler_found(command)) {
      MSGSAY("The printer is not available: " + command.substr(0, command.find(' ')) + " not found");
      return false;
    }
    char name[] = "/tmp/kwz-print-XXXXXX.txt";
    // The 4 is the length of the ".txt" suffix, which mkstemps must leave alone while it replaces
    // the X characters before it.
    int fd = ::mkstemps(name, 4);
    if (fd < 0) {
      MSGSAY("Can't create a print job");
      return false;
    }
    ::close(fd);
    spool_file = target = name;
  }
  if (!ui::set_alternate_to(target)) {
    // The temporary file already exists by now, so it has to be removed when the output can't be
    // opened on it.
    if (!spool_file.empty()) ::unlink(spool_file.c_str());
    MSGSAY("Can't create " + dest);
    return false;
  }
  xb::settings().alternate = true;
  xb::settings().console = false;
  // From here the job owns the saved region, so the menu's area stays covered until ENDPCH resets
  // it. Every earlier return lets the local pointer restore it.
  j.under_menu = std::move(under);
  j.file = dest;
  j.spool_file = spool_file;
  j.open = true;
  return true;
}

bool ENDPCH() {
  Job& j = job();
  xb::settings().console = true;
  xb::settings().alternate = false;
  // The file must be closed before submit reads it, or lines still buffered could be missing from
  // the print job.
  bool ok = ui::set_alternate_to("");
  bool was_open = j.open;
  j.open = false;
  j.under_menu.reset();
  // A call with nothing open still resets the console and alternate settings, but counts as
  // success.
  if (!was_open) return true;
  if (!ok) MSGSAY("Can't write " + j.file);
  if (!j.spool_file.empty()) {
    // An incompletely written file is not submitted, yet the temporary file is deleted in either
    // case.
    if (ok) ok = submit(j.spool_file);
    ::unlink(j.spool_file.c_str());
    j.spool_file.clear();
  }
  return ok;
}

// The rows are reached by moving through the list from its top, so its position changes. Deleted
// records are skipped, and cancelling the menu still returns true.
bool PECH() {
  if (!SETPCH()) return true;
  EndOnUnwind guard;
  Value list = session::get("MSLIST");
  int ncols = list_columns(list);
  FGOTOP(list);
  while (!FEOF(list)) {
    if (!rt::deleted()) {
      // Starts a new line for the row; the cells then follow on that line through qqout, each with
      // one blank after it.
      ui::qout({});
      for (int c = 1; c <= ncols; ++c) {
        Value cell = str(FLDSTR(list, c) + " ");
        ui::qqout(std::span<const Value>(&cell, 1));
      }
    }
    FSKIP(list, num(1));
  }
  ENDPCH();
  return true;
}

int PRNSTRU1() {
  if (term::keyboard().lastkey() != term::K_ALT_P) return 2;
  if (!SETPCH()) return 2;
  EndOnUnwind guard;
  auto line = [](const std::string& t) {
    Value v = str(t);
    ui::qout(std::span<const Value>(&v, 1));
  };
  line(as_str(session::elem("MSFILE", session::improc())) + ":");
  line("--------------");
  Value m1 = session::get("M1");
  if (m1.is_array())
    for (const Value& v : m1.arr().items) line(as_str(v));
  ENDPCH();
  return 2;
}

// NLINE moves on only for values that are written, so empty ones leave no gap. With count 3, NLINE
// 5 and an empty second value, the first goes to row 5, the third to row 6, and NLINE ends at 7.
bool PCHCYCL(int count, std::string_view expression, const Value& column) {
  // J1 is private to this call, so a J1 of the caller is hidden during the loop and visible again
  // afterwards.
  xb::PrivateFrame frame;
  frame.declare("J1", num(0));
  // Compiled once before the loop; each evaluation reads the current J1.
  Value block = Value::block(xb::compile_expr(expression));
  for (int i = 1; i <= count; ++i) {
    xb::memvar_put("J1", num(i));
    Value v = xb::eval(block);
    if (rt::is_empty(v)) continue;
    if (column.is_num()) {
      ui::devpos(session::get_int("NLINE"), as_int(column));
      ui::devout(v);
    } else {
      ui::qout(std::span<const Value>(&v, 1));
    }
    session::put("NLINE", num(session::get_int("NLINE") + 1));
  }
  return true;
}

}  // namespace kwz

namespace {
using kwz::Value;
}

XB_FUNCTION(SETPCH) { return kwz::lgc(kwz::SETPCH()); }
XB_FUNCTION(ENDPCH) { return kwz::lgc(kwz::ENDPCH()); }
XB_FUNCTION(PECH) { return kwz::lgc(kwz::PECH()); }
XB_FUNCTION(PRNSTRU1) { return kwz::num(kwz::PRNSTRU1()); }
XB_FUNCTION(PCHCYCL) {
  return kwz::lgc(kwz::PCHCYCL(kwz::as_int(args[0]), kwz::as_str(args[1]), args[2]));
}
