// The script compiler: script text (lines through the line reader, "&" continuing a line)
// into the flat program array of script.h.
//
// Each line is classified by its first word: PRIVATE, DO WHILE / WHILE, ENDDO, EXIT, LOOP, IF,
// ELSEIF, ELSE, ENDIF, #ENDSCRIPT, or else one xBase expression. Control lines become elements
// that wait for their jump target (false in the program REZARRAY, their pending text in the
// parallel TMPARRAY) until ENDIF / ENDDO resolves them into blocks that assign ISCR. A script
// whose constructs do not nest, or whose line is no valid expression, is refused here with
// its line number, so nothing of it runs.
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "app/scripts/script.h"
#include "app/scripts/script_program.h"
#include "app/shell/named.h"
#include "app/util/msgsay.h"
#include "app/util/tokenizer.h"
#include "term/cp866.h"
#include "xbase/compile.h"
#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

ScriptFault g_fault;

// STR(n, 4).
std::string STR4(int n) {
  std::string s = std::to_string(n);
  return s.size() >= 4 ? s : std::string(4 - s.size(), ' ') + s;
}

struct Refused {
  int line;
  std::string what;
};
[[noreturn]] void refuse(int line, std::string what) { throw Refused{line, std::move(what)}; }

bool valid_name(std::string_view n) {
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (n.empty() || !alpha(n[0])) return false;
  for (char c : n)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Leading blanks, tabs and line ends off, trailing ones too, then an end-of-file mark.
std::string clean(const std::string& raw) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = raw.size();
  while (b < e && blank(raw[b])) ++b;
  while (e > b && blank(raw[e - 1])) --e;
  if (e > b && raw[e - 1] == '\x1A') {
    --e;
    while (e > b && blank(raw[e - 1])) --e;
  }
  return raw.substr(b, e - b);
}

enum class Kind { Private, Head, EndDo, Exit, Loop, If, ElseIf, Else, EndIf, End, Statement };

Kind classify(const std::string& line) {
  std::string first = upper(line.substr(0, line.find(' ')));
  auto begins = [&](std::string_view k) { return first.compare(0, k.size(), k) == 0; };
  if (begins("PRIVATE")) return Kind::Private;
  if ((begins("DO") && line.size() >= 8 && upper(line.substr(3, 5)) == "WHILE") || first == "WHILE")
    return Kind::Head;
  if (begins("ENDDO")) return Kind::EndDo;
  if (begins("EXIT")) return Kind::Exit;
  if (begins("LOOP")) return Kind::Loop;
  if (begins("IF")) return Kind::If;
  if (begins("ELSEIF")) return Kind::ElseIf;
  if (begins("ELSE")) return Kind::Else;
  if (begins("ENDIF")) return Kind::EndIf;
  if (begins("#ENDSCRIPT")) return Kind::End;
  return Kind::Statement;
}

std::string from(const std::string& line, size_t pos) { return pos < line.size() ? line.substr(pos) : ""; }

// The condition of a loop head line.
std::string head_condition(const std::string& line) {
  return upper(line.substr(0, line.find(' '))) == "WHILE" ? from(line, 6) : from(line, 9);
}

std::string describe(const xb::ErrorObj& e) {
  std::string s = e.description.empty() ? xb::gen_description(e.genCode) : e.description;
  if (!e.operation.empty()) s += ": " + e.operation;
  return s;
}

xb::Rc<xb::Block> compiled(const std::string& text, int line) {
  xb::Rc<xb::ErrorObj> err;
  xb::Rc<xb::Block> b = xb::try_compile(text, &err);
  if (!b) refuse(line, err ? describe(*err) : "Syntax error");
  return b;
}

// A test block: on a false condition the run goes on at `target`.
Value test_block(const std::string& condition, int target, int line) {
  return Value::block(compiled("IIF(" + condition + ",.T.,iscr:=" + std::to_string(target - 1) + ")", line));
}
Value jump_block(int target, int line) { return Value::block(compiled("iscr:=" + std::to_string(target - 1), line)); }

class Compiler {
 public:
  Compiler(Value rez, Value tmp) : rez_(std::move(rez)), tmp_(std::move(tmp)) {}

  // One logical line starting at physical line `number`; false after "#ENDSCRIPT".
  bool line(const std::string& raw, int number) {
    std::string line = clean(raw);
    if (line.empty() || line.compare(0, 2, "//") == 0) return true;
    switch (classify(line)) {
      case Kind::Private: {
        if (!prog().empty() && !prog().back().is_char()) refuse(number, "PRIVATE after a statement");
        std::string list = trim(from(line, 8));
        decls_.push_back(declarations(list, number));
        append(str(list), "", number);
        break;
      }
      case Kind::Head:
        checked_condition(head_condition(line), number);
        append(lgc(false), line, number);
        open_.push_back({true, number});
        break;
      case Kind::Exit:
      case Kind::Loop: {
        bool exit = classify(line) == Kind::Exit;
        bool in_loop = false;
        for (const Open& o : open_) in_loop = in_loop || o.loop;
        if (!in_loop) refuse(number, std::string(exit ? "EXIT" : "LOOP") + " outside DO WHILE");
        append(lgc(false), exit ? "EXIT" : "LOOP", number);
        break;
      }
      case Kind::If: {
        std::string c = from(line, 3);
        checked_condition(c, number);
        append(lgc(false), "IF " + c, number);
        open_.push_back({false, number});
        break;
      }
      case Kind::ElseIf: {
        need_if("ELSEIF", number);
        std::string c = from(line, 7);
        checked_condition(c, number);
        close_branch(true, number);
        append(lgc(false), "IF " + c, number);
        break;
      }
      case Kind::Else:
        need_if("ELSE", number);
        close_branch(true, number);
        append(lgc(false), "IF .T.", number);
        break;
      case Kind::EndIf:
        need_if("ENDIF", number);
        close_branch(false, number);
        open_.pop_back();
        break;
      case Kind::EndDo:
        if (open_.empty()) refuse(number, "ENDDO without DO WHILE");
        if (!open_.back().loop)
          refuse(number, "ENDDO inside the IF of line " + std::to_string(open_.back().line) + " (ENDIF missing)");
        close_loop(number);
        open_.pop_back();
        break;
      case Kind::End: return false;
      case Kind::Statement: append(Value::block(compiled(line, number)), "", number); break;
    }
    return true;
  }

  // The program, once the text has ended.
  Value finish() {
    if (!open_.empty()) {
      const Open& o = open_.back();
      refuse(o.line, o.loop ? "DO WHILE without ENDDO" : "IF without ENDIF");
    }
    script::remember({rez_.array_ref(), lines_, decls_});
    return rez_;
  }

 private:
  struct Open {
    bool loop;
    int line;
  };

  std::vector<Value>& prog() { return rez_.arr().items; }
  std::vector<Value>& pending() { return tmp_.arr().items; }
  int size() { return static_cast<int>(prog().size()); }
  const std::string& pending_at(int i) { return pending()[static_cast<size_t>(i - 1)].str(); }
  bool is_pending(int i, std::string_view text) { return pending()[static_cast<size_t>(i - 1)].str() == text; }

  void append(Value element, std::string waiting, int number) {
    prog().push_back(std::move(element));
    pending().push_back(str(waiting));
    lines_.push_back(number);
  }
  void resolve(int i, Value block) {
    prog()[static_cast<size_t>(i - 1)] = std::move(block);
    pending()[static_cast<size_t>(i - 1)] = str("");
  }

  void checked_condition(const std::string& c, int number) {
    if (trim(c).empty()) refuse(number, "a condition is missing");
    test_block(c, 1, number);
  }

  void need_if(const char* what, int number) {
    if (open_.empty()) refuse(number, std::string(what) + " without IF");
    if (open_.back().loop)
      refuse(number, std::string(what) + " inside the DO WHILE of line " + std::to_string(open_.back().line) +
                         " (ENDDO missing)");
  }

  // The items of a PRIVATE list, checked now so that a bad one names its line.
  std::vector<script::Declared> declarations(std::string list, int number) {
    std::vector<script::Declared> out;
    while (!trim(list).empty()) {
      Value init;
      std::string name = rtrim(GETNEXTVAR(list, init));
      if (!valid_name(name)) refuse(number, "PRIVATE: \"" + name + "\" is not a variable name");
      xb::Rc<xb::Block> b;
      if (init.is_char()) b = compiled(init.str(), number);
      out.push_back({xb::intern(name), b});
    }
    return out;
  }

  // ELSEIF, ELSE (with a jump to the end of the construct) and ENDIF.
  void close_branch(bool with_jump, int number) {
    if (with_jump) append(lgc(false), "JUMP", number);
    int n = size();
    int i = n;
    while (i >= 1 && pending_at(i).compare(0, 3, "IF ") != 0) --i;
    if (i < 1) refuse(number, "no IF to close");
    resolve(i, test_block(pending_at(i).substr(3), n + 1, lines_[static_cast<size_t>(i - 1)]));
    if (i > 1 && is_pending(i - 1, "JUMP")) resolve(i - 1, jump_block(with_jump ? n : n + 1, number));
  }

  void close_loop(int number) {
    int n = size();
    std::vector<int> loops;
    int h = n;
    for (; h >= 1; --h) {
      const std::string& p = pending_at(h);
      if (p == "EXIT") {
        resolve(h, jump_block(n + 2, number));
      } else if (p == "LOOP") {
        loops.push_back(h);
      } else if (!p.empty() && p != "JUMP" && p.compare(0, 3, "IF ") != 0) {
        break;  // the loop head
      }
    }
    if (h < 1) refuse(number, "no DO WHILE to close");
    resolve(h, test_block(head_condition(pending_at(h)), n + 2, lines_[static_cast<size_t>(h - 1)]));
    append(jump_block(h, number), "", number);
    for (int l : loops) resolve(l, jump_block(h, number));
  }

  Value rez_, tmp_;
  std::vector<int> lines_;
  std::vector<std::vector<script::Declared>> decls_;
  std::vector<Open> open_;
};

// Reads and compiles lines until the end of the text or "#ENDSCRIPT"; `counter` shows the
// progress. NIL when refused (g_fault says why).
Value compile(int handle, std::string& buffer, int64_t& position, bool counter) {
  g_fault = {};
  xb::PrivateFrame frame;
  Value rez = Value::array(std::vector<Value>{}), tmp = Value::array(std::vector<Value>{});
  frame.declare("REZARRAY", rez);
  frame.declare("TMPARRAY", tmp);
  Compiler c(rez, tmp);
  int physical = 1, logical = 1;
  try {
    for (;;) {
      int joined = 0;
      std::string line = RDSTR(handle, buffer, position, 512, &joined);
      if (line.empty()) break;
      if (counter) WNDOUT(str(STR4(logical)), true);
      ++logical;
      bool more = c.line(line, physical);
      physical += 1 + joined;
      if (!more) break;
    }
    return c.finish();
  } catch (const Refused& r) {
    g_fault = {r.line, r.what};
    return Value();
  }
}

}  // namespace

const ScriptFault& script_compile_fault() { return g_fault; }

namespace script {

namespace {
std::deque<ProgramInfo>& programs() {
  static std::deque<ProgramInfo> p;
  return p;
}

// The program asked for last: a run per row asks for the same one on every row.  Elements of a
// deque stay where they are while others come and go; this one is forgotten when it goes.
const ProgramInfo* g_last = nullptr;
}  // namespace

void remember(ProgramInfo info) {
  constexpr size_t kKept = 8;
  programs().push_back(std::move(info));
  if (programs().size() > kKept) {
    if (g_last == &programs().front()) g_last = nullptr;
    programs().pop_front();
  }
}

const ProgramInfo* known(const Value& program) {
  if (!program.is_array()) return nullptr;
  auto same = [&](const ProgramInfo& p) {
    return p.program.get() == &program.arr() && p.lines.size() == program.arr().size();
  };
  if (g_last && same(*g_last)) return g_last;
  for (auto p = programs().rbegin(); p != programs().rend(); ++p)
    if (same(*p)) return g_last = &*p;
  return nullptr;
}

Value compile_file(const std::string& file, bool window) {
  Value handle = call("FOPEN", {str(file), num(64)});
  if (as_int(handle, -1) < 0) {
    g_fault = {0, "cannot open " + file};
    if (window) MSGSAY(term::cp866("Не удалось открыть ") + file);
    return Value();
  }
  if (window) {
    WNDOUT(str("Compiling ..."));
    WNDOUT(str(""));
  }
  std::string buffer(512, ' ');
  int64_t position = 513;
  Value program;
  try {
    program = compile(as_int(handle), buffer, position, window);
  } catch (...) {
    if (window) WNDOUT(Value());
    call("FCLOSE", {handle});
    throw;
  }
  // Closed also when the text was refused half-way: nothing of it is wanted any more.
  if (window) WNDOUT(Value());
  call("FCLOSE", {handle});
  return program;
}

}  // namespace script

Value RDSCRIPT(const std::string& file) { return script::compile_file(file, true); }

Value RDSCRIPT(int handle, std::string& buffer, int64_t& position) {
  return compile(handle, buffer, position, false);
}

// RDSCRIPT(file) or RDSCRIPT(handle, @buffer, @position)
XB_FUNCTION(RDSCRIPT) {
  if (args[0].is_num()) {
    std::string buffer = args[1].is_char() ? args[1].str() : std::string(512, ' ');
    int64_t pos = args[2].is_num() ? static_cast<int64_t>(args[2].num()) : 513;
    Value program = RDSCRIPT(as_int(args[0]), buffer, pos);
    args.set_ref(1, str(buffer));
    args.set_ref(2, num(static_cast<double>(pos)));
    return program;
  }
  return RDSCRIPT(as_str(args[0]));
}

}  // namespace kwz
