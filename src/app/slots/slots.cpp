/*
 * Opens, closes and switches the numbered work slots, each of which is the work area of the same
 * number. The session holds their state: MSFILE tells which slots are in use, MSMODE how each was
 * opened, LENMSF the highest slot in use and IMPROC the current one. FIOPEN fills these only after
 * the table is open, and FICLOSE empties the MSFILE entry and picks another slot. Switching
 * commands change IMPROC and raise PRKORF to signal the main loop. The lock helpers let writers
 * treat shared and exclusive tables alike.
 */
#include "app/slots/slots.h"

#include "app/slots/charset.h"

#include <vector>

#include "app/shell/dialogs.h"
#include "app/shell/errorsys.h"
#include "app/shell/exitpath.h"
#include "app/shell/mainmenu.h"
#include "app/shell/named.h"
#include "app/shell/saved_region.h"
#include "app/shell/session.h"
#include "app/util/msgsay.h"
#include "driver/dbe.h"
#include "rdd/workareas.h"
#include "term/terminal.h"
#include "ui/alert.h"
#include "xbase/compile.h"
#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/set.h"

namespace kwz {
namespace {

// An error raised while a table is opened, carried back to the opener.
struct OpenError {
  xb::Rc<xb::ErrorObj> error;
};

// NetErr is a refused share, which FIOPEN may answer with a shared try; Failed is an error already
// reported or a bad alias given up.
enum class Opened { Yes, NetErr, Failed };

// Hands an error to the handler that was in force before the open's own; true when it asks
// for the open to be tried again.  Only its Quit goes further: after the report the open has
// simply failed.
bool report_to_previous(const Value& previous, const xb::Rc<xb::ErrorObj>& e) {
  Value verdict;
  try {
    if (previous.is_block()) {
      Value arg = Value::object(e);
      verdict = xb::eval(previous, std::span<const Value>(&arg, 1));
    } else {
      verdict = default_error_handler(e);
    }
  } catch (const CommandAbandoned&) {
    return false;
  }
  // Both are needed for another try: the error must allow it and the handler must answer true. Any
  // other answer ends the open.
  return e->canRetry && verdict.is_logical() && verdict.logical();
}

// One DBUSEAREA in the current area under a handler that turns any error into a failed
// open.  `on_bad_alias` answers a new alias for errors 17 and 18 ("" gives up).
template <class F>
Opened try_open(const std::string& name, std::string& alias, bool shared, bool readonly,
                const Value& previous, F on_bad_alias) {
  // Each turn is one attempt. The error is carried out of the handler by a throw and dealt with
  // after the scope has ended, so the alias prompt and the earlier handler run without the open's
  // own handler in force.
  for (;;) {
    xb::Rc<xb::ErrorObj> err;
    try {
      // A sharing violation takes its default (NETERR) here: the opener decides what follows.
      xb::ErrorHandlerScope scope([](const xb::Rc<xb::ErrorObj>& e) -> Value {
        if (xb::sharing_violation(*e)) return lgc(false);
        throw OpenError{e};
      });
      rdd::use_area(false, "", name, alias, shared, readonly);
    } catch (const OpenError& oe) {
      err = oe.error;
    }
    if (!err) return rdd::net_err() ? Opened::NetErr : Opened::Yes;
    if (err->genCode == xb::EG_BADALIAS || err->genCode == xb::EG_DUPALIAS) {
      std::string again = on_bad_alias(alias);
      if (again.empty()) return Opened::Failed;
      // The alias is the caller's variable, so a replacement is seen there too.
      alias = again;
      continue;
    }
    if (report_to_previous(previous, err)) continue;
    return Opened::Failed;
  }
}

// Answers 0 when every slot is taken, which FIOPEN rejects by its range check.
int first_free_slot() {
  for (int i = 1; i <= kSlots; ++i)
    if (!slot_occupied(i)) return i;
  return 0;
}

// With slot 0 only IMPROC changes; the selected work area stays as it was.
void set_current(int slot) {
  session::put("IMPROC", num(slot));
  if (slot > 0) rdd::select_area(slot);
}

std::string slot_alias(int slot) {
  rdd::Area* a = rdd::area_at(slot);
  return a && a->open ? a->alias : std::string();
}

}  // namespace

// An entry counts as empty when it is nil or a blank string; a value of another type counts as in
// use.
bool slot_occupied(int slot) {
  Value v = session::elem("MSFILE", slot);
  if (v.is_nil()) return false;
  if (v.is_char()) return !trim(v.str()).empty();
  return true;
}

// "C:\DATA\LONGNA~1.DBF" gives "LONGNA_1": path and extension go, and the first tilde becomes an
// underscore. A given alias also loses trailing blanks, since the file chooser hands it over
// padded to 30 characters.
std::string derive_alias(std::string_view name_or_alias, bool given) {
  std::string a = CUTPATH(name_or_alias);
  size_t dot = a.rfind('.');
  if (dot != std::string::npos) a.erase(dot);
  if (given) a = rtrim(a);
  size_t tilde = a.find('~');
  if (tilde != std::string::npos) a[tilde] = '_';
  return a;
}

// With append the new slot follows the highest one in use, otherwise the first gap is filled: with
// slots 1 and 3 open, append takes 4 and a plain open takes 2. Nothing is recorded for the slot
// until the open has succeeded, so a failure only has to make the earlier slot current again.
bool FIOPEN(const std::string& name, const std::string& alias_arg, bool append) {
  int saved = session::improc();
  std::string cant = "Can't open file " + name;
  int slot = append ? session::lenmsf() + 1 : first_free_slot();
  if (slot < 1 || slot > kSlots) {
    MSGSAY("Too many opened files!");
    return false;
  }
  auto fail = [&] {
    set_current(saved);
    return false;
  };
  set_current(slot);
  std::string alias = alias_arg.empty() ? derive_alias(name, false) : derive_alias(alias_arg, true);
  // Taken before try_open installs its own handler, so that errors can still be reported to the
  // one the caller had.
  Value previous = xb::error_block();
  bool readonly = session::get_bool("PRRDONLY");
  auto ask = [](const std::string& a) { return MSGGET("Bad alias name, input other:", "XXXXXXXX", a); };
  Opened r;
  try {
    r = try_open(name, alias, !xb::settings().exclusive, readonly, previous, ask);
    if (r == Opened::NetErr) {
      if (xb::settings().exclusive) {
        // Exclusive use was refused: one shared try, and later opens stay shared too.
        xb::settings().exclusive = false;
        r = try_open(name, alias, true, readonly, previous, ask);
      }
      if (r == Opened::NetErr) MSGSAY(cant);
    }
  } catch (...) {
    // An exception that leaves the open must not leave IMPROC on a slot that holds no table.
    set_current(saved);
    throw;
  }
  if (r != Opened::Yes) return fail();
  // A table the engine could open only read-only (its memo file missing) is browsed as one,
  // and what the open found wrong with the files is told.
  if (auto* a = dynamic_cast<driver::DbeArea*>(rdd::current())) {
    if (a->readonly) readonly = true;
    if (!a->notice.empty()) ui::alert(a->notice);
  }
  if (slot > session::lenmsf()) session::put("LENMSF", num(slot));
  session::set_elem("MSFILE", slot, str(upper(name)));
  // The exclusive flag is read after the attempts, so a table that fell back to shared use is
  // recorded as shared.
  session::set_elem("MSMODE", slot, Value::array(std::vector<Value>{lgc(xb::settings().exclusive), lgc(readonly)}));
  // A negative setting is raised to 0 because it becomes an array size below.
  int klrecf = std::max(session::get_int("KLRECF", 200), 0);
  session::set_elem("MSMSF", slot,
                    Value::array(std::vector<Value>{Value(), Value(), Value(), lgc(false), num(0),
                                                    Value::array(std::vector<Value>(static_cast<size_t>(klrecf))),
                                                    num(session::numdriv())}));
  // This must follow the MSFILE entry: the charset code treats a slot without one as not open and
  // would keep the choice under serial 0, where it is never found again. It also samples the
  // current work area, which is still the table just opened.
  std::string said = choose_slot_charset(slot);
  if (!said.empty()) MSGINF(said);
  return true;
}

// Goes by the mode recorded at opening and does not ask the driver. A slot number out of range or
// an empty slot answers false.
bool slot_shared(int slot) {
  if (slot < 1 || slot > kSlots || !slot_occupied(slot)) return false;
  return !as_bool(session::field("MSMODE", slot, mode::EXCLUSIVE));
}

// Starts from the selected work area, not from IMPROC, which NEXTAREA and PREVAREA change without
// selecting anything. A table outside the slots is judged by its driver's own flag.
bool area_shared() {
  int n = rdd::current_number();
  if (n >= 1 && n <= kSlots && slot_occupied(n)) return slot_shared(n);
  if (auto* a = dynamic_cast<driver::DbeArea*>(rdd::current())) return a->open && a->shared;
  // Another driver keeps no open mode: the setting under which it was opened is the guess.
  return !xb::settings().exclusive;
}

// On false the record is not locked and the user has been told, so the caller must not write. An
// exclusive table needs no lock and passes at once.
bool lock_for_write() {
  if (!area_shared()) return true;
  if (as_bool(call("RLOCK"))) return true;
  MSGSAY("Record locked !");
  return false;
}

// The counterpart of lock_for_write, to be called with the same work area selected, since both
// decide by that area's mode.
void unlock_after_write() {
  if (area_shared()) call("DBUNLOCK");
}

// The lowest slot still in use becomes current, not the nearest. With slots 1, 2 and 4 open,
// closing 4 lowers LENMSF to 2, while closing 2 leaves it at 4; both make slot 1 current. When the
// last table closes, LENMSF and IMPROC become 0.
void FICLOSE() {
  int cur = session::improc();
  if (cur <= 0) return;
  // IMPROC may have moved without its area being selected, so without this the wrong table could
  // be closed.
  rdd::select_area(cur);
  rdd::close_area();
  session::set_elem("MSFILE", cur, Value());
  if (cur == session::lenmsf()) {
    int top = 0;
    for (int i = cur - 1; i >= 1 && top == 0; --i)
      if (slot_occupied(i)) top = i;
    session::put("LENMSF", num(top));
  }
  int lowest = 0;
  for (int i = 1; i <= kSlots && lowest == 0; ++i)
    if (slot_occupied(i)) lowest = i;
  set_current(lowest);
  session::put("PRKORF", lgc(true));
}

// Skips empty slots and stops at the last one without wrapping round; when no later slot is in
// use, nothing changes and no signal is raised.
void NEXTAREA() {
  for (int i = session::improc() + 1; i <= session::lenmsf(); ++i) {
    if (slot_occupied(i)) {
      session::put("IMPROC", num(i));
      session::put("PRKORF", lgc(true));
      return;
    }
  }
}

void PREVAREA() {
  for (int i = session::improc() - 1; i >= 1; --i) {
    if (slot_occupied(i)) {
      session::put("IMPROC", num(i));
      session::put("PRKORF", lgc(true));
      return;
    }
  }
}

void VLDAREAS(int& target) {
  term::Screen& s = term::screen();
  SavedRegion saved(7, 32, 14, 48, false);
  s.box(7, 32, 14, 48, session::oramka());
  std::vector<Value> list;
  // Slot number for each menu row, needed because empty slots are left out: with slots 1 and 3
  // open, row 2 stands for slot 3.
  std::vector<int> slots;
  for (int i = 1; i <= kSlots; ++i) {
    if (!slot_occupied(i)) continue;
    list.push_back(str(slot_alias(i)));
    slots.push_back(i);
  }
  int k = MAINMENU(MenuBox{8, 33, 13, 47}, Value::array(std::move(list)), Value(), Value(), nullptr);
  // Leaving the menu without a choice keeps the caller's value.
  if (k >= 1 && static_cast<size_t>(k) <= slots.size()) target = slots[static_cast<size_t>(k - 1)];
}

void SELAREA() {
  term::Screen& s = term::screen();
  std::string colour = s.set_color("+GR/B,B/W");
  int target = 0;
  VLDAREAS(target);
  s.set_color(colour);
  if (target > 0) {
    session::put("IMPROC", num(target));
    session::put("PRKORF", lgc(true));
  }
}

// Turns a shared table into an exclusive one by opening the same file again in the same area. True
// means the slot is now exclusive, or was already.
bool FILELOCK() {
  int cur = session::improc();
  if (cur <= 0) return false;
  if (as_bool(session::field("MSMODE", cur, mode::EXCLUSIVE))) return true;
  std::string file = as_str(session::elem("MSFILE", cur));
  std::string old_alias = slot_alias(cur);
  Value previous = xb::error_block();
  rdd::select_area(cur);
  // The reopen takes the file's own name as alias; when another slot uses that name already,
  // the slot keeps the alias it had.
  auto keep_old = [&](const std::string& tried) { return tried == old_alias ? std::string() : old_alias; };
  std::string alias;
  Opened r = try_open(file, alias, false, false, previous, keep_old);
  if (r == Opened::Yes) {
    session::set_field("MSMODE", cur, mode::EXCLUSIVE, lgc(true));
    return true;
  }
  MSGSAY("File locked !");
  // The failed attempt may have stored the old alias here, so it is cleared and the shared reopen
  // starts from the file's own name again.
  alias.clear();
  try_open(file, alias, true, false, previous, keep_old);
  return false;
}

std::string FILEPATH(std::string_view name) {
  size_t p = name.find_last_of("\\/");
  return p == std::string_view::npos ? std::string() : std::string(name.substr(0, p + 1));
}

std::string CUTPATH(std::string_view name) {
  size_t p = name.find_last_of("\\/");
  return p == std::string_view::npos ? std::string(name) : std::string(name.substr(p + 1));
}

// Positions count from 1: replacing 3 characters at position 2 of "ABCDE" with "x" gives "AxE". A
// position before the text counts as 1, one past its end appends, and a negative length counts as
// 0, which only inserts.
std::string STUFMY(std::string_view text, int position, int length, std::string_view replacement) {
  size_t pos = position < 1 ? 0 : static_cast<size_t>(position - 1);
  if (pos > text.size()) pos = text.size();
  size_t after = std::min(text.size(), pos + static_cast<size_t>(std::max(length, 0)));
  return std::string(text.substr(0, pos)) + std::string(replacement) + std::string(text.substr(after));
}

XB_FUNCTION(FIOPEN) { return lgc(FIOPEN(as_str(args[0]), as_str(args[1]), as_bool(args[2]))); }
XB_FUNCTION(FICLOSE) {
  FICLOSE();
  return Value();
}
XB_FUNCTION(NEXTAREA) {
  NEXTAREA();
  return Value();
}
XB_FUNCTION(PREVAREA) {
  PREVAREA();
  return Value();
}
XB_FUNCTION(SELAREA) {
  SELAREA();
  return Value();
}
XB_FUNCTION(VLDAREAS) {
  int target = as_int(args[0]);
  int before = target;
  VLDAREAS(target);
  // The caller's variable is written back only when the choice changed it; the function itself
  // answers false in either case.
  if (target != before) args.set_ref(0, num(target));
  return lgc(false);
}
XB_FUNCTION(FILELOCK) { return lgc(FILELOCK()); }
XB_FUNCTION(FILEPATH) { return str(FILEPATH(as_str(args[0]))); }
XB_FUNCTION(CUTPATH) { return str(CUTPATH(as_str(args[0]))); }
XB_FUNCTION(STUFMY) {
  return str(STUFMY(as_str(args[0]), as_int(args[1], 1), as_int(args[2]), as_str(args[3])));
}

}  // namespace kwz
