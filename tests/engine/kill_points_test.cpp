// A writer killed after any write of an operation: the next exclusive open leaves a table
// another program reads whole, memos that belong to their records and indexes equal to a
// fresh build; a shared open before that never uses an index that is out of step.
//
// Each operation runs once counting its writes, then once per write k in a child that the
// fault layer ends right after its k-th write.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "engine/engine.h"
#include "engine/io.h"
#include "engine/table.h"
#include "engine_test_util.h"
#include "support/fault_child.h"

namespace kwz::engine::test {
namespace {

constexpr int kRecords = 60;

std::string note_of(const std::string& name, size_t extra = 0) {
  return "note of " + name + std::string(20 + extra, '.');
}

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct Op {
  const char* name;
  bool exclusive;
  std::function<int32_t(Handle)> run;
};

int32_t put_record(Handle h, int id, const std::string& name, size_t extra = 0) {
  if (int32_t rc = write_field_text(h, "ID", std::to_string(id))) return rc;
  if (int32_t rc = write_field_string(h, "NAME", name)) return rc;
  if (int32_t rc = write_field_string(h, "NOTE", note_of(name, extra))) return rc;
  return write_record(h);
}

const std::vector<Op>& ops() {
  static const std::vector<Op> list = {
      {"append", false,
       [](Handle h) -> int32_t {
         if (int32_t rc = append_blank(h)) return rc;
         return put_record(h, 500, "NEWCOMER");
       }},
      {"update a key", false,
       [](Handle h) -> int32_t {
         if (int32_t rc = go_to(h, 5)) return rc;
         if (int32_t rc = lock_record(h, 5)) return rc;
         if (int32_t rc = write_field_string(h, "NAME", "RENAMED")) return rc;
         if (int32_t rc = write_field_string(h, "NOTE", note_of("RENAMED"))) return rc;
         return write_record(h);
       }},
      {"memo grow", false,
       [](Handle h) -> int32_t {
         if (int32_t rc = go_to(h, 7)) return rc;
         if (int32_t rc = lock_record(h, 7)) return rc;
         std::string name = trim([&] {
           std::string s;
           read_field_text(h, "NAME", &s);
           return s;
         }());
         if (int32_t rc = write_field_string(h, "NOTE", note_of(name, 3000))) return rc;
         return write_record(h);
       }},
      {"delete", false,
       [](Handle h) -> int32_t {
         if (int32_t rc = go_to(h, 3)) return rc;
         if (int32_t rc = lock_record(h, 3)) return rc;
         if (int32_t rc = delete_record(h)) return rc;
         return write_record(h);
       }},
      {"index split", false,
       [](Handle h) -> int32_t {
         // Keys that all land in one leaf until it splits.
         for (int i = 0; i < 8; ++i) {
           if (int32_t rc = append_blank(h)) return rc;
           if (int32_t rc = put_record(h, 600 + i, "M" + std::string(12, 'A' + char(i)))) return rc;
         }
         return kOk;
       }},
      {"pack", true, [](Handle h) -> int32_t { return pack(h); }},
      {"zap", true, [](Handle h) -> int32_t { return zap(h); }},
  };
  return list;
}

class KillPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    set_show_deleted(true);
    path = dir.file("k.dbf");
    Handle h = create(path, "ID,N,8,0;NAME,C,20,0;NOTE,M;");
    for (int i = 1; i <= kRecords; ++i) {
      ASSERT_OK(append_blank(h));
      std::string name = "M" + std::string(1, char('A' + i % 26)) + std::to_string(1000 + i);
      ASSERT_OK(put_record(h, i, name));
      if (i % 9 == 0) {
        ASSERT_OK(delete_record(h));
      }
    }
    ASSERT_OK(write_record(h));
    Handle ix = 0;
    ASSERT_OK(create_index(h, "", "NAME", "UPPER(NAME)", "", "", kIndexCompound, &ix));
    ASSERT_OK(create_index(h, "", "ID", "ID", "", "", kIndexCompound, &ix));
    ASSERT_OK(close_table(h));
    for (const char* ext : {".dbf", ".fpt", ".cdx"}) pristine[ext] = read_file(dir.file(std::string("k") + ext));
  }
  void TearDown() override { application_exit(); }

  void restore() {
    for (auto& [ext, bytes] : pristine) write_file(dir.file(std::string("k") + ext), bytes);
    ::unlink(dir.file("k.dbf.pack").c_str());
    ::unlink(dir.file("k.cdx.rebuild").c_str());
  }

  // Runs op in a child; with at > 0 the child ends right after its at-th write.  Gives the
  // writes the op made (at == 0), or 0 when the child ended as planned.
  long in_child(const Op& op, uint64_t at) {
    return kwz::test::run_table_op_with_fault_plan(at, path, kTypeCdx, op.exclusive, op.run);
  }

  // Each order's walk against the order a fresh build gives (key, then record number).
  void expect_orders_fresh(Handle h, const std::string& when) {
    uint32_t n = 0;
    ASSERT_OK(record_count(h, 0, &n));
    std::vector<std::string> names(n + 1);
    std::vector<double> ids(n + 1);
    for (uint32_t r = 1; r <= n; ++r) {
      ASSERT_OK(go_to(h, r));
      names[r] = text(h, "NAME");
      for (char& c : names[r]) c = char(std::toupper(uint8_t(c)));
      std::string id = trim(text(h, "ID"));
      ids[r] = id.empty() ? 0 : std::stod(id);
    }
    for (const char* tag : {"NAME", "ID"}) {
      Handle ix = 0;
      ASSERT_OK(index_by_name(h, tag, &ix)) << when;
      std::vector<uint32_t> want(n), got;
      for (uint32_t r = 1; r <= n; ++r) want[r - 1] = r;
      std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) {
        return std::string(tag) == "NAME" ? names[a] < names[b] : ids[a] < ids[b];
      });
      ASSERT_OK(go_top(ix)) << when;
      bool eof = false;
      ASSERT_OK(at_eof(ix, &eof));
      while (!eof && got.size() <= n) {
        uint32_t r = 0;
        ASSERT_OK(record_number(ix, 0, &r));
        got.push_back(r);
        int32_t rc = skip(ix, 1);
        ASSERT_TRUE(rc == kOk || rc == kNoCurrentRecord) << when << ": " << last_error_text();
        ASSERT_OK(at_eof(ix, &eof));
      }
      EXPECT_EQ(got, want) << when << ", order " << tag;
    }
  }

  // After a kill: a shared open uses no index that is out of step; an exclusive open repairs;
  // then everything reads whole, here and in another program.
  void expect_recovered(const std::string& when) {
    // Opens that may not repair: the table opens, and a marked index is left out.
    for (int options : {int(kOpenShared), kOpenExclusive | kOpenReadOnly}) {
      Handle h = 0;
      int32_t rc = open_table(0, path, "", kTypeCdx, kCharOem, kLockByType, kRightsIgnore, options, &h);
      ASSERT_EQ(rc, kOk) << when << ": " << last_error_text();
      bool ro = false;
      std::string notice;
      ASSERT_OK(table_read_only(h, &ro, &notice));
      int32_t orders = 0;
      ASSERT_OK(index_count(h, &orders));
      if (notice.find("cut short") != std::string::npos) {
        EXPECT_EQ(orders, 0) << when << ": a marked index is in use";
      } else {
        EXPECT_EQ(orders, 2) << when << ": " << notice;
        if (orders == 2) expect_orders_fresh(h, when + (options == kOpenShared ? " (shared)" : " (read-only)"));
      }
      ASSERT_OK(close_table(h));
    }
    Handle h = open(path, kOpenExclusive);
    ASSERT_NE(h, 0) << when;
    int32_t orders = 0;
    ASSERT_OK(index_count(h, &orders));
    ASSERT_EQ(orders, 2) << when;
    expect_orders_fresh(h, when);
    uint32_t n = 0;
    ASSERT_OK(record_count(h, 0, &n));
    for (uint32_t r = 1; r <= n; ++r) {
      ASSERT_OK(go_to(h, r));
      std::string name = trim(text(h, "NAME")), note;
      if (name.empty()) continue;  // appended, then killed before its fields were written
      ASSERT_OK(memo_text(h, "NOTE", &note)) << when;
      EXPECT_EQ(note.rfind("note of " + name + "....", 0), 0u) << when << ", record " << r << ": " << note.substr(0, 40);
    }
    ASSERT_OK(close_table(h));
    if (!have_dbfread) return;
    int st = 0;
    std::string out = run(python() + " " + dir.file("read.py") + " " + path + " 2>&1", &st);
    EXPECT_EQ(st, 0) << when << ": " << out;
    EXPECT_EQ(out, std::to_string(n) + "\n") << when;
  }

  ScratchDir dir;
  std::string path;
  std::map<std::string, std::string> pristine;
  bool have_dbfread = false;
};

TEST_F(KillPoints, EveryWriteOfEveryOperation) {
  have_dbfread = have_python_module("dbfread");
  write_file(dir.file("read.py"), R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp866', char_decode_errors='strict', load=True)
for r in list(t.records) + list(t.deleted):
    if r['NAME'] and not (r['NOTE'] or '').startswith('note of ' + r['NAME']):
        sys.exit('memo of ' + r['NAME'] + ' is ' + repr((r['NOTE'] or '')[:30]))
print(len(t.records) + len(t.deleted))
)");
  for (const Op& op : ops()) {
    restore();
    long writes = in_child(op, 0);
    ASSERT_GT(writes, 0) << op.name << ": " << last_error_text();
    for (long k = 1; k <= writes; ++k) {
      restore();
      ASSERT_EQ(in_child(op, uint64_t(k)), 0) << op.name << ", write " << k;
      expect_recovered(std::string(op.name) + ", killed after write " + std::to_string(k) + " of " +
                       std::to_string(writes));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kwz::engine::test
