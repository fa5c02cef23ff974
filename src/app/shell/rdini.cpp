/*
 * Reads a settings file in which [section] headers group name=value lines. RDINI applies the lines
 * of the wanted sections to runtime variables, while rdini_collect gathers them as text into a
 * nested array and evaluates nothing. Both go through read_lines and split_assignment; apply()
 * then stores a logical, fills an array through RDARR or evaluates the value through RDZNACH. When
 * a line fails, RDINI undoes its change, passes the problem to the current reporter and goes on
 * reading.
 */
#include "app/shell/rdini.h"

#include <optional>

#include "app/shell/named.h"
#include "app/util/tokenizer.h"
#include "xbase/compile.h"
#include "xbase/error.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

void alert_report(const std::string& file, int line, const std::string& text,
                  const std::string& problem) {
  // ALERT takes ';' as its line break: keep the quoted line on one line.
  std::string shown = text;
  for (char& c : shown)
    if (c == ';') c = ',';
  // Limits the quote to 70 bytes: a longer line is cut to 67 plus the dots.
  if (shown.size() > 70) shown = shown.substr(0, 67) + "...";
  std::string msg = file + ", line " + std::to_string(line) + ":;" + shown + ";" + problem +
                    ";The line is ignored.";
  call("ALERT", {str(msg)});
}

// Returns a reference so that set_ini_reporter() can replace the stored function.
IniReporter& reporter() {
  static IniReporter r = alert_report;
  return r;
}

// Errors while one line is applied end that line, not the program.
struct LineFailed {
  std::string what;
};

[[noreturn]] void line_fails(std::string what) { throw LineFailed{std::move(what)}; }

std::string describe(const xb::ErrorObj& e) {
  std::string s = e.description;
  if (!e.operation.empty()) s += ": " + e.operation;
  else if (!e.filename.empty()) s += ": " + e.filename;
  return s;
}

bool valid_name(std::string_view n) {
  if (n.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(n[0])) return false;
  for (char c : n)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Tells apply() which old values to reset before assigning. This matters for array literals,
// because a variable holding NIL or a blank must first become an array for RDARR to add to.
bool is_empty_value(const Value& v) {
  switch (v.type()) {
    case xb::Type::Nil: return true;
    case xb::Type::Char:
    case xb::Type::Memo: return trim(v.str()).empty();
    case xb::Type::Num: return v.num() == 0;
    case xb::Type::Date: return v.date() == 0;
    case xb::Type::Logical: return !v.logical();
    case xb::Type::Array: return v.arr().size() == 0;
    default: return false;
  }
}

// Callers treat the result as a 1-based position, with 0 or less meaning not found.
int find_z(std::string_view text, std::string_view sep) { return static_cast<int>(FIND_Z(text, sep)); }

// "{|" opens a code block, which is evaluated as an expression and not split into elements.
bool array_literal(std::string_view v) { return !v.empty() && v[0] == '{' && (v.size() < 2 || v[1] != '|'); }

// Reads a file line by line through the line reader, each line whole whatever its length;
// calls fn(line, number).
int read_lines(const std::string& file, const std::function<void(const std::string&, int)>& fn) {
  Value handle = call("FOPEN", {str(file), num(64)});
  if (as_int(handle, -1) < 0) return 0;
  std::string buffer(512, ' ');
  int64_t pos = 513;
  int lines = 0;
  try {
    for (;;) {
      std::string text = RDSTR(as_int(handle), buffer, pos, 512, nullptr, /*whole=*/true);
      // An empty string ends the reading, so fn does not receive one and may look at line[0]
      // unchecked.
      if (text.empty()) break;
      ++lines;
      fn(text, lines);
    }
  } catch (...) {
    // Closes the handle before an error from fn travels on.
    call("FCLOSE", {handle});
    throw;
  }
  call("FCLOSE", {handle});
  return lines + 1;
}

struct Assignment {
  std::string key;  // without "#" and "+"
  bool temporary = false;
  bool append = false;  // "+="
  std::string value;
};

// Splits at the first "=", so the value may contain others. "#tmp += {1}" gives key "tmp", both
// flags set and the value "{1}". The "+" must stand directly before the "=".
std::optional<Assignment> split_assignment(const std::string& line) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  Assignment a;
  std::string key = line.substr(0, eq);
  if (!key.empty() && key.back() == '+') {
    a.append = true;
    key.pop_back();
  }
  key = rtrim(key);
  if (!key.empty() && key[0] == '#') {
    a.temporary = true;
    key.erase(0, 1);
  }
  a.key = key;
  a.value = trim(line.substr(eq + 1));
  return a;
}

void apply(const Assignment& a, xb::PrivateFrame& temps) {
  if (!valid_name(a.key)) line_fails("\"" + a.key + "\" is not a variable name");
  const std::string& v = a.value;
  Value* cell = a.temporary ? nullptr : xb::memvar_find(a.key);
  if (a.temporary || cell == nullptr || is_empty_value(*cell)) {
    // RDARR can only add to an existing array, so a value that opens with a brace starts from an
    // empty one.
    Value init = !v.empty() && v[0] == '{' ? Value::array(std::vector<Value>{}) : Value();
    if (a.temporary) {
      temps.declare(a.key, init);
    } else if (cell == nullptr) {
      xb::memvar_public(a.key) = init;
    } else {
      *cell = init;
    }
  } else if (!a.append && !v.empty() && v[0] == '{' && cell->is_array() && cell->arr().size() > 0) {
    // Plain "=" replaces the elements, while "+=" skips this step: {1,2} followed by += {3} ends
    // as {1,2,3}.
    cell->arr().items.clear();  // in place: every holder of the array sees it emptied
  }
  if (starts_with(v, "on") || starts_with(v, "ON") || starts_with(v, "On")) {
    xb::memvar_put(a.key, lgc(true));
  } else if (v.empty() || starts_with(v, "off") || starts_with(v, "OFF") || starts_with(v, "Off")) {
    // A name with nothing after the "=" is stored as false.
    xb::memvar_put(a.key, lgc(false));
  } else if (array_literal(v)) {
    RDARR(a.key, v);
  } else {
    xb::memvar_put(a.key, RDZNACH(v));
  }
}

// What a line may change, to put it back when the line fails.
struct Snapshot {
  bool existed = false;
  Value value;
  // Held separately because value shares its array with the variable, so changes made by the line
  // would show there too.
  std::vector<Value> items;
};

}  // namespace

// An empty function brings the alert back. The previous reporter is returned so that the caller
// can reinstate it.
IniReporter set_ini_reporter(IniReporter r) {
  IniReporter old = reporter();
  reporter() = r ? std::move(r) : IniReporter(alert_report);
  return old;
}

Value RDZNACH(std::string_view text) {
  std::string t = trim(text);
  if (!t.empty() && t[0] == '"') {
    size_t q = t.find('"', 1);
    // Quoted text is taken as it stands up to the next quote, without evaluation; with no closing
    // quote the result is NIL.
    if (q == std::string::npos) return Value();
    return str(t.substr(1, q - 1));
  }
  return xb::eval_text(t);
}

void RDARR(std::string_view name, std::string_view literal) {
  // The name is evaluated, so it may also be an element such as A[2], which the recursion below
  // depends on.
  Value target = xb::eval_text(name);
  if (!target.is_array()) {
    xb::fail(xb::make_error(xb::EG_DATATYPE, 0, std::string(name), "Array expected"));
  }
  if (literal.empty() || literal[0] != '{') return;
  std::string rest(literal.substr(1));
  int close = find_z(rest, "}");
  if (close <= 0) return;  // no matching brace: nothing is added
  // The position is 1-based: "{1,2}" leaves "1,2}", the brace is at 4 and the three characters
  // before it are kept.
  std::string inner = rest.substr(0, static_cast<size_t>(close - 1));
  if (inner.empty()) return;
  std::vector<std::string> parts;
  for (;;) {
    int comma = find_z(inner, ",");
    if (comma <= 0) {
      parts.push_back(inner);
      break;
    }
    parts.push_back(inner.substr(0, static_cast<size_t>(comma - 1)));
    inner = inner.substr(static_cast<size_t>(comma));
  }
  for (const std::string& p : parts) {
    std::string e = ltrim(p);
    if (array_literal(e)) {
      // The empty element goes in first, so that the indexed name built from the new size already
      // refers to an array.
      target.arr().items.push_back(Value::array(std::vector<Value>{}));
      RDARR(std::string(name) + "[" + std::to_string(target.arr().size()) + "]", e);
    } else {
      target.arr().items.push_back(RDZNACH(e));
    }
  }
}

int RDINI(const std::string& file, const std::vector<std::string>& sections) {
  xb::PrivateFrame temps;  // "#" variables live while the file is read
  // Lines before the first header are applied whichever sections were asked for.
  bool applying = true;
  return read_lines(file, [&](const std::string& line, int number) {
    if (line[0] == '[') {
      size_t close = line.find(']');
      // The header is upper-cased but the wanted names are not, so callers must pass them in upper
      // case.
      std::string name = close == std::string::npos ? "" : upper(line.substr(1, close - 1));
      applying = false;
      for (const std::string& s : sections)
        if (s == name) applying = true;
      return;
    }
    if (line[0] == ';' || !applying) return;
    std::optional<Assignment> a = split_assignment(line);
    if (!a) return;
    // Taken before apply(), which may reset or empty the variable before a bad value raises its
    // error.
    Snapshot snap;
    if (!a->temporary && valid_name(a->key)) {
      if (Value* cell = xb::memvar_find(a->key)) {
        snap.existed = true;
        snap.value = *cell;
        if (cell->is_array()) snap.items = cell->arr().items;
      }
    }
    std::string problem;
    try {
      // An error raised while the line is evaluated ends the line, without the error alert.
      xb::ErrorHandlerScope scope([](const xb::Rc<xb::ErrorObj>& e) -> Value { throw xb::XbError(e); });
      apply(*a, temps);
      return;
    } catch (const LineFailed& f) {
      problem = f.what;
    } catch (const xb::XbError& e) {
      problem = describe(*e.error());
    } catch (const xb::BreakSignal&) {
      problem = "BREAK";
    }
    if (a->temporary) {
      if (valid_name(a->key)) xb::memvar_release(a->key);
    } else if (!snap.existed) {
      // The variable did not exist before this line, so undoing the line means removing it.
      if (valid_name(a->key) && xb::memvar_exists(a->key)) xb::memvar_release(a->key);
    } else {
      // Refills the original array in place, so that its other holders see the old elements as
      // well.
      if (snap.value.is_array()) snap.value.arr().items = snap.items;
      xb::memvar_put(a->key, snap.value);
    }
    reporter()(file, number, rtrim(line), problem);
  });
}

// Appends {NAME, {{KEY, text}, ...}} per header, with names and keys in upper case and "#" kept in
// front of temporary ones.
int rdini_collect(const std::string& file, const Value& into) {
  if (!into.is_array()) return 0;
  // The list of the section this file appended last; lines before its first header go nowhere,
  // also when the caller's array holds entries already.
  Value list;
  return read_lines(file, [&](const std::string& line, int) {
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string name = close == std::string::npos ? "" : upper(line.substr(1, close - 1));
      list = Value::array(std::vector<Value>{});
      // list and the stored element share one array, so pairs added to list later appear in the
      // caller's array.
      into.arr().items.push_back(Value::array(std::vector<Value>{str(name), list}));
      return;
    }
    if (line[0] == ';' || !list.is_array()) return;
    std::optional<Assignment> a = split_assignment(line);
    if (!a) return;
    std::string key = (a->temporary ? "#" : "") + upper(a->key);
    list.arr().items.push_back(Value::array(std::vector<Value>{str(key), str(a->value)}));
  });
}

XB_FUNCTION(RDINI) {
  std::string file = as_str(args[0]);
  // An array as second argument asks for collecting; otherwise up to four character arguments name
  // the sections to apply.
  if (args[1].is_array()) return num(rdini_collect(file, args[1]));
  std::vector<std::string> sections;
  for (size_t i = 1; i < 5; ++i)
    if (args[i].is_char()) sections.push_back(args[i].str());
  return num(RDINI(file, sections));
}

XB_FUNCTION(RDZNACH) { return RDZNACH(as_str(args[0])); }

XB_FUNCTION(RDARR) {
  RDARR(as_str(args[0]), as_str(args[1]));
  return Value();
}

}  // namespace kwz
