// Bulk appends on an exclusive table: the open indexes are rebuilt once at the end of the run
// (or at close, or after a pack inside it), an index made during the run follows it, and a
// shared table refuses the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/field_copy.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

class BulkAppend : public ::testing::Test {
 protected:
  void TearDown() override { application_exit(); }

  // A table of `n` records NAME "K<7-i>" (reverse order), with a tag on NAME.
  Handle table(int n, int options = kOpenExclusive) {
    path = dir.file("b.dbf");
    Handle h = create(path, "NAME,C,10,0;NUM,N,6,0;");
    Handle ix = 0;
    EXPECT_OK(create_index(h, "", "NAME", "NAME", "", "", kIndexCompound, &ix));
    for (int i = 0; i < n; ++i) add(h, 7000 - i);
    EXPECT_OK(close_table(h));
    return open(path, options);
  }
  static void add(Handle h, int k) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "NAME", "K" + std::to_string(k)));
    ASSERT_OK(write_field_text(h, "NUM", std::to_string(k)));
  }
  // The names in the order of a tag, checked against the records' own.
  std::vector<std::string> walk(Handle h, const char* tag) {
    std::vector<std::string> out;
    Handle ix = 0;
    EXPECT_OK(index_by_name(h, tag, &ix));
    bool eof = false;
    for (int32_t rc = go_top(ix); rc == kOk; rc = skip(ix, 1)) {
      at_eof(ix, &eof);
      if (eof) break;
      out.push_back(text(h, "NAME"));
    }
    return out;
  }
  static std::vector<std::string> sorted_names(int from, int to) {
    std::vector<std::string> v;
    for (int k = from; k <= to; ++k) v.push_back(("K" + std::to_string(k) + "         ").substr(0, 10));
    std::sort(v.begin(), v.end());
    return v;
  }

  ScratchDir dir;
  std::string path;
};

TEST_F(BulkAppend, EndRebuildsTheIndexes) {
  Handle h = table(100);
  ASSERT_OK(begin_bulk_append(h));
  for (int k = 1; k <= 900; ++k) add(h, k);
  ASSERT_OK(end_bulk_append(h));
  std::vector<std::string> want = sorted_names(1, 900);
  std::vector<std::string> old = sorted_names(6901, 7000);
  want.insert(want.end(), old.begin(), old.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(walk(h, "NAME"), want);
  // After the run every commit follows the index again.
  add(h, 5);
  ASSERT_OK(write_record(h));
  want.insert(std::upper_bound(want.begin(), want.end(), std::string("K5        ")), "K5        ");
  EXPECT_EQ(walk(h, "NAME"), want);
  EXPECT_OK(close_table(h));
  h = open(path, kOpenShared);
  EXPECT_EQ(walk(h, "NAME"), want) << "as a shared open reads it";
}

TEST_F(BulkAppend, CloseEndsARunAndAnIndexMadeMeanwhileFollowsIt) {
  Handle h = table(0);
  ASSERT_OK(begin_bulk_append(h));
  for (int k = 1; k <= 50; ++k) add(h, k);
  Handle ix = 0;
  ASSERT_OK(create_index(h, "", "NUM", "NUM", "", "", kIndexCompound, &ix));
  for (int k = 51; k <= 80; ++k) add(h, k);
  // A pack inside the run renumbers the records; the end of the run indexes what is left.
  ASSERT_OK(go_to(h, 3));
  ASSERT_OK(delete_record(h));
  ASSERT_OK(pack(h));
  EXPECT_OK(close_table(h));
  h = open(path, kOpenShared);
  std::vector<std::string> want = sorted_names(1, 80);
  want.erase(std::find(want.begin(), want.end(), "K3        "));
  EXPECT_EQ(walk(h, "NAME"), want);
  std::vector<std::string> by_num = walk(h, "NUM");
  ASSERT_EQ(by_num.size(), 79u);
  EXPECT_EQ(by_num.front(), "K1        ");
  EXPECT_EQ(by_num.back(), "K80       ");
}

TEST_F(BulkAppend, SharedTablesRefuse) {
  Handle h = table(3, kOpenShared);
  EXPECT_EQ(begin_bulk_append(h), kExclusiveRequired);
  add(h, 1);
  ASSERT_OK(write_record(h));
  EXPECT_EQ(walk(h, "NAME").size(), 4u);
}

}  // namespace
}  // namespace kwz::engine::test
