// An XDT writer killed after any write of an operation: the next open, shared or exclusive,
// reads a whole table without repairing anything (table and memo file are byte for byte what
// the kill left), every record's memo is its own, the count is the one before or after the
// change, and its structural XDI tags walk every record once in key order.  After anything but
// a zap or memo rebuild the index is rolled forward (a pack's put in place from beside), not
// rebuilt: the same file, key for key a fresh build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/io.h"
#include "engine/xdi/xdi_bag.h"
#include "engine_test_util.h"
#include "support/fault_child.h"

namespace kwz::engine::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRecords = 40;

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
std::string note_of(const std::string& name, size_t extra = 0) {
  return "note of " + name + std::string(10 + extra, '.');
}

int32_t put(Handle h, const std::string& name, size_t extra = 0) {
  if (int32_t rc = write_field_string(h, "NAME", name)) return rc;
  if (int32_t rc = write_field_string(h, "NOTE", note_of(name, extra))) return rc;
  return write_record(h);
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every entry of a tag, in walk order (key bytes, then the record number); "!" and the reason
// when the file does not read.
std::vector<std::pair<std::string, uint32_t>> entries(const std::string& bag, const std::string& tag) {
  idx::ErrorText et;
  auto b = xdi::XdiBag::open(bag, true, et);
  if (!b) return {{"!" + et.text, 0}};
  xdi::XdiTag* t = b->find(tag);
  if (!t) return {{"!no tag " + tag, 0}};
  std::vector<std::pair<std::string, uint32_t>> out;
  idx::Pos p;
  for (int rc = t->first(p); rc == idx::kOk; rc = t->next(p))
    out.emplace_back(std::string(reinterpret_cast<char*>(p.key), t->def().key_len), p.recno);
  return out;
}

struct Op {
  const char* name;
  bool exclusive;
  std::function<int32_t(Handle)> run;
  uint32_t min_count, max_count;  // what a reader may find afterwards
  bool swaps;                     // replaces files through a journal the next open finishes
  bool rebuilds = false;          // renumbers or replaces the records: the index is built anew
};

int32_t rewrite(Handle h, uint32_t r, const std::string& name, size_t extra) {
  if (int32_t rc = go_to(h, r)) return rc;
  if (int32_t rc = lock_record(h, r)) return rc;
  return put(h, name, extra);
}

const std::vector<Op>& ops() {
  static const std::vector<Op> list = {
      {"shared append", false,
       [](Handle h) -> int32_t {
         for (int i = 0; i < 2; ++i) {
           if (int32_t rc = append_blank(h)) return rc;
           if (int32_t rc = put(h, "NEW" + std::to_string(i))) return rc;
         }
         return kOk;
       },
       kRecords, kRecords + 2, false},
      {"exclusive append", true,
       [](Handle h) -> int32_t {
         for (int i = 0; i < 5; ++i) {
           if (int32_t rc = append_blank(h)) return rc;
           if (int32_t rc = put(h, "RUN" + std::to_string(i))) return rc;
         }
         return flush_table(h);
       },
       kRecords, kRecords + 5, false},
      {"update", false, [](Handle h) { return rewrite(h, 5, "RENAMED", 0); }, kRecords, kRecords, false},
      {"exclusive updates", true,
       [](Handle h) -> int32_t {
         // Records apart from each other: each goes to the table in a run of its own.
         for (uint32_t r : {3u, 17u, 30u, 8u})
           if (int32_t rc = rewrite(h, r, "X" + std::to_string(r) + std::string(50, 'Q'), 0)) return rc;
         return flush_table(h);
       },
       kRecords, kRecords, false},
      {"update, key unchanged", false,
       [](Handle h) -> int32_t {
         if (int32_t rc = go_to(h, 6)) return rc;
         if (int32_t rc = lock_record(h, 6)) return rc;
         if (int32_t rc = write_field_string(h, "NOTE", note_of("M6", 900))) return rc;
         return write_record(h);
       },
       kRecords, kRecords, false},
      {"memo grow", false, [](Handle h) { return rewrite(h, 7, "M7", 3000); }, kRecords, kRecords, false},
      {"memo rewrite twice", true,
       [](Handle h) -> int32_t {
         if (int32_t rc = go_to(h, 9)) return rc;
         if (int32_t rc = write_field_string(h, "NOTE", note_of("M9", 500))) return rc;
         return put(h, "M9", 20);
       },
       kRecords, kRecords, false},
      {"index split", false,
       [](Handle h) -> int32_t {
         // Keys that land together in one page until it splits.
         for (int i = 0; i < 40; ++i) {
           if (int32_t rc = append_blank(h)) return rc;
           if (int32_t rc = put(h, "M" + std::string(60, char('A' + i % 26)) + std::to_string(i))) return rc;
         }
         return kOk;
       },
       kRecords, kRecords + 40, false},
      {"delete", false,
       [](Handle h) -> int32_t {
         if (int32_t rc = go_to(h, 3)) return rc;
         if (int32_t rc = lock_record(h, 3)) return rc;
         if (int32_t rc = delete_record(h)) return rc;
         return write_record(h);
       },
       kRecords, kRecords, false},
      // The renumbered tags wait beside the index, and the next open puts them in place or
      // drops them: nothing is rebuilt.
      {"pack", true, [](Handle h) { return pack(h); }, kRecords - kRecords / 8, kRecords, true},
      {"zap", true, [](Handle h) { return zap(h); }, 0, kRecords, false, true},
      {"memo rebuild", true, [](Handle h) { return rebuild_memo(h, 0); }, kRecords - kRecords / 8,
       kRecords, true, true},
  };
  return list;
}

class XdtKill : public ::testing::Test {
 protected:
  void SetUp() override {
    set_show_deleted(true);
    path = dir.file("k.xdt");
    memo = dir.file("k.xdm");
    index = dir.file("k.xdi");
    Handle h = create(path, "ID,+;NAME,C,70,0;NOTE,M;", kTypeXdt);
    for (uint32_t i = 1; i <= kRecords; ++i) {
      ASSERT_OK(append_blank(h));
      ASSERT_OK(put(h, "M" + std::to_string(i)));
      if (i % 8 == 0) ASSERT_OK(delete_record(h));
    }
    Handle ix = 0;
    ASSERT_OK(create_index(h, "", "NAME", "UPPER(NAME)", "", "", kIndexCompound, &ix));
    ASSERT_OK(create_index(h, "", "TAIL", "SUBSTR(NAME,2,3)", "", "", kIndexCompound, &ix));
    ASSERT_OK(close_table(h));
    ASSERT_TRUE(fs::exists(index));
    pristine = {read_file(path), read_file(memo), read_file(index)};
  }
  void TearDown() override { application_exit(); }

  void restore() {
    write_file(path, pristine[0]);
    write_file(memo, pristine[1]);
    write_file(index, pristine[2]);
    for (const char* left : {"k.xdt.pack", "k.xdt.zap", "k.xdt.mpk", "k.xdm.mpk", "k.xdt.mpj", "k.xdi.rebuild"})
      ::unlink(dir.file(left).c_str());
  }

  long in_child(const Op& op, uint64_t at) {
    return kwz::test::run_table_op_with_fault_plan(at, path, kTypeXdt, op.exclusive, op.run);
  }

  void expect_whole(const Op& op, int options, const std::string& when, uint32_t added = 0) {
    Handle h = 0;
    ASSERT_OK(open_table(0, path, "", kTypeXdt, kCharOem, kLockByType, kRightsIgnore, options, &h))
        << when;
    bool ro = false;
    std::string notice;
    ASSERT_OK(table_read_only(h, &ro, &notice));
    // The table needs nothing.  An index commit cut short is rolled forward without a word,
    // but a pack's, a zap's or a memo rebuild's is the index's to tell (a shared open leaves it
    // out, an exclusive one builds it again).
    const bool index_cut = notice.rfind(index + ": a change to this index", 0) == 0;
    if (op.rebuilds)
      EXPECT_TRUE(notice.empty() || (index_cut && notice.find("table " + path) == std::string::npos))
          << when << ": " << notice;
    else
      EXPECT_EQ(notice, "") << when;
    uint32_t n = 0;
    ASSERT_OK(record_count(h, kCountRefresh, &n));
    EXPECT_GE(n, op.min_count + added) << when;
    EXPECT_LE(n, op.max_count + added) << when;
    std::set<std::string> ids;
    std::vector<std::pair<std::string, uint32_t>> want;
    for (uint32_t r = 1; r <= n; ++r) {
      ASSERT_OK(go_to(h, r));
      const std::string name = trim(text(h, "NAME"));
      std::string key = text(h, "NAME");
      for (char& c : key) c = char(std::toupper(uint8_t(c)));
      want.emplace_back(key, r);
      EXPECT_TRUE(ids.insert(trim(text(h, "ID"))).second) << when << ", record " << r;
      if (name.empty()) continue;  // appended, then killed before its fields were written
      std::string note;
      ASSERT_OK(memo_text(h, "NOTE", &note)) << when << ", record " << r;
      EXPECT_EQ(note.rfind("note of " + name + "..........", 0), 0u)
          << when << ", record " << r << ": " << note.substr(0, 40);
    }
    // The structural tag opened with the table holds every record once, in key order.
    std::sort(want.begin(), want.end());
    std::vector<uint32_t> order, walked;
    for (const auto& [k, r] : want) order.push_back(r);
    Handle ix = 0;
    int32_t orders = 0;
    ASSERT_OK(index_count(h, &orders));
    if (index_cut && !(options & kOpenExclusive)) {
      EXPECT_EQ(orders, 0) << when;
      ASSERT_OK(close_table(h));
      return;
    }
    ASSERT_OK(index_by_name(h, "NAME", &ix)) << when;
    bool eof = false;
    ASSERT_OK(go_top(ix)) << when;
    for (at_eof(ix, &eof); !eof && walked.size() <= n; at_eof(ix, &eof)) {
      uint32_t r = 0;
      record_number(ix, 0, &r);
      walked.push_back(r);
      int32_t rc = skip(ix, 1);
      ASSERT_TRUE(rc == kOk || rc == kNoCurrentRecord) << when << ": " << last_error_text();
    }
    EXPECT_EQ(walked, order) << when;
    ASSERT_OK(close_table(h));
    if (!op.rebuilds) {
      // Rolled forward in the file, by a read-only open as well.
      idx::ErrorText et;
      auto b = xdi::XdiBag::open(index, true, et);
      ASSERT_TRUE(b) << when << ": " << et.text;
      EXPECT_TRUE(b->in_flight().empty()) << when;
      EXPECT_FALSE(b->durable().marker || b->durable().in_commit || b->durable().slots || b->durable().pack_ino)
          << when;
    }
    // Key for key what a build from the records gives.
    const std::string fresh = dir.file("fresh.xdi");
    h = open(path, kOpenShared, kTypeXdt);
    Handle fx = 0;
    ASSERT_OK(create_index(h, fresh, "NAME", "UPPER(NAME)", "", "", kIndexCompound, &fx)) << when;
    ASSERT_OK(create_index(h, fresh, "TAIL", "SUBSTR(NAME,2,3)", "", "", kIndexCompound, &fx)) << when;
    ASSERT_OK(close_table(h));
    const auto built = entries(fresh, "NAME");
    EXPECT_EQ(built.size(), n) << when;
    EXPECT_EQ(entries(index, "NAME"), built) << when;
    EXPECT_EQ(entries(index, "TAIL"), entries(fresh, "TAIL")) << when;
    ::unlink(fresh.c_str());
  }

  ScratchDir dir;
  std::string path, memo, index;
  std::vector<std::string> pristine;
};

TEST_F(XdtKill, EveryWriteOfEveryOperationLeavesAWholeTableWithoutRepair) {
  for (const Op& op : ops()) {
    restore();
    const long writes = in_child(op, 0);
    ASSERT_GT(writes, 0) << op.name << ": " << last_error_text();
    for (long k = 1; k <= writes; ++k) {
      restore();
      ASSERT_EQ(in_child(op, uint64_t(k)), 0) << op.name << ", write " << k;
      const std::string when = std::string(op.name) + ", killed after write " + std::to_string(k) +
                               " of " + std::to_string(writes);
      const std::string table = read_file(path), memo_bytes = read_file(memo), bag = read_file(index);
      // Each kind of open finds what the kill left (an operation that swaps files is finished
      // by the first open, and the others find that).
      for (int options : {int(kOpenShared), kOpenShared | kOpenReadOnly, int(kOpenExclusive)}) {
        if (!op.swaps) {
          write_file(path, table);
          write_file(memo, memo_bytes);
          write_file(index, bag);
        }
        const std::string how = options & kOpenExclusive ? " (exclusive)" : options & kOpenReadOnly ? " (read-only)" : " (shared)";
        // Rolled forward in place: the index file is the one the writer left, not a new one.
        // Or, after a pack, the one it left built beside.
        const ino_t file = inode_of(index), beside = inode_of(index + ".rebuild");
        expect_whole(op, options, when + how);
        const ino_t now = inode_of(index);
        if (!op.rebuilds) EXPECT_TRUE(now == file || (beside && now == beside)) << when << how << ": the index was rebuilt";
        if (!op.swaps) {
          EXPECT_EQ(read_file(path), table) << when << how << ": the open changed the table";
          EXPECT_EQ(read_file(memo), memo_bytes) << when << how << ": the open changed the memo file";
        }
        if (HasFailure()) return;
      }
      // And it goes on: the next writer appends over whatever the kill left past the count.
      Handle h = open(path, kOpenShared, kTypeXdt);
      ASSERT_OK(append_blank(h)) << when;
      ASSERT_OK(put(h, "AFTER")) << when;
      ASSERT_OK(close_table(h));
      expect_whole(op, kOpenShared, when + " (after another append)", 1);
      if (HasFailure()) return;
    }
  }
}

// Two users of one shared table, one killed after any write of its commits: the other, open
// all along, goes on, and its first look at the order rolls the dead one's change forward.
TEST_F(XdtKill, AnotherWriterGoesOnAndRollsTheDeadOnesChangeForward) {
  const Op op{"two writers", false,
              [](Handle h) -> int32_t {
                if (int32_t rc = rewrite(h, 5, "RENAMED", 0)) return rc;
                if (int32_t rc = append_blank(h)) return rc;
                if (int32_t rc = put(h, "NEWCOMER")) return rc;
                return rewrite(h, 12, "M12 AGAIN", 0);
              },
              kRecords + 1, kRecords + 2, false};
  restore();
  const long writes = in_child(op, 0);
  ASSERT_GT(writes, 0) << last_error_text();
  for (long k = 1; k <= writes; ++k) {
    restore();
    const ino_t file = inode_of(index);
    Handle other = open(path, kOpenShared, kTypeXdt);
    ASSERT_NE(other, 0);
    ASSERT_EQ(in_child(op, uint64_t(k)), 0) << "write " << k;
    const std::string when = "killed after write " + std::to_string(k) + " of " + std::to_string(writes);
    // A walk of the order alone brings the dead one's change in.
    Handle ix = 0;
    ASSERT_OK(index_by_name(other, "NAME", &ix)) << when;
    ASSERT_OK(go_top(ix)) << when << ": " << last_error_text();
    ASSERT_OK(skip(ix, 1)) << when;
    {
      idx::ErrorText et;
      auto b = xdi::XdiBag::open(index, true, et);
      ASSERT_TRUE(b) << when << ": " << et.text;
      EXPECT_TRUE(b->in_flight().empty()) << when << ": a reader left the dead one's change";
    }
    ASSERT_OK(rewrite(other, 20, "ZZ AFTER", 0)) << when << ": " << last_error_text();
    ASSERT_OK(append_blank(other)) << when;
    ASSERT_OK(put(other, "AFTER")) << when;
    ASSERT_OK(close_table(other)) << when;
    {
      idx::ErrorText et;
      auto b = xdi::XdiBag::open(index, true, et);
      ASSERT_TRUE(b) << when << ": " << et.text;
      EXPECT_TRUE(b->in_flight().empty()) << when << ": the other writer left the dead one's change";
    }
    expect_whole(op, kOpenShared, when);
    EXPECT_EQ(inode_of(index), file) << when << ": the index was rebuilt";
    if (HasFailure()) return;
  }
}

// A kill inside the write of a record that crosses a page leaves it torn; the next writable
// open mends it from the record journal first and then rolls the index forward from the whole
// record, so the tag ends with the key of the record the table holds.
TEST(XdtTornKill, ATornRecordIsMendedBeforeTheIndexRollsForward) {
  set_show_deleted(true);
  ScratchDir dir;
  const std::string path = dir.file("w.xdt"), index = dir.file("w.xdi");
  Handle h = create(path, "ID,+;NAME,C,200,0;", kTypeXdt);
  for (int i = 1; i <= 40; ++i) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "NAME", "W" + std::to_string(i)));
  }
  ASSERT_OK(write_record(h));
  Handle ix = 0;
  ASSERT_OK(create_index(h, "", "NAME", "UPPER(NAME)", "", "", kIndexCompound, &ix));
  ASSERT_OK(close_table(h));
  const std::string table0 = read_file(path), bag0 = read_file(index);
  // The first record whose bytes cross a page boundary (header and record lengths from the file).
  auto u32 = [&](size_t at) { return uint32_t(uint8_t(table0[at])) | uint32_t(uint8_t(table0[at + 1])) << 8 |
                                     uint32_t(uint8_t(table0[at + 2])) << 16 | uint32_t(uint8_t(table0[at + 3])) << 24; };
  const uint64_t hl = u32(8), rl = u32(12);
  uint32_t cross = 0;
  // The first record with a page boundary inside its NAME (bytes 5 to 204).
  for (uint32_t r = 1; r <= 40 && !cross; ++r) {
    const uint64_t at = hl + (r - 1) * rl, boundary = (at / 4096 + 1) * 4096;
    if (boundary > at + 5 && boundary < at + 205) cross = r;
  }
  ASSERT_NE(cross, 0u);
  auto op = [&](Handle t) -> int32_t {
    if (int32_t rc = go_to(t, cross)) return rc;
    if (int32_t rc = lock_record(t, cross)) return rc;
    if (int32_t rc = write_field_string(t, "NAME", "A FIRST NOW" + std::string(189, 'Z'))) return rc;
    return write_record(t);
  };
  const long writes = kwz::test::run_table_op_with_fault_plan(0, path, kTypeXdt, false, op);
  ASSERT_GT(writes, 0);
  int torn_seen = 0;
  for (long k = 1; k <= writes; ++k) {
    write_file(path, table0);
    write_file(index, bag0);
    ASSERT_EQ(kwz::test::run_table_op_with_fault_plan(uint64_t(k), path, kTypeXdt, false, op, false, true), 0);
    const std::string when = "torn after write " + std::to_string(k) + " of " + std::to_string(writes);
    const std::string left = read_file(path).substr(hl + (cross - 1) * rl + 5, 200);
    if (left != table0.substr(hl + (cross - 1) * rl + 5, 200) && left != "A FIRST NOW" + std::string(189, 'Z')) ++torn_seen;
    h = open(path, kOpenShared, kTypeXdt);
    ASSERT_NE(h, 0) << when;
    bool ro = false;
    std::string notice;
    ASSERT_OK(table_read_only(h, &ro, &notice));
    EXPECT_EQ(notice, "") << when;
    ASSERT_OK(go_to(h, cross));
    const std::string name = text(h, "NAME");
    EXPECT_TRUE(name.rfind("W" + std::to_string(cross) + " ", 0) == 0 || name.rfind("A FIRST NOW", 0) == 0)
        << when << ": " << name.substr(0, 20);
    Handle fx = 0;
    ASSERT_OK(create_index(h, dir.file("fresh.xdi"), "NAME", "UPPER(NAME)", "", "", kIndexCompound, &fx)) << when;
    ASSERT_OK(close_table(h));
    EXPECT_EQ(entries(index, "NAME"), entries(dir.file("fresh.xdi"), "NAME")) << when;
    ::unlink(dir.file("fresh.xdi").c_str());
    if (HasFailure()) break;
  }
  EXPECT_GT(torn_seen, 0) << "no kill left the record torn";
  application_exit();
}

}  // namespace
}  // namespace kwz::engine::test
