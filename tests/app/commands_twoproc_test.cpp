// Two processes on one shared table: one holds a record lock while the other replaces a field
// over all records.  The held record keeps its value and is reported as skipped; every other
// record changes.
#include <gtest/gtest.h>

#include <string>

#include "app/commands/scoped.h"
#include "commands_support.h"
#include "engine/engine.h"

namespace kwz {
namespace {

using test::LockHolder;

TEST(TwoProcesses, ReplaceAllSkipsTheRecordAnotherProcessHolds) {
  test::TableSession t(20, true);
  LockHolder holder(t.file, 7);
  ASSERT_TRUE(holder.holding());
  t.h.type("{Down}{Enter}NUM*3{Enter}{Enter}{Enter}{Enter}{Enter}");
  term::Screen box = test::screen_when_keys_end(t.h, [] { C_REPL(); });
  EXPECT_NE(box.line(11).find("1 records skipped: locked by another user."), std::string::npos)
      << box.line(11);
  for (int r = 1; r <= 20; ++r) {
    t.go(r);
    EXPECT_EQ(as_int(t.field("NUM")), r == 7 ? 7 : 3 * r) << r;
  }
  // What the file holds, read by a fresh open: the same.
  namespace e = engine;
  e::Handle h = 0;
  ASSERT_EQ(e::open_table(0, t.file, "CHECK", e::kTypeCdx, 1, 1, 1, e::kOpenShared, &h), 0);
  for (uint32_t r = 1; r <= 20; ++r) {
    std::string text;
    e::go_to(h, r);
    e::read_field_text(h, "NUM", &text);
    EXPECT_EQ(std::stoi(text), r == 7 ? 7 : 3 * static_cast<int>(r)) << r;
  }
  e::close_table(h);
}

}  // namespace
}  // namespace kwz
