/*
 * Runs the menu bar and its pull-downs. FMENU loops over the bar and hands the choice to FPGM; a
 * pull-down draws its frame, shows its items through MAINMENU and acts on the number that comes
 * back. Commands of other modules are mostly reached by name through command(), which saves the
 * screen around them and reports a missing one. Settings and requests, such as NUMDRIV, MODESPLIT
 * and SCRCLR, are shared as session variables. To leave the menus, an action queues an Esc and
 * returns, and FMENU ends once no key is waiting.
 */
#include "app/shell/pulldowns.h"

#include <exception>
#include <string>
#include <vector>

#include "app/scripts/script.h"
#include "app/shell/dialogs.h"
#include "app/shell/exitpath.h"
#include "app/shell/mainmenu.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/shell/startup.h"
#include "app/slots/fileman.h"
#include "app/slots/charset.h"
#include "app/slots/slots.h"
#include "app/util/msgsay.h"
#include "term/terminal.h"
#include "xbase/func.h"
#include "xbase/memvar.h"
#include "xbase/set.h"

namespace kwz {
namespace {

const std::string kSep(20, kSeparator);
constexpr const char* kPullColour = "+GR/B,N/BG,,,N/B";
constexpr const char* kPullColourBright = "+GR/B,N/BG,,,+GR/B";

bool table_open() { return session::lenmsf() > 0; }

// Slot 0 counts as not writable too, so an empty window does not offer the commands that change
// records.
bool writable() {
  int cur = session::improc();
  return table_open() && cur > 0 && !as_bool(session::field("MSMODE", cur, mode::READONLY));
}

Value texts(const std::vector<std::string>& items) {
  std::vector<Value> v;
  for (const std::string& t : items) v.push_back(str(t));
  return Value::array(std::move(v));
}

Value flags(const std::vector<bool>& f) {
  std::vector<Value> v;
  for (bool b : f) v.push_back(lgc(b));
  return Value::array(std::move(v));
}

// Saves the whole screen and puts it back (when the video mode has not changed meanwhile),
// also when a command is abandoned through the error alert.
class WholeScreen {
 public:
  WholeScreen() : rows_(term::screen().rows()), image_(term::screen().save()) {}
  // Acts only while an exception is unwinding. On the normal path the owner must call restore()
  // itself, and an early return without it leaves the screen as drawn.
  ~WholeScreen() {
    if (std::uncaught_exceptions() > 0) restore();
  }
  WholeScreen(const WholeScreen&) = delete;
  WholeScreen& operator=(const WholeScreen&) = delete;
  void restore() {
    term::Screen& s = term::screen();
    // The image fits only the row count it was taken with. After a change from 25 to 43 lines it
    // no longer matches, so the base screen is painted afresh.
    if (s.rows() == rows_) s.restore(image_);
    else paint_base_screen();
  }

 private:
  int rows_;
  std::string image_;
};

// Runs a command of another module by name, with the whole screen saved around it; a
// command missing from this build says so.
Value command(std::string_view name, std::initializer_list<Value> args = {}) {
  if (!has_function(name)) {
    MSGSAY(kNotAvailable);
    return Value();
  }
  WholeScreen saved;
  Value r = call(name, args);
  saved.restore();
  return r;
}

// Closes the menus after an action: the bar (or the pull-down drawn again) takes the Esc.
void close_menus() { term::keyboard().keyboard("\x1b"); }

// The result is the 1-based position in items, with separators counted, or 0 when the pull-down
// was left. The start position is a local set to 1 on each call, so a redrawn pull-down begins at
// its first item again.
int run_pulldown(const MenuBox& box, const std::vector<std::string>& items, const std::vector<bool>& enabled) {
  int current = 1;
  return MAINMENU(box, texts(items), flags(enabled), Value(), &current, 1);
}

// A chosen file from the chooser: {name, alias} or just the name ("" when cancelled).
struct Chosen {
  std::string name, alias;
};
Chosen choose(std::string_view mask, bool save = false, bool alias = false) {
  Value r = FILEMAN(mask, save, alias);
  // at1 counts from 1, so the size test covers both reads; an array with fewer than two elements
  // falls through to the plain-name case.
  if (r.is_array() && r.arr().size() >= 2) return {as_str(r.arr().at1(1)), as_str(r.arr().at1(2))};
  return {as_str(r), ""};
}

// ---------------------------------------------------------------- File

// True when a name was given (the menus then close).
bool open_table() {
  std::string mypath = session::mypath();
  Chosen c;
  // NSERVERTYPE 2 is the REMOTE setting. Together with a path that begins with two slashes it
  // makes the user type the name instead of picking it in the file chooser.
  if (session::get_int("NSERVERTYPE", 1) == 2 && mypath.rfind("//", 0) == 0) {
    c.name = MSGGET("Input file name:");
  } else {
    c = choose(session::numdriv() == 3 ? "*.xdt" : "*.dbf", false, true);
  }
  if (c.name.empty()) return false;
  // The path and the name are joined without a separator, so the path has to end in one already.
  FIOPEN(session::mypath() + c.name, c.alias);
  session::put("PRKORF", lgc(true));
  session::put("PRKORST", lgc(true));
  close_menus();
  return true;
}

// Flips NSERVERTYPE between 1 (LOCAL) and 2 (REMOTE). Going remote also needs a path and a
// successful DBECONNECT; otherwise the setting falls back to 1 with an alert, and MYPATH keeps its
// old value.
void switch_server() {
  int type = session::get_int("NSERVERTYPE", 1) == 1 ? 2 : 1;
  session::put("NSERVERTYPE", num(type));
  if (has_function("DBESETSERVERTYPE")) call("DBESETSERVERTYPE", {num(type)});
  if (type != 2) return;
  std::string path = MSGGET("Input server path:");
  // Read straight after the prompt, before another key can replace it. Esc cancels even when some
  // text had been typed.
  bool esc = term::keyboard().lastkey() == 27;
  // Adds the separator that later joins of path and file name rely on: "data" becomes "data/",
  // while "data/" stays as it is.
  if (!path.empty() && !esc && path.back() != '/' && path.back() != '\\') path += '/';
  // The tests run left to right, so DBECONNECT is called only with a usable path and when it is
  // registered. A result that is not a logical counts as a failure.
  bool ok = !esc && !path.empty() && has_function("DBECONNECT") && as_bool(call("DBECONNECT", {str(path)}));
  if (!ok) {
    session::put("NSERVERTYPE", num(1));
    if (has_function("DBESETSERVERTYPE")) call("DBESETSERVERTYPE", {num(1)});
    call("ALERT", {str("Can't establish connection")});
    return;
  }
  session::put("MYPATH", str(path));
}

// Loops so that toggles and cancelled picks come back to a redrawn menu with fresh labels, while
// opening, closing or changing the area returns after close_menus(). The case numbers are list
// positions with separators counted, not the digits in the labels: " 5SELECT AREA" is case 6 and "
// 8 EXCLUSIVE" is case 10.
void FPGM1() {
  std::vector<std::string> items = {" 1 NEW",
                                    " 2 OPEN       Alt-O",
                                    " 3 CLOSE",
                                    " 4 PRINT      Alt-P",
                                    kSep,
                                    " 5SELECT AREA Alt-0",
                                    " 6 NEXT AREA  Alt->",
                                    " 7 PREV.AREA  Alt-<",
                                    kSep,
                                    " 8 EXCLUSIVE    ON ",
                                    " 9 READONLY     OFF",
                                    " 0 AXS LOCK     ON ",
                                    " DRIVER: DBE_CDX",
                                    " SERVER:    LOCAL"};
  term::Screen& s = term::screen();
  for (;;) {
    // Positions count from 1: in this label the state fills 17 to 19. "ON " carries a trailing
    // space so that it fully covers an earlier "OFF".
    items[9] = STUFMY(items[9], 17, 3, xb::settings().exclusive ? "ON " : "OFF");
    items[10] = STUFMY(items[10], 17, 3, session::get_bool("PRRDONLY") ? "ON " : "OFF");
    // The first nine characters are " DRIVER: ", so a driver name of another length replaces the
    // old one without leaving a tail behind.
    items[12] = items[12].substr(0, 9) + session::driver_name(session::numdriv());
    items[13] = STUFMY(items[13], 12, 6, session::get_int("NSERVERTYPE", 1) == 1 ? " LOCAL" : "REMOTE");
    bool open = table_open();
    s.set_color(kPullColour);
    s.box(2, 1, 17, 22, session::oramka());
    int ch = run_pulldown(MenuBox{3, 2, 16, 21}, items,
                          {true, true, open, open, true, open, open, open, true, true, true, true, true, true});
    switch (ch) {
      case 0: return;
      case 1: command("STRUMAN", {lgc(true)}); break;
      case 2:
        // A cancelled pick stays in this pull-down; a given name closes the menus.
        if (open_table()) return;
        break;
      case 3: FICLOSE(); close_menus(); return;
      case 4: command("PECH"); break;
      case 6: SELAREA(); close_menus(); return;
      case 7: NEXTAREA(); close_menus(); return;
      case 8: PREVAREA(); close_menus(); return;
      case 10: xb::settings().exclusive = !xb::settings().exclusive; break;
      case 11: session::put("PRRDONLY", lgc(!session::get_bool("PRRDONLY"))); break;
      case 12: break;
      case 13: {
        int d = session::numdriv();
        // Cycles 1, 2, 3 and back to 1. A number outside that range also becomes 1.
        d = d >= 1 && d < 3 ? d + 1 : 1;
        session::put("NUMDRIV", num(d));
        if (has_function("DBESETFILETYPE")) call("DBESETFILETYPE", {num(session::engine_file_type(d))});
        break;
      }
      case 14: switch_server(); break;
      default: break;
    }
  }
}

// ---------------------------------------------------------------- Index

// Chooses the controlling order; true when one was chosen.
bool select_order() {
  std::vector<std::string> list = {"0 None"};
  // The number of orders is not asked for: they are probed upward from 1 until ORDNAME gives a
  // blank name, which ends the list.
  for (int n = 1;; ++n) {
    std::string name = as_str(call("ORDNAME", {num(n)}));
    if (trim(name).empty()) break;
    // Orders from 10 on show "*", which keeps this column one character wide and the following
    // ones aligned.
    std::string line = n < 10 ? std::to_string(n) : "*";
    line += " " + padr(name, 10) + padr(as_str(call("ORDKEY", {num(n)})), 50) + " " +
            as_str(call("ORDBAGNAME", {num(n)}));
    list.push_back(line);
  }
  term::Screen& s = term::screen();
  WholeScreen saved;
  s.box(5, 1, 11, 78, session::oramka());
  // List positions run one ahead of order numbers because "0 None" comes first. With order 2
  // active, entry 3 is highlighted, and picking entry 3 sets the focus to order 2.
  int current = as_int(call("INDEXORD")) + 1;
  int k = MAINMENU(MenuBox{6, 2, 10, 77}, texts(list), Value(), Value(), &current);
  saved.restore();
  // Leaving the list keeps the current order. Picking "0 None" is a real choice: it gives 1, sets
  // the focus to order 0 and returns true.
  if (k <= 0) return false;
  call("ORDSETFOCUS", {num(k - 1)});
  return true;
}

void FPGM2() {
  std::vector<std::string> items = {" 1 SELECT CURRENT INDEX", " 2 CREATE NEW INDEX", " 3 OPEN INDEX",
                                    " 4 CLOSE INDEXES"};
  term::Screen& s = term::screen();
  for (;;) {
    bool open = table_open();
    s.set_color(kPullColour);
    s.box(2, 8, 7, 35, session::oramka());
    int ch = run_pulldown(MenuBox{3, 9, 6, 34}, items, {open, open, open, open});
    // The second test keeps a pick from reaching the index calls when there is no table, whatever
    // number the menu returned.
    if (ch == 0 || !table_open()) return;
    switch (ch) {
      case 1:
        // Choosing an order ends the menus; leaving the list comes back to this pull-down.
        if (select_order()) {
          close_menus();
          return;
        }
        break;
      case 2: command("NEWINDEX"); break;
      case 3: {
        // ORDLISTADD is called directly and not through command(), so the screen is saved here. If
        // the call raises an error, the destructor puts the screen back.
        WholeScreen saved;
        Chosen c = choose(session::numdriv() == 1 ? "*.?dx" : "*.ntx");
        if (!c.name.empty()) call("ORDLISTADD", {str(session::mypath() + c.name)});
        saved.restore();
        break;
      }
      case 4: {
        WholeScreen saved;
        call("ORDLISTCLEAR");
        saved.restore();
        break;
      }
      default: break;
    }
  }
}

// ---------------------------------------------------------------- Fields

int current_column() { return session::get_int("DBFI_F", 1) + session::get_int("DBNUMF", 1) - 1; }

// Drops the fraction and right-aligns the rest: 42 in width 6 gets four leading spaces. A longer
// number is returned whole, so it can push the following text right. The width must not be
// negative, since it is cast to size_t.
std::string str_n(double v, int width) {
  std::string t = std::to_string(static_cast<long long>(v));
  return t.size() >= static_cast<size_t>(width) ? t : std::string(static_cast<size_t>(width) - t.size(), ' ') + t;
}

// Shows its items once instead of looping: a pick runs its command and then closes the menus.
void FPGM3() {
  std::vector<std::string> items = {" 1 VIEW STRUCTURE",
                                    " 2 EDIT STRUCTURE",
                                    kSep,
                                    " 3 EDIT RECORD        Alt-E",
                                    kSep,
                                    " 4 SELECT COLUMNS OF BROWSE",
                                    " 5 INSERT COLUMN    Alt-Ins",
                                    " 6 DELETE COLUMN    Alt-Del",
                                    " 7 EDIT COLUMN"};
  term::Screen& s = term::screen();
  bool open = table_open();
  s.set_color(kPullColour);
  s.box(2, 17, 18, 46, session::oramka());
  // FCOUNT and RECSIZE are asked only with a table open; without one the two lines of the frame
  // stay blank.
  if (open) {
    s.say(3, 19, "Amount of fields: " + str_n(as_int(call("FCOUNT")), 3));
    s.say(4, 19, "Record lenth:" + str_n(as_int(call("RECSIZE")), 6) + " bytes");
  }
  int ch = run_pulldown(MenuBox{6, 18, 17, 45}, items, {open, open, true, open, true, open, open, open, open});
  if (ch == 0 || !table_open()) return;
  switch (ch) {
    case 1: command("STRUVIEW"); break;
    case 2: command("STRUMAN", {lgc(false)}); break;
    case 4: command("EDITREC"); break;
    case 6: command("SELFIEL"); break;
    case 7: command("INSFIEL", {num(current_column())}); break;
    case 8: command("DELFIEL", {num(current_column())}); break;
    case 9: command("CHNGFIEL", {num(current_column())}); break;
    default: break;
  }
  close_menus();
}

// ---------------------------------------------------------------- Move

void FPGM4() {
  std::vector<std::string> items = {" 1 LOCATE     Alt-L", " 2 CONTINUE   Alt-N", " 3 SEEK       Alt-S",
                                    " 4 SET FILTER Alt-F", " 5 GO TO      Alt-G"};
  xb::PrivateFrame frame;
  // STRFND must exist before the command runs, because a private variable is visible to the
  // functions called below it. It goes away with the frame, also when a command ends in an error.
  frame.declare("STRFND");
  term::Screen& s = term::screen();
  bool open = table_open();
  s.set_color(kPullColour);
  s.box(2, 25, 8, 46, session::oramka());
  int ch = run_pulldown(MenuBox{3, 26, 7, 44}, items, {open, open, open, open, open});
  if (ch == 0 || !table_open()) return;
  static const char* const names[] = {"F_LOCATE", "F_CONTIN", "F_SEEK", "F_FILTER", "F_GO"};
  // The table has to keep the order of items: pick 3, SEEK, takes names[2], "F_SEEK". Pick 0 has
  // already returned above, so the index does not go below zero.
  command(names[ch - 1]);
  close_menus();
}

// ---------------------------------------------------------------- Commands

void do_script() {
  Chosen c;
  {
    WholeScreen saved;
    c = choose("*.scr");
    saved.restore();
  }
  // Runs after the inner block has put the screen back, so the script starts without the file
  // chooser on display.
  if (!c.name.empty()) script_each_row(c.name);
}

// Stays open after a command, so several can be run in a row, until it is left or no table is
// open. Separators take positions 11 and 13, which is why the cases skip those numbers.
void FPGM5() {
  std::vector<std::string> items = {" 1 REPLACE", " 2 DELETE",  " 3 RECALL",   " 4 COUNT",
                                    " 5 SUM",     " 6 APPEND FROM", " 7 COPY TO", " 8 REINDEX",
                                    " 9 PACK",    " 0 ZAP",     kSep,           " DO SCRIPT",
                                    kSep,         std::string(" MEMO      ") + '\x10', " SET RELATION"};
  term::Screen& s = term::screen();
  for (;;) {
    // Read anew on each pass, because the command just run may have changed the current table or
    // its slot. Items that alter the table or its indexes depend on w, the others on open.
    bool open = table_open(), w = writable();
    s.set_color(kPullColour);
    s.box(2, 36, 18, 52, session::oramka());
    int ch = run_pulldown(MenuBox{3, 37, 17, 51}, items,
                          {w, w, w, open, open, w, open, w, w, w, true, open, true, open, open});
    if (ch == 0 || !table_open()) return;
    switch (ch) {
      case 1: command("C_REPL"); break;
      // DELETE and RECALL share one function; the logical tells them apart, true for DELETE.
      case 2: command("C_DELE", {lgc(true)}); break;
      case 3: command("C_DELE", {lgc(false)}); break;
      case 4: command("C_COUN"); break;
      case 5: command("C_SUM"); break;
      case 6: command("C_APPE"); break;
      case 7: command("C_COPY"); break;
      case 8: command("C_REIN"); break;
      case 9: command("C_PACK"); break;
      case 10: command("C_ZAP"); break;
      case 12: do_script(); break;
      case 14: command("MEMOFUNCS"); break;
      case 15: command("C_SETR"); break;
      default: break;
    }
  }
}

// ---------------------------------------------------------------- View

void FPGM6() {
  std::vector<std::string> items = {" 1 LOAD", " 2 SAVE"};
  term::Screen& s = term::screen();
  s.set_color(kPullColour);
  s.box(2, 44, 5, 58, session::oramka());
  int ch = run_pulldown(MenuBox{3, 45, 4, 57}, items, {true, true});
  if (ch == 0) return;
  // Tested before the chooser opens, so the user is not asked for a file that no command could
  // take.
  if (!has_function(ch == 1 ? "RDVIEW" : "WRVIEW")) {
    MSGSAY(kNotAvailable);
  } else if (ch == 1) {
    Chosen c = choose("*.vew");
    if (!c.name.empty()) command("RDVIEW", {str(session::mypath() + c.name)});
  } else {
    Chosen c = choose("*.vew", true);
    if (!c.name.empty()) command("WRVIEW", {str(c.name)});
  }
  close_menus();
}

// ---------------------------------------------------------------- Query

void FPGM7() {
  std::vector<std::string> items = {" 1 NEW QUERY", " 2 OPEN QUERY", " 3 EDIT QUERY", " 4 SAVE"};
  term::Screen& s = term::screen();
  for (;;) {
    s.set_color(kPullColourBright);
    s.box(2, 52, 8, 73, session::oramka());
    int ch = run_pulldown(MenuBox{3, 53, 7, 72}, items, {true, true, true, true});
    Value text = session::elem("TEXTQUERY", 1);
    // Text counts as a query when something other than spaces is in it; a value of another type
    // counts unless it is NIL.
    bool have_query = text.is_char() ? !trim(text.str()).empty() : !text.is_nil();
    switch (ch) {
      case 0: return;
      case 1: command("CREATQUERY"); break;
      case 2: {
        if (!has_function("OPENQUERY")) {
          MSGSAY(kNotAvailable);
          break;
        }
        WholeScreen saved;
        Chosen c = choose("*.que");
        // Put back before the commands run, so that the image command() saves shows the pull-down
        // and not the chooser.
        saved.restore();
        if (!c.name.empty()) {
          command("OPENQUERY", {str(session::mypath() + c.name)});
          // An opened query goes straight to the editor.
          command("EDITQUERY");
        }
        break;
      }
      // With no query yet, editing turns into creating one.
      case 3: command(have_query ? "EDITQUERY" : "CREATQUERY"); break;
      case 4:
        // Saving without a query does nothing and shows the pull-down again.
        if (have_query) command("WRITEQUERY");
        break;
      default: break;
    }
  }
}

// ---------------------------------------------------------------- Others

void enter_split() {
  int cur = session::improc(), len = session::lenmsf(), lower = 0;
  for (int i = cur + 1; i <= len && lower == 0; ++i)
    if (slot_occupied(i)) lower = i;
  for (int i = cur - 1; i >= 1 && lower == 0; --i)
    if (slot_occupied(i)) lower = i;
  session::put("IMPR1", num(cur));
  // Stays 0 when no other slot is occupied; the second window then has no table, a case
  // leave_split() handles.
  session::put("IMPR2", num(lower));
  session::put("WNDFIRST", lgc(true));
}

// Leaving split mode from a window without a table (the lower one may stand on slot 0): the
// one window shows the other window's table, so that no open table is hidden behind an empty
// frame while the menus act on it.
void leave_split() {
  // A window that stands on a table keeps it, and nothing needs to change.
  if (session::improc() > 0) return;
  // WNDFIRST tells which window is current, so the other window's slot comes from the opposite
  // variable.
  int other = as_int(session::get(session::get_bool("WNDFIRST") ? "IMPR2" : "IMPR1"));
  // When the other window has no table either, the lowest occupied slot is taken instead.
  if (other < 1 || !slot_occupied(other)) {
    other = 0;
    for (int i = 1; i <= session::lenmsf() && other == 0; ++i)
      if (slot_occupied(i)) other = i;
  }
  // No slot is occupied, so the state stays as it is.
  if (other == 0) return;
  // The slot number is also the work area number, so both must move together; otherwise the window
  // and the runtime would point at different tables.
  session::put("IMPROC", num(other));
  call("DBSELECTAREA", {num(other)});
  session::put("WNDFIRST", lgc(true));
  session::put("PRKORF", lgc(true));
}

void run_script() {
  Chosen c;
  {
    WholeScreen saved;
    c = choose("*.scr");
    saved.restore();
  }
  // Unlike do_script(), this needs no open table and hands the file to script_once().
  if (!c.name.empty()) script_once(c.name);
}

// Toggles whose effect shows in a label stay in the loop. Changes of the screen layout, and
// running a script, return to FMENU instead.
void FPGM8() {
  std::vector<std::string> items = {" SWITCH VIDEOMODE", " SPLIT SCREEN",   " CALCULATE EXPRESSIONS",
                                    " DATE FORMAT",      " CHARSET: OEM ", " MEMO WINDOW        ON",
                                    " RUN SCRIPT"};
  term::Screen& s = term::screen();
  for (;;) {
    items[4] = STUFMY(items[4], 11, 4, table_ansi() ? "ANSI" : "OEM ");
    items[5] = STUFMY(items[5], 20, 3, session::get_bool("MEMOWND") ? "ON " : "OFF");
    s.set_color(kPullColourBright);
    s.box(2, 51, 10, 79, session::oramka());
    int ch = run_pulldown(MenuBox{3, 52, 9, 78}, items, {true, true, true, true, true, true, true});
    switch (ch) {
      case 0: return;
      case 1: {
        bool m43 = !session::mode43();
        // A mode the screen refuses leaves the setting as it was, so the browse geometry
        // keeps matching the screen.
        if (s.set_mode(m43 ? 43 : 25, 80)) {
          session::put("MODE43", lgc(m43));
        } else {
          MSGSAY(std::string("The terminal is too small for ") + (m43 ? "43" : "25") + " lines");
        }
        // Asks FMENU to draw the main frame again after it has put back its saved screen. It is
        // set on a refused mode as well.
        session::put("SCRCLR", lgc(true));
        close_menus();
        return;
      }
      case 2: {
        bool split = !session::get_bool("MODESPLIT");
        session::put("MODESPLIT", lgc(split));
        // Leaving split mode may have to move to another table, so it is more than clearing the
        // flag.
        if (split) enter_split();
        else leave_split();
        session::put("SCRCLR", lgc(true));
        close_menus();
        return;
      }
      case 3: command("CALC_EXP"); break;
      case 4: command("DATEMAN", {num(6), num(60), num(14), num(72)}); break;
      case 5: toggle_charset(); break;
      case 6: session::put("MEMOWND", lgc(!session::get_bool("MEMOWND"))); break;
      case 7: run_script(); close_menus(); return;
      default: break;
    }
  }
}

// ---------------------------------------------------------------- Exit

void FPGM9() {
  term::Screen& s = term::screen();
  s.set_color(kPullColourBright);
  s.box(2, 45, 11, 79, session::oramka());
  // 33 is the inner width of the frame, columns 46 to 78, so the padded text also overwrites what
  // was there before.
  s.say(3, 46, padc(session::get_str("STRA1"), 33));
  s.say(4, 46, padc(session::get_str("STRA2"), 33));
  s.say(6, 46, padc(session::get_str("STRA3"), 33));
  s.say(7, 46, padc(session::get_str("STRA4"), 33));
  s.say(9, 46, std::string(33, kSeparator));
  int current = 1;
  int ch = MAINMENU(MenuBox{10, 58, 10, 64}, texts({" EXIT  "}), Value(), Value(), &current, 1);
  if (ch == 1) exit_program(0);
}

}  // namespace

// A number outside 1 to 9 does nothing, so the bar's 0 for "left" would be harmless here too.
void FPGM(int n) {
  switch (n) {
    case 1: FPGM1(); break;
    case 2: FPGM2(); break;
    case 3: FPGM3(); break;
    case 4: FPGM4(); break;
    case 5: FPGM5(); break;
    case 6: FPGM6(); break;
    case 7: FPGM7(); break;
    case 8: FPGM8(); break;
    case 9: FPGM9(); break;
    default: break;
  }
}

void FMENU(int n) {
  xb::PrivateFrame frame;
  // Declared before the first pull-down opens, since the code below and the pull-downs use both by
  // name. They end with this call.
  frame.declare("MCHOIC", num(n));
  frame.declare("SCRCLR", lgc(false));
  term::Keyboard& kb = term::keyboard();
  term::Screen& s = term::screen();
  // The queued Enter makes the bar accept entry n at once, so its pull-down opens without a key
  // press.
  kb.keyboard("\r");
  for (;;) {
    s.set_color(kPullColour);
    int start = session::get_int("MCHOIC", 9);
    int choice = MAINMENU(MenuBox{}, session::elem("AMMENU", ammenu::TITLES), Value(), Value(), &start);
    session::put("MCHOIC", num(choice));
    // Taken after the bar has returned and before the pull-down draws, so restoring removes the
    // pull-down and its dialogs.
    WholeScreen saved;
    if (choice == 0) {
      // Leaving the bar moves the start entry to 9 for a further pass.
      session::put("MCHOIC", num(9));
    } else {
      FPGM(choice);
    }
    saved.restore();
    // Has to follow restore(), or the saved image would cover the new frame. The flag is cleared
    // so that the next pass does not draw it again.
    if (session::get_bool("SCRCLR")) {
      s.box(3, 0, session::mode43() ? 42 : 24, 79, session::oramka());
      session::put("SCRCLR", lgc(false));
    }
    // After close_menus() an Esc is still waiting, so the loop runs once more: the bar takes the
    // Esc, gives 0, the queue is empty and the menus end. Without a waiting key they end right
    // away.
    if (kb.nextkey() == 0) return;
  }
}

XB_FUNCTION(FMENU) {
  // A missing or non-numeric argument opens pull-down 9.
  FMENU(as_int(args[0], 9));
  return Value();
}
XB_FUNCTION(FPGM1) { FPGM(1); return Value(); }
XB_FUNCTION(FPGM2) { FPGM(2); return Value(); }
XB_FUNCTION(FPGM3) { FPGM(3); return Value(); }
XB_FUNCTION(FPGM4) { FPGM(4); return Value(); }
XB_FUNCTION(FPGM5) { FPGM(5); return Value(); }
XB_FUNCTION(FPGM6) { FPGM(6); return Value(); }
XB_FUNCTION(FPGM7) { FPGM(7); return Value(); }
XB_FUNCTION(FPGM8) { FPGM(8); return Value(); }
XB_FUNCTION(FPGM9) { FPGM(9); return Value(); }

}  // namespace kwz
