// Engine filters: compiled with the runtime core over the engine's own record.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/record_resolver.h"
#include "engine/handles.h"
#include "engine/table.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

// Runs each test on a fresh table of five records, with amounts 100, 300, 500, 700 and 900 and OK
// true in records 2 and 4. The walks join record numbers into one string, which stays unambiguous
// only while they have a single digit.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_show_deleted(true);
    set_date_format("YYYYMMDD");
    h = create(dir.file("f.dbf"), "NAME,C,20,0;AMOUNT,N,8,2;BORN,D;OK,L;NOTE,M;");
    const char* names[] = {"John Smith", "Ann Lee", "Bob SMITHSON", "Eve Smithers", "Zed"};
    for (int i = 0; i < 5; ++i) {
      EXPECT_OK(append_blank(h));
      EXPECT_OK(write_field_string(h, "NAME", names[i]));
      EXPECT_OK(write_field_text(h, "AMOUNT", std::to_string(200 * i + 100) + ".00"));
      EXPECT_OK(write_field_date(h, "BORN", i < 2 ? "19991231" : "20000101"));
      EXPECT_OK(write_field_logical(h, "OK", i % 2 == 1));
      EXPECT_OK(write_field_string(h, "NOTE", i == 4 ? "red fox" : ""));
    }
    EXPECT_OK(write_record(h));
  }
  // One test hides deleted records, and that setting is not tied to a handle, so it is put back
  // here.
  void TearDown() override {
    set_show_deleted(true);
    application_exit();
  }
  // Record numbers a top-to-bottom walk visits.
  std::string walk() {
    std::string out;
    EXPECT_OK(go_top(h));
    for (;;) {
      bool eof = false;
      // End of file is tested before a number is read, so a filter that matches nothing gives an
      // empty string.
      at_eof(h, &eof);
      if (eof) break;
      uint32_t r = 0;
      record_number(h, 2, &r);
      out += std::to_string(r);
      // A nonzero code also ends the walk, so a failing move cannot loop forever.
      if (skip(h, 1)) break;
    }
    return out;
  }
  std::string walk_back() {
    std::string out;
    EXPECT_OK(go_bottom(h));
    for (;;) {
      bool eof = false, bof = false;
      at_eof(h, &eof);
      at_bof(h, &bof);
      // Going backwards the walk runs off the top, while an empty result may show at either end,
      // so both flags stop it.
      if (eof || bof) break;
      uint32_t r = 0;
      record_number(h, 2, &r);
      out += std::to_string(r);
      if (skip(h, -1)) break;
    }
    return out;
  }
  ScratchDir dir;
  Handle h = 0;
};

// In the first case the amount admits records 4 and 5 and the name admits 1, 3 and 4, which leaves
// 4. CTOD reads month first here although the fixture sets YYYYMMDD. LEN(NAME) is 20 because the
// field keeps its padding, and = accepts 'Ann' as the beginning of "Ann Lee".
TEST_F(FilterTest, MovesAndCountsHonourTheFilter) {
  struct Case {
    const char* expr;
    const char* visits;
  } cases[] = {
      {"AMOUNT > 500 .AND. \"SMITH\" $ UPPER(NAME)", "4"},
      {"\"SMITH\" $ UPPER(NAME)", "134"},
      {"OK", "24"},
      {"BORN >= CTOD('01/01/2000') .OR. BORN == CTOD('12/31/1999')", "12345"},
      {"LEN(NAME) == 20 .AND. NAME = 'Ann'", "2"},
      {"'fox' $ NOTE", "5"},
      {"AMOUNT < 0", ""},
  };
  for (const Case& c : cases) {
    ASSERT_OK(set_filter(h, c.expr));
    EXPECT_EQ(walk(), c.visits) << c.expr;
    std::string back(c.visits);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(walk_back(), back) << c.expr;
    uint32_t n = 0;
    EXPECT_OK(record_count(h, kCountRespectFilter, &n));
    EXPECT_EQ(n, std::string(c.visits).size()) << c.expr;
    // This count ignores the filter that is still set, so it stays at 5 in each case.
    EXPECT_OK(record_count(h, kCountRefresh, &n));
    EXPECT_EQ(n, 5u);
  }
  EXPECT_OK(clear_filter(h));
  EXPECT_EQ(walk(), "12345");
}

// The name filter admits 1, 3 and 4, and hiding deleted records drops 3. The optimized filter then
// works on top of both: record 1 holds 100, which is not above 200, so only 4 remains.
TEST_F(FilterTest, FilterAndDeletedCombine) {
  EXPECT_OK(go_to(h, 3));
  EXPECT_OK(delete_record(h));
  set_show_deleted(false);
  EXPECT_OK(set_filter(h, "\"SMITH\" $ UPPER(NAME)"));
  EXPECT_EQ(walk(), "14");
  EXPECT_OK(set_optimized_filter(h, "AMOUNT > 200", 2));
  EXPECT_EQ(walk(), "4");
  int32_t level = 0;
  EXPECT_OK(optimized_filter_level(h, &level));
  EXPECT_NE(level, 0);
  EXPECT_OK(clear_optimized_filter(h));
  EXPECT_OK(optimized_filter_level(h, &level));
  EXPECT_EQ(level, 0);
}

TEST_F(FilterTest, BadExpressionsAreRefusedAndTheOldFilterStays) {
  ASSERT_OK(set_filter(h, "OK"));
  // "AMOUNT + 1" is a sound expression, but its result is a number and a filter needs a logical
  // one. The others are incomplete, name an unknown field, are empty or mix types.
  const char* bad[] = {"AMOUNT >", "NOSUCHFIELD > 1", "", "AMOUNT + 1", "NAME + 1"};
  for (const char* e : bad) {
    EXPECT_NE(set_filter(h, e), 0) << e;
    EXPECT_FALSE(last_error_text().empty());
  }
  EXPECT_EQ(walk(), "24");
  EXPECT_OK(expression_valid(h, "UPPER(NAME) + 'x'"));
  EXPECT_OK(expression_valid(h, "AMOUNT * 2"));
  EXPECT_EQ(expression_valid(h, "AMOUNT *"), kBadExpression);
  EXPECT_EQ(expression_valid(h, "NOSUCH"), kBadExpression);
}

TEST_F(FilterTest, ResolverGivesFieldValuesWithTheirWidths) {
  Table* t = find_table(h);
  ASSERT_NE(t, nullptr);
  EXPECT_OK(go_to(h, 5));
  std::unique_ptr<RecordExpression> e;
  ASSERT_OK(RecordExpression::compile(*t, "NAME", &e));
  xb::Value v;
  ASSERT_OK(e->eval(&v));
  ASSERT_TRUE(v.is_char());
  EXPECT_EQ(v.str(), "Zed" + std::string(17, ' '));
  ASSERT_OK(RecordExpression::compile(*t, "AMOUNT", &e));
  ASSERT_OK(e->eval(&v));
  ASSERT_TRUE(v.is_num());
  // Record 5 is written with i = 4, so its amount is 200 * 4 + 100 = 900.
  EXPECT_DOUBLE_EQ(v.num(), 900.0);
  EXPECT_EQ(v.dec(), 2);
  EXPECT_EQ(v.width(), 8);
  ASSERT_OK(RecordExpression::compile(*t, "DTOS(BORN)", &e));
  ASSERT_OK(e->eval(&v));
  EXPECT_EQ(v.str(), "20000101");
  ASSERT_OK(RecordExpression::compile(*t, "NOTE", &e));
  ASSERT_OK(e->eval(&v));
  EXPECT_TRUE(v.is_memo());
  EXPECT_EQ(v.str(), "red fox");
  // A record image other than the current one (index builds read records without moving).
  std::string rec;
  // The table stays on record 5 while record 1 is read into a separate buffer. Passing that buffer
  // to eval makes the field come from it instead of the current record.
  ASSERT_OK(t->read_record(1, &rec));
  ASSERT_OK(RecordExpression::compile(*t, "NAME", &e));
  ASSERT_OK(e->eval(&v, rec.data()));
  EXPECT_EQ(v.str().substr(0, 10), "John Smith");
}

}  // namespace
}  // namespace kwz::engine::test
