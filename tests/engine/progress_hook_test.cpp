// The progress hook of the whole-table runs: what it is told by pack, the memo rebuild and the
// index builds, and a stop asked of a pack or a memo rebuild leaving the table as it was.
#include <gtest/gtest.h>

#include <vector>

#include "engine/codes.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

constexpr uint32_t kRecords = 10000;

class ProgressHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h = create(dir.file("t.dbf"), "NAME,C,10,0;NOTES,M;");
    for (uint32_t r = 1; r <= kRecords; ++r) {
      ASSERT_OK(append_blank(h));
      ASSERT_OK(write_field_string(h, "NAME", "n" + std::to_string(r % 977)));
      if (r % 10 == 0) {
        ASSERT_OK(write_field_string(h, "NOTES", "memo " + std::to_string(r)));
      }
      if (r % 4 == 0) {
        ASSERT_OK(delete_record(h));
      }
    }
    Handle x;
    ASSERT_OK(create_index(h, "", "BYNAME", "NAME", "", "", kIndexCompound, &x));
    ASSERT_OK(flush_table(h));
    set_progress_hook([this](uint64_t done, uint64_t total) {
      calls.push_back({done, total});
      return done < stop_at;
    });
  }
  void TearDown() override {
    set_progress_hook(nullptr);
    application_exit();
  }
  uint32_t count() {
    uint32_t n = 0;
    EXPECT_OK(record_count(h, 0, &n));
    return n;
  }
  struct Call {
    uint64_t done, total;
    bool operator==(const Call& o) const { return done == o.done && total == o.total; }
  };
  ScratchDir dir;
  Handle h = 0;
  std::vector<Call> calls;
  uint64_t stop_at = UINT64_MAX;
};

TEST_F(ProgressHookTest, PackReportsItsWalkThenTheBuildOfTheTag) {
  calls.clear();
  ASSERT_OK(pack(h));
  EXPECT_EQ(count(), 7500u);
  // The walk over 10000 records, then the tag built over the 7500 kept.
  EXPECT_EQ(calls, (std::vector<Call>{{4096, 10000}, {8192, 10000}, {4096, 7500}}));
}

TEST_F(ProgressHookTest, MemoRebuildReportsItsWalkThenTheBuildOfTheTag) {
  calls.clear();
  ASSERT_OK(rebuild_memo(h, 0));
  EXPECT_EQ(calls, (std::vector<Call>{{4096, 10000}, {8192, 10000}, {4096, 7500}}));
}

TEST_F(ProgressHookTest, AStopLeavesTheTableAsItWas) {
  const std::string before = read_file(dir.file("t.dbf"));
  const std::string memo_before = read_file(dir.file("t.fpt"));
  stop_at = 8192;
  for (int which = 0; which < 2; ++which) {
    EXPECT_EQ(which == 0 ? pack(h) : rebuild_memo(h, 1), kInterrupted) << which;
    EXPECT_EQ(count(), kRecords) << which;
    EXPECT_EQ(read_file(dir.file("t.dbf")), before) << which;
    EXPECT_EQ(read_file(dir.file("t.fpt")), memo_before) << which;
    EXPECT_FALSE(fs::exists(dir.file("t.dbt"))) << which;
  }
  // Nothing is left beside the table.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 3);
  // And the table goes on being written.
  set_progress_hook(nullptr);
  ASSERT_OK(pack(h));
  EXPECT_EQ(count(), 7500u);
}

TEST_F(ProgressHookTest, IndexBuildsGoOnWhateverTheHookSays) {
  stop_at = 0;
  Handle x;
  calls.clear();
  ASSERT_OK(create_index(h, dir.file("names.ntx"), "", "NAME", "", "", 0, &x));
  EXPECT_EQ(calls, (std::vector<Call>{{4096, 10000}, {8192, 10000}}));
  calls.clear();
  ASSERT_OK(reindex(h));
  EXPECT_EQ(calls.size(), 4u);  // the tag and the .ntx
}

}  // namespace
}  // namespace kwz::engine::test
