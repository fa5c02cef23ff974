// Small in-memory tables for the browse tests: a table driver whose areas hold rows of values,
// opened in a work area like any table, with record locks that a test can refuse.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rdd/area.h"
#include "rdd/mem_area.h"
#include "rdd/workareas.h"
#include "term/terminal.h"
#include "xbase/func.h"
#include "xbase/set.h"

namespace kwz::browse_test {

using xb::Value;

struct TableDef {
  std::vector<rdd::FieldInfo> fields;
  std::vector<std::vector<Value>> rows;
};

inline TableDef& next_table() {
  static TableDef s;
  return s;
}
inline bool& refuse_locks() {
  static bool b = false;
  return b;
}
// Locks refused this many more times before they are granted.
inline int& lock_refusals() {
  static int n = 0;
  return n;
}

class TestArea final : public rdd::MemArea {
 public:
  using MemArea::MemArea;
  bool open_table(const rdd::OpenInfo& oi) override {
    const TableDef& s = next_table();
    set_field_extent(static_cast<int>(s.fields.size()));
    for (const auto& f : s.fields) add_field(f);
    for (const auto& r : s.rows) rows.push_back({r, false});
    if (!Area::open_table(oi)) return false;
    return go_top();
  }
  bool lock(uint32_t, int, bool& result) override {
    result = !refuse_locks() && lock_refusals() <= 0;
    if (lock_refusals() > 0) --lock_refusals();
    return true;
  }
};

class TestDriver final : public rdd::Driver {
 public:
  std::string name() const override { return "BRTEST"; }
  std::unique_ptr<rdd::Area> new_area() override { return std::make_unique<TestArea>(*this); }
};

inline void ensure_driver() {
  static bool done = rdd::register_driver(std::make_unique<TestDriver>());
  (void)done;
}

// Opens a table in work area `area` (closing what was there).
inline void open_table(const TableDef& def, int area = 1, const std::string& alias = "T") {
  ensure_driver();
  next_table() = def;
  rdd::select_area(area);
  if (rdd::current()) rdd::close_area();
  rdd::use_area(false, "BRTEST", alias, alias, false, false);
}

// NAME C(10) "R<i>", NUM N(5) i, for i = 1..n.
inline TableDef numbered(int n) {
  TableDef s;
  s.fields = {{"NAME", 'C', 10, 0}, {"NUM", 'N', 5, 0}};
  for (int i = 1; i <= n; ++i) {
    std::string name = "R" + std::to_string(i);
    name.resize(10, ' ');
    s.rows.push_back({Value::chars(name), Value::number(i, 0, 5)});
  }
  return s;
}

inline Value call(const char* fn, std::initializer_list<Value> args = {}) {
  return xb::call_function(fn, std::vector<Value>(args));
}
inline int recno() { return static_cast<int>(call("RECNO").num()); }
inline Value field(int i) { return call("FIELDGET", {Value::number(i)}); }

// One screen row as text (UTF-8, trailing blanks kept).
inline std::string row_text(int r, int c, int len) {
  return term::screen().text(r, c, r, c + len - 1);
}

}  // namespace kwz::browse_test
