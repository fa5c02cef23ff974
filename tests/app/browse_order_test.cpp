// The list over a real table file in an index order, and a filtered list built under one order
// and browsed after the order was changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/browse/dbflist.h"
#include "app/browse/list_record.h"
#include "app/browse/navigation.h"
#include "browse_test_util.h"
#include "xbase/memvar.h"

namespace kwz {
namespace {

namespace fs = std::filesystem;
using namespace browse_test;
using list::Ref;

class BrowseOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    term::use_headless();
    xb::memvar_public("KLRECF") = Value::number(200);
    dir_ = fs::temp_directory_path() / ("kwz-browse-order-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    rdd::close_all();
    std::string f = (dir_ / "people.dbf").string();
    Value st = Value::array(std::vector<Value>{Value::array(std::vector<Value>{
                                                   Value::chars("NAME"), Value::chars("C"),
                                                   Value::number(10), Value::number(0)}),
                                               Value::array(std::vector<Value>{
                                                   Value::chars("NUM"), Value::chars("N"),
                                                   Value::number(5), Value::number(0)})});
    call("DBCREATE", {Value::chars(f), st});
    ASSERT_TRUE(rdd::use_area(false, "", f, "PEOPLE", false, false));
    // NAME runs backwards against the record number: record i is "N<1000 - i>".
    for (int i = 1; i <= 600; ++i) {
      call("DBAPPEND");
      call("FIELDPUT", {Value::number(1), Value::chars("N" + std::to_string(1000 - i))});
      call("FIELDPUT", {Value::number(2), Value::number(i)});
    }
    call("DBCOMMIT");
    call("ORDCREATE", {Value::chars((dir_ / "people_name").string()), Value::chars("NAME"),
                       Value::chars("NAME")});
    call("DBGOTOP");
  }
  void TearDown() override {
    rdd::close_all();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(BrowseOrder, ListFollowsTheOrder) {
  Ref l(INITLIST());
  l.set_flag(list::SAVESCR, false);
  term::headless()->type("{End}{Esc}");
  DBFLIST(l.value(), 0, 3, 79, 24, Value(), Value());
  EXPECT_EQ(recno(), 1);  // the last name in the order is N999, record 1
  EXPECT_EQ(row_text(23, 2, 4), "N999");
  EXPECT_EQ(row_text(22, 2, 4), "N998");
  term::headless()->type("{Home}{PgDn}{Esc}");
  DBFLIST(l.value(), 0, 3, 79, 24, Value(), Value());
  EXPECT_EQ(row_text(4, 2, 4), "N420");
  EXPECT_EQ(recno(), 580);
}

TEST_F(BrowseOrder, EditedKeyMovesTheRecordAndTheWindowFollows) {
  Ref l(INITLIST());
  l.set_flag(list::SAVESCR, false);
  l.set_num(list::EDITMODE, 3);
  // N400 (record 600) becomes N401a, after N401: the rows below it are drawn again, so that
  // the next row shows one record's cells, and Down goes on from the record's new place.
  term::headless()->type("{Home}N401a{Enter}{Down}{Esc}");
  DBFLIST(l.value(), 0, 3, 79, 24, Value(), Value());
  EXPECT_EQ(recno(), 598);
  EXPECT_EQ(row_text(4, 2, 16), "N401a        600");
  EXPECT_EQ(row_text(5, 2, 16), "N402         598");
  // N404 (record 596, on the fifth row under the top N401) becomes A104, the first in the
  // order: it moves to the top row and stays the current record.
  term::headless()->type("{Home}{Down}{Down}{Down}{Down}A1{Enter}{Esc}");
  DBFLIST(l.value(), 0, 3, 79, 24, Value(), Value());
  EXPECT_EQ(recno(), 596);
  EXPECT_EQ(l.num(list::ROWPOS), 1);
  EXPECT_EQ(row_text(4, 2, 16), "A104         596");
  EXPECT_EQ(row_text(5, 2, 16), "N401         599");
}

TEST_F(BrowseOrder, AKeyMovedToTheEndKeepsTheWindowFull) {
  Ref l(INITLIST());
  l.set_flag(list::SAVESCR, false);
  l.set_num(list::EDITMODE, 3);
  // N400 (record 600, the top row) becomes Z100, the last in the order: the window shows it on
  // the last row with the records before it, not alone on the top row.
  term::headless()->type("{Home}Z1{Enter}{Esc}");
  DBFLIST(l.value(), 0, 3, 79, 24, Value(), Value());
  EXPECT_EQ(recno(), 600);
  EXPECT_EQ(l.num(list::ROWPOS), 20);
  EXPECT_EQ(row_text(23, 2, 16), "Z100         600");
  EXPECT_EQ(row_text(22, 2, 16), "N999           1");
  EXPECT_EQ(row_text(4, 2, 16), "N981          19");
}

TEST_F(BrowseOrder, BufferKeepsTheOrderItWasBuiltIn) {
  // Every third record matches; the buffer is filled in NAME order.
  Value cond = xb::make_block([](std::span<const Value>) {
    return Value::logical(static_cast<int>(field(2).num()) % 3 == 0);
  });
  call("DBSETFILTER", {cond, Value::chars("NUM % 3 = 0")});
  Ref l(INITLIST());
  int k = klrecf(), n = 0;
  Value buf = Value::array(std::vector<Value>(k));
  for (call("DBGOTOP"); !call("EOF").logical(); call("DBSKIP")) {
    ++n;
    buf.arr().at1(n < k ? n : k) = Value::number(recno());
  }
  ASSERT_EQ(n, 200);
  l.set(list::RECBUF, buf);
  l.set_num(list::LISTCOUNT, n);
  l.set_flag(list::FILTERED, true);
  call("ORDSETFOCUS", {Value::number(0)});  // natural order from now on
  FGOTOP(l.value());
  EXPECT_EQ(recno(), 600);  // first by NAME: N400
  FSKIP(l.value(), Value::number(1));
  EXPECT_EQ(recno(), 597);
  FSKIP(l.value(), Value::number(197));
  EXPECT_EQ(l.num(list::BUFPOS), 199);
  EXPECT_EQ(recno(), 6);
  FGOBOT(l.value());
  EXPECT_EQ(recno(), 3);  // the last match by NAME, from the last entry
}

}  // namespace
}  // namespace kwz
