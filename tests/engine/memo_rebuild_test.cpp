// The memo rebuild reads the old memo file mapped and gathers the new one in large writes:
// memos of every size (within one block, across block edges, larger than a gathered write),
// in both memo kinds and through a conversion, come back whole, the new file holds nothing
// but them, and the next memo written goes after the last.
#include <gtest/gtest.h>

#include <random>

#include "engine/engine.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

std::string memo_of(Handle h) {
  std::string s;
  EXPECT_OK(memo_text(h, "NOTES", &s));
  return s;
}

TEST(MemoRebuild, MemosOfEverySizeComeBackWholeWithoutFreeSpace) {
  struct Case {
    const char* what;
    int type;
    int32_t want;  // 0 the same kind, 1 to DBT, 2 to FPT
    const char* memo_ext;
    uint32_t block;   // of the new file
    uint32_t overhead;  // bytes each memo takes beyond its text
  } cases[] = {
      {"FPT", kTypeCdx, 0, ".fpt", 64, 8},
      {"DBT", kTypeNtx, 0, ".dbt", 512, 2},
      {"FPT to DBT", kTypeCdx, 1, ".dbt", 512, 2},
      {"DBT to FPT", kTypeNtx, 2, ".fpt", 64, 8},
  };
  const size_t sizes[] = {1, 511, 512, 513, 4000, 70000, 130000, 300000, 1100000};
  for (const Case& c : cases) {
    ScratchDir dir;
    Handle h = create(dir.file("t.dbf"), "ID,N,6,0;NOTES,M;", c.type);
    ASSERT_OK(close_table(h));
    h = open(dir.file("t.dbf"), kOpenExclusive, c.type);
    std::mt19937 rng(16);
    std::vector<std::string> want;
    for (int i = 0; i < 60; ++i) {
      ASSERT_OK(append_blank(h));
      ASSERT_OK(write_field_text(h, "ID", std::to_string(i)));
      std::string text;
      if (i % 4 != 3) {
        text.resize(sizes[rng() % std::size(sizes)]);
        for (char& ch : text) ch = char('a' + rng() % 26);
        ASSERT_OK(write_field_string(h, "NOTES", text));
      }
      want.push_back(text);
    }
    // Rewritten memos leave free space behind, and deleted records take theirs away.
    for (int i = 0; i < 60; i += 5) {
      ASSERT_OK(go_to(h, uint32_t(i + 1)));
      want[size_t(i)] += "longer";
      ASSERT_OK(write_field_string(h, "NOTES", want[size_t(i)]));
    }
    for (int i = 1; i < 60; i += 7) {
      ASSERT_OK(go_to(h, uint32_t(i + 1)));
      ASSERT_OK(delete_record(h));
      want[size_t(i)] = "(deleted)";
    }
    ASSERT_OK(write_record(h));

    ASSERT_OK(rebuild_memo(h, c.want)) << c.what;
    std::vector<std::string> kept;
    uint64_t bytes = 512;  // the header
    for (const std::string& w : want) {
      if (w == "(deleted)") continue;
      kept.push_back(w);
      if (!w.empty()) bytes += (w.size() + c.overhead + c.block - 1) / c.block * c.block;
    }
    uint32_t count = 0;
    ASSERT_OK(record_count(h, 0, &count));
    ASSERT_EQ(count, kept.size()) << c.what;
    for (uint32_t r = 1; r <= count; ++r) {
      ASSERT_OK(go_to(h, r));
      EXPECT_TRUE(memo_of(h) == kept[r - 1]) << c.what << ", record " << r;
    }
    EXPECT_EQ(fs::file_size(dir.file(std::string("t") + c.memo_ext)), bytes) << c.what;
    // A new memo goes after the last one.
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "NOTES", "after"));
    ASSERT_OK(write_record(h));
    EXPECT_EQ(fs::file_size(dir.file(std::string("t") + c.memo_ext)), bytes + c.block) << c.what;
    for (uint32_t r = 1; r <= count; ++r) {
      ASSERT_OK(go_to(h, r));
      EXPECT_TRUE(memo_of(h) == kept[r - 1]) << c.what << ", record " << r << " after a new memo";
    }
    ASSERT_OK(close_table(h));
    application_exit();
  }
}

}  // namespace
}  // namespace kwz::engine::test
