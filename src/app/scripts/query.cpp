/*
 * Edits, loads, saves and runs an SQL query, and shows its result as a browse slot. The text lives
 * in the first element of TEXTQUERY, and QUE_UPD marks it as having unsaved changes. EDITQUERY
 * loops around the memo editor, whose key function MEMOFU only sets a flag and ends the editor;
 * the loop then runs or saves the text. DOQUERY puts the result in a work area under a fixed alias
 * and registers the slot with the same number, replacing any earlier result.
 */
#include "app/scripts/query.h"

#include <vector>

#include "app/shell/dialogs.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/slots/slots.h"
#include "app/util/msgsay.h"
#include "rdd/workareas.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "ui/memoedit.h"
#include "xbase/func.h"
#include "xbase/lib/files.h"
#include "xbase/memvar.h"

namespace kwz {

namespace {

constexpr int kDriverCdx = 1, kDriverNtx = 2;
constexpr const char* kResultAlias = "DBESQL";

std::string query_text() { return as_str(session::elem("TEXTQUERY", 1)); }
void set_query_text(std::string_view t) { session::set_elem("TEXTQUERY", 1, str(t)); }

// Only spaces go: the line ends the editor wrote stay part of the text.
std::string without_trailing_spaces(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The statement as the user typed it: the soft returns the editor's word wrap put in are not
// part of it (left in, they would split words and reach SQLite as stray characters).
std::string statement_text() {
  std::string t = query_text();
  // Each search starts again from the beginning, so a soft return formed by joining the text
  // around a removed one is caught as well.
  for (size_t p; (p = t.find(ui::kSoftReturn)) != std::string::npos;) t.erase(p, ui::kSoftReturn.size());
  return t;
}

// The work area selected again after a failed run, when there was one.
void reselect(const std::string& alias) {
  // Works by alias, not number: if the former area was the old result, which has been closed, the
  // alias is no longer found and nothing is selected.
  if (!alias.empty() && rdd::alias_area(alias) > 0) rdd::select_area(rdd::alias_area(alias));
}

std::string current_alias() { return as_str(call("ALIAS")); }

// A run that failed after the previous result was closed: its slot no longer holds a table,
// so it is freed as closing it would (the current slot stays, unless it was that one).
void free_old_result(int slot) {
  // The file name is checked because the slot with this number may not be the result's; any other
  // slot is left alone.
  if (slot <= 0 || as_str(session::elem("MSFILE", slot)) != kResultAlias) return;
  int cur = session::improc();
  // FICLOSE takes no argument and works on the current slot, so IMPROC points at the old result
  // while it runs.
  session::put("IMPROC", num(slot));
  FICLOSE();
  if (cur != slot) session::put("IMPROC", num(cur));
}

void make_result_slot(int area) {
  session::put("IMPROC", num(area));
  // The slot count only grows: a result in area 3 with LENMSF 5 leaves it at 5, while one in area
  // 6 raises it to 6.
  if (session::lenmsf() < area) session::put("LENMSF", num(area));
  session::set_elem("MSFILE", area, str(kResultAlias));
  session::set_elem("MSMODE", area, Value::array(std::vector<Value>{lgc(true), lgc(true)}));
  int klrecf = std::max(session::get_int("KLRECF", 200), 0);
  std::vector<Value> msf(slot::FIELDS);
  // The slot constants count from 1 and the vector from 0, hence the -1 on each.
  msf[slot::COLUMNS - 1] = Value::array(std::vector<Value>{});
  msf[slot::TITLES - 1] = Value::array(std::vector<Value>{});
  msf[slot::COLTEXTS - 1] = Value::array(std::vector<Value>{});
  msf[slot::FILTERED - 1] = lgc(false);
  msf[slot::FILTCOUNT - 1] = num(0);
  // One empty place for each of KLRECF fields, 200 when the setting is absent; a negative setting
  // gives an empty buffer.
  msf[slot::RECBUF - 1] = Value::array(std::vector<Value>(size_t(klrecf)));
  msf[slot::DRIVER - 1] = num(3);
  session::set_elem("MSMSF", area, Value::array(std::move(msf)));
  session::put("PRKORF", lgc(true));
  session::put("PRKORST", lgc(true));
}

}  // namespace

void CREATQUERY() {
  if (session::get_bool("QUE_UPD")) {
    if (MSGYESNO("Save previous query?")) {
      WRITEQUERY();
      session::put("QUE_UPD", lgc(false));
    }
  }
  // The new text starts as 1200 blanks, which EDITQUERY strips from the end once the editor
  // returns.
  set_query_text(std::string(1200, ' '));
  session::put("FILEQUE", str(std::string(8, ' ')));
  EDITQUERY();
}

void OPENQUERY(const std::string& file) {
  if (session::get_bool("QUE_UPD")) {
    if (MSGYESNO("Query was changed! Save?")) WRITEQUERY();
  }
  session::put("QUE_UPD", lgc(false));
  int h = xb::file_open(file, 64);
  if (h < 0) {
    MSGSAY("Can't open " + file);
    return;
  }
  session::put("FILEQUE", str(file));
  // Seeking to the end gives the size, and the second seek goes back so that the read starts at
  // the first byte.
  int64_t size = xb::file_seek(h, 0, 2);
  xb::file_seek(h, 0, 0);
  std::string text(size_t(std::max<int64_t>(size, 0)), '\0');
  int64_t got = size > 0 ? xb::file_read(h, text.data(), size) : 0;
  // Cut to what was really read, so a short or failed read leaves no zero bytes in the query.
  text.resize(size_t(std::max<int64_t>(got, 0)));
  xb::file_close(h);
  set_query_text(text);
}

void WRITEQUERY() {
  std::string file = as_str(call("FILEMAN", {str("*.que"), lgc(true)}));
  // No name chosen: the function leaves before QUE_UPD is cleared, so the text still counts as
  // changed.
  if (file.empty()) return;
  int h = xb::file_create(file, 0);
  if (h >= 0) {
    std::string text = query_text();
    xb::file_write(h, text.data(), int64_t(text.size()));
    xb::file_close(h);
  }
  session::put("QUE_UPD", lgc(false));
}

void EDITQUERY() {
  xb::PrivateFrame keys;
  // These privates are visible to MEMOFU, which runs inside the editor, and carry its answer back
  // to this loop. They vanish with the frame when the function returns.
  keys.declare("LEXECUTE", lgc(false));
  keys.declare("LWRITE", lgc(false));
  const std::string under = as_str(call("SAVESCREEN", {num(4), num(3), num(20), num(76)}));
  const std::string colour = as_str(call("SETCOLOR"));
  while (term::lastkey() != term::K_ESC) {
    call("SETCOLOR", {str("+GR/B")});
    call("DISPBOX", {num(4), num(3), num(20), num(76), str(session::oramka())});
    call("DEVPOS", {num(19), num(10)});
    call("DEVOUT", {str("F2 - Save query     F5 - Run query")});
    call("SETCOLOR", {str("+W/B,N/W,,,+W/B")});
    ui::MemoEdit m;
    m.top = 5, m.left = 4, m.bottom = 15, m.right = 75;
    m.user_function = str("MEMOFU");
    // The text is stored before the flags are looked at, because DOQUERY and WRITEQUERY both read
    // it from the session.
    set_query_text(without_trailing_spaces(ui::memoedit(query_text(), m)));
    if (session::get_bool("LEXECUTE")) {
      session::put("LEXECUTE", lgc(false));
      // A successful run leaves the editor; a failed one goes round again with the same text, so
      // the user can correct it.
      if (DOQUERY()) break;
    }
    if (session::get_bool("LWRITE")) {
      session::put("LWRITE", lgc(false));
      session::put("QUE_UPD", lgc(true));
      if (MSGYESNO("Query was changed! Save?")) WRITEQUERY();
    }
  }
  call("SETCOLOR", {str(colour)});
  call("RESTSCREEN", {num(4), num(3), num(20), num(76), str(under)});
}

// Acts only on the two modes that report a key, and leaves other calls and keys to the editor's
// default handling. The work itself waits until the editor has closed and its text has been
// stored.
int MEMOFU(int mode, int, int) {
  if (mode != ui::ME_UNKEY && mode != ui::ME_UNKEYX) return ui::ME_DEFAULT;
  int key = term::lastkey();
  if (key == term::K_F5) {
    session::put("LEXECUTE", lgc(true));
    return ui::ME_SAVE_AND_LEAVE;
  }
  if (key == term::K_F2) {
    session::put("LWRITE", lgc(true));
    return ui::ME_SAVE_AND_LEAVE;
  }
  return ui::ME_DEFAULT;
}

// Returns true only when a result table was opened and given a slot. The previous result is closed
// before the new statement is tried, so each later failure must also free its slot and go back to
// the area that was selected on entry.
bool DOQUERY() {
  const std::string alias = current_alias();
  const int driver = session::numdriv();
  if (driver == kDriverNtx) {
    call("ALERT", {str("You shoud switch to DBE_CDX or DBE_XDT to run query")});
    return false;
  }
  if (as_int(call("DBEGETCONNECTIONHANDLE")) == 0) {
    std::string path = session::mypath();
    call("DBECONNECT", {str(path.empty() ? session::working_dir_path() : path)});
  }
  const int old_result = rdd::alias_area(kResultAlias);
  if (old_result > 0) {
    rdd::select_area(old_result);
    rdd::close_area();
  } else {
    // Area 0 asks for a free area. After an old result is closed, its area stays selected instead,
    // so the new result takes over the same number and slot.
    rdd::select_area(0);
  }
  // The result needs a slot: with every slot taken there is no place to show it.
  bool placed = rdd::current_number() <= kSlots;
  // With no slot left, the statement is not created at all, and the failure is handled the same
  // way.
  if (!placed || !as_bool(call("DBECREATESQLSTATEMENT", {Value(), num(driver == kDriverCdx ? 2 : 3)}))) {
    call("ALERT", {str("Cannot create SQL statement")});
    free_old_result(old_result);
    reselect(alias);
    return false;
  }
  const std::string under = as_str(call("SAVESCREEN", {num(8), num(30), num(11), num(50)}));
  call("DISPBOX", {num(8), num(30), num(11), num(50), str(session::oramka())});
  call("DEVPOS", {num(9), num(36)});
  call("DEVOUT", {str("Wait ... ")});
  if (!as_bool(call("DBEEXECUTESQLDIRECT", {str(statement_text())}))) {
    call("RESTSCREEN", {num(8), num(30), num(11), num(50), str(under)});
    // The statement's area is left without a table: it goes, so nothing holds its alias.
    if (rdd::alias_area(kResultAlias) > 0) {
      rdd::select_area(rdd::alias_area(kResultAlias));
      rdd::close_area();
    }
    call("ALERT", {str("SQL execution failed")});
    free_old_result(old_result);
    reselect(alias);
    return false;
  }
  // The statement ran, but only one that yields rows leaves a table under the result alias; an
  // UPDATE, for example, ends in the alert below.
  if (current_alias() == kResultAlias) {
    make_result_slot(rdd::current_number());
    // The two queued Esc keys are read by whatever waits for input next, after this function has
    // returned.
    call("__KEYBOARD", {str(std::string(2, char(term::K_ESC)))});
    return true;
  }
  call("RESTSCREEN", {num(8), num(30), num(11), num(50), str(under)});
  free_old_result(old_result);
  reselect(alias);
  call("ALERT", {str("Statement doesn't returns cursor")});
  return false;
}

}  // namespace kwz

XB_FUNCTION(CREATQUERY) {
  kwz::CREATQUERY();
  return kwz::Value();
}
XB_FUNCTION(OPENQUERY) {
  kwz::OPENQUERY(kwz::as_str(args[0]));
  return kwz::Value();
}
XB_FUNCTION(WRITEQUERY) {
  kwz::WRITEQUERY();
  return kwz::Value();
}
XB_FUNCTION(EDITQUERY) {
  kwz::EDITQUERY();
  return kwz::Value();
}
XB_FUNCTION(MEMOFU) {
  return kwz::num(kwz::MEMOFU(kwz::as_int(args[0]), kwz::as_int(args[1]), kwz::as_int(args[2])));
}
XB_FUNCTION(DOQUERY) { return kwz::lgc(kwz::DOQUERY()); }
