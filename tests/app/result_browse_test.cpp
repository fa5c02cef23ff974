// The main browse of a query result that is read as it is used: its first screen comes from
// the rows read so far with "?" for the count, the rest is read while no key waits and the
// count then shows, a key typed meanwhile is taken at once, End reads the rest at once, and
// the slot can be closed before the reading is done.
#include <gtest/gtest.h>

#include <string>

#include "app/browse/dbflist.h"
#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "app/scripts/query.h"
#include "app/shell/wrkdoc.h"
#include "app/slots/slots.h"
#include "driver/dbe.h"
#include "engine/engine.h"
#include "engine/sql/sql_cursor.h"
#include "shell_support.h"

namespace kwz {
namespace {

using test::Session;
using test::TempDir;

// Ends the work loop at the first moment its browse would do something while no key waits (a
// poll between pieces of the result, or the wait for a key) after the script has run out: the
// screen is then what the user sees before any more of the result is read.  Polls before the
// browse has started (the menus look for keys typed ahead as they close) find no key.
class StopWhenIdle final : public term::Backend {
 public:
  explicit StopWhenIdle(term::Headless& h) : h_(h) {}
  void present(const term::Screen& s) override { h_.present(s); }
  int read_key(double timeout) override {
    if (h_.remaining() == 0 && browsing()) throw term::NoMoreKeys("idle");
    return h_.read_key(timeout);
  }
  bool timed_out_at_once() const override { return true; }

 private:
  // The list of the loop has been drawn: the browse sets its box when it starts.
  static bool browsing() {
    const Value* l = xb::memvar_find("MSLIST");
    return l && l->is_array() && list::Ref(*l).num(list::WTOP) > 0;
  }
  term::Headless& h_;
};

// The statement read to its end before its area opens: the browse starts with the whole count.
xb::NativeFn g_execute = nullptr;
Value execute_and_count(xb::Args& a) {
  Value r = g_execute(a);
  call("RECCOUNT");
  return r;
}

class ResultBrowse : public ::testing::Test {
 protected:
  // The first rows, two pieces read between keys, and some.
  static constexpr int kRows = 10000;
  static constexpr uint32_t kFirst = engine::sql::kFirstRows;
  // Query, New, the statement, run; the menu looks for a key typed ahead as it closes, and
  // finds none.
  static constexpr const char* kRun = "{F8}1SELECT id, name FROM big{F5}{wait}";

  Session s;
  TempDir dir{"result_browse"};

  void SetUp() override {
    driver::dbe_settings().connection = 0;
    session::put("MYPATH", str(dir.slash()));
    engine::Handle h = 0;
    ASSERT_EQ(engine::create_table(0, dir.file("big.dbf"), "", engine::kTypeCdx, 1, 1, 2, -1,
                                   "ID,N,6,0;NAME,C,10,0;", &h),
              engine::kOk);
    for (int i = 1; i <= kRows; ++i) {
      engine::append_blank(h);
      engine::write_field_text(h, "ID", std::to_string(i));
      engine::write_field_text(h, "NAME", "name" + std::to_string(i));
    }
    ASSERT_EQ(engine::close_table(h), engine::kOk);
  }
  void TearDown() override {
    rdd::close_all();
    driver::dbe_settings().connection = 0;
  }

  static rdd::Area* result() { return rdd::area_at(rdd::alias_area("DBESQL")); }
  static uint32_t known() {
    uint32_t n = 0;
    result()->known_count(n);
    return n;
  }
  // The work loop over `keys` until it would next read on (or wait) with no key left.
  void until_idle(const std::string& keys) {
    StopWhenIdle stop(s.h);
    term::keyboard().set_backend(&stop);
    s.h.type(keys);
    EXPECT_THROW(WRKDOC(""), term::NoMoreKeys);
    term::keyboard().set_backend(&s.h);
  }
  // The work loop over `keys`, reading the result while no key waits, until it waits for one.
  void until_wait(const std::string& keys) {
    s.h.type(keys);
    EXPECT_THROW(WRKDOC(""), term::NoMoreKeys);
  }
  static std::string counter() { return term::screen().text(24, 2, 24, 14); }
  static std::string row(int r) { return term::screen().text(r, 1, r, 20); }
  static term::Attr attr(int r) { return term::screen().cell(r, 2).attr; }
};

TEST_F(ResultBrowse, FirstScreenAtOnceThenTheCountOnceAllIsRead) {
  until_idle(kRun);
  // Nothing beyond the first rows was read for the first screen.
  ASSERT_NE(result(), nullptr);
  EXPECT_EQ(known(), kFirst);
  EXPECT_TRUE(result()->growing());
  EXPECT_EQ(term::screen().chars(3, 17, 46), " (Exclusive)  DBESQL  Order: None, (ReadOnly) ");
  EXPECT_EQ(row(4), " ID     NAME        ");
  EXPECT_EQ(row(5), "      1 name1       ");
  EXPECT_EQ(row(23), "     19 name19      ");
  EXPECT_EQ(counter(), "     1/     ?");
  EXPECT_EQ(attr(5), term::screen().attr_of("R/W"));

  // Left alone, the browse reads the rest and shows the count.
  until_wait("");
  EXPECT_FALSE(result()->growing());
  EXPECT_EQ(known(), uint32_t(kRows));
  EXPECT_EQ(counter(), "     1/ 10000");
  const std::string filled = term::screen().save(), filled_text = term::screen().text(0, 0, 24, 79);

  // The same result read whole before its area opens: the very same screen.
  g_execute = xb::find_function("DBEEXECUTESQLDIRECT")->fn;
  {
    test::FakeFunction whole("DBEEXECUTESQLDIRECT", execute_and_count);
    until_wait(kRun);
  }
  EXPECT_FALSE(result()->growing());
  EXPECT_EQ(term::screen().text(0, 0, 24, 79), filled_text);
  EXPECT_TRUE(term::screen().save() == filled) << "the attributes differ";

  // A list with the default status line shows "?" too while the count is not known.
  until_idle(kRun);
  list::Ref l(INITLIST());
  l.set_flag(list::DRAWONLY, true);
  l.set_flag(list::SAVESCR, false);
  DBFLIST(l.value(), 0, 3, 79, 24, Value(), Value());
  EXPECT_EQ(counter(), "     1/     ?");
  EXPECT_TRUE(rows_pending(l.value()));
  EXPECT_EQ(known(), kFirst);
}

TEST_F(ResultBrowse, KeysDuringTheReadAreTakenAtOnce) {
  // One piece read, a Down, another piece, a Down: both taken before the end is read.
  until_idle(std::string(kRun) + "{wait}{Down}{wait}{Down}");
  EXPECT_GT(known(), kFirst);
  EXPECT_LT(known(), uint32_t(kRows));
  EXPECT_EQ(counter(), "     3/     ?");
  EXPECT_EQ(attr(7), term::screen().attr_of("R/W"));
  EXPECT_EQ(attr(5), term::screen().attr_of("W+/B"));
  // Keys typed ahead are all taken before any more is read.
  const uint32_t before = known();
  until_idle("{PgDn}{PgDn}{Up}");
  EXPECT_EQ(known(), before);
  EXPECT_EQ(counter(), "    40/     ?");
}

TEST_F(ResultBrowse, EndReadsTheRestAtOnce) {
  until_idle(std::string(kRun) + "{End}");
  EXPECT_FALSE(result()->growing());
  EXPECT_EQ(counter(), " 10000/ 10000");
  EXPECT_EQ(row(23), "  10000 name10000   ");
  EXPECT_EQ(attr(23), term::screen().attr_of("R/W"));
}

TEST_F(ResultBrowse, TheSlotClosesBeforeTheReadIsDone) {
  // One piece read, then File, Close: the loop shows the empty frame.
  until_wait(std::string(kRun) + "{wait}{F2}3");
  EXPECT_EQ(rdd::alias_area("DBESQL"), 0);
  EXPECT_FALSE(slot_occupied(1));
  EXPECT_EQ(term::screen().text(24, 0, 24, 14), "└──────────────");
  // The connection is free for the next query, which reads its result afresh.
  until_idle(kRun);
  EXPECT_EQ(known(), kFirst);
  EXPECT_EQ(as_int(call("RECCOUNT")), kRows);
  EXPECT_TRUE(test::check("(DBGOTO(9999), ID == 9999)"));
}

}  // namespace
}  // namespace kwz
