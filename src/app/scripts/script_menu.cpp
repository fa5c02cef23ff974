// The two ways the menus start a script: RUN SCRIPT (once) and DO SCRIPT (once per row of
// the current browse list, under the progress box). Both compile first, so a script that does
// not compile never runs; a line that fails at run time ends the run with its line (and, per
// row, the record) named, and the rows done before stay done.
#include <string>
#include <vector>

#include "app/browse/list_record.h"
#include "app/scripts/script.h"
#include "app/shell/dialogs.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/shell/startup.h"
#include "app/util/msgsay.h"
#include "term/keys.h"
#include "term/terminal.h"

namespace kwz {
namespace {

// The whole screen, put back when the action ends (the base screen when a line changed the
// video mode meanwhile).
class WholeScreen {
 public:
  WholeScreen() : rows_(term::screen().rows()), image_(term::screen().save()) {}
  ~WholeScreen() { restore(); }
  WholeScreen(const WholeScreen&) = delete;
  WholeScreen& operator=(const WholeScreen&) = delete;
  void restore() {
    term::Screen& s = term::screen();
    if (s.rows() == rows_) s.restore(image_);
    else paint_base_screen();
  }

 private:
  int rows_;
  std::string image_;
};

// Message lines fit the 80 columns of the screen.
std::string fit(std::string s) { return s.size() > 74 ? s.substr(0, 71) + "..." : s; }

std::vector<std::string> error_lines(std::string first, const std::string& text) {
  std::vector<std::string> lines{fit(std::move(first))};
  size_t from = 0;
  while (from <= text.size() && !text.empty()) {
    size_t semi = text.find(';', from);
    lines.push_back(fit(text.substr(from, semi == std::string::npos ? std::string::npos : semi - from)));
    if (semi == std::string::npos) break;
    from = semi + 1;
  }
  return lines;
}

void compile_refused(WholeScreen& screen) {
  screen.restore();
  const ScriptFault& f = script_compile_fault();
  std::vector<std::string> lines{"Error in script file"};
  if (f.line > 0) lines.push_back(fit("Line " + std::to_string(f.line) + ": " + f.what));
  MSGSAY(lines);
}

}  // namespace

void script_once(const std::string& name) {
  WholeScreen screen;
  Value program = RDSCRIPT(session::mypath() + name);
  if (program.is_nil()) return compile_refused(screen);
  try {
    DOSCRIPT(program);
  } catch (const ScriptFailed& f) {
    screen.restore();
    MSGSAY(error_lines(f.where(), f.text()));
    return;
  } catch (const ScriptStopped& st) {
    screen.restore();
    MSGSAY("Script stopped at line " + std::to_string(st.line), "N/W");
    return;
  }
  screen.restore();
  MSGSAY("Script executed", "N/W");
}

void script_each_row(const std::string& name) {
  WholeScreen screen;
  Value program = RDSCRIPT(session::mypath() + name);
  screen.restore();
  if (program.is_nil()) return compile_refused(screen);
  Value area = call("SELECT");
  Value list = session::get("MSLIST");
  call("FGOTOP", {list});
  bool filtered = list.is_array() && list.arr().size() >= list::LISTCOUNT && as_bool(list.arr().at1(list::FILTERED));
  double total = filtered ? as_int(list.arr().at1(list::LISTCOUNT)) : as_int(call("RECCOUNT"));
  call("ANIMA", {num(0), num(total), str("Script " + name + " executing ..."), num(8), num(6), num(72)});
  long rows = 0;
  while (!as_bool(call("FEOF", {list}))) {
    Value record = call("RECNO");
    try {
      DOSCRIPT(program);
    } catch (const ScriptFailed& f) {
      call("DBSELECTAREA", {area});
      screen.restore();
      MSGSAY(error_lines(f.where() + ", record " + std::to_string(as_int(record)), f.text()));
      return;
    } catch (const ScriptStopped& st) {
      call("DBSELECTAREA", {area});
      screen.restore();
      MSGSAY("Script stopped at line " + std::to_string(st.line) + ", record " + std::to_string(as_int(record)),
             "N/W");
      return;
    }
    ++rows;
    call("ANIMA", {num(1)});
    call("DBSELECTAREA", {area});
    if (term::keyboard().nextkey() == term::K_ESC) {
      term::keyboard().inkey();
      if (MSGYESNO("Stop the script after this row?")) {
        call("ANIMA", {num(2), num(0), str("Script stopped after " + std::to_string(rows) + " rows")});
        return;
      }
    }
    call("FSKIP", {list, num(1)});
  }
  call("ANIMA", {num(2), num(0), str("Script execution completed")});
}

}  // namespace kwz
