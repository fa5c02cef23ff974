// Sharing between processes: exclusive refusal, record and table locks, fresh reads and
// concurrent appends, each with fork() so the other user is a real other process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "engine/engine.h"
#include "engine/table.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

using kwz::test::in_child;

// The code of an open with these options, in a child.
int child_open(const std::string& path, int options) {
  // The child turns the engine's code into a small number for the caller: 0 opened, 8 table in
  // use, 1 lock conflict, 2 anything else.
  return in_child([&] {
    Handle h = 0;
    int32_t rc = open_table(0, path, "", kTypeCdx, 1, 1, 2, options, &h);
    return rc == 0 ? 0 : rc == kTableInUse ? 8 : rc == kLockConflict ? 1 : 2;
  });
}

class ShareTest : public ::testing::Test {
 protected:
  // Leaves a closed table of three records, IDs 1 to 3 with NAME and NOTE blank, so the next
  // append is record 4. The short header wait is set before a test forks, so its children inherit
  // it and a refused append gives up after 300 ms.
  void SetUp() override {
    set_show_deleted(true);
    settings().header_lock_wait_ms = 300;
    path = dir.file("s.dbf");
    Handle h = create(path, "ID,N,8,0;NAME,C,20,0;NOTE,M;");
    for (int i = 1; i <= 3; ++i) {
      EXPECT_OK(append_blank(h));
      EXPECT_OK(write_field_text(h, "ID", std::to_string(i)));
    }
    EXPECT_OK(close_table(h));
  }
  // The header wait belongs to the process, not to a table, so it is put back here or it would
  // carry over into later tests.
  void TearDown() override {
    settings().header_lock_wait_ms = 10000;
    application_exit();
  }
  ScratchDir dir;
  std::string path;
};

TEST_F(ShareTest, ExclusiveOpensAndOtherOpensExcludeEachOther) {
  Handle h = open(path, kOpenShared);
  EXPECT_EQ(child_open(path, kOpenExclusive), 8);
  EXPECT_EQ(child_open(path, kOpenShared), 0);
  EXPECT_EQ(child_open(path, kOpenShared | kOpenReadOnly), 0);
  EXPECT_OK(close_table(h));
  // Succeeds only if neither our closed handle nor the children that opened the table above still
  // count as users.
  EXPECT_EQ(child_open(path, kOpenExclusive), 0);
  h = open(path, kOpenExclusive);
  EXPECT_EQ(child_open(path, kOpenShared), 8);
  EXPECT_EQ(child_open(path, kOpenExclusive), 8);
  // The same process opening again is another user too.
  Handle again = 0;
  EXPECT_EQ(open_table(0, path, "", kTypeCdx, 1, 1, 2, kOpenShared, &again), kTableInUse);
  EXPECT_OK(close_table(h));
  EXPECT_EQ(child_open(path, kOpenShared), 0);
}

TEST_F(ShareTest, RecordAndTableLocksAreSeenByOtherProcesses) {
  Handle h = open(path, kOpenShared);
  EXPECT_OK(lock_record(h, 2));
  // The child opens its own handle after the fork instead of using h, which makes it a separate
  // user. Each check returns its own number, so a failure tells which step went wrong.
  EXPECT_EQ(in_child([&] {
              Handle c = open(path, kOpenShared);
              if (lock_record(c, 2) != kLockConflict) return 1;
              if (lock_record(c, 3) != 0) return 2;
              // The parent's lock on record 2 is enough to refuse the whole table. A user's own
              // record locks are no obstacle, as the next child shows.
              if (lock_table(c) != kLockConflict) return 3;
              return 0;
            }),
            0);
  EXPECT_OK(unlock_record(h, 2));
  EXPECT_EQ(in_child([&] {
              Handle c = open(path, kOpenShared);
              return lock_record(c, 2) == 0 && lock_table(c) == 0 ? 0 : 1;
            }),
            0);
  EXPECT_OK(lock_table(h));
  EXPECT_EQ(in_child([&] {
              Handle c = open(path, kOpenShared);
              if (lock_record(c, 1) != kLockConflict) return 1;
              if (lock_table(c) != kLockConflict) return 2;
              if (append_blank(c) != kLockTimeout) return 3;  // the header lock is ours
              return 0;
            }),
            0);
  // Locks of the table owner itself stay usable under its table lock.
  EXPECT_OK(lock_record(h, 1));
  // Giving up the table lock must not drop the record lock taken under it: record 1 stays refused
  // to the child, while record 3 is free again.
  EXPECT_OK(unlock_table(h));
  EXPECT_EQ(in_child([&] {
              Handle c = open(path, kOpenShared);
              if (lock_record(c, 1) != kLockConflict) return 1;  // still ours
              return lock_record(c, 3) == 0 ? 0 : 2;
            }),
            0);
}

TEST_F(ShareTest, LockedListComesInPortions) {
  Handle h = open(path, kOpenShared);
  for (int i = 0; i < 7; ++i) EXPECT_OK(append_blank(h));  // each new record is locked
  EXPECT_OK(lock_record(h, 1));
  int32_t n = 0;
  EXPECT_OK(lock_count(h, &n));
  // Records 4 to 10 from the seven appends, plus record 1.
  EXPECT_EQ(n, 8);
  std::vector<uint32_t> all;
  for (;;) {
    // Room for 5 against 8 locks forces at least two calls. The call takes no starting point, so
    // the loop unlocks what it was given before asking for the rest.
    uint32_t list[5];
    int32_t got = 0;
    int32_t rc = locked_records(h, list, 5, &got);
    ASSERT_TRUE(rc == 0 || rc == kMoreLocks);
    for (int32_t i = 0; i < got; ++i) {
      all.push_back(list[i]);
      EXPECT_OK(unlock_record(h, list[i]));
    }
    if (rc == 0) break;
  }
  EXPECT_EQ(all, (std::vector<uint32_t>{1, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_OK(lock_count(h, &n));
  EXPECT_EQ(n, 0);
}

TEST_F(ShareTest, SharedReadsAreNeverStale) {
  Handle h = open(path, kOpenShared);
  EXPECT_OK(go_to(h, 1));
  // Reading record 1 now gives h a chance to keep a copy; the same move after the child's write
  // must still show the new values.
  EXPECT_EQ(text(h, "NAME"), std::string(20, ' '));
  ASSERT_EQ(in_child([&] {
              Handle c = open(path, kOpenShared);
              if (lock_record(c, 1) || go_to(c, 1) || write_field_string(c, "NAME", "changed") ||
                  write_field_string(c, "NOTE", "memo from child") || unlock_record(c, 1))
                return 1;
              return append_blank(c) || write_field_text(c, "ID", "4") || write_record(c) ? 2 : 0;
            }),
            0);
  EXPECT_OK(go_to(h, 1));
  EXPECT_EQ(text(h, "NAME"), "changed" + std::string(13, ' '));
  std::string m;
  EXPECT_OK(memo_text(h, "NOTE", &m));
  EXPECT_EQ(m, "memo from child");
  uint32_t n = 0;
  EXPECT_OK(record_count(h, kCountRefresh, &n));
  EXPECT_EQ(n, 4u);
  EXPECT_OK(go_bottom(h));
  EXPECT_EQ(text(h, "ID"), "       4");
}

TEST_F(ShareTest, AWriterNeverPutsBackAnOlderCount) {
  // h opens while the count is 3 and the child then raises it to 5. A header written from what h
  // saw at its opening would put 3 back and lose two records.
  Handle h = open(path, kOpenShared);
  ASSERT_EQ(in_child([&] {
              Handle c = open(path, kOpenShared);
              return append_blank(c) || append_blank(c) || close_table(c) ? 1 : 0;
            }),
            0);
  // Our first change of the session stamps the header's date; the count stays the other's.
  EXPECT_OK(go_to(h, 1));
  EXPECT_OK(lock_record(h, 1));
  EXPECT_OK(write_field_string(h, "NAME", "mine"));
  EXPECT_OK(write_record(h));
  EXPECT_OK(close_table(h));
  std::string b = read_file(path);
  // Byte 4 of a DBF header is the lowest byte of the little-endian record count: 3 from SetUp plus
  // the child's 2.
  EXPECT_EQ(static_cast<unsigned char>(b[4]), 5u);
  h = open(path, kOpenShared);
  EXPECT_NE(last_error_code(), kCountRepaired);
  uint32_t n = 0;
  EXPECT_OK(record_count(h, kCountRefresh, &n));
  EXPECT_EQ(n, 5u);
}

TEST_F(ShareTest, ConcurrentAppendsLoseNothing) {
  constexpr int kChildren = 4, kEach = 150;
  std::vector<pid_t> pids;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Four writers queue for the same header lock, so the 300 ms from SetUp could run out under
      // load. The change stays in the child's copy of the settings.
      settings().header_lock_wait_ms = 20000;
      Handle h = 0;
      if (open_table(0, path, "", kTypeCdx, 1, 1, 2, kOpenShared, &h)) ::_exit(1);
      for (int i = 0; i < kEach; ++i) {
        // Each child has its own range, 1000 to 1149 for the first and 4000 to 4149 for the last,
        // so an ID met twice means a record was written twice.
        std::string id = std::to_string(1000 * (c + 1) + i);
        if (append_blank(h) || write_field_text(h, "ID", id) ||
            write_field_string(h, "NOTE", "memo " + id) || write_record(h))
          ::_exit(2);
        uint32_t r = 0;
        record_number(h, 2, &r);
        // An appended record comes back locked, so it is released before the next one.
        if (unlock_record(h, r)) ::_exit(3);
      }
      ::_exit(close_table(h) ? 4 : 0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  // An exclusive open is possible only because every child has been waited for.
  Handle h = open(path, kOpenExclusive);
  EXPECT_NE(last_error_code(), kCountRepaired);
  uint32_t n = 0;
  EXPECT_OK(record_count(h, kCountRefresh, &n));
  EXPECT_EQ(n, 3u + kChildren * kEach);
  std::set<std::string> ids;
  // Records 1 to 3 come from SetUp and have no memo, so the check starts at the first appended
  // one.
  EXPECT_OK(go_to(h, 4));
  for (bool eof = false; at_eof(h, &eof) == 0 && !eof;) {
    std::string id = text(h, "ID"), m;
    // ID is read as right-aligned text of width 8; without its leading blanks it matches the text
    // used in the memo.
    id.erase(0, id.find_first_not_of(' '));
    EXPECT_OK(memo_text(h, "NOTE", &m));
    EXPECT_EQ(m, "memo " + id);
    EXPECT_TRUE(ids.insert(id).second) << id;
    if (skip(h, 1)) break;
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kChildren * kEach));
}

}  // namespace
}  // namespace kwz::engine::test
