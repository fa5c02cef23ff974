// After a pack or a memo rebuild the orders whose keys follow from the fields alone are made
// from their old keys with the records renumbered; the index files must be byte for byte the
// ones a reindex builds from the records, and the orders that cannot follow (a key through a
// setting, a unique order) are built from the records.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine/engine.h"
#include "engine/index/build_stats.h"
#include "engine/key_terms.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

struct Order {
  const char* tag;
  const char* key;
  const char* cond;
  int options;
  bool follows;  // made from the old keys
};

const Order kOrders[] = {
    {"BYNAME", "UPPER(NAME)", "", 0, true},
    {"BYID", "ID", "", kIndexDescending, true},
    {"ACTIVE", "DTOS(BORN)+STR(ID,8)", "ACTIVE .AND. ID > 40", 0, true},
    {"BYDTOC", "DTOC(BORN)+NAME", "", 0, false},
    {"UNIQ", "LEFT(NAME,2)", "", kIndexUnique, false},
};

class PackRenumberTest : public ::testing::TestWithParam<std::tuple<int, bool>> {
 protected:
  void SetUp() override { set_date_format("YYYYMMDD"); }
  void TearDown() override { application_exit(); }
  int type() const { return std::get<0>(GetParam()); }
  bool memo_rebuild() const { return std::get<1>(GetParam()); }
  // The orders the table gets: all of kOrders, or (only_following) those that follow.
  std::vector<Order> orders() const {
    std::vector<Order> out;
    for (const Order& o : kOrders)
      if (o.follows || !only_following) out.push_back(o);
    return out;
  }
  // The index files of the orders, in kOrders' order of their bags.
  std::vector<std::string> bags() const {
    if (type() == kTypeCdx) return {dir.file("t.cdx")};
    std::vector<std::string> out;
    for (const Order& o : orders()) out.push_back(dir.file(std::string(o.tag) + ".ntx"));
    return out;
  }
  ScratchDir dir;
  bool only_following = false;

  // n records, the orders of kOrders, the records `gone` says deleted; then the pack (or the
  // memo rebuild) against a reindex.
  void run(int n, const std::function<bool(int, std::mt19937&)>& gone, bool same_bytes = true);
  // Each order's record numbers, top to bottom.
  std::vector<std::vector<uint32_t>> walks(Handle h) {
    std::vector<std::vector<uint32_t>> out;
    for (const Order& o : orders()) {
      Handle x = 0;
      EXPECT_OK(index_by_name(h, o.tag, &x));
      out.emplace_back();
      bool eof = false;
      EXPECT_OK(go_top(x));
      while (at_eof(x, &eof) == 0 && !eof) {
        uint32_t r = 0;
        record_number(x, kRecnoIgnoreFilter, &r);
        out.back().push_back(r);
        if (skip(x, 1) != 0) break;
      }
    }
    return out;
  }
};

TEST_P(PackRenumberTest, OrdersFollowingTheRenumberingAreWhatAReindexBuilds) {
  // The first and the last records go too, and a run of them.
  run(3000, [](int r, std::mt19937& rng) {
    return r == 1 || r == 3000 || (r >= 1200 && r < 1300) || rng() % 9 == 0;
  });
}

TEST_P(PackRenumberTest, EveryRecordGone) {
  run(50, [](int, std::mt19937&) { return true; });
}

// A bag whose every order follows is built before the new table takes the old one's place
// (a CDX bag's tags on threads of their own): the same bytes.  Enough records for trees of
// three levels, whose node pointers all move with the tag's place in the file.
TEST_P(PackRenumberTest, BagsBuiltBeforeTheSwapAreWhatAReindexBuilds) {
  only_following = true;
  run(12000, [](int r, std::mt19937& rng) { return r == 2 || (r >= 5000 && r < 5400) || rng() % 7 == 0; });
}

// Nothing to renumber: a bag of orders that could follow stays as it is (its header keeps its
// own stamp), holding what a reindex builds.
TEST_P(PackRenumberTest, NoRecordGone) {
  run(300, [](int, std::mt19937&) { return false; }, type() == kTypeCdx);
}

void PackRenumberTest::run(int n, const std::function<bool(int, std::mt19937&)>& gone, bool same_bytes) {
  Handle h = create(dir.file("t.dbf"), "ID,N,8,0;NAME,C,20,0;BORN,D;ACTIVE,L;NOTES,M;", type());
  std::mt19937 rng(14);
  for (int i = 1; i <= n; ++i) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_text(h, "ID", std::to_string(rng() % 500)));
    ASSERT_OK(write_field_string(h, "NAME", "n" + std::to_string(rng() % 700)));
    ASSERT_OK(write_field_date(h, "BORN", "2020" + std::to_string(10 + rng() % 3) + "1" + std::to_string(rng() % 10)));
    ASSERT_OK(write_field_logical(h, "ACTIVE", rng() % 3 != 0));
    if (i % 10 == 0) {
      ASSERT_OK(write_field_string(h, "NOTES", "memo " + std::to_string(i)));
    }
  }
  ASSERT_OK(close_table(h));
  h = open(dir.file("t.dbf"), kOpenExclusive, type());
  for (const Order& o : orders()) {
    Handle x = 0;
    std::string bag = type() == kTypeCdx ? "" : dir.file(std::string(o.tag) + ".ntx");
    ASSERT_OK(create_index(h, bag, o.tag, o.key, o.cond, "",
                           o.options | (type() == kTypeCdx ? kIndexCompound : 0), &x));
  }
  for (int r = 1; r <= n; ++r) {
    if (gone(r, rng)) {
      ASSERT_OK(go_to(h, uint32_t(r)));
      ASSERT_OK(delete_record(h));
    }
  }
  ASSERT_OK(write_record(h));

  ASSERT_OK(memo_rebuild() ? rebuild_memo(h, 0) : pack(h));
  size_t follows = 0;
  for (const Order& o : orders()) follows += o.follows;
  EXPECT_EQ(last_build_stats().mapped_orders, follows);
  std::vector<std::string> after;
  for (const std::string& b : bags()) after.push_back(read_file(b));
  const std::vector<std::vector<uint32_t>> walked = walks(h);

  ASSERT_OK(reindex(h));
  std::vector<std::string> files = bags();
  for (size_t i = 0; same_bytes && i < files.size(); ++i)
    EXPECT_TRUE(read_file(files[i]) == after[i]) << files[i] << " differs from what a reindex builds";
  EXPECT_EQ(walks(h), walked);
  ASSERT_OK(close_table(h));
}

INSTANTIATE_TEST_SUITE_P(Formats, PackRenumberTest,
                         ::testing::Combine(::testing::Values(int(kTypeNtx), int(kTypeCdx)), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == kTypeNtx ? "Ntx" : "Cdx") +
                                  (std::get<1>(info.param) ? "MemoRebuild" : "Pack");
                         });

TEST(ReadsOnlyFields, KeysSettledByTheRecordAlone) {
  auto is_field = [](std::string_view n) { return n == "NAME" || n == "ID" || n == "BORN"; };
  struct Case {
    const char* expr;
    bool only_fields;
  } cases[] = {
      {"UPPER(NAME)", true},
      {"field->name + STR(ID, 8)", true},
      {"IIF(ID > 5, DTOS(BORN), SPACE(8))", true},
      {"STR(RECNO(), 8)", false},
      {"NAME + IIF(DELETED(), 'D', ' ')", false},
      {"NAME + M_VAR", false},
      {"OTHER->NAME", false},
      {"&KEY", false},
      {"MYFUNC(NAME)", false},
      {"DTOC(BORN)", false},
      {"EVAL({|| NAME})", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(reads_only_fields(c.expr, is_field), c.only_fields) << c.expr;
}

}  // namespace
}  // namespace kwz::engine::test
