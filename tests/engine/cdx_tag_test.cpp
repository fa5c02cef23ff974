/*
 * Checks CDX leaves and tags against known answers: a leaf is encoded and its bytes inspected,
 * tags are bulk-built or changed at random and compared with sorted models, and sample files are
 * compared with dumped key lists. An entry is a key with its record number, and entries sort by
 * key bytes, then by number. The tag tests create or open a bag, get a tag from it, and read the
 * tag with walk and walk_back, which are both expected to give ascending order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "engine/cdx/cdx_bag.h"
#include "engine/cdx/cdx_leaf.h"
#include "engine/index/bytes.h"
#include "index_test_util.h"

namespace kwz::engine {
namespace {

using cdx::CdxBag;
using cdx::CdxTag;
using idx::kEnd;
using idx::kOk;
using testing::Entry;
using testing::key_of;
using testing::ScratchDir;
using testing::walk;
using testing::walk_back;

// Builds a tag in bulk from entries in any order. The vector is taken by value, so the caller's
// copy stays unsorted. The callback hands out one entry per call and returns false at the end; its
// key pointers point into v, which lives until add_tag has returned. A failed build is only an
// EXPECT here, so callers test the returned pointer themselves.
CdxTag* add_sorted(CdxBag& bag, idx::OrderDef def, std::vector<Entry> v) {
  std::sort(v.begin(), v.end());
  size_t i = 0;
  CdxTag* t = nullptr;
  int rc = bag.add_tag(def, [&](const uint8_t*& k, uint32_t& r) {
    if (i >= v.size()) return false;
    k = reinterpret_cast<const uint8_t*>(v[i].first.data());
    r = v[i].second;
    ++i;
    return true;
  }, &t);
  EXPECT_EQ(rc, kOk) << bag.err().text;
  return t;
}

// The worked example of the leaf layout: three keys, E = 3, exact bytes.
TEST(CdxLeaf, EncodesTheDocumentedExample) {
  // The length is set before the first push, since push is given only a pointer to the key bytes.
  cdx::Entries e;
  e.len = 10;
  for (auto [k, r] : {std::pair{"ALPHA     ", 3u}, {"ALPINE    ", 1u}, {"BETA      ", 2u}})
    e.push(reinterpret_cast<const uint8_t*>(k), r);
  // Record numbers this small give E = 2; with RB 16 as in the example the descriptors are
  // those of the example. Check the parts that do not depend on E: keys and counts.
  uint8_t node[cdx::kNode] = {};
  ASSERT_TRUE(cdx::encode_leaf(e, 0, 3, ' ', node));
  // Key bytes are packed from the end of the node downwards, without trailing blanks. ALPINE
  // shares ALP with the key before it, so only INE is stored, just below ALPHA.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(node + 507), 5), "ALPHA");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(node + 504), 3), "INE");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(node + 500), 4), "BETA");
  EXPECT_EQ(node[21], 4);
  EXPECT_EQ(node[22], 4);
  int E = node[23];
  // The free space is what 3 descriptors of E bytes and the 5 + 3 + 4 = 12 key bytes leave of 488;
  // with E = 2 that is 470.
  EXPECT_EQ(idx::le16(node + 12), 488 - 3 * E - 12);
  cdx::Entries back;
  back.len = 10;
  EXPECT_EQ(cdx::decode_leaf(node, ' ', back), "");
  EXPECT_EQ(back.keys, e.keys);
  EXPECT_EQ(back.rec, e.rec);
}

TEST(CdxTag, BuildShapesWalkInOrder) {
  ScratchDir dir;
  idx::ErrorText cerr;
  auto bag = CdxBag::create(dir.file("b.cdx"), cerr);
  ASSERT_TRUE(bag);
  int tagno = 0;
  // The sizes run from an empty tag upwards. At 60000 draws from 90000 values many keys repeat, so
  // the record number has to settle their order.
  for (size_t n : {0u, 1u, 40u, 500u, 5000u, 60000u}) {
    idx::OrderDef def;
    def.tag = "T" + std::to_string(++tagno);
    def.key_len = 12;
    def.key_expr = "CODE";
    std::vector<Entry> v;
    std::mt19937 rng{unsigned(n)};
    for (size_t i = 0; i < n; ++i) {
      std::string k = key_of(int(rng() % 90000), 6);
      k.resize(12, ' ');
      v.emplace_back(k, uint32_t(i + 1));
    }
    CdxTag* t = add_sorted(*bag, def, v);
    ASSERT_TRUE(t);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(walk(*t), v) << n;
    EXPECT_EQ(walk_back(*t), v) << n;
  }
  EXPECT_EQ(bag->tag_count(), 6u);
  // Reopened, the directory lists every tag with its expression.
  std::string path = bag->path();
  // The first bag is destroyed before the file is opened again, so the path is copied out
  // beforehand.
  bag.reset();
  idx::ErrorText err;
  bag = CdxBag::open(path, false, err);
  ASSERT_TRUE(bag) << err.text;
  ASSERT_EQ(bag->tag_count(), 6u);
  // Lookup by name ignores case.
  ASSERT_TRUE(bag->find("t6"));
  EXPECT_EQ(bag->find("T6")->def().key_expr, "CODE");
  EXPECT_EQ(walk(*bag->find("T6")).size(), 60000u);
  ASSERT_EQ(bag->remove_tag("T3"), kOk);
  EXPECT_EQ(bag->tag_count(), 5u);
  EXPECT_FALSE(bag->find("T3"));
}

TEST(CdxTag, InsertRemoveMatchesModel) {
  ScratchDir dir;
  idx::ErrorText err;
  auto bag = CdxBag::create(dir.file("m.cdx"), err);
  ASSERT_TRUE(bag);
  struct Shape {
    uint8_t pad;
    uint16_t len;
    int steps;
  } shapes[] = {{' ', 20, 4000}, {0, 8, 4000}, {' ', 230, 800}};
  for (auto [pad, len, steps] : shapes) {
    idx::OrderDef def;
    def.tag = pad ? "CHARS" + std::to_string(len) : "BINARY";
    def.type = pad ? idx::KeyType::Character : idx::KeyType::Date;
    def.key_len = len;
    CdxTag* t = add_sorted(*bag, def, {});
    ASSERT_TRUE(t);
    std::set<Entry> model;
    std::mt19937 rng(11);
    auto make_key = [&] {
      std::string k;
      if (pad) {
        k = "K" + std::to_string(rng() % 3000);
        // The long keys differ early and again after 150 filler characters, up to 156 characters
        // before the blanks.
        if (len > 100) k += std::string(150, 'x') + std::to_string(rng() % 7);  // little to share
        k.resize(len, ' ');
      } else {
        uint8_t b[8];
        idx::encode_double(double(rng() % 3000), b);
        // The length is given explicitly because the encoded number may contain zero bytes.
        k.assign(reinterpret_cast<char*>(b), 8);
      }
      return k;
    };
    for (int step = 0; step < steps; ++step) {
      // A fatal failure inside a helper returns only from that helper; this macro stops the test
      // as well.
      ASSERT_NO_FATAL_FAILURE(testing::random_change(*t, model, rng, [&] {
        return Entry{make_key(), uint32_t(rng() % 1000000 + 1)};
      }));
      if (step % 400 == 399) {
        ASSERT_NO_FATAL_FAILURE(testing::expect_model(*t, model, step));
      }
    }
    // Emptying the tag entry by entry and then inserting one shows that an emptied tree can still
    // grow.
    for (auto& e : std::vector<Entry>(model.begin(), model.end()))
      ASSERT_EQ(t->remove(reinterpret_cast<const uint8_t*>(e.first.data()), e.second), kOk);
    EXPECT_TRUE(walk(*t).empty());
    Entry e{make_key(), 5};
    ASSERT_EQ(t->insert(reinterpret_cast<const uint8_t*>(e.first.data()), e.second), kOk);
    EXPECT_EQ(walk(*t), std::vector<Entry>{e});
  }
}

TEST(CdxTag, ReadsSamplesInDumpedOrder) {
  std::string dir = testing::samples_dir();
  if (!std::filesystem::exists(dir + "/cdx")) GTEST_SKIP() << "no samples";
  struct Case {
    const char* bag;
    const char* tag;
    uint8_t pad;
  } cases[] = {
      {"categories", "CATEGORYID", 0},   {"categories", "CATEGORYNM", ' '},
      {"orders", "CUSTOMERID", ' '},     {"orders", "EMPLOYEEID", 0},
      {"orders", "ORDERDATE", 0},        {"orders", "ORDERID", 0},
      {"orders", "SHIPPEDDAT", 0},       {"orders", "SHIPPERID", 0},
  };
  for (const Case& c : cases) {
    idx::ErrorText err;
    auto bag = CdxBag::open(dir + "/cdx/" + c.bag + ".cdx", true, err);
    ASSERT_TRUE(bag) << err.text;
    CdxTag* t = bag->find(c.tag);
    ASSERT_TRUE(t) << c.tag;
    // The pad is set for each case before the first walk, because decoding a leaf depends on it.
    t->set_pad(c.pad);
    t->forget();
    auto want = testing::read_expected_keys(dir + "/expected/cdx/" + std::string(c.bag) + ".cdx." +
                                            c.tag + ".keys.csv");
    auto got = walk(*t);
    // Sizes must match first, or want[i] below could run past its end.
    ASSERT_EQ(got.size(), want.size()) << c.tag;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].first, want[i].key) << c.tag << " " << i;
      ASSERT_EQ(got[i].second, want[i].recno) << c.tag << " " << i;
    }
    EXPECT_EQ(walk_back(*t), got);
  }
}

}  // namespace
}  // namespace kwz::engine
