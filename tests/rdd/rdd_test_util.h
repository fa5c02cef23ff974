// Helpers for the table-layer tests: a scratch directory, expression evaluation, error capture
// and in-memory tables.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "rdd/mem_area.h"
#include "rdd/workareas.h"
#include "support/files.h"
#include "xbase/compile.h"
#include "xbase/error.h"
#include "xbase/set.h"

namespace kwz::rdd::test {

namespace fs = std::filesystem;
using xb::Value;

using kwz::test::read_file;
using kwz::test::ScratchDir;
using kwz::test::write_file;

// Evaluates an expression text.
inline Value ev(const std::string& text) { return xb::eval_text("(" + text + ")"); }
inline double evn(const std::string& text) { return ev(text).num(); }
inline bool evl(const std::string& text) { return ev(text).logical(); }
inline std::string evs(const std::string& text) { return ev(text).str(); }

// Runs fn under a handler that records the error and answers "default"; null when no error.
inline xb::Rc<xb::ErrorObj> caught(const std::function<void()>& fn) {
  xb::Rc<xb::ErrorObj> seen;
  xb::ErrorHandlerScope scope([&](const xb::Rc<xb::ErrorObj>& e) {
    if (!seen) seen = e;
    return Value::logical(false);
  });
  try {
    fn();
  } catch (const xb::XbError& e) {
    if (!seen) seen = e.error();
  }
  return seen;
}

// Every test starts with no open area, area 1 selected and the settings it touches reset.
class RddTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    close_all();
    for (int n = 1; n <= kMaxAreas; ++n) remove_area(n);
    select_area(1);
    xb::settings().deleted = false;
    xb::settings().exclusive = true;
    xb::settings().softseek = false;
  }
};

inline MemDriver& mem_driver() {
  static MemDriver d("MEMT");
  return d;
}

// An in-memory table in the lowest free area, selected; rows are values per field.
inline MemArea& mem_table(const std::string& alias, const std::vector<FieldInfo>& st,
                          const std::vector<std::vector<Value>>& rows) {
  auto a = std::make_unique<MemArea>(mem_driver());
  MemArea* p = a.get();
  int n = install_area(std::move(a));
  select_area(n);
  for (const auto& r : rows) p->rows.push_back(MemArea::Row{r, false});
  p->open_mem(st, alias);
  return *p;
}

// Record numbers visited by DBSKIP from the top to EOF.
inline std::vector<int> walk() {
  std::vector<int> out;
  ev("DBGOTOP()");
  while (!evl("EOF()")) {
    out.push_back(static_cast<int>(evn("RECNO()")));
    ev("DBSKIP()");
  }
  return out;
}

}  // namespace kwz::rdd::test
