// A process killed after any write of a change to an XDI file, whole or torn in half: the next
// open, with no repair step, reads either the commit before the change or the one after it,
// every tag walking whole.  Through a table, the index is also in step with it again after
// the next exclusive open.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "engine/engine.h"
#include "engine/xdi/xdi_bag.h"
#include "engine_test_util.h"
#include "index_test_util.h"
#include "support/fault_child.h"

namespace kwz::engine::test {
namespace {

using testing::Entry;
// Tag name -> its entries in walk order.
using State = std::map<std::string, std::vector<Entry>>;

std::string key20(int n) { return testing::key_of(n, 20); }

// What an open of the file reads, each tag walked forward and checked backward; the error
// text instead when it does not open or walk whole.
State read_state(const std::string& path, std::string* error) {
  idx::ErrorText et;
  auto b = xdi::XdiBag::open(path, true, et);
  State s;
  if (!b) {
    *error = et.text;
    return s;
  }
  for (size_t i = 0; i < b->tag_count(); ++i) {
    xdi::XdiTag& t = b->tag(i);
    std::vector<Entry> fw, bw;
    idx::Pos p;
    int rc = t.first(p);
    while (rc == idx::kOk && fw.size() <= 100000) {
      fw.emplace_back(std::string(reinterpret_cast<char*>(p.key), t.def().key_len), p.recno);
      rc = t.next(p);
    }
    if (rc != idx::kEnd) {
      *error = "tag " + t.def().tag + ": " + b->err().text;
      return s;
    }
    rc = t.last(p);
    while (rc == idx::kOk && bw.size() <= 100000) {
      bw.emplace_back(std::string(reinterpret_cast<char*>(p.key), t.def().key_len), p.recno);
      rc = t.prev(p);
    }
    std::reverse(bw.begin(), bw.end());
    uint64_t n = 0;
    if (rc != idx::kEnd || bw != fw || t.count(n) != idx::kOk || n != fw.size()) {
      *error = "tag " + t.def().tag + " walks differently backward or miscounts";
      return s;
    }
    s[t.def().tag] = std::move(fw);
  }
  return s;
}

struct Change {
  const char* name;
  std::function<int(xdi::XdiBag&)> run;
};

int insert_keys(xdi::XdiTag& t, int from, int to, int step) {
  for (int k = from; k < to; k += step)
    if (int rc = t.insert(reinterpret_cast<const uint8_t*>(key20(k).data()), uint32_t(k + 1))) return rc;
  return idx::kOk;
}

const std::vector<Change>& changes() {
  static const std::vector<Change> list = {
      // 600 keys between the 400 there: leaves and the root split, the tree grows a level.
      {"insert that splits pages",
       [](xdi::XdiBag& b) {
         if (int rc = insert_keys(*b.find("K"), 1, 1200, 2)) return rc;
         return b.commit();
       }},
      {"remove that empties pages",
       [](xdi::XdiBag& b) {
         xdi::XdiTag& t = *b.find("K");
         for (int k = 0; k < 800; k += 2)
           if (int rc = t.remove(reinterpret_cast<const uint8_t*>(key20(k).data()), uint32_t(k + 1))) return rc;
         return b.commit();
       }},
      {"build of a tag",
       [](xdi::XdiBag& b) {
         idx::OrderDef d;
         d.tag = "BUILT";
         d.key_expr = "KEY";
         d.key_len = 20;
         int k = 0;
         std::string key;
         xdi::XdiTag* out = nullptr;
         return b.add_tag(d, [&](const uint8_t*& kp, uint32_t& r) {
           if (k >= 9000) return false;
           key = key20(k);
           kp = reinterpret_cast<const uint8_t*>(key.data());
           r = uint32_t(++k);
           return true;
         }, &out);
       }},
      {"removal of a tag", [](xdi::XdiBag& b) { return b.remove_tag("K"); }},
  };
  return list;
}

TEST(XdiKill, EveryWriteWholeOrTornLeavesACommit) {
  ScratchDir dir;
  const std::string path = dir.file("k.xdi");
  {
    idx::ErrorText et;
    auto b = xdi::XdiBag::create(path, et);
    ASSERT_TRUE(b) << et.text;
    idx::OrderDef d;
    d.tag = "K";
    d.key_expr = "KEY";
    d.key_len = 20;
    int k = 0;
    std::string key;
    xdi::XdiTag* t = nullptr;
    ASSERT_EQ(b->add_tag(d, [&](const uint8_t*& kp, uint32_t& r) {
      if (k >= 800) return false;
      key = key20(k);
      kp = reinterpret_cast<const uint8_t*>(key.data());
      r = uint32_t(k + 1);
      k += 2;  // even keys: the inserts fall between them
      return true;
    }, &t), 0);
  }
  const std::string pristine = read_file(path);
  std::string why;
  const State before = read_state(path, &why);
  ASSERT_TRUE(why.empty()) << why;

  for (const Change& c : changes()) {
    auto in_child = [&](uint64_t at, bool torn) {
      return kwz::test::run_with_fault_plan(at, [&](const std::function<void()>& arm) {
        idx::ErrorText et;
        auto b = xdi::XdiBag::open(path, false, et);
        if (!b) return false;
        arm();
        return c.run(*b) == idx::kOk;
      }, torn);
    };
    write_file(path, pristine);
    long writes = in_child(0, false);
    ASSERT_GE(writes, 1) << c.name;
    const State after = read_state(path, &why);
    ASSERT_TRUE(why.empty()) << c.name << ": " << why;
    ASSERT_NE(after, before) << c.name;
    int saw_before = 0, saw_after = 0;
    for (bool torn : {false, true})
      for (long k = 1; k <= writes; ++k) {
        write_file(path, pristine);
        ASSERT_EQ(in_child(uint64_t(k), torn), 0) << c.name << ", write " << k;
        const std::string when = std::string(c.name) + ", killed after " + (torn ? "half of " : "") + "write " +
                                 std::to_string(k) + " of " + std::to_string(writes);
        State got = read_state(path, &why);
        ASSERT_TRUE(why.empty()) << when << ": " << why;
        if (got == before) ++saw_before;
        else if (got == after) ++saw_after;
        else FAIL() << when << ": neither the commit before nor the one after";
      }
    // (A torn meta page whose second half is as the new one would be is whole: one write alone
    // may show no commit before.)
    if (writes > 1) EXPECT_GT(saw_before, 0) << c.name;
    EXPECT_GT(saw_after, 0) << c.name << ": the commit's own write, whole, is its end";
  }
}

// Through a shared table: a writer killed after any write of appends that split the index's
// leaves.  The file opens and walks whole without repair; an exclusive open then has orders
// equal to a fresh build of the table.
TEST(XdiKill, TableWritersKilledLeaveTheIndexWholeAndInStepAfterAnExclusiveOpen) {
  set_show_deleted(true);
  ScratchDir dir;
  const std::string path = dir.file("t.dbf"), bag = dir.file("t.xdi");
  Handle h = create(path, "ID,N,8,0;NAME,C,120,0;");
  for (int i = 1; i <= 60; ++i) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_text(h, "ID", std::to_string(i)));
    ASSERT_OK(write_field_string(h, "NAME", "M" + std::to_string(1000 + i)));
  }
  ASSERT_OK(write_record(h));
  Handle x = 0;
  ASSERT_OK(create_index(h, bag, "NAME", "UPPER(NAME)", "", "", kIndexCompound, &x));
  ASSERT_OK(create_index(h, bag, "ID", "ID", "", "", kIndexCompound, &x));
  ASSERT_OK(close_table(h));
  const std::string dbf0 = read_file(path), bag0 = read_file(bag);

  // 124-byte entries, 32 to a leaf: twenty appends split leaves of NAME.
  auto op = [&](uint64_t at) {
    return kwz::test::run_with_fault_plan(at, [&](const std::function<void()>& arm) {
      Handle t = 0;
      if (open_table(0, path, "", kTypeCdx, kCharOem, kLockByType, kRightsIgnore, kOpenShared, &t) ||
          open_index_bag(t, bag, nullptr, 0, nullptr))
        return false;
      arm();
      for (int i = 0; i < 20; ++i)
        if (append_blank(t) || write_field_text(t, "ID", std::to_string(500 + i)) ||
            write_field_string(t, "NAME", "M1030" + std::string(1, char('A' + i))) || write_record(t))
          return false;
      return close_table(t) == kOk;
    });
  };
  auto restore = [&] {
    write_file(path, dbf0);
    write_file(bag, bag0);
    ::unlink((bag + ".rebuild").c_str());
  };
  restore();
  long writes = op(0);
  ASSERT_GT(writes, 20);
  for (long k = 1; k <= writes; ++k) {
    restore();
    ASSERT_EQ(op(uint64_t(k)), 0) << "write " << k;
    const std::string when = "killed after write " + std::to_string(k) + " of " + std::to_string(writes);
    std::string why;
    State s = read_state(bag, &why);
    ASSERT_TRUE(why.empty()) << when << ": " << why;
    ASSERT_EQ(s.size(), 2u) << when;
    for (auto& [tag, entries] : s) ASSERT_TRUE(std::is_sorted(entries.begin(), entries.end())) << when << ", " << tag;

    Handle t = open(path, kOpenExclusive);
    ASSERT_NE(t, 0) << when;
    ASSERT_OK(open_index_bag(t, bag, nullptr, 0, nullptr)) << when;
    uint32_t n = 0;
    ASSERT_OK(record_count(t, 0, &n));
    std::vector<std::pair<std::string, uint32_t>> want;
    for (uint32_t r = 1; r <= n; ++r) {
      ASSERT_OK(go_to(t, r));
      std::string nm = text(t, "NAME");
      for (char& c : nm) c = char(std::toupper(uint8_t(c)));
      want.emplace_back(nm, r);
    }
    std::sort(want.begin(), want.end());
    Handle ix = 0;
    ASSERT_OK(index_by_name(t, "NAME", &ix));
    std::vector<uint32_t> got;
    ASSERT_OK(go_top(ix));
    bool eof = false;
    while (at_eof(ix, &eof) == kOk && !eof && got.size() <= n) {
      uint32_t r = 0;
      ASSERT_OK(record_number(ix, 0, &r));
      got.push_back(r);
      int32_t rc = skip(ix, 1);
      ASSERT_TRUE(rc == kOk || rc == kNoCurrentRecord) << when << ": " << last_error_text();
    }
    ASSERT_EQ(got.size(), want.size()) << when;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i].second) << when << ", position " << i;
    ASSERT_OK(close_table(t));
  }
  application_exit();
}

}  // namespace
}  // namespace kwz::engine::test
