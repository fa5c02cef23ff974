// A kill in the middle of a write: the kernel copies a write into the file page by page and
// stops between two pages for a fatal signal, so a record whose bytes cross a page boundary
// can be left new up to the boundary and old after it.  After such a kill at any write of an
// operation, the next open gives every record whole, as it was or as the operation made it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/io.h"
#include "engine/record_journal.h"
#include "engine_test_util.h"
#include "support/fault_child.h"

namespace kwz::engine::test {
namespace {

constexpr uint32_t kRecords = 340;  // 59-byte records over five pages
constexpr uint32_t kHeader = 129, kRecLen = 59;

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string note_of(uint32_t id) { return "note of " + std::to_string(id) + std::string(30, '.'); }

int32_t put(Handle h, uint32_t id, const std::string& name) {
  if (int32_t rc = write_field_text(h, "ID", std::to_string(id))) return rc;
  if (int32_t rc = write_field_string(h, "NAME", name)) return rc;
  if (int32_t rc = write_field_string(h, "NOTE", note_of(id))) return rc;
  return write_record(h);
}

// The records of the fixture whose bytes cross a page boundary.
std::vector<uint32_t> crossing() {
  std::vector<uint32_t> out;
  for (uint32_t r = 1; r <= kRecords; ++r) {
    uint64_t at = kHeader + uint64_t(r - 1) * kRecLen;
    if (at / fault::kPageBytes != (at + kRecLen - 1) / fault::kPageBytes) out.push_back(r);
  }
  return out;
}

int32_t rewrite(Handle h, uint32_t r, const std::string& name) {
  if (int32_t rc = go_to(h, r)) return rc;
  if (int32_t rc = lock_record(h, r)) return rc;
  if (int32_t rc = put(h, r, name)) return rc;
  return unlock_record(h, r);
}

int32_t mark(Handle h, uint32_t r, bool del) {
  if (int32_t rc = go_to(h, r)) return rc;
  if (int32_t rc = lock_record(h, r)) return rc;
  if (int32_t rc = del ? delete_record(h) : recall_record(h)) return rc;
  if (int32_t rc = write_record(h)) return rc;
  return unlock_record(h, r);
}

struct Op {
  const char* name;
  bool exclusive;
  std::function<int32_t(Handle)> run;
};

const std::vector<Op>& ops() {
  static const std::vector<Op> list = {
      // Appended past the count, then filled in place: the fields' commit of record 345
      // crosses a page.
      {"append", false,
       [](Handle h) -> int32_t {
         for (uint32_t id = kRecords + 1; id <= kRecords + 10; ++id) {
           if (int32_t rc = append_blank(h)) return rc;
           if (int32_t rc = put(h, id, "N" + std::to_string(id))) return rc;
         }
         return kOk;
       }},
      {"update", false,
       [](Handle h) -> int32_t {
         for (uint32_t r : {crossing()[0], crossing()[1]})
           if (int32_t rc = rewrite(h, r, "RENAMED" + std::to_string(r))) return rc;
         return kOk;
       }},
      {"delete and recall", false,
       [](Handle h) -> int32_t {
         if (int32_t rc = mark(h, crossing()[0], true)) return rc;
         return mark(h, crossing()[1], false);
       }},
      // Every record changed, written behind in one run over five pages.
      {"exclusive run", true,
       [](Handle h) -> int32_t {
         for (uint32_t r = 1; r <= kRecords; ++r) {
           if (int32_t rc = go_to(h, r)) return rc;
           const std::string name = "RUN" + std::to_string(r);
           if (int32_t rc = write_field_string(h, "NAME", name + std::string(40 - name.size(), '-'))) return rc;
         }
         return flush_table(h);
       }},
  };
  return list;
}

class TornWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    set_show_deleted(true);
    path = dir.file("t.dbf");
    Handle h = create(path, "ID,N,8,0;NAME,C,40,0;NOTE,M;");
    for (uint32_t r = 1; r <= kRecords; ++r) {
      ASSERT_OK(append_blank(h));
      ASSERT_OK(put(h, r, "N" + std::to_string(r)));
    }
    ASSERT_OK(go_to(h, crossing()[1]));
    ASSERT_OK(delete_record(h));
    ASSERT_OK(close_table(h));
    ASSERT_EQ(read_file(path).size(), kHeader + kRecords * kRecLen + 1);
    pristine = {read_file(path), read_file(dir.file("t.fpt"))};
  }
  void TearDown() override { application_exit(); }

  void restore() {
    write_file(path, pristine[0]);
    write_file(dir.file("t.fpt"), pristine[1]);
    ::unlink((path + ".journal").c_str());
  }

  long in_child(const Op& op, uint64_t at) {
    return kwz::test::run_table_op_with_fault_plan(at, path, kTypeCdx, op.exclusive, op.run, false, true);
  }

  static std::string record_of(const std::string& file, uint32_t r) {
    const uint64_t at = kHeader + uint64_t(r - 1) * kRecLen;
    return at + kRecLen <= file.size() ? file.substr(at, kRecLen) : std::string();
  }

  // Every record is whole: as before the operation, as after it, or (appended) still blank;
  // its memo is its own.
  void expect_whole(const std::string& after, const std::string& when) {
    for (int options : {int(kOpenShared), int(kOpenExclusive)}) {
      Handle h = open(path, options);
      ASSERT_NE(h, 0u) << when;
      uint32_t n = 0;
      ASSERT_OK(record_count(h, kCountRefresh, &n));
      EXPECT_GE(n, kRecords) << when;
      for (uint32_t r = 1; r <= n; ++r) {
        ASSERT_OK(go_to(h, r));
        const std::string id = trim(text(h, "ID"));
        if (id.empty()) continue;
        std::string note;
        ASSERT_OK(memo_text(h, "NOTE", &note)) << when << ", record " << r;
        EXPECT_EQ(note, note_of(std::stoul(id))) << when << ", record " << r;
      }
      ASSERT_OK(close_table(h));
      const std::string file = read_file(path);
      for (uint32_t r = 1; r <= n; ++r) {
        const std::string got = record_of(file, r);
        const bool whole = got == record_of(after, r) ||
                           (r <= kRecords ? got == record_of(pristine[0], r) : got == std::string(kRecLen, ' '));
        EXPECT_TRUE(whole) << when << ", record " << r << " is torn: " << got;
      }
    }
    EXPECT_FALSE(fs::exists(path + ".journal")) << when << ": the journal outlived the last close";
  }

  ScratchDir dir;
  std::string path;
  std::vector<std::string> pristine;
};

TEST_F(TornWrite, AKillInsideAnyWriteLeavesWholeRecords) {
  for (const Op& op : ops()) {
    restore();
    const long writes = in_child(op, 0);
    ASSERT_GT(writes, 0) << op.name << ": " << last_error_text();
    const std::string after = read_file(path);
    for (long k = 1; k <= writes; ++k) {
      restore();
      ASSERT_EQ(in_child(op, uint64_t(k)), 0) << op.name << ", write " << k;
      expect_whole(after, std::string(op.name) + ", killed inside write " + std::to_string(k) + " of " +
                              std::to_string(writes));
      if (HasFailure()) return;
    }
  }
}


// The journal's replay on its own, over a file of 59-byte records: record 68 lies at 4082 and
// crosses the page boundary 14 bytes in.
TEST(RecordJournalReplay, RollsForwardOnlyWhatAKillTore) {
  ScratchDir dir;
  const std::string table = dir.file("r.dbf");
  constexpr uint64_t at = kHeader + 67 * kRecLen;
  constexpr size_t cut = 4096 - at;
  const std::string pre(kRecLen, 'o'), post = " " + std::string(kRecLen - 1, 'n');
  const std::string torn = post.substr(0, cut) + pre.substr(cut);
  const std::string other = "*" + std::string(kRecLen - 1, 'x');
  struct Case {
    const char* name;
    std::string after_kill;  // the record as the kill (and whoever came next) left it
    bool writer_lives = false;
    bool record_locked = false;  // another user holds the record's lock during the first replay
    bool journal_torn = false;   // the kill cut the slot's own write
    std::string want;
  };
  const Case cases[] = {
      {"torn: rolled forward", torn, false, false, false, post},
      {"written whole before the kill", post, false, false, false, post},
      {"killed before the write", pre, false, false, false, pre},
      {"rewritten by another user since", other, false, false, false, other},
      {"its writer still at work", torn, true, false, false, torn},
      {"its record locked by another user", torn, false, true, false, torn},
      {"the slot's own write cut short", pre, false, false, true, pre},
  };
  for (const Case& c : cases) {
    std::string file(kHeader + 100 * kRecLen, 'o');
    write_file(table, file);
    ::unlink((table + ".journal").c_str());
    const int fd = ::open(table.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const RecordJournal::Table t{fd, kHeader, kRecLen};
    auto writer = std::make_unique<RecordJournal>(table);
    bool journaled = false;
    ASSERT_OK(writer->begin(t, nullptr, at, post.data(), post.size(), &journaled)) << c.name;
    ASSERT_TRUE(journaled) << c.name;
    ASSERT_EQ(::pwrite(fd, c.after_kill.data(), kRecLen, at), ssize_t(kRecLen));
    if (c.journal_torn) {
      std::string j = read_file(table + ".journal");
      j[40] ^= 1;
      write_file(table + ".journal", j);
    }
    if (!c.writer_lives) writer.reset();  // dies: its slot's lock goes, the slot stays marked
    RecordJournal next(table);
    bool wrote = false;
    ASSERT_OK(next.recover(t, [&](uint32_t r, bool) { return r == 68 && !c.record_locked; }, &wrote)) << c.name;
    std::string got(kRecLen, '\0');
    ASSERT_EQ(::pread(fd, got.data(), kRecLen, at), ssize_t(kRecLen));
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(wrote, c.want != c.after_kill) << c.name;
    // Once the writer is gone and the record free, a torn record is mended at the latest now.
    writer.reset();
    ASSERT_OK(next.recover(t, nullptr, &wrote)) << c.name;
    ASSERT_EQ(::pread(fd, got.data(), kRecLen, at), ssize_t(kRecLen));
    EXPECT_EQ(got, c.after_kill == torn ? post : c.after_kill) << c.name;
    next.close(t, nullptr);
    EXPECT_FALSE(fs::exists(table + ".journal")) << c.name;
    ::close(fd);
  }
}

TEST(RecordJournalReplay, TheJournalGoesWithTheLastWriterHoldingASlot) {
  ScratchDir dir;
  const std::string table = dir.file("r.dbf");
  write_file(table, std::string(kHeader + 100 * kRecLen, 'o'));
  const int fd = ::open(table.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const RecordJournal::Table t{fd, kHeader, kRecLen};
  const std::string post(kRecLen, 'n');
  RecordJournal a(table), b(table);
  for (RecordJournal* j : {&a, &b}) {
    bool journaled = false;
    ASSERT_OK(j->begin(t, nullptr, kHeader + 67 * kRecLen, post.data(), post.size(), &journaled));
    ASSERT_OK(j->end(t, true));
  }
  a.close(t, nullptr);
  EXPECT_TRUE(fs::exists(table + ".journal")) << "removed under another writer's slot";
  // A writer that comes after the removal has a slot in the file it makes anew.
  b.close(t, nullptr);
  EXPECT_FALSE(fs::exists(table + ".journal"));
  RecordJournal c(table);
  bool journaled = false;
  ASSERT_OK(c.begin(t, nullptr, kHeader + 67 * kRecLen, post.data(), post.size(), &journaled));
  EXPECT_TRUE(fs::exists(table + ".journal"));
  ::close(fd);
}

}  // namespace
}  // namespace kwz::engine::test
