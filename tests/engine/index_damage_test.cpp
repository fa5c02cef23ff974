// Damaged indexes: a wrong signature, a bad page pointer, a pointer loop, keys out of order.
// Each gives the damaged-index code with a text naming the file, and no walk hangs.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "engine/cdx/cdx_bag.h"
#include "engine/engine.h"
#include "engine/index/bytes.h"
#include "engine/ntx/ntx_tree.h"
#include "engine_test_util.h"
#include "index_test_util.h"

namespace kwz::engine {
namespace {

using idx::kOk;

// A file that cannot be opened yields an empty string rather than an error.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The stream is a temporary, so it is flushed and closed when the statement ends and the bytes are
// in the file before a caller opens it again.
void spit(const std::string& p, const std::string& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(b.data(), std::streamsize(b.size()));
}

// Walks forward and backward; the first failure's code (0 when both walks end cleanly).
int walk_code(idx::Tree& t, size_t bound) {
  // Returns 0 only when first/next, last/prev and count all succeed. A failing step ends the walk
  // at once, and its own code is the result.
  idx::Pos p;
  int rc = t.first(p);
  size_t n = 0;
  while (rc == kOk && n++ < bound) rc = t.next(p);
  // A sound walk ends with kEnd. If rc is still kOk here, the bound ran out while steps kept
  // succeeding, so -2 stands for a loop the tree did not notice and cannot be taken for
  // kErrCorrupt.
  if (rc != idx::kEnd) return rc == kOk ? -2 : rc;
  rc = t.last(p);
  n = 0;
  while (rc == kOk && n++ < bound) rc = t.prev(p);
  if (rc != idx::kEnd) return rc == kOk ? -2 : rc;
  uint64_t c;
  return t.count(c) == kOk ? 0 : t.err().code;
}

// Record numbers start at 1, so the key made from i belongs to record i + 1.
std::vector<testing::Entry> sorted_keys(int n, size_t len) {
  std::vector<testing::Entry> v;
  for (int i = 0; i < n; ++i) v.emplace_back(testing::key_of(i, len), uint32_t(i + 1));
  return v;
}

// The returned function holds v and i by reference and hands out pointers into v's strings, so
// both must outlive the build and v must not change during it. The caller sets i to 0 first; at
// the end of v the function returns false and leaves k and r as they were.
idx::PairSource source(const std::vector<testing::Entry>& v, size_t& i) {
  return [&v, &i](const uint8_t*& k, uint32_t& r) {
    if (i >= v.size()) return false;
    k = reinterpret_cast<const uint8_t*>(v[i].first.data());
    r = v[i].second;
    ++i;
    return true;
  };
}

TEST(IndexDamage, NtxFaultsAreReportedWithTheFileName) {
  testing::ScratchDir dir;
  std::string good = dir.file("good.ntx");
  auto v = sorted_keys(3000, 8);
  idx::OrderDef def;
  def.key_len = 8;
  def.key_expr = "CODE";
  size_t i = 0;
  idx::ErrorText err;
  ASSERT_TRUE(ntx::NtxTree::build(good, def, v.size(), source(v, i), err)) << err.text;
  const std::string img = slurp(good);
  // The root page's file offset is the little-endian 32-bit value at byte 4 of the header.
  uint32_t root = idx::le32(reinterpret_cast<const uint8_t*>(img.data()) + 4);
  auto item0 = [&](std::string& b) {  // offset of the root's first item slot
    // The 16-bit value 2 bytes into the page is relative to the page, so root is added to get a
    // file offset. An item begins with its 32-bit child pointer, which is what the pointer and
    // loop cases overwrite.
    uint16_t off = idx::le16(reinterpret_cast<const uint8_t*>(b.data()) + root + 2);
    return root + off;
  };
  // fails_on_open also decides where the error is looked for: in the ErrorText given to open, or
  // in the tree's own err() after a walk.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    bool fails_on_open;
  } cases[] = {
      {"signature", [](std::string& b) { b[0] = 0x55; b[1] = 0x55; }, true},
      {"pointer past the end",
       [&](std::string& b) { idx::put32(reinterpret_cast<uint8_t*>(b.data()) + item0(b), 0x7FFFFC00); }, false},
      {"loop", [&](std::string& b) { idx::put32(reinterpret_cast<uint8_t*>(b.data()) + item0(b), root); }, false},
      {"keys out of order",
       [&](std::string& b) {
         // Follows the root's first item to its child page, so the damage sits below the root and
         // shows only once a walk reads that page.
         uint32_t child = idx::le32(reinterpret_cast<const uint8_t*>(b.data()) + item0(b));
         uint8_t* pg = reinterpret_cast<uint8_t*>(b.data()) + child;
         // Within an item the key starts at byte 8, after the child pointer and the record number.
         // All 8 bytes of the page's first key are replaced, which puts it above the keys that
         // follow.
         std::memcpy(pg + idx::le16(pg + 2) + 8, "99999999", 8);
       },
       false},
  };
  for (const Case& c : cases) {
    // The distance from the start of the array gives each case its own file, bad_0.ntx to
    // bad_3.ntx. This needs c to be a reference, since a copy would have an unrelated address.
    std::string bad = dir.file(std::string("bad_") + std::to_string(&c - cases) + ".ntx");
    std::string b = img;
    c.damage(b);
    spit(bad, b);
    idx::ErrorText e;
    auto t = ntx::NtxTree::open(bad, true, e);
    if (c.fails_on_open) {
      ASSERT_FALSE(t) << c.what;
      EXPECT_EQ(e.code, idx::kErrCorrupt) << c.what;
      EXPECT_NE(e.text.find(bad), std::string::npos) << e.text;
      continue;
    }
    ASSERT_TRUE(t) << c.what << ": " << e.text;
    // The bound is well above the 3000 keys, so a sound walk could never reach it; an unnoticed
    // loop would give -2 and fail the comparison.
    EXPECT_EQ(walk_code(*t, 10000), idx::kErrCorrupt) << c.what;
    EXPECT_NE(t->err().text.find(bad), std::string::npos) << t->err().text;
  }
}

TEST(IndexDamage, CdxFaultsAreReportedWithTheFileName) {
  testing::ScratchDir dir;
  std::string good = dir.file("good.cdx");
  auto v = sorted_keys(5000, 10);
  {
    // The bag lives only in this block, so it is destroyed before the file is read back as the
    // image to damage.
    idx::ErrorText err;
    auto bag = cdx::CdxBag::create(good, err);
    ASSERT_TRUE(bag) << err.text;
    idx::OrderDef def;
    def.tag = "CODE";
    def.key_len = 10;
    def.key_expr = "CODE";
    size_t i = 0;
    cdx::CdxTag* t;
    ASSERT_EQ(bag->add_tag(def, source(v, i), &t), kOk);
  }
  const std::string img = slurp(good);
  auto u8 = [](std::string& b) { return reinterpret_cast<uint8_t*>(b.data()); };
  // The tag header follows the directory (0x600); its root is an interior node.
  const uint32_t hdr = 0x600;
  uint32_t root = idx::le32(reinterpret_cast<const uint8_t*>(img.data()) + hdr);
  // The leftmost leaf: follow the first entry's child down.
  auto first_leaf = [&](std::string& b) {
    // Bit 2 of a node's leading 16-bit attributes marks a leaf. An interior entry follows the
    // 12-byte node header and holds a 10-byte key, a 4-byte record number and a big-endian 4-byte
    // child, so the first child is at node + 26. That is the same field the two root pointer cases
    // overwrite as 12 + 14.
    uint32_t n = root;
    while (!(idx::le16(u8(b) + n) & 2)) n = idx::be32(u8(b) + n + 12 + 10 + 4);
    return n;
  };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    bool fails_on_open;
  } cases[] = {
      {"signature", [&](std::string& b) { b[hdr + 14] = 0; }, true},
      {"pointer past the end", [&](std::string& b) { idx::putbe32(u8(b) + root + 12 + 14, 0x7FFFFE00); }, false},
      {"loop", [&](std::string& b) { idx::putbe32(u8(b) + root + 12 + 14, root); }, false},
      {"sibling loop",
       [&](std::string& b) {
         uint32_t leaf = first_leaf(b);
         // Bytes 8 to 11 of a leaf hold its right sibling, little-endian unlike the child
         // pointers. Pointing it at the leaf itself would make a forward walk repeat the same
         // keys.
         idx::put32(u8(b) + leaf + 8, leaf);
       },
       false},
      {"keys out of order",
       [&](std::string& b) {
         // The first leaf's first key is stored last in the node: make it the largest.
         uint32_t leaf = first_leaf(b);
         // Nodes are 512 bytes, so this is the node's final byte. Only one byte changes and the
         // key's stored length stays the same.
         std::memset(u8(b) + leaf + 512 - 1, 'z', 1);
       },
       false},
  };
  for (const Case& c : cases) {
    std::string bad = dir.file(std::string("bad_") + std::to_string(&c - cases) + ".cdx");
    std::string b = img;
    c.damage(b);
    spit(bad, b);
    idx::ErrorText e;
    auto bag = cdx::CdxBag::open(bad, true, e);
    if (c.fails_on_open) {
      ASSERT_FALSE(bag) << c.what;
      EXPECT_EQ(e.code, idx::kErrCorrupt) << c.what;
      EXPECT_NE(e.text.find(bad), std::string::npos) << e.text;
      continue;
    }
    ASSERT_TRUE(bag) << c.what << ": " << e.text;
    cdx::CdxTag* t = bag->find("CODE");
    ASSERT_TRUE(t);
    // As in the NTX test, the bound of 20000 exceeds the 5000 keys, so only a loop can use it up.
    EXPECT_EQ(walk_code(*t, 20000), idx::kErrCorrupt) << c.what;
    EXPECT_NE(t->err().text.find(bad), std::string::npos) << t->err().text;
  }
}

// Through the engine: a damaged bag fails to open with the code and the file's name, and
// reindex repairs an index that no longer matches its table.
TEST(IndexDamage, EngineReportsAndReindexRepairs) {
  test::ScratchDir dir;
  Handle h = test::create(dir.file("t.dbf"), "NAME,C,10,0;", kTypeNtx);
  for (int i = 0; i < 300; ++i) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "NAME", "n" + std::to_string(i)));
  }
  Handle x;
  ASSERT_OK(create_index(h, dir.file("names.ntx"), "", "NAME", "", "", 0, &x));
  // The index is closed before its bytes are copied and damaged, so the open below has to read the
  // altered file.
  ASSERT_OK(close_all_indexes(h));
  std::string b = slurp(dir.file("names.ntx"));
  std::string saved = b;
  b[0] = 0x42;
  spit(dir.file("names.ntx"), b);
  int32_t cnt;
  EXPECT_EQ(open_index_bag(h, dir.file("names.ntx"), nullptr, 0, &cnt), kIndexDamaged);
  EXPECT_NE(last_error_text().find("names.ntx"), std::string::npos) << last_error_text();
  // An index that misses records: reindex makes it whole again.
  spit(dir.file("names.ntx"), saved);
  Handle hs[50];
  ASSERT_OK(open_index_bag(h, dir.file("names.ntx"), hs, 50, &cnt));
  ASSERT_OK(close_all_indexes(h));
  ASSERT_OK(append_blank(h));
  ASSERT_OK(write_field_string(h, "NAME", "zz"));
  ASSERT_OK(write_record(h));  // not maintained: the index was closed
  // Opening does not compare the index with its table: it succeeds, and the count below is still
  // 300 although the table has 301 records.
  ASSERT_OK(open_index_bag(h, dir.file("names.ntx"), hs, 50, &cnt));
  uint32_t n;
  ASSERT_OK(record_count(hs[0], kCountRespectScope, &n));
  EXPECT_EQ(n, 300u);
  ASSERT_OK(reindex(h));
  // The handle from before the reindex still works and now counts the added record.
  ASSERT_OK(record_count(hs[0], kCountRespectScope, &n));
  EXPECT_EQ(n, 301u);
  application_exit();
}

}  // namespace
}  // namespace kwz::engine
