/*
 * Checks an on-disk index tree and an external key sorter against sorted standard containers
 * holding the same (key, record number) entries. build_from sorts a test's entries and feeds them
 * to the bulk builder; the tests then walk, seek, insert and remove, and compare the outcome with
 * the container. The order throughout is key bytes first, then record number, so entries with
 * equal keys still have one right place. One test reads sample files instead and takes its
 * expected order from dumps.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

#include "engine/index/key_sorter.h"
#include "engine/ntx/ntx_tree.h"
#include "index_test_util.h"

namespace kwz::engine {
namespace {

using idx::kEnd;
using idx::kOk;
using ntx::NtxTree;
using testing::ScratchDir;

using testing::Entry;
using testing::walk;
using testing::walk_back;
using testing::key_of;

std::unique_ptr<NtxTree> build_from(const std::string& path, idx::OrderDef def,
                                    std::vector<Entry> v) {
  std::sort(v.begin(), v.end());
  size_t i = 0;
  idx::ErrorText err;
  // The builder pulls entries through this callback until it returns false. k points straight into
  // v, which stays unchanged until build returns, so no key is copied here.
  auto t = NtxTree::build(path, def, v.size(), [&](const uint8_t*& k, uint32_t& r) {
    if (i >= v.size()) return false;
    k = reinterpret_cast<const uint8_t*>(v[i].first.data());
    r = v[i].second;
    ++i;
    return true;
  }, err);
  EXPECT_TRUE(t) << err.text;
  return t;
}

// Builds of many sizes (one page, two levels, three levels) walk back what went in, both ways.
TEST(NtxTree, BuildShapesWalkInOrder) {
  ScratchDir dir;
  for (size_t n : {0u, 1u, 5u, 54u, 55u, 200u, 3000u, 20000u}) {
    idx::OrderDef def;
    def.key_len = 8;
    def.key_expr = "CODE";
    std::vector<Entry> v;
    std::mt19937 rng{unsigned(n)};
    // Only 5000 key values exist, so 20000 entries hold about four per key; the unique record
    // numbers settle the order among them.
    for (size_t i = 0; i < n; ++i) v.emplace_back(key_of(int(rng() % 5000), 8), uint32_t(i + 1));
    auto t = build_from(dir.file("b.ntx"), def, v);
    ASSERT_TRUE(t);
    // build_from sorted its own copy, so v is still in random order here.
    std::sort(v.begin(), v.end());
    EXPECT_EQ(walk(*t), v) << n;
    EXPECT_EQ(walk_back(*t), v) << n;
    uint64_t c;
    ASSERT_EQ(t->count(c), kOk);
    EXPECT_EQ(c, n);
  }
}

// Random inserts and removes keep the tree equal to a sorted set, and seeks land right; short
// keys (many per page) and the longest keys (two per page) alike.
class NtxModel : public ::testing::TestWithParam<int> {};

TEST_P(NtxModel, InsertRemoveMatchesModel) {
  ScratchDir dir;
  idx::OrderDef def;
  def.key_len = uint16_t(GetParam());
  def.key_expr = "K";
  const size_t kl = def.key_len;
  auto t = build_from(dir.file("m.ntx"), def, {});
  ASSERT_TRUE(t);
  std::set<Entry> model;
  std::mt19937 rng(7);
  const int steps = kl > 100 ? 1500 : 6000;
  auto key = [&](int v) {
    std::string k = key_of(v, 10);
    // Pads with spaces to the full key length: at 250 the ten characters from key_of are followed
    // by 240 spaces, at 10 nothing changes.
    k.resize(kl, ' ');
    return k;
  };
  for (int step = 0; step < steps; ++step) {
    // An ASSERT inside a helper returns from that helper only; this wrapper makes it end the test
    // too.
    ASSERT_NO_FATAL_FAILURE(testing::random_change(*t, model, rng, [&] {
      return Entry{key(int(rng() % 400)), uint32_t(rng() % 100000 + 1)};
    }));
    if (step % 500 == 499) {
      ASSERT_NO_FATAL_FAILURE(testing::expect_model(*t, model, step));
    }
  }
  // Seek: first entry >= a probe.
  for (int probe = 0; probe < 400; probe += 7) {
    std::string k = key(probe);
    idx::Pos p;
    // Record number 0 sorts before every stored entry of the key, since stored numbers start at 1.
    // The seek must therefore land on the key's lowest record, as lower_bound({k, 0}) does.
    int rc = t->seek(reinterpret_cast<const uint8_t*>(k.data()), 0, p);
    auto it = model.lower_bound({k, 0});
    if (it == model.end()) {
      EXPECT_EQ(rc, kEnd);
    } else {
      ASSERT_EQ(rc, kOk);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(p.key), kl), it->first);
      EXPECT_EQ(p.recno, it->second);
    }
  }
  // Everything out again leaves an empty tree.
  for (auto& e : std::vector<Entry>(model.begin(), model.end()))
    ASSERT_EQ(t->remove(reinterpret_cast<const uint8_t*>(e.first.data()), e.second), kOk);
  EXPECT_TRUE(walk(*t).empty());
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, NtxModel, ::testing::Values(10, 250));

// A position survives changes elsewhere in the tree: next() after inserts continues in order.
TEST(NtxTree, PositionSurvivesChanges) {
  ScratchDir dir;
  idx::OrderDef def;
  def.key_len = 6;
  std::vector<Entry> v;
  // Keys are the even numbers 0 to 998, which leaves 101 free to be inserted between 100 and 102.
  for (int i = 0; i < 500; ++i) v.emplace_back(key_of(i * 2, 6), uint32_t(i + 1));
  auto t = build_from(dir.file("p.ntx"), def, v);
  idx::Pos p;
  std::string k = key_of(100, 6);
  ASSERT_EQ(t->seek(reinterpret_cast<const uint8_t*>(k.data()), 0, p), kOk);
  std::string nk = key_of(101, 6);
  // p was taken before this insert, so next() must find 101 rather than go on to the 102 that
  // followed at the time of the seek.
  ASSERT_EQ(t->insert(reinterpret_cast<const uint8_t*>(nk.data()), 9999), kOk);
  ASSERT_EQ(t->next(p), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.key), 6), nk);
  // The current entry removed: next() gives its successor.
  ASSERT_EQ(t->remove(p.key, p.recno), kOk);
  ASSERT_EQ(t->next(p), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.key), 6), key_of(102, 6));
}

TEST(NtxTree, ReadsSamplesInDumpedOrder) {
  std::string dir = testing::samples_dir();
  if (!std::filesystem::exists(dir + "/ntx")) GTEST_SKIP() << "no samples";
  for (std::string name : {"nome", "dtmodif"}) {
    idx::ErrorText err;
    auto t = NtxTree::open(dir + "/ntx/" + name + ".ntx", true, err);
    ASSERT_TRUE(t) << err.text;
    auto want = testing::read_expected_keys(dir + "/expected/ntx/" + name + ".ntx.keys.csv");
    auto got = walk(*t);
    // Fatal on purpose: the loop below indexes want by got's size.
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].key) << name << " " << i;
      EXPECT_EQ(got[i].second, want[i].recno) << name << " " << i;
    }
  }
}

// External sort: a tiny budget forces runs on disk; the merged output is in order and complete.
TEST(KeySorter, SpillsAndMerges) {
  // 30000 keys of 5 bytes are 150000 bytes before any record number, far over the 20000 budget and
  // far under the 1 GiB one.
  for (size_t budget : {size_t(1) << 30, size_t(20000)}) {
    idx::KeySorter s(5, budget, std::filesystem::temp_directory_path().string());
    std::vector<Entry> v;
    std::mt19937 rng(3);
    for (uint32_t i = 1; i <= 30000; ++i) {
      v.emplace_back(key_of(int(rng() % 1000), 5), i);
      ASSERT_EQ(s.add(reinterpret_cast<const uint8_t*>(v.back().first.data()), i), kOk);
    }
    ASSERT_EQ(s.finish(), kOk);
    if (budget < 100000) { EXPECT_GT(s.runs(), 1u); }
    std::sort(v.begin(), v.end());
    const uint8_t* k;
    uint32_t r;
    size_t i = 0;
    while (s.next(k, r)) {
      // Stops on a surplus entry before v is read past its end; the count after the loop catches
      // missing ones.
      ASSERT_LT(i, v.size());
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(k), 5), v[i].first);
      ASSERT_EQ(r, v[i].second);
      ++i;
    }
    EXPECT_EQ(i, v.size());
  }
}

}  // namespace
}  // namespace kwz::engine
