// An exclusive open writes its records behind, in runs: the file catches up at a flush, a
// close or a full run, never counts a record it does not hold, and a kill at any moment leaves
// whole records with their memos and an index rebuilt to match.  A run that cannot be written
// is an error, and the table is then what the file holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "engine/engine.h"
#include "engine/io.h"
#include "engine_test_util.h"
#include "support/fault_child.h"

namespace kwz::engine::test {
namespace {

constexpr uint32_t kHeader = 32 + 4 * 32 + 1;  // ID, NAME, PAD, NOTE
constexpr uint32_t kRecLen = 1 + 8 + 20 + 250 + 10;

uint32_t header_count(const std::string& file) {
  const std::string b = read_file(file);
  return b.size() < 8 ? 0 : uint32_t(uint8_t(b[4])) | uint32_t(uint8_t(b[5])) << 8 |
                                uint32_t(uint8_t(b[6])) << 16 | uint32_t(uint8_t(b[7])) << 24;
}

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string name_of(uint32_t id, bool changed) { return (changed ? "X" : "N") + std::to_string(id); }

class WriteBehind : public ::testing::Test {
 protected:
  void SetUp() override { path = dir.file("w.dbf"); }
  void TearDown() override { application_exit(); }

  Handle make() {
    Handle h = create(path, "ID,N,8,0;NAME,C,20,0;PAD,C,250,0;NOTE,M;");
    Handle ix = 0;
    EXPECT_OK(create_index(h, "", "ID", "ID", "", "", kIndexCompound, &ix));
    return h;
  }
  static int32_t add(Handle h, uint32_t id) {
    if (int32_t rc = append_blank(h)) return rc;
    if (int32_t rc = write_field_text(h, "ID", std::to_string(id))) return rc;
    if (int32_t rc = write_field_string(h, "NAME", name_of(id, false))) return rc;
    if (id % 50 == 0)
      if (int32_t rc = write_field_string(h, "NOTE", "note " + std::to_string(id))) return rc;
    return kOk;
  }
  // Appends n records (more than a run), renames a stretch of them and a few apart, closes.
  static bool renamed(uint32_t r) { return (r >= 1000 && r < 1400) || r % 500 == 7; }
  static int32_t work(Handle h, uint32_t n) {
    for (uint32_t id = 1; id <= n; ++id)
      if (int32_t rc = add(h, id)) return rc;
    for (uint32_t r = 1; r <= n; ++r) {
      if (!renamed(r)) continue;
      if (int32_t rc = go_to(h, r)) return rc;
      if (int32_t rc = write_field_string(h, "NAME", name_of(r, true))) return rc;
      if (r % 50 == 7)
        if (int32_t rc = write_field_string(h, "NOTE", "new note " + std::to_string(r))) return rc;
    }
    return close_table(h);
  }

  // Every record whole and in place, its memo its own, and the ID order walking them all.
  void expect_sound(Handle h, const std::string& when) {
    uint32_t n = 0;
    ASSERT_OK(record_count(h, 0, &n));
    const std::string b = read_file(path);
    EXPECT_LE(uint64_t(kHeader) + uint64_t(n) * kRecLen, b.size()) << when;
    for (uint32_t r = 1; r <= n; ++r) {
      ASSERT_OK(go_to(h, r));
      ASSERT_EQ(trim(text(h, "ID")), std::to_string(r)) << when;
      const std::string name = trim(text(h, "NAME"));
      EXPECT_TRUE(name == name_of(r, false) || (renamed(r) && name == name_of(r, true))) << when << ": " << name;
      std::string note;
      ASSERT_OK(memo_text(h, "NOTE", &note));
      if (!note.empty()) {
        EXPECT_TRUE(note == "note " + std::to_string(r) || note == "new note " + std::to_string(r))
            << when << ": " << note;
      }
    }
    Handle ix = 0;
    ASSERT_OK(index_by_name(h, "ID", &ix)) << when;
    uint32_t walked = 0;
    for (int32_t rc = go_top(ix); rc == kOk; rc = skip(ix, 1)) {
      bool eof = false;
      ASSERT_OK(at_eof(ix, &eof));
      if (eof) break;
      uint32_t r = 0;
      ASSERT_OK(record_number(ix, 0, &r));
      ASSERT_EQ(r, ++walked) << when;
    }
    EXPECT_EQ(walked, n) << when;
  }

  ScratchDir dir;
  std::string path;
};

TEST_F(WriteBehind, TheFileCatchesUpAtAFlushAndAFullRunWithTheCountAfterItsRecords) {
  Handle h = make();
  for (uint32_t id = 1; id <= 10; ++id) ASSERT_OK(add(h, id));
  ASSERT_OK(write_record(h));
  // Committed, read back through the table, not in the file yet.
  ASSERT_OK(go_to(h, 4));
  EXPECT_EQ(trim(text(h, "NAME")), "N4");
  EXPECT_EQ(header_count(path), 0u);
  ASSERT_OK(flush_table(h));
  EXPECT_EQ(header_count(path), 10u);
  std::string b = read_file(path);
  ASSERT_EQ(b.size(), kHeader + 10 * kRecLen + 1);
  EXPECT_EQ(b.back(), '\x1A');
  EXPECT_EQ(b.substr(kHeader + 3 * kRecLen + 9, 2), "N4");
  // A long run of appends goes out run by run: the file holds a part, never counts more.
  for (uint32_t id = 11; id <= 9000; ++id) {
    ASSERT_OK(add(h, id));
    if (id % 500 == 0) {
      uint32_t c = header_count(path);
      EXPECT_LE(uint64_t(kHeader) + uint64_t(c) * kRecLen, read_file(path).size()) << id;
    }
  }
  EXPECT_GT(read_file(path).size(), kHeader + 10 * kRecLen + 1);
  ASSERT_OK(close_table(h));
  EXPECT_EQ(header_count(path), 9000u);
  h = open(path, kOpenExclusive);
  uint32_t n = 0;
  ASSERT_OK(record_count(h, 0, &n));
  EXPECT_EQ(n, 9000u);
  ASSERT_OK(close_table(h));
}

TEST_F(WriteBehind, AKillAtAnyWriteLeavesWholeRecordsTheirMemosAndAMatchingIndex) {
  constexpr uint32_t kCount = 4000;  // more than one run of records
  const std::string base = path;
  auto in_child = [&](uint64_t at) -> long {
    return kwz::test::run_with_fault_plan(at, [&](const std::function<void()>& arm) {
      for (const char* ext : {".dbf", ".fpt", ".cdx"}) ::unlink(dir.file(std::string("w") + ext).c_str());
      Handle h = make();
      arm();
      return (h ? work(h, kCount) : kIoError) == kOk;
    });
  };
  const long writes = in_child(0);
  ASSERT_GT(writes, 0);
  // Far fewer writes than records: one per run, memo and index page.
  EXPECT_LT(writes, long(kCount / 10));
  {
    Handle h = open(base, kOpenExclusive);
    uint32_t n = 0;
    ASSERT_OK(record_count(h, 0, &n));
    EXPECT_EQ(n, kCount);
    expect_sound(h, "whole run");
    ASSERT_OK(close_table(h));
  }
  // Every write near the start and the end, every third between.
  for (long k = 1; k <= writes; k += (k < 30 || k > writes - 30) ? 1 : 3) {
    const std::string when = "killed after write " + std::to_string(k) + " of " + std::to_string(writes);
    ASSERT_EQ(in_child(uint64_t(k)), 0) << when;
    Handle h = open(base, kOpenExclusive);
    ASSERT_NE(h, 0u) << when << ": " << last_error_text();
    expect_sound(h, when);
    ASSERT_OK(close_table(h));
    if (HasFailure()) return;
  }
}

TEST_F(WriteBehind, ARunThatCannotBeWrittenIsAnErrorAndTheTableIsWhatTheFileHolds) {
  Handle h = make();
  for (uint32_t id = 1; id <= 20; ++id) ASSERT_OK(add(h, id));
  ASSERT_OK(flush_table(h));
  // A run of changes and appends: records 5 to 30.
  for (uint32_t r = 5; r <= 20; ++r) {
    ASSERT_OK(go_to(h, r));
    ASSERT_OK(write_field_string(h, "NAME", "LOST"));
  }
  for (uint32_t id = 21; id <= 30; ++id) ASSERT_OK(add(h, id));
  ASSERT_OK(write_record(h));
  fault::arm({.kinds = fault::kWrite, .at = 1, .error = ENOSPC, .file = path});
  EXPECT_EQ(flush_table(h), kDiskFull);
  fault::disarm();
  EXPECT_NE(last_error_text().find(path), std::string::npos) << last_error_text();
  EXPECT_NE(last_error_text().find("records 5 to 30"), std::string::npos) << last_error_text();
  uint32_t n = 0;
  ASSERT_OK(record_count(h, 0, &n));
  EXPECT_EQ(n, 20u);
  ASSERT_OK(go_to(h, 5));
  EXPECT_EQ(trim(text(h, "NAME")), "N5");
  // The file ends with its 20 records (its end mark too, unless the full disk refused it).
  const size_t size = read_file(path).size();
  EXPECT_TRUE(size == kHeader + 20 * kRecLen || size == kHeader + 20 * kRecLen + 1) << size;
  ASSERT_OK(close_table(h));
  // The index followed the lost run: it is rebuilt at the next open.
  h = open(path, kOpenExclusive);
  expect_sound(h, "after the failed run");
  ASSERT_OK(close_table(h));
}

TEST_F(WriteBehind, AFailureAtCloseIsReportedWithTheTable) {
  Handle h = make();
  for (uint32_t id = 1; id <= 5; ++id) ASSERT_OK(add(h, id));
  fault::arm({.kinds = fault::kWrite, .at = 1, .error = EIO, .file = path});
  EXPECT_EQ(close_table(h), kIoError);
  fault::disarm();
  EXPECT_NE(last_error_text().find(path), std::string::npos) << last_error_text();
  h = open(path, kOpenExclusive);
  expect_sound(h, "after the failed close");
  ASSERT_OK(close_table(h));
}

}  // namespace
}  // namespace kwz::engine::test
