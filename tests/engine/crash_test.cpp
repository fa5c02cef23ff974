// Ordered writes: a killed writer leaves a table that opens, reads consistently and has lost
// at most the record being written.  (A full disk and a size limit: tests/rdd/dbe_write_error_test.cpp.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/engine.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_show_deleted(true);
    path = dir.file("c.dbf");
    Handle h = create(path, "ID,N,8,0;NAME,C,40,0;NOTE,M;");
    EXPECT_OK(close_table(h));
  }
  void TearDown() override { application_exit(); }

  // Appends records numbered from the current count on until something fails.
  static int append_forever(const std::string& path) {
    Handle h = 0;
    if (open_table(0, path, "", kTypeCdx, 1, 1, 2, kOpenShared, &h)) return 1;
    for (;;) {
      uint32_t n = 0;
      record_count(h, kCountRefresh, &n);
      std::string id = std::to_string(n + 1);
      if (append_blank(h) || write_field_text(h, "ID", id) ||
          write_field_string(h, "NAME", "name " + id) ||
          write_field_string(h, "NOTE", "note " + id + std::string(n % 200, '.')) || write_record(h))
        return 0;
      unlock_record(h, n + 1);
    }
  }

  // Every record is numbered after its position or blank (appended, then the writer died
  // before its fields were written); every memo reads back whole.  Gives the count and the
  // number of blank records.
  void expect_consistent(uint32_t* count, uint32_t* blanks = nullptr) {
    uint32_t b = 0;
    Handle h = open(path, kOpenExclusive);
    ASSERT_NE(h, 0);
    uint32_t n = 0;
    EXPECT_OK(record_count(h, kCountRefresh, &n));
    for (uint32_t r = 1; r <= n; ++r) {
      ASSERT_OK(go_to(h, r));
      std::string id = text(h, "ID"), note;
      id.erase(0, id.find_first_not_of(' '));
      if (id.empty()) {
        ++b;
        continue;
      }
      EXPECT_EQ(id, std::to_string(r));
      EXPECT_EQ(memo_text(h, "NOTE", &note), 0) << last_error_text();
      EXPECT_EQ(note, "note " + id + std::string((r - 1) % 200, '.')) << "record " << r;
    }
    EXPECT_OK(close_table(h));
    *count = n;
    if (blanks) *blanks = b;
  }
  ScratchDir dir;
  std::string path;
};

TEST_F(CrashTest, KilledWriterLosesAtMostOneRecord) {
  uint32_t before = 0, kills = 0;
  for (int delay_ms : {3, 11, 27, 40, 64}) {
    const auto size0 = fs::file_size(path);
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(append_forever(path));
    // Kill it while it writes: once the table has grown, after a different delay each time.
    for (int i = 0; i < 2000 && fs::file_size(path) < size0 + 2000; ++i) ::usleep(1000);
    ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
    ::kill(pid, SIGKILL);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ++kills;
    uint32_t n = 0, blanks = 0;
    expect_consistent(&n, &blanks);
    EXPECT_LE(blanks, kills);
    EXPECT_GE(n, before);
    before = n;
  }
  EXPECT_GT(before, 0u);
}

}  // namespace
}  // namespace kwz::engine::test
