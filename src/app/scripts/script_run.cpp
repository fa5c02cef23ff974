// The script runner: the program array of script.h run element by element under the program
// counter ISCR, a named variable private to the run.
//
// Leading text elements are PRIVATE lists, declared in order (an initialiser sees the names
// before it); then every element is a block, evaluated at ISCR, after which ISCR counts on by
// one (tests and jumps assign ISCR to their target less one). An error of a script line
// ends the run as ScriptFailed with that line, instead of the general error alert.
#include <string>
#include <vector>

#include "app/scripts/script.h"
#include "app/scripts/script_program.h"
#include "app/shell/dialogs.h"
#include "app/shell/errorsys.h"
#include "app/shell/named.h"
#include "app/util/tokenizer.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/compile.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

// Elements run between two looks at the keyboard for Esc.
constexpr long kKeyCheckEvery = 1024;

struct WindowCloser {
  ~WindowCloser() {
    if (wnd_is_open()) WNDOUT(Value());
  }
};

[[noreturn]] void bad_counter(const char* why) {
  xb::fail(xb::make_error(xb::EG_BOUND, 0, "ISCR", why));
}

// Esc pressed: asks whether to stop; true to stop.
bool stop_asked() {
  term::Keyboard& k = term::keyboard();
  if (k.nextkey() != term::K_ESC) return false;
  k.inkey();
  return MSGYESNO("Stop the script?");
}

void declare_list(xb::PrivateFrame& frame, std::string list) {
  while (!list.empty()) {
    Value init;
    std::string name = rtrim(GETNEXTVAR(list, init));
    if (name.empty()) break;
    Value& cell = frame.declare(name);
    if (init.is_char()) cell = xb::eval_text(init.str());
  }
}

}  // namespace

std::string ScriptFailed::where() const {
  return line > 0 ? "Error in script line " + std::to_string(line) : std::string("Error in script");
}

std::string ScriptFailed::text() const { return error ? error_message(*error) : std::string(); }

void DOSCRIPT(const Value& program) {
  if (!program.is_array()) return;
  Value hold = program;  // the run keeps its program even when a line drops the variable
  xb::Array& items = program.arr();
  // What the compiler kept of the program (its lines, its declarations), looked up only when
  // asked: a run per row without PRIVATE lines and without an error never needs it.
  const script::ProgramInfo* info = nullptr;
  bool looked_up = false;
  auto program_info = [&] {
    if (!looked_up) info = script::known(hold), looked_up = true;
    return info;
  };
  static const xb::Symbol* const iscr = xb::intern("ISCR");

  xb::PrivateFrame frame;
  frame.declare(iscr, num(1));
  WindowCloser closer;
  xb::ErrorHandlerScope handler([](const xb::Rc<xb::ErrorObj>& e) -> Value {
    if (std::optional<Value> quiet = quiet_error_answer(e)) return *quiet;
    throw xb::XbError(e);
  });

  size_t at = 0;  // 1-based element being run, 0 before the first
  auto line = [&] {
    const script::ProgramInfo* p = program_info();
    return p && at >= 1 && at <= p->lines.size() ? p->lines[at - 1] : 0;
  };
  // The element the counter points at, or 0 past the end.
  auto current = [&]() -> size_t {
    Value* pc = xb::memvar_cell(iscr);
    if (pc == nullptr || !pc->is_num()) bad_counter("The program counter ISCR is not a number");
    double i = pc->num();
    if (i > static_cast<double>(items.size())) return 0;
    if (i < 1) bad_counter("The program counter ISCR is out of the program");
    return static_cast<size_t>(i);
  };
  auto count_on = [&] {
    Value* pc = xb::memvar_cell(iscr);
    if (pc == nullptr || !pc->is_num()) bad_counter("The program counter ISCR is not a number");
    *pc = num(static_cast<double>(static_cast<long long>(pc->num())) + 1);
  };
  // count_on() then current() after element `ran`: when the element left the counter at `ran`
  // (all but the tests and jumps), the next element follows without turning the number back
  // into an integer, which would hold up every element.
  auto next_after = [&](size_t ran) -> size_t {
    Value* pc = xb::memvar_cell(iscr);
    if (pc == nullptr || !pc->is_num()) bad_counter("The program counter ISCR is not a number");
    if (pc->num() != static_cast<double>(ran)) {
      count_on();
      return current();
    }
    pc->set_number(static_cast<double>(ran + 1));
    return ran + 1 > items.size() ? 0 : ran + 1;
  };

  try {
    // Declarations.
    size_t d = 0;
    while ((at = current()) != 0 && items.items[at - 1].is_char()) {
      count_on();
      if (program_info() && at == d + 1 && d < info->declarations.size()) {
        for (const script::Declared& v : info->declarations[d]) {
          Value& cell = frame.declare(v.name);
          if (v.init) cell = v.init->call({});
        }
      } else {
        declare_list(frame, items.items[at - 1].str());
      }
      ++d;
    }
    // Statements.
    long until_check = kKeyCheckEvery;
    for (at = current(); at != 0; at = next_after(at)) {
      const Value& slot = items.items[at - 1];
      if (slot.is_block()) {
        xb::Rc<xb::Block> line(&slot.blk());  // held while it runs: a line may replace its element
        line->call({});
      } else {
        Value element = slot;
        xb::eval(element);
      }
      if (--until_check == 0) {
        until_check = kKeyCheckEvery;
        if (stop_asked()) throw ScriptStopped{line()};
      }
    }
  } catch (const xb::XbError& e) {
    throw ScriptFailed{line(), e.error()};
  } catch (const xb::BreakSignal&) {
    throw ScriptFailed{line(), xb::make_error(0, 0, "", "BREAK outside a recovery point")};
  }
}

XB_FUNCTION(DOSCRIPT) {
  // Called from an expression, a failing line goes on as the runtime's error, naming the line.
  try {
    DOSCRIPT(args[0]);
  } catch (const ScriptFailed& f) {
    xb::Rc<xb::ErrorObj> e = f.error ? f.error : xb::make_error(0, 0);
    if (f.line > 0) e->description += " (script line " + std::to_string(f.line) + ")";
    xb::fail(e);
  } catch (const ScriptStopped&) {
  }
  return Value();
}

}  // namespace kwz
