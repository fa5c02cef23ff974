// Several processes writing one shared table with memos and indexes at once, readers walking
// and seeking meanwhile: afterwards every order holds one key per record in key order, every
// memo belongs to its record and no increment of a hot record is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "engine/engine.h"
#include "engine/table.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

constexpr int kWriters = 8;
constexpr int kAppends = 200;
constexpr int kHot = 4;
constexpr int kReaders = 2;  // records 1..kHot are updated by everyone

// The orders every process works with: a character expression, a number, a compound key that
// changes with every update of a hot record.
struct OrderSpec {
  const char* tag;
  const char* key;
};
constexpr OrderSpec kOrders[] = {
    {"UNAME", "UPPER(NAME)"},
    {"ID", "ID"},
    {"HOTNAME", "STR(HOT,8)+NAME"},
};

std::string note_of(const std::string& name) { return "note of " + name + std::string(name.size() * 7, '.'); }

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

using kwz::test::spawn;

// A DBF table whose orders are tags of an XDI file.
constexpr int kXdiBags = 100;

class Concurrency : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    set_show_deleted(true);
    settings().header_lock_wait_ms = 20000;
    xdi = GetParam() == kXdiBags;
    type = xdi ? kTypeCdx : GetParam();
    path = dir.file(type == kTypeXdt ? "shared.xdt" : "shared.dbf");
    Handle h = create(path, "ID,N,8,0;NAME,C,20,0;HOT,N,8,0;NOTE,M;", type);
    for (int i = 1; i <= kHot; ++i) {
      ASSERT_OK(append_blank(h));
      ASSERT_OK(write_field_text(h, "ID", std::to_string(i)));
      ASSERT_OK(write_field_string(h, "NAME", "HOT" + std::to_string(i)));
      ASSERT_OK(write_field_text(h, "HOT", "0"));
      ASSERT_OK(write_field_string(h, "NOTE", note_of("HOT" + std::to_string(i))));
    }
    ASSERT_OK(write_record(h));
    for (const OrderSpec& o : kOrders) {
      Handle ix = 0;
      ASSERT_OK(create_index(h, bag_for(o), o.tag, o.key, "", "", kIndexCompound, &ix));
    }
    ASSERT_OK(close_table(h));
  }
  void TearDown() override {
    settings().header_lock_wait_ms = 10000;
    application_exit();
  }

  std::string bag_for(const OrderSpec& o) const {
    if (xdi) return dir.file("shared.xdi");
    return type == kTypeNtx ? dir.file(std::string(o.tag) + ".ntx") : "";
  }

  // Opens the table with every order (a structural compound file opens by itself).
  int32_t open_with_orders(int options, Handle* h, std::vector<Handle>* orders) {
    if (int32_t rc = open_table(0, path, "", type, kCharOem, kLockByType, kRightsIgnore, options, h))
      return rc;
    orders->clear();
    for (const OrderSpec& o : kOrders) {
      if (type == kTypeNtx || xdi) {
        Handle ix = 0;
        int32_t n = 0;
        if (int32_t rc = open_index_bag(*h, bag_for(o), &ix, 1, &n); rc && rc != kAlreadyOpen) return rc;
      }
      Handle ix = 0;
      if (int32_t rc = index_by_name(*h, o.tag, &ix)) return rc;
      orders->push_back(ix);
    }
    return kOk;
  }

  // A writer: appends its records (memo included) and now and then adds one to a hot record
  // under its lock.  Exit status 0, or the step that failed; the increments it made go to
  // a file of its own.
  int writer(int round, int w) {
    Handle h = 0;
    std::vector<Handle> orders;
    if (open_with_orders(kOpenShared, &h, &orders)) return 10;
    int increments = 0;
    for (int i = 0; i < kAppends; ++i) {
      std::string name = "R" + std::to_string(round) + "W" + std::to_string(w) + "-" + std::to_string(i);
      if (append_blank(h)) return 11;
      if (write_field_text(h, "ID", std::to_string(1000 * (w + 1) + i)) ||
          write_field_string(h, "NAME", name) || write_field_text(h, "HOT", "0") ||
          write_field_string(h, "NOTE", note_of(name)) || write_record(h))
        return 12;
      uint32_t r = 0;
      if (record_number(h, 0, &r)) return 13;
      if (unlock_record(h, r)) return 14;
      if (i % 5 == w % 5) {
        uint32_t hot = 1 + uint32_t(i + w) % kHot;
        int tries = 0;
        while (lock_record(h, hot) != kOk)
          if (++tries > 20000) return 15;
          else ::usleep(200);
        if (go_to(h, hot)) return 16;
        std::string v = text(h, "HOT");
        if (write_field_text(h, "HOT", std::to_string(std::stoi(trim(v)) + 1)) || write_record(h)) return 17;
        if (unlock_record(h, hot)) return 18;
        ++increments;
      }
    }
    write_file(dir.file("inc" + std::to_string(w)), std::to_string(increments));
    return close_table(h) ? 19 : 0;
  }

  // A reader: walks every order and seeks keys it meets until the writers are done.  Any
  // failure other than waiting too long for a lock is a fault.
  int reader(int k) {
    Handle h = 0;
    std::vector<Handle> orders;
    if (open_with_orders(kOpenShared, &h, &orders)) return 20;
    while (::access(dir.file("done").c_str(), F_OK) != 0) {
      for (Handle ix : orders) {
        if (go_top(ix)) return 21;
        int steps = 0;
        bool eof = false;
        while (!eof && steps < 100000) {
          int32_t rc = skip(ix, 1);
          if (rc && rc != kNoCurrentRecord && rc != kLockTimeout) return 22;
          at_eof(ix, &eof);
          ++steps;
        }
        if (steps >= 100000) return 23;  // a walk that never ends
      }
      Handle byid = orders[1];
      double id = 1000.0 * (1 + k % kWriters) + k;
      std::string key(reinterpret_cast<const char*>(&id), 8);
      if (int32_t rc = seek(byid, key, kSeekDouble, kSeekSoft); rc && rc != kLockTimeout) return 24;
    }
    return close_table(h) ? 25 : 0;
  }

  void run_round(int round) {
    std::vector<pid_t> writers, readers;
    ::unlink(dir.file("done").c_str());
    for (int k = 0; k < kReaders; ++k) readers.push_back(spawn([&, k] { return reader(k); }));
    for (int w = 0; w < kWriters; ++w) writers.push_back(spawn([&, w] { return writer(round, w); }));
    for (pid_t p : writers) {
      int st = 0;
      ASSERT_EQ(::waitpid(p, &st, 0), p);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "writer status " << st;
    }
    write_file(dir.file("done"), "");
    for (int w = 0; w < kWriters; ++w)
      increments += std::stoi("0" + read_file(dir.file("inc" + std::to_string(w))));
    for (pid_t p : readers) {
      int st = 0;
      ASSERT_EQ(::waitpid(p, &st, 0), p);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "reader status " << st;
    }
  }

  // What the table holds, checked against every order.
  void check(int rounds) {
    Handle h = 0;
    std::vector<Handle> orders;
    ASSERT_OK(open_with_orders(kOpenExclusive, &h, &orders));
    uint32_t n = 0;
    ASSERT_OK(record_count(h, 0, &n));
    ASSERT_EQ(n, uint32_t(kHot + rounds * kWriters * kAppends));
    struct Rec {
      std::string name;
      double id;
      int hot;
    };
    std::vector<Rec> recs(n + 1);
    int hot_total = 0;
    std::set<std::string> names;
    for (uint32_t r = 1; r <= n; ++r) {
      ASSERT_OK(go_to(h, r));
      Rec& x = recs[r];
      x.name = trim(text(h, "NAME"));
      x.id = std::stod(trim(text(h, "ID")));
      x.hot = std::stoi(trim(text(h, "HOT")));
      ASSERT_FALSE(x.name.empty()) << "record " << r;
      EXPECT_TRUE(names.insert(x.name).second) << "twice: " << x.name;
      std::string note;
      ASSERT_OK(memo_text(h, "NOTE", &note));
      EXPECT_EQ(note, note_of(x.name)) << "record " << r;
      if (r <= uint32_t(kHot)) hot_total += x.hot;
    }
    EXPECT_EQ(hot_total, increments) << "lost updates of the hot records";

    auto key_text = [&](size_t o, uint32_t r) -> std::string {
      const Rec& x = recs[r];
      std::string nm = x.name + std::string(20 - x.name.size(), ' ');
      if (o == 0) {
        std::string u = nm;
        for (char& c : u) c = char(std::toupper(uint8_t(c)));
        return u;
      }
      if (o == 1) return std::string();  // numeric: compared by id
      char b[16];
      std::snprintf(b, sizeof b, "%8d", x.hot);
      return b + nm;
    };
    for (size_t o = 0; o < orders.size(); ++o) {
      Handle ix = orders[o];
      SCOPED_TRACE(kOrders[o].tag);
      std::vector<uint32_t> seen;
      ASSERT_OK(go_top(ix));
      bool eof = false;
      ASSERT_OK(at_eof(ix, &eof));
      while (!eof && seen.size() <= n) {
        uint32_t r = 0;
        ASSERT_OK(record_number(ix, 0, &r));
        seen.push_back(r);
        int32_t rc = skip(ix, 1);
        ASSERT_TRUE(rc == kOk || rc == kNoCurrentRecord) << last_error_text();
        ASSERT_OK(at_eof(ix, &eof));
      }
      ASSERT_EQ(seen.size(), n) << "keys in the walk";
      EXPECT_EQ(std::set<uint32_t>(seen.begin(), seen.end()).size(), n) << "a record twice";
      for (size_t i = 1; i < seen.size(); ++i) {
        uint32_t a = seen[i - 1], b = seen[i];
        bool ordered = o == 1 ? (recs[a].id < recs[b].id || (recs[a].id == recs[b].id && a < b))
                              : (key_text(o, a) < key_text(o, b) || (key_text(o, a) == key_text(o, b) && a < b));
        EXPECT_TRUE(ordered) << "records " << a << " and " << b << " out of key order";
      }
      uint32_t keys = 0;
      ASSERT_OK(record_count(ix, kCountRespectScope, &keys));
      EXPECT_EQ(keys, n);
      // Every key seeks to a record that carries it.
      for (uint32_t r = 1; r <= n; ++r) {
        if (o == 1) {
          double id = recs[r].id;
          ASSERT_OK(seek(ix, std::string(reinterpret_cast<const char*>(&id), 8), kSeekDouble, kSeekHard));
        } else {
          ASSERT_OK(seek(ix, key_text(o, r), kSeekText, kSeekHard));
        }
        bool f = false;
        ASSERT_OK(found(ix, &f));
        ASSERT_TRUE(f) << "no key for record " << r;
      }
    }
    ASSERT_OK(close_table(h));
  }

  ScratchDir dir;
  std::string path;
  int type = kTypeCdx;
  bool xdi = false;
  int increments = 0;
};

TEST_P(Concurrency, WritersAndReadersLoseNoKeyMemoOrUpdate) {
  const int rounds = GetParam() == kTypeNtx ? 1 : 3;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    run_round(round);
    if (HasFailure()) return;
  }
  check(rounds);
}

// Xdt: the engine's own tables, whose structural XDI file opens with them.
INSTANTIATE_TEST_SUITE_P(Formats, Concurrency, ::testing::Values(int(kTypeCdx), int(kTypeNtx), kXdiBags, int(kTypeXdt)),
                         [](const auto& info) {
                           return info.param == kTypeCdx ? "Cdx" : info.param == kTypeNtx ? "Ntx"
                                : info.param == kTypeXdt ? "Xdt" : "Xdi";
                         });

}  // namespace
}  // namespace kwz::engine::test
