#include "app/commands/search.h"

#include <vector>

#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "app/commands/filter_list.h"
#include "app/commands/progress.h"
#include "app/commands/user_expr.h"
#include "app/shell/dialogs.h"
#include "app/shell/named.h"
#include "app/shell/session.h"
#include "app/slots/charset.h"
#include "app/util/msgsay.h"
#include "app/util/util.h"
#include "rdd/ops.h"
#include "rdd/workareas.h"
#include "term/cp866.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/func.h"
#include "xbase/memvar.h"

namespace kwz {

namespace {

constexpr const char* kNotFound = "Record not found.";
constexpr const char* kDone = "Done!";
constexpr const char* kWrong = "Wrong expression.";
constexpr const char* kWait = "Wait ...";

uint32_t recno(rdd::Area& a) {
  uint32_t r = 0;
  a.record_number(r);
  return r;
}

void go_to(rdd::Area& a, uint32_t r) { rdd::db_go_to(a, Value::number(r)); }

// The text as the condition compares it with the data: literals typed on the OEM console
// meet ANSI data in their ANSI form.
std::string data_text(const std::string& typed) {
  return table_ansi() ? DOSTOWIN(typed) : typed;
}

list::Ref main_list() { return list::Ref(session::get("MSLIST")); }

int buf_entry(const list::Ref& l, int i) {
  const Value& b = l[list::RECBUF];
  if (!b.is_array() || i < 1 || static_cast<size_t>(i) > b.arr().size()) return 0;
  return as_int(b.arr().at1(i));
}

// Where a search stopped: the position in the filtered list of its match, 0 when none.
struct Hit {
  int pos = 0;
  bool stopped = false;  // Esc or an error
};

// Tests the filtered list from position `from` on: the buffered positions by going to them,
// then, past the buffer, by skipping through the table's own filter.
Hit search_list(rdd::Area& a, const list::Ref& l, const Value& cond, int from, Progress& pr) {
  int count = l.num(list::LISTCOUNT);
  int buffered = std::min(count, klrecf() - 1);
  Hit h;
  bool tested = false;
  int p = from;
  for (; p <= buffered; ++p) {
    pr.step();
    if (pr.interrupted()) return {0, true};
    go_to(a, buf_entry(l, p));
    tested = true;
    if (holds(cond)) return {p, false};
  }
  if (count <= buffered) return h;
  // Walk on from the record last visited (or from the current one when nothing was tested).
  p = tested ? p - 1 : from - 1;
  for (;;) {
    rdd::db_skip(a, 1);
    if (a.eof_flag()) return h;
    ++p;
    pr.step();
    if (pr.interrupted()) return {0, true};
    if (holds(cond)) return {p, false};
  }
}

// Tests the records from the current one on in the work area's order.
bool search_table(rdd::Area& a, const Value& cond, Progress& pr) {
  for (; !a.eof_flag(); rdd::db_skip(a, 1)) {
    pr.step();
    if (pr.interrupted()) return false;
    if (holds(cond)) return true;
  }
  return false;
}

uint32_t table_size(rdd::Area& a) {
  uint32_t n = 0;
  a.record_count(n);
  return n;
}

// Tells the outcome of a locate or continue: the pointer stays on the match, or goes back.
void tell(rdd::Area& a, bool found, uint32_t back, const list::Ref& l, int pos) {
  if (!found) {
    go_to(a, back);
    MSGINF(kNotFound);
    return;
  }
  if (l.flag(list::FILTERED)) l.set_num(list::BUFPOS, pos);
  MSGINF(kDone);
}

// Runs a search under the error trap: an error met on some record is told, and the pointer
// goes back.  `search` answers whether it found a match and where.
template <class F>
void run_search(rdd::Area& a, uint32_t back, const list::Ref& l, F search) {
  bool found = false;
  int pos = 0;
  try {
    guarded([&] { found = search(pos); });
  } catch (const ExprFailure& f) {
    go_to(a, back);
    MSGSAY("Stopped at record " + std::to_string(recno(a)) + ": " + f.text);
    MSGINF(kNotFound);
    return;
  }
  tell(a, found, back, l, pos);
}

std::string wait_text() {
  static const std::string t = term::cp866("Ждите ...");
  return t;
}

// The named variables of the search commands live for the whole session.
void put_public(const char* name, Value v) {
  xb::memvar_public(name);
  session::put(name, std::move(v));
}

}  // namespace

SearchTexts& search_texts() {
  static SearchTexts t;
  return t;
}

int F_LOCATE() {
  rdd::Area* ap = rdd::current();
  if (!ap) return 0;
  rdd::Area& a = *ap;
  std::string& text = search_texts().locate;
  text = MSGGET("Search expression:", "", text);
  if (text.empty()) return 0;
  if (!evaluates_to(text, 'L')) {
    MSGSAY(kWrong);
    return 0;
  }
  uint32_t back = recno(a);
  MSGINF(wait_text());
  Value cond;
  try {
    cond = compile_user(data_text(text));
  } catch (const ExprFailure&) {
    MSGSAY(kWrong);
    return 0;
  }
  list::Ref l = main_list();
  Progress pr("Locate ...", l.flag(list::FILTERED) ? l.num(list::LISTCOUNT) : table_size(a));
  run_search(a, back, l, [&](int& pos) {
    if (l.flag(list::FILTERED)) {
      Hit h = search_list(a, l, cond, 1, pr);
      pos = h.pos;
      return h.pos > 0;
    }
    // The runtime's locate keeps the condition for a later continue in this work area.
    a.locate_for = cond;
    a.locate_text = data_text(text);
    rdd::AssistScope assist(a, a.locate_text);
    rdd::db_go_top(a);
    a.found = search_table(a, cond, pr);
    return a.found;
  });
  return 0;
}

void F_CONTIN() {
  rdd::Area* ap = rdd::current();
  if (!ap) return;
  rdd::Area& a = *ap;
  MSGINF(kWait);
  uint32_t back = recno(a);
  list::Ref l = main_list();
  if (l.flag(list::FILTERED)) {
    const std::string& text = search_texts().locate;
    // No valid locate condition: nothing can match.
    if (text.empty() || !evaluates_to(text, 'L')) {
      MSGINF(kNotFound);
      return;
    }
    Value cond;
    try {
      cond = compile_user(data_text(text));
    } catch (const ExprFailure&) {
      MSGINF(kNotFound);
      return;
    }
    Progress pr("Continue ...", l.num(list::LISTCOUNT));
    run_search(a, back, l, [&](int& pos) {
      Hit h = search_list(a, l, cond, l.num(list::BUFPOS) + 1, pr);
      pos = h.pos;
      return h.pos > 0;
    });
    return;
  }
  Value cond = a.locate_for;
  if (cond.is_nil()) {
    a.found = false;
    tell(a, false, back, l, 0);
    return;
  }
  Progress pr("Continue ...", table_size(a));
  run_search(a, back, l, [&](int&) {
    rdd::AssistScope assist(a, a.locate_text);
    rdd::db_skip(a, 1);
    a.found = search_table(a, cond, pr);
    return a.found;
  });
}

void F_FILTER(std::optional<std::string> expression) {
  rdd::Area* ap = rdd::current();
  int slot = session::improc();
  if (!ap || slot < 1) return;
  rdd::Area& a = *ap;
  list::Ref l = main_list();
  std::string& text = search_texts().filter;
  text = expression ? *expression : MSGGET("Input filter expression:", "", text);
  auto save_slot = [&] {
    session::set_field("MSMSF", slot, slot::FILTERED, l[list::FILTERED]);
    session::set_field("MSMSF", slot, slot::FILTCOUNT, l[list::LISTCOUNT]);
  };
  if (text.empty()) {
    if (expression || term::keyboard().lastkey() != term::K_ESC) {
      l.set_flag(list::FILTERED, false);
      a.clear_filter();
      MSGINF("Filter off");
    }
    save_slot();
    return;
  }
  if (!evaluates_to(text, 'L')) {
    MSGSAY(kWrong);
    save_slot();
    return;
  }
  uint32_t back = recno(a);
  MSGINF(kWait);
  std::string installed = data_text(text);
  int k = klrecf();
  Value buf = session::field("MSMSF", slot, slot::RECBUF);
  if (!buf.is_array()) {
    buf = Value::array(std::vector<Value>(static_cast<size_t>(k)));
    session::set_field("MSMSF", slot, slot::RECBUF, buf);
  }
  auto& entries = buf.arr().items;
  if (entries.size() < static_cast<size_t>(k)) entries.resize(static_cast<size_t>(k));
  int64_t count = 0;
  std::string failure;
  try {
    guarded([&] {
      Value block = compile_user(installed);
      a.clear_filter();
      a.set_filter(block, installed);
      Progress pr("Setting filter ...", table_size(a), Progress::Keys::EscDropOthers);
      count = fill_filter_list(a, entries, k, pr);
    });
  } catch (const ExprFailure& f) {
    failure = "Stopped at record " + std::to_string(recno(a)) + ": " + f.text;
    count = 0;
  }
  l.set_num(list::LISTCOUNT, static_cast<double>(count));
  l.set_num(list::BUFPOS, 1);
  if (count > 0) {
    l.set(list::RECBUF, buf);
    go_to(a, as_int(entries[0]));
    l.set_flag(list::FILTERED, true);
    MSGINF(kDone);
  } else {
    l.set_flag(list::FILTERED, false);
    a.clear_filter();
    go_to(a, back);
    if (!failure.empty()) MSGSAY(failure);
    MSGINF(kNotFound);
  }
  save_slot();
}

void F_SEEK() {
  rdd::Area* ap = rdd::current();
  if (!ap) return;
  rdd::Area& a = *ap;
  std::string& text = search_texts().seek;
  text = MSGGET("Input key value", "", text);
  if (text.empty()) return;
  put_public("NREC", num(recno(a)));
  std::string key = as_str(call("ORDKEY"));
  if (trim(key).empty()) {
    MSGSAY("No index order is active: seek needs one.");
    return;
  }
  std::optional<Value> sample = try_value(key);
  Value value;
  if (sample && sample->is_num()) value = call("VAL", {str(text)});
  else if (sample && sample->is_date()) value = call("CTOD", {str(rtrim(text))});
  else value = str(data_text(text));
  bool found = false;
  try {
    guarded([&] { found = as_bool(call("DBSEEK", {value})); });
  } catch (const ExprFailure& f) {
    found = false;
  }
  if (!found) {
    go_to(a, static_cast<uint32_t>(session::get_int("NREC")));
    MSGSAY(kNotFound);
  }
}

void F_GO() {
  rdd::Area* ap = rdd::current();
  if (!ap) return;
  std::string typed = MSGGET("Record number", "999999999");
  if (!xb::memvar_find("STRFND")) xb::memvar_public("STRFND");
  session::put("STRFND", str(typed));
  double n = as_int(call("VAL", {str(typed)}));
  put_public("NREC", num(n));
  if (n != 0) go_to(*ap, static_cast<uint32_t>(n));
}

}  // namespace kwz

namespace {
using kwz::xb::Value;
}

XB_FUNCTION(F_LOCATE) { return Value::number(kwz::F_LOCATE()); }
XB_FUNCTION(F_CONTIN) {
  kwz::F_CONTIN();
  return Value();
}
XB_FUNCTION(F_FILTER) {
  if (args[0].is_char()) kwz::F_FILTER(args[0].str());
  else kwz::F_FILTER();
  return Value();
}
XB_FUNCTION(F_SEEK) {
  kwz::F_SEEK();
  return Value();
}
XB_FUNCTION(F_GO) {
  kwz::F_GO();
  return Value();
}
