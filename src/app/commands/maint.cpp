/*
 * Runs the commands that change or copy whole tables in the current work slot: append, copy,
 * reindex, pack, zap and memo rebuild, and also sets relations. Append and copy share transfer(),
 * which reads one dialog, refuses bad input before touching a file, and then lets a per-record
 * tick drive the progress box and the Esc test. Reindex, pack and zap first need exclusive use and
 * then go through whole_table(), which runs the engine step and renews the position. Commands that
 * can change the current table raise PRKORF so that the browse counts again.
 */
#include "app/commands/maint.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/browse/list_record.h"
#include "app/browse/view_file.h"
#include "app/commands/dialog_groups.h"
#include "app/commands/progress.h"
#include "app/commands/tell.h"
#include "app/commands/user_expr.h"
#include "app/shell/dialogs.h"
#include "app/shell/mainmenu.h"
#include "app/shell/named.h"
#include "app/shell/saved_region.h"
#include "app/shell/session.h"
#include "app/slots/slots.h"
#include "app/util/msgsay.h"
#include "driver/dbe.h"
#include "engine/engine.h"
#include "engine/file_resolve.h"
#include "rdd/ops.h"
#include "rdd/transfer.h"
#include "rdd/workareas.h"
#include "term/cp866.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "ui/alert.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {

namespace {

constexpr int kForWidth = 120;

void close_menus() { term::keyboard().keyboard("\x1b"); }

// The browse counts the records anew: the table has other records now.
void records_changed() { session::put("PRKORF", lgc(true)); }

// ---------------------------------------------------------------- files

// A name the dialogs were given: without a directory it is taken from MYPATH.
std::string in_mypath(const std::string& name) {
  if (name.find_first_of("/\\") != std::string::npos) return name;
  std::string dir = session::mypath();
  // With MYPATH /data the name a.dbf becomes /data/a.dbf; an empty MYPATH leaves the name as
  // typed.
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + name;
}

// The same file, whatever the case of its name and the way it is written.
std::string file_key(const std::string& path) {
  std::string real;
  std::string p = engine::resolve_existing(path, &real) ? real : engine::normalize_separators(path);
  std::error_code ec;
  // weakly_canonical accepts a path whose end does not exist, so the target of a copy can be
  // compared before it is created. If it fails, the path from the step before is used. Upper case
  // makes names that differ only in case equal, which errs towards refusing a transfer.
  std::string c = std::filesystem::weakly_canonical(p, ec).string();
  return upper(c.empty() ? p : c);
}

std::string area_file(rdd::Area& a) {
  Value p;
  a.info(rdd::DBI_FULLPATH, p);
  return p.is_char() ? p.str() : std::string();
}

// The slot whose table is this file, or 0.
int slot_with_file(const std::string& path) {
  std::string want = file_key(path);
  for (int i = 1; i <= kSlots; ++i) {
    rdd::Area* a = rdd::area_at(i);
    if (a && a->open && !area_file(*a).empty() && file_key(area_file(*a)) == want) return i;
  }
  return 0;
}

bool file_exists(const std::string& path) {
  std::string real;
  return engine::resolve_existing(path, &real);
}

// The records a DBF file says it holds (the progress box's length); 0 when unreadable.
int64_t dbf_count(const std::string& path) {
  std::string real;
  if (!engine::resolve_existing(path, &real)) return 0;
  unsigned char h[8] = {};
  FILE* f = std::fopen(real.c_str(), "rb");
  if (!f) return 0;
  size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (n < 8) return 0;
  // The count stands in bytes 4 to 7, lowest first: E8 03 00 00 gives 232 + 3 * 256 = 1000. The
  // top byte is widened before its shift, so counts from 2^31 up stay positive.
  return h[4] | (h[5] << 8) | (h[6] << 16) | (static_cast<int64_t>(h[7]) << 24);
}

int64_t file_size(const std::string& path) {
  std::string real;
  struct stat st;
  if (!engine::resolve_existing(path, &real) || ::stat(real.c_str(), &st) != 0) return 0;
  return st.st_size;
}

// ---------------------------------------------------------------- append and copy

// The field list typed in the dialog, split by EL_NEXT as view files are: trimmed, upper case.
std::vector<std::string> field_names(const std::string& list) {
  std::vector<std::string> out;
  if (trim(list).empty()) return out;
  // EL_NEXT takes no arguments: the text and the position reach it through these two variables, so
  // the frame must stay open for the whole loop.
  xb::PrivateFrame frame;
  frame.declare("STROKA", str(rtrim(list)));
  frame.declare("POZ1", num(1));
  while (auto e = EL_NEXT()) {
    std::string n = upper(trim(*e));
    if (!n.empty()) out.push_back(n);
  }
  return out;
}

rdd::Scope rdd_scope(const Scope& s, const Value& condition) {
  rdd::Scope r;
  r.for_block = condition;
  if (s.kind == ScopeKind::Next) r.next = s.next;
  if (s.kind == ScopeKind::Rest) r.rest = true;
  return r;
}

// What stops a transfer before it starts; "" when nothing does.
std::string refusal(rdd::Area& a, bool copy, FileKind kind, const std::string& path,
                    const std::vector<std::string>& names) {
  // The empty test has to come first, because back() on an empty string is undefined.
  if (trim(path).empty() || path.back() == '/') return "No file name given";
  for (const std::string& n : names)
    if (a.field_index(n) == 0) return "No field " + n + " in the table";
  bool same = file_key(path) == file_key(area_file(a));
  if (same) return copy ? "A table can't be copied onto itself" : "A table can't be appended to itself";
  if (!copy && !file_exists(path)) return "File not found: " + path;
  if (copy && kind == FileKind::Dbf && slot_with_file(path) != 0)
    return "The file is open in another slot: " + path;
  return {};
}

void transfer(bool copy) {
  rdd::Area* a = rdd::current();
  if (!a) return;
  xb::PrivateFrame frame;
  frame.declare("STRFOR", str(std::string(kForWidth, ' ')));
  declare_scope_vars(frame);
  declare_type_vars(frame);
  frame.declare("CFILENAME", str(std::string(45, ' ')));
  frame.declare("CFIELDLIST", str(std::string(200, ' ')));
  DialogBox box(6, 14);
  ui::GetList gets;
  static const std::string from = term::cp866("Добавить из"), to = term::cp866("Копировать в");
  add_get(gets, labelled(7, 22, copy ? to : from, "CFILENAME", std::string(35, 'X')));
  add_get(gets, labelled(8, 22, "Fields:", "CFIELDLIST", "@S30"));
  // The group has to start at column 22, as its DBF mark stands at the fixed column 23.
  VVTYPE(gets, 9, 22);
  if (copy) VVSCOPE(gets, 9, 45);
  term::screen().say(12, 22, "FOR");
  add_get(gets, ui::Get::on_memvar(13, 22, "STRFOR", "@S46"));
  if (read_dialog(gets)) return;
  if (!for_condition_ok()) {
    MSGSAY("Wrong expression");
    return;
  }
  // From here STRFOR holds .T. or a text that gave a logical value, so the compile below has an
  // expression in either case.
  blank_for_is_true(kForWidth);
  MSGINF("Wait ...");
  FileKind kind = chosen_file_kind();
  Scope scope = copy ? chosen_scope() : Scope{ScopeKind::All, 0};
  std::string file = in_mypath(var_text("CFILENAME"));
  std::string path = kind == FileKind::Dbf ? rdd::with_ext(file, rdd::driver_or_raise("", "").table_ext())
                                           : rdd::with_ext(file, ".txt");
  std::vector<std::string> names = field_names(var_text("CFIELDLIST"));
  // With no mark left there is nothing to do, and the dialog ends before a file is touched.
  if (kind == FileKind::None || scope.kind == ScopeKind::None) {
    MSGINF("Done !");
    return;
  }
  if (std::string why = refusal(*a, copy, kind, path, names); !why.empty()) {
    MSGINF("");
    tell(why);
    return;
  }
  std::string delim = var_text("CDELIM").empty() ? "BLANK" : session::get_str("CDELIM");
  int64_t total = 0;
  if (copy) {
    uint32_t n = 0;
    a->record_count(n);
    total = scope.kind == ScopeKind::Next ? std::min<int64_t>(scope.next, n) : n;
  } else {
    // A text file does not say how many records it holds, so the length of the box is a guess: 10
    // fields count as 42 bytes a record, and 4200 bytes give 100. The + 2 also keeps the divisor
    // above zero.
    total = kind == FileKind::Dbf ? dbf_count(path) : file_size(path) / (a->fields.size() * 4 + 2);
  }
  Progress progress(copy ? "Copy ..." : "Append ...", total);
  int64_t done = 0;
  // The transfer calls this as it handles records; false asks it to stop. `done` lives outside the
  // guarded run, so the count survives an error thrown halfway.
  rdd::RecordTick tick = [&] {
    ++done;
    progress.step();
    return !progress.interrupted();
  };
  std::string failed;
  try {
    guarded([&] {
      Value cond = compile_user(var_text("STRFOR"));
      rdd::Scope rs = rdd_scope(scope, cond);
      rdd::TextFormat fmt = kind == FileKind::Sdf ? rdd::TextFormat::Sdf : rdd::TextFormat::Delimited;
      if (copy && kind == FileKind::Dbf) rdd::copy_to(*a, file, names, rs, "", tick);
      else if (copy) rdd::export_text(*a, fmt, file, delim, names, rs, tick);
      else if (kind == FileKind::Dbf) rdd::append_from(*a, file, names, rs, "", tick);
      else rdd::import_text(*a, fmt, file, delim, names, rs, tick);
    });
  } catch (const ExprFailure& f) {
    failed = f.text;
  }
  // An exclusive table writes its records behind: a write that fails at the end loses them,
  // and the count told is what the table holds.
  uint32_t before = 0, after = 0;
  if (!copy) a->record_count(before);
  try {
    guarded([&] { a->flush(); });
  } catch (const ExprFailure& f) {
    if (failed.empty()) failed = f.text;
    // With 1000 records before the flush, 990 after it and 50 done, 40 are told as appended.
    if (!copy && a->record_count(after) && after < before) done -= before - after;
  }
  if (!copy) records_changed();
  MSGINF("Done !");
  rdd::db_go_top(*a);
  // The table now stands at its first record, so the browse's row has to go back to 1 with it.
  if (Value l = session::get("MSLIST"); l.is_array()) list::Ref(l).set(list::ROWPOS, num(1));
  std::string what = std::to_string(done) + (copy ? " records copied." : " records appended.");
  if (!failed.empty()) tell("Stopped: " + what, failed);
  else if (progress.interrupted()) MSGSAY("Interrupted: " + what);
}

// ---------------------------------------------------------------- whole-table changes

// The slot open exclusively, reopened when it is not; false (and the commands menu closes)
// when another user keeps it from us.
bool exclusive_use() {
  if (FILELOCK()) return true;
  close_menus();
  return false;
}

// Passes over the records of a whole-table run in the engine: the walk over the table when
// `walks`, then one build per open order.
int engine_passes(bool walks) { return (walks ? 1 : 0) + as_int(call("ORDCOUNT")); }

// Runs an engine change of the whole table under a progress box of `passes` passes over the
// records; false after telling what went wrong.
bool whole_table(const char* what, int passes, const std::function<bool(rdd::Area&)>& op) {
  // Looked up here and not passed in: exclusive_use() may have reopened the slot, and a pointer
  // taken before that could be stale.
  rdd::Area* a = rdd::current();
  if (!a) return false;
  bool ok = false;
  std::string failed;
  try {
    // The box lives inside the try, so it is gone before a message is shown.
    EngineProgress progress(std::string(what) + " ...", as_int(call("RECCOUNT")), passes);
    guarded([&] { ok = op(*a); });
  } catch (const ExprFailure& f) {
    failed = f.text;
  }
  // Done after a failure too, because a change that stopped halfway may have moved the position or
  // altered the records.
  rdd::after_move(*a);
  records_changed();
  if (ok) return true;
  MSGINF("");
  // An operation can fail by answering false without throwing; then `failed` is empty and the
  // engine's text is all there is.
  std::string engine_text = engine::last_error_text();
  tell(std::string(what) + " failed.", engine_text.empty() ? failed : engine_text);
  return false;
}

driver::DbeArea* dbe_area() { return dynamic_cast<driver::DbeArea*>(rdd::current()); }

bool has_memo_field() {
  rdd::Area* a = rdd::current();
  if (!a) return false;
  for (const rdd::FieldInfo& f : a->fields)
    if (f.type == 'M') return true;
  return false;
}

// The memo file written afresh in `kind` (0 its own kind, 1 DBT, 2 FPT).
void memo_rebuild(int kind) {
  driver::DbeArea* a = dbe_area();
  if (!a) return;
  MSGINF("Wait ...");
  // The engine is about to work on the table directly, so records still held back are written
  // first.
  a->flush();
  int32_t rc;
  {
    // Two open orders make three passes: the walk over the records and one build for each order.
    EngineProgress progress(kind == 0 ? "Memo pack ..." : "Memo convert ...", as_int(call("RECCOUNT")),
                            engine_passes(true));
    rc = engine::rebuild_memo(a->table, kind);
  }
  uint32_t n = 0;
  a->record_count(n);
  a->go_top();
  rdd::after_move(*a);
  records_changed();
  if (rc != engine::kOk) {
    MSGINF("");
    ui::alert("Memo file not rebuilt: " + engine::last_error_text());
    return;
  }
  MSGINF("Done !");
}

// ---------------------------------------------------------------- relations

void show_relations() {
  term::Screen& s = term::screen();
  for (int k = 1; k <= 3; ++k) {
    int row = 6 + k;
    s.say(row, 22, "TO ");
    std::string colour = s.set_color("+W/RB");
    s.say(row, 25, padr(as_str(call("DBRELATION", {num(k)})), 30));
    s.set_color(colour);
    s.say(row, 55, " INTO ");
    int target = as_int(call("DBRSELECT", {num(k)}));
    rdd::Area* t = target > 0 ? rdd::area_at(target) : nullptr;
    colour = s.set_color("+W/RB");
    s.say(row, 61, padr(t && t->open ? t->alias : std::string(), 9));
    s.set_color(colour);
  }
  s.say(10, 22, std::string(47, '\xC4'));
}

}  // namespace

void C_APPE() { transfer(false); }
void C_COPY() { transfer(true); }

void C_REIN() {
  if (!rdd::current() || !exclusive_use()) return;
  MSGINF("Wait ...");
  if (!whole_table("Reindex", engine_passes(false), [](rdd::Area& a) {
        bool ok = a.order_list_rebuild();
        // The result is kept first so that the move to the top happens whether or not the rebuild
        // succeeded.
        rdd::db_go_top(a);
        return ok;
      }))
    return;
  MSGINF("Done !");
}

void C_PACK() {
  // The question comes before exclusive_use(), so a No leaves the slot opened as it was.
  if (!rdd::current() || !MSGYESNO("Really pack ?") || !exclusive_use()) return;
  MSGINF("Wait ...");
  if (whole_table("Pack", engine_passes(true), [](rdd::Area& a) { return a.pack(); })) MSGINF("File packed.");
}

void C_ZAP() {
  if (!rdd::current() || !MSGYESNO("Really Zap ?") || !exclusive_use()) return;
  whole_table("Zap", engine_passes(false), [](rdd::Area& a) { return a.zap(); });
}

void C_SETR() {
  rdd::Area* a = rdd::current();
  if (!a) return;
  xb::PrivateFrame frame;
  frame.declare("CRELKEY", str(std::string(80, ' ')));
  frame.declare("CRELINTO", str(std::string(10, ' ')));
  DialogBox box(6, 13);
  show_relations();
  ui::GetList gets;
  add_get(gets, labelled(11, 22, "TO  ", "CRELKEY", "@S40"));
  auto into = labelled(12, 22, "INTO", "CRELINTO", "");
  // The target is chosen from the open slots, never typed; Esc there ends the dialog.
  bool escaped = false;
  // `escaped` is captured by reference, which holds because the READ runs inside this call. It
  // carries the Esc of the area chooser past read_kill(), whatever the last key is by then.
  into->pre_block = xb::make_block([&escaped](std::span<const Value>) -> Value {
    int target = as_int(session::get("CRELINTO"));
    VLDAREAS(target);
    if (term::keyboard().lastkey() == term::K_ESC) {
      escaped = true;
      ui::read_kill();
    } else {
      session::put("CRELINTO", num(target));
    }
    if (ui::Get* self = ui::active_get()) self->display();
    return lgc(false);
  });
  add_get(gets, into);
  if (read_dialog(gets) || escaped) return;
  std::string key = var_text("CRELKEY");
  // An empty key clears the relations of the current area, even if a target was chosen.
  if (key.empty()) {
    call("DBCLEARRELATION");
    return;
  }
  int target = as_int(session::get("CRELINTO"));
  if (target <= 0) {
    MSGSAY("No work area chosen for the relation");
    return;
  }
  if (!try_value(key)) {
    MSGSAY("Wrong expression");
    return;
  }
  try {
    // Block and text go together: the block computes the key, and the text is what
    // show_relations() can print later.
    guarded([&] { call("DBSETRELATION", {num(target), compile_user(key), str(key)}); });
  } catch (const ExprFailure& f) {
    tell("Relation not set.", f.text);
  }
}

int MEMOFUNCS() {
  int cur = session::improc();
  if (cur <= 0 || !rdd::current()) return 0;
  std::vector<Value> items{str(" PACK"), str(" CONVERT TO DBT")};
  bool ntx = as_int(session::field("MSMSF", cur, slot::DRIVER)) == 2;
  // Characters 13 to 15 of " CONVERT TO DBT" are the DBT that gives way to FPT here, in step with
  // the kind passed to memo_rebuild() below: 2 for FPT, 1 for DBT.
  if (ntx) items[1] = str(STUFMY(items[1].str(), 13, 3, "FPT"));
  // Unlike pack, this does not try to reopen the slot: without exclusive use or a memo field both
  // entries are switched off.
  bool usable = as_bool(session::field("MSMODE", cur, mode::EXCLUSIVE)) && has_memo_field();
  term::Screen& s = term::screen();
  int choice;
  {
    SavedRegion saved(16, 50, 19, 67);
    s.set_color("+GR/B,N/BG,,,N/B");
    s.box(16, 50, 19, 67, session::oramka());
    int current = 1;
    choice = MAINMENU(MenuBox{17, 51, 18, 66}, Value::array(items),
                      Value::array(std::vector<Value>{lgc(usable), lgc(usable)}), Value(), &current);
  }
  if (choice <= 0) return 0;
  memo_rebuild(choice == 1 ? 0 : ntx ? 2 : 1);
  close_menus();
  return 1;
}

XB_FUNCTION(C_APPE) {
  C_APPE();
  return Value();
}
XB_FUNCTION(C_COPY) {
  C_COPY();
  return Value();
}
XB_FUNCTION(C_REIN) {
  C_REIN();
  return Value();
}
XB_FUNCTION(C_PACK) {
  C_PACK();
  return Value();
}
XB_FUNCTION(C_ZAP) {
  C_ZAP();
  return Value();
}
XB_FUNCTION(C_SETR) {
  C_SETR();
  return Value();
}
XB_FUNCTION(MEMOFUNCS) {
  int r = MEMOFUNCS();
  // By name, a call that did nothing answers 0 and one that went on to the rebuild answers NIL,
  // not the 1 of the C++ function.
  return r == 0 ? num(0) : Value();
}

}  // namespace kwz
