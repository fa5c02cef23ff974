/*
 * Runs replace, delete or recall, count and sum over the records of the current work area that a
 * scope and a FOR condition select. Each command declares private variables, lets the dialog's
 * gets fill them by name, checks the typed text, compiles it and hands a RunSpec with a per-record
 * action to run_records. The RunResult that comes back decides which message is shown. The
 * variables must be declared before the gets are built, and the expressions checked before they
 * are compiled. With no current area a command returns without a dialog.
 */
#include "app/commands/scoped.h"

#include <string>
#include <vector>

#include "app/commands/dialog_groups.h"
#include "app/commands/record_run.h"
#include "app/commands/user_expr.h"
#include "app/shell/dialogs.h"
#include "app/shell/named.h"
#include "app/shell/saved_region.h"
#include "app/shell/session.h"
#include "app/slots/slots.h"
#include "app/util/msgsay.h"
#include "rdd/ops.h"
#include "rdd/workareas.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "ui/read.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {

namespace {

constexpr const char* kWrong = "Wrong expression!";
// STRFOR is created as this many blanks, so up to 120 characters can be typed although the "@S46"
// picture shows 46 at a time and scrolls.
constexpr int kForWidth = 120;

// The common frame of the four dialogs.
class Frame : public DialogBox {
 public:
  explicit Frame(int top) : DialogBox(top, 14) {}
};

void add(ui::GetList& gets, const xb::Rc<ui::Get>& g) { add_get(gets, g); }

// The scope group and the FOR condition, at their places in every dialog.
void scope_and_for(ui::GetList& gets) {
  VVSCOPE(gets, 9, 22);
  term::screen().say(12, 22, "FOR");
  add(gets, ui::Get::on_memvar(13, 22, "STRFOR", "@S46"));
}

bool read(const ui::GetList& gets) { return read_dialog(gets); }

bool condition_ok() { return for_condition_ok(); }
void blank_condition_is_true(size_t width) { blank_for_is_true(width); }

// Locks by how the table was opened, whatever the EXCLUSIVE toggle says now.
bool shared_slot() { return area_shared(); }

// What the commands tell after a run that changed records: the error that stopped it, and
// the records left alone because another user held them.
void tell_changes(const RunResult& r, std::string_view done) {
  // The two tests are independent: a run that skipped locked records and then failed gives both
  // messages.
  if (r.failed) MSGSAY(failure_text(r, done));
  if (r.locked_out > 0)
    MSGSAY(std::to_string(r.locked_out) + " records skipped: locked by another user.");
}

// Declares into the caller's frame, so the variables live as long as the command and not just this
// helper.
void declare_common(xb::PrivateFrame& frame) {
  frame.declare("STRFOR", str(std::string(kForWidth, ' ')));
  declare_scope_vars(frame);
}

std::string str_n(double v, int len, int dec) {
  return as_str(call("STR", {num(v), num(len), num(dec)}));
}

}  // namespace

// The variables are declared outside the loop and the gets rebuilt inside it, so a rejected or
// finished entry comes back with its text still there. Only a true result from read() leaves the
// loop.
void C_REPL() {
  rdd::Area* a = rdd::current();
  if (!a) return;
  xb::PrivateFrame frame;
  frame.declare("FINAME", str(std::string(8, ' ')));
  frame.declare("EXPSTR", str(std::string(80, ' ')));
  declare_common(frame);
  std::vector<Value> names;
  for (const rdd::FieldInfo& f : a->fields) names.push_back(str(f.name));
  frame.declare("AFIEL", Value::array(std::move(names)));
  Frame box(6);
  for (;;) {
    box.draw();
    ui::GetList gets;
    term::screen().say(7, 22, "Replace field");
    add(gets, field_choice_get(7, 36));
    add(gets, labelled(8, 22, "with", "EXPSTR", "@S42"));
    scope_and_for(gets);
    if (read(gets)) break;
    if (!condition_ok()) {
      MSGSAY(kWrong);
      continue;
    }
    blank_condition_is_true(kForWidth);
    // Field positions count from 1. A name that isn't found leaves the sample empty, so the test
    // below stops before fields[field - 1] could be indexed with -1.
    int field = a->field_index(xb::upper_name(var_text("FINAME")));
    // The new value must be of the field's type; checked once before anything changes.
    std::string expr = var_text("EXPSTR");
    std::optional<Value> sample = field > 0 ? try_value(expr) : std::nullopt;
    if (!sample || !rdd::type_fits(a->fields[field - 1], *sample)) {
      MSGSAY(kWrong);
      continue;
    }
    MSGINF("Wait ...");
    // Compiled once, then evaluated anew on every selected record, since the expression may refer
    // to fields.
    Value value = compile_user(expr);
    RunSpec plan{chosen_scope(), compile_user(var_text("STRFOR")), shared_slot(), false, "Replace ...",
                 var_text("STRFOR")};
    RunResult r = run_records(plan, [&] {
      // The sample proved the type on one record only. An expression can yield another type
      // further on, so each value is tested before it is stored; records already changed stay
      // changed.
      Value v = xb::eval(value);
      if (!rdd::type_fits(a->fields[field - 1], v)) throw ExprFailure{"Data type error: " + a->fields[field - 1].name};
      a->put_value(field, v);
    });
    MSGINF("Done !");
    tell_changes(r, "changed");
  }
}

// Asks once, without the loop of the other commands: a wrong condition ends the command, and so
// does a finished run.
void C_DELE(bool del) {
  rdd::Area* a = rdd::current();
  if (!a) return;
  xb::PrivateFrame frame;
  declare_common(frame);
  Frame box(7);
  ui::GetList gets;
  term::screen().say(8, 25, std::string(del ? "Delete" : "Recall") + " records");
  scope_and_for(gets);
  if (read(gets)) return;
  if (!condition_ok()) {
    MSGSAY("Wrong expression");
    return;
  }
  blank_condition_is_true(0);
  MSGINF("Wait ...");
  // Recall writes the record too: in a shared table it is locked like a delete.
  RunSpec plan{chosen_scope(), compile_user(var_text("STRFOR")), shared_slot(), false,
               del ? "Delete ..." : "Recall ...", var_text("STRFOR")};
  RunResult r = run_records(plan, [&] {
    if (del) a->del();
    else a->recall();
  });
  MSGINF("Done !");
  tell_changes(r, del ? "deleted" : "recalled");
}

void C_COUN() {
  rdd::Area* a = rdd::current();
  if (!a) return;
  xb::PrivateFrame frame;
  declare_common(frame);
  Frame box(6);
  for (;;) {
    box.draw();
    ui::GetList gets;
    term::screen().say(8, 22, "Count records:");
    scope_and_for(gets);
    if (read(gets)) break;
    if (!condition_ok()) {
      MSGSAY(kWrong);
      continue;
    }
    blank_condition_is_true(kForWidth);
    MSGINF("Wait ...");
    RunSpec plan{chosen_scope(), compile_user(var_text("STRFOR")), false, true, "Count ...",
                 var_text("STRFOR")};
    // The action is empty because the count is the run's own tally, r.done. Nothing is written, so
    // the lock argument is false instead of shared_slot().
    RunResult r = run_records(plan, [] {});
    MSGINF("Done !");
    if (r.failed) MSGSAY(failure_text(r, "counted"));
    else if (r.interrupted) MSGSAY("Count interrupted: " + std::to_string(r.done) + " records so far.");
    else MSGSAY(str_n(static_cast<double>(r.done), 10, 0) + " records.");
  }
}

void C_SUM() {
  rdd::Area* a = rdd::current();
  if (!a) return;
  xb::PrivateFrame frame;
  frame.declare("EXPSTR", str(std::string(80, ' ')));
  frame.declare("NREZ", num(0));
  declare_common(frame);
  Frame box(6);
  for (;;) {
    box.draw();
    ui::GetList gets;
    term::screen().say(7, 22, "Calculate sum:");
    add(gets, labelled(8, 22, "of", "EXPSTR", "@S42"));
    scope_and_for(gets);
    if (read(gets)) break;
    if (!condition_ok() || !evaluates_to(var_text("EXPSTR"), 'N')) {
      MSGSAY(kWrong);
      continue;
    }
    blank_condition_is_true(kForWidth);
    // NREZ outlives a round of the loop; without this reset a second sum would start from the
    // previous total.
    session::put("NREZ", num(0));
    // The typed text becomes part of an assignment to the private NREZ. With "QTY*2" the block is
    // "nrez:=nrez+QTY*2", and records with QTY 3 and 5 take NREZ from 0 to 6 to 16. The numeric
    // check above keeps text and dates out of this addition.
    Value action = compile_user("nrez:=nrez+" + var_text("EXPSTR"));
    MSGINF("Wait ...");
    RunSpec plan{chosen_scope(), compile_user(var_text("STRFOR")), false, true, "Sum ...",
                 var_text("STRFOR")};
    RunResult r = run_records(plan, [&] { xb::eval(action); });
    MSGINF("Done !");
    if (r.failed) MSGSAY(failure_text(r, "added"));
    else if (r.interrupted) MSGSAY("Sum interrupted.");
    else MSGSAY("Rezult:" + as_str(call("STR", {session::get("NREZ"), num(18), num(4)})));
  }
}

}  // namespace kwz

namespace {
using kwz::xb::Value;
}

XB_FUNCTION(C_REPL) {
  kwz::C_REPL();
  return Value();
}
XB_FUNCTION(C_DELE) {
  kwz::C_DELE(kwz::as_bool(args[0], true));
  return Value();
}
XB_FUNCTION(C_COUN) {
  kwz::C_COUN();
  return Value();
}
XB_FUNCTION(C_SUM) {
  kwz::C_SUM();
  return Value();
}
