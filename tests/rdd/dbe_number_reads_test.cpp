// Number fields read straight from the engine's record (and the number kept from the bytes
// read last): every read answers what the table holds for the current record now, through
// writes, moves through an order, the end of the table, and another user's changes.
#include <array>
#include <vector>

#include "dbe_test_util.h"
#include "engine/engine.h"
#include "support/process.h"

namespace kwz::rdd::test {
namespace {

class DbeNumberReadsTest : public DbeTest {
 protected:
  // SALES: NAME C10, AMT N12.2 (kept between reads), QTY N5 (shorter than a kept number),
  // RATE F10.3, with the rows given (AMT, QTY, RATE), left open under alias SALES.
  std::string sales(const std::vector<std::array<double, 3>>& rows, bool shared = false) {
    std::string f = dir.file("sales.dbf");
    var("SFILE", Value::chars(f));
    ev("DBCREATE(SFILE, {{'NAME','C',10,0},{'AMT','N',12,2},{'QTY','N',5,0},{'RATE','F',10,3}})");
    EXPECT_TRUE(use_area(true, "", f, "SALES", false, false));
    for (const auto& r : rows) {
      ev("DBAPPEND()");
      var("A", Value::number(r[0])), var("Q", Value::number(r[1])), var("R", Value::number(r[2]));
      ev("FIELDPUT(2, A), FIELDPUT(3, Q), FIELDPUT(4, R)");
    }
    ev("DBCOMMIT()");
    if (shared) {
      close_area();
      EXPECT_TRUE(use_area(true, "", f, "SALES", true, false));
    }
    ev("DBGOTOP()");
    return f;
  }
};

// Each step's expression, evaluated in order on one table: the same bytes in two records, a
// write read back in its row and after moves, blanks and the end of the table.
TEST_F(DbeNumberReadsTest, ReadsFollowTheRecordAndItsChanges) {
  sales({{12.5, 3, 0.25}, {12.5, 3, 0.25}, {99.99, 40, 1.5}});
  struct Step {
    const char* expr;
    double want;
  } steps[] = {
      {"AMT + QTY + RATE", 15.75},
      {"(DBSKIP(), AMT + AMT)", 25},               // record 2 holds the same bytes as record 1
      {"(DBSKIP(), AMT)", 99.99},
      {"(FIELD->AMT := 7.25, AMT)", 7.25},           // written, read in the same row
      {"(FIELD->QTY := AMT * 4, QTY)", 29},
      {"(FIELD->RATE := -0.125, RATE * 8)", -1},
      {"(DBSKIP(-1), AMT)", 12.5},
      {"(DBSKIP(), AMT + QTY)", 36.25},              // committed by the moves
      {"(FIELD->AMT := 12.5, DBSKIP(-1), AMT)", 12.5},
      {"(DBSKIP(2), AMT)", 0},                       // the end of the table reads blank
      {"(DBGOTO(3), AMT)", 12.5},
      {"(DBAPPEND(), AMT + QTY + RATE)", 0},         // a new record is blank
      {"(FIELD->AMT := 1, DBCOMMIT(), DBGOTOP(), DBGOBOTTOM(), AMT)", 1},
  };
  for (const Step& s : steps) EXPECT_DOUBLE_EQ(evn(s.expr), s.want) << s.expr;
  EXPECT_TRUE(evl("(DBSKIP(), EOF())"));
}

// Moves through an order leave the record unread until it is used: the reads still answer it.
TEST_F(DbeNumberReadsTest, ReadsThroughAnOrderAndAfterWritingItsKey) {
  sales({{30, 1, 0}, {10, 2, 0}, {20, 3, 0}, {10, 4, 0}});
  ev("ORDCREATE(, 'BYAMT', 'AMT')");
  std::string walk;
  for (ev("DBGOTOP()"); !evl("EOF()"); ev("DBSKIP()"))
    walk += std::to_string(static_cast<int>(evn("AMT"))) + "/" + std::to_string(static_cast<int>(evn("QTY"))) + " ";
  EXPECT_EQ(walk, "10/2 10/4 20/3 30/1 ");
  // Every key rewritten in a walk of its own order (each record moves to the end).
  ev("DBGOTOP()");
  for (int i = 0; i < 4; ++i) {
    ev("FIELD->AMT := AMT + 100");
    ev("DBGOTOP()");
  }
  walk.clear();
  for (ev("DBGOTOP()"); !evl("EOF()"); ev("DBSKIP()")) walk += std::to_string(static_cast<int>(evn("AMT"))) + " ";
  EXPECT_EQ(walk, "110 110 120 130 ");
  EXPECT_EQ(evn("ORDKEYCOUNT()"), 4);
}

// A shared table: a change another process commits is read once this one moves to the record,
// and not before (a row keeps the bytes its move read).
TEST_F(DbeNumberReadsTest, ASharedTableReadsAnotherUsersChangeAfterAMove) {
  std::string f = sales({{1, 1, 0}, {2, 2, 0}, {3, 3, 0}}, true);
  EXPECT_EQ(evn("AMT"), 1);
  ev("DBGOTO(2)");
  EXPECT_EQ(evn("AMT"), 2);
  // The other user writes the AMT text of a record through an open of its own.
  auto change = [&](uint32_t rec, const char* amt) {
    return kwz::test::in_child([&] {
      namespace e = engine;
      e::Handle h = 0;
      if (e::open_table(0, f, "OTHER", e::kTypeCdx, 1, 1, 1, e::kOpenShared, &h) != e::kOk) return 2;
      int rc = e::go_to(h, rec) || e::write_field_text(h, "AMT", amt) || e::write_record(h);
      return e::close_table(h) || rc ? 3 : 0;
    });
  };
  ASSERT_EQ(change(2, "22"), 0);
  ASSERT_EQ(change(3, "33"), 0);
  EXPECT_EQ(evn("AMT"), 2);  // still the row this area read
  ev("DBSKIP()");
  EXPECT_EQ(evn("AMT"), 33);
  ev("DBSKIP(-1)");
  EXPECT_EQ(evn("AMT + AMT"), 44);
  ASSERT_EQ(change(2, "5"), 0);
  ev("DBSKIP(0)");  // reads the record again
  EXPECT_EQ(evn("AMT"), 5);
}

}  // namespace
}  // namespace kwz::rdd::test
