#include "app/commands/indexes.h"

#include <optional>

#include "app/commands/dialog_groups.h"
#include "app/commands/progress.h"
#include "app/commands/tell.h"
#include "app/commands/user_expr.h"
#include "app/shell/dialogs.h"
#include "app/shell/named.h"
#include "app/shell/saved_region.h"
#include "app/shell/session.h"
#include "app/slots/slots.h"
#include "app/util/msgsay.h"
#include "app/util/util.h"
#include "engine/engine.h"
#include "rdd/workareas.h"
#include "term/cp866.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "ui/read.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {

namespace {

constexpr const char* kColour = "+W/GR,N+/W,,,+W/GR";
constexpr int kNameWidth = 46, kExprWidth = 100;


bool slot_is_cdx() {
  return as_int(session::field("MSMSF", session::improc(), slot::DRIVER), session::numdriv()) == 1;
}

bool answer_yes(const std::string& a) { return a == "Y" || a == "y"; }

// The dialog's inputs as named variables, so the GETs edit them and user expressions see them.
void declare_inputs(xb::PrivateFrame& frame) {
  frame.declare("CNAMEIND", str(padr(proposed_index_name(), kNameWidth)));
  frame.declare("CMULTI", str("Y"));
  frame.declare("CTAGNAME", str(std::string(8, ' ')));
  frame.declare("CKEYEXPR", str(std::string(kExprWidth, ' ')));
  frame.declare("CFORCOND", str(std::string(kExprWidth, ' ')));
}

ui::GetList draw_dialog(bool cdx) {
  term::Screen& s = term::screen();
  s.set_color(kColour);
  s.box(6, 20, 14, 70, session::oramka());
  std::string colour = s.set_color("+GR/GR");
  s.say(7, 25, "Creating tag for     " + CUTPATH(as_str(session::elem("MSFILE", session::improc()))));
  s.set_color(colour);
  ui::GetList gets;
  auto add = [&](const xb::Rc<ui::Get>& g) {
    g->display();
    gets.push_back(g);
  };
  s.say(8, 22, "Name");
  add(ui::Get::on_memvar(8, 27, "CNAMEIND", std::string(36, 'X')));
  if (cdx) {
    s.say(9, 22, "MultiBag (Y/N)");
    auto multi = ui::Get::on_memvar(9, 37, "CMULTI", "X");
    multi->post_block = xb::make_block([](std::span<const Value>) -> Value {
      std::string a = session::get_str("CMULTI");
      return lgc(a.size() == 1 && std::string_view("YyNn").find(a[0]) != std::string_view::npos);
    });
    add(multi);
    static const std::string tag = term::cp866("Т") + "ag";
    s.say(9, 40, tag);
    auto t = ui::Get::on_memvar(9, 44, "CTAGNAME", "XXXXXXXX");
    t->pre_block = xb::make_block([](std::span<const Value>) -> Value { return lgc(answer_yes(session::get_str("CMULTI"))); });
    add(t);
  }
  s.say(10, 22, "Expression:");
  s.say(12, 22, "Condition:");
  add(ui::Get::on_memvar(11, 22, "CKEYEXPR", "@S36"));
  add(ui::Get::on_memvar(13, 22, "CFORCOND", "@S36"));
  return gets;
}

// What is wrong with the inputs before anything is created; "" when nothing.  The key must
// evaluate on the current record to a value an index can hold, the condition to a logical.
std::string check_inputs(bool tag_branch) {
  std::optional<Value> key = try_value(var_text("CKEYEXPR"));
  if (trim(var_text("CKEYEXPR")).empty() || !key ||
      !(key->is_char() || key->is_num() || key->is_date() || key->is_logical()))
    return "Wrong expression";
  std::string cond = var_text("CFORCOND");
  if (!cond.empty() && !evaluates_to(cond, 'L')) return "Wrong expression";
  if (trim(var_text("CNAMEIND")).empty()) return "No index name given";
  if (tag_branch && trim(var_text("CTAGNAME")).empty()) return "A tag in a bag needs a tag name";
  return {};
}

// Creates the order; "" on success, else what the engine or the runtime said.
std::string create_order(bool tag_branch) {
  std::string full = session::mypath() + trim(var_text("CNAMEIND"));
  std::string key = var_text("CKEYEXPR");
  std::string cond = var_text("CFORCOND");
  bool engine_step = false;
  try {
    guarded([&] {
      Value key_block = compile_user(key);
      if (!cond.empty()) {
        // Every record is looked at, wherever the record pointer stands: a conditional index
        // built from the current record on would miss the matching records above it.
        call("ORDCONDSET", {str(cond), compile_user(cond)});
      }
      engine_step = true;
      if (tag_branch) call("ORDCREATE", {str(full), str(trim(var_text("CTAGNAME"))), str(key), key_block});
      else if (cond.empty()) call("DBCREATEINDEX", {str(full), str(key), key_block});
      else call("ORDCREATE", {str(full), Value(), str(key), key_block});
    });
  } catch (const ExprFailure& f) {
    if (rdd::Area* a = rdd::current()) a->order_cond = rdd::OrderCondition();
    std::string engine_text = engine_step ? engine::last_error_text() : std::string();
    return engine_text.empty() ? f.text : engine_text;
  }
  return {};
}

}  // namespace

std::string proposed_index_name() {
  std::string file = CUTPATH(as_str(session::elem("MSFILE", session::improc())));
  return CUTEXTEN(file) + as_str(call("INDEXEXT"));
}

void NEWINDEX() {
  if (!rdd::current() || session::improc() <= 0) return;
  xb::PrivateFrame frame;
  declare_inputs(frame);
  SavedRegion saved(6, 20, 14, 70);
  // The bag question is asked only of a slot opened for compound bags; a slot of another
  // driver gets a file with a single order, as the user saw no tag to name.
  bool cdx = slot_is_cdx();
  for (;;) {
    ui::GetList gets = draw_dialog(cdx);
    ui::read_modal(gets);
    if (term::keyboard().lastkey() == term::K_ESC) return;
    bool tag_branch = cdx && session::numdriv() == 1 && answer_yes(session::get_str("CMULTI"));
    std::string wrong = check_inputs(tag_branch);
    if (!wrong.empty()) {
      MSGSAY(wrong);
      continue;
    }
    MSGINF("Indexing ...");
    std::string failed;
    {
      EngineProgress progress("Indexing ...", as_int(call("RECCOUNT")), 1);
      failed = create_order(tag_branch);
    }
    if (!failed.empty()) {
      MSGINF("");
      tell("Index not created.", failed);
      return;
    }
    MSGINF("File indexed !");
    return;
  }
}

XB_FUNCTION(NEWINDEX) {
  NEWINDEX();
  return Value();
}

}  // namespace kwz
