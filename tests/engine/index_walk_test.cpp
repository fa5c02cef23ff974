// Our index files walked page by page with a reader written here from the format description
// alone (no engine code): structure invariants hold and the keys are the table's, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "engine/engine.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

using Bytes = std::string;
uint32_t u16(const Bytes& b, size_t o) { return uint8_t(b[o]) | uint8_t(b[o + 1]) << 8; }
uint32_t u32(const Bytes& b, size_t o) { return u16(b, o) | u16(b, o + 2) << 16; }
uint32_t b32(const Bytes& b, size_t o) {
  return uint32_t(uint8_t(b[o])) << 24 | uint8_t(b[o + 1]) << 16 | uint8_t(b[o + 2]) << 8 | uint8_t(b[o + 3]);
}

using Pairs = std::vector<std::pair<Bytes, uint32_t>>;

// NTX: header, then the classic B-tree walked in order.
struct NtxWalk {
  const Bytes& f;
  uint32_t klen, max, half, item;
  std::set<int> leaf_depths;
  Pairs out;
  void page(uint32_t off, int depth, bool root) {
    ASSERT_EQ(off % 1024, 0u);
    ASSERT_LT(off, f.size());
    uint32_t n = u16(f, off);
    if (!root) {
      EXPECT_GE(n, half);
    }
    EXPECT_LE(n, max);
    std::set<uint32_t> slots;
    for (uint32_t i = 0; i <= max; ++i) slots.insert(u16(f, off + 2 + 2 * i));
    EXPECT_EQ(slots.size(), max + 1) << "offset table is not a permutation";
    bool leaf = true;
    for (uint32_t i = 0; i <= n; ++i) {
      size_t it = off + u16(f, off + 2 + 2 * i);
      uint32_t child = u32(f, it);
      if (child) {
        leaf = false;
        page(child, depth + 1, false);
      }
      if (i < n) out.emplace_back(f.substr(it + 8, klen), u32(f, it + 4));
    }
    if (leaf) leaf_depths.insert(depth);
  }
};

Pairs walk_ntx(const Bytes& f) {
  EXPECT_EQ(u16(f, 0), 6u);
  NtxWalk w{f, u16(f, 14), u16(f, 18), u16(f, 20), u16(f, 12)};
  EXPECT_EQ(w.item, w.klen + 8);
  w.page(u32(f, 4), 0, true);
  EXPECT_EQ(w.leaf_depths.size(), 1u) << "leaves at different depths";
  return w.out;
}

// CDX: one compact leaf decoded as the description's pseudo-code does it.
Pairs cdx_leaf(const Bytes& f, uint32_t off, uint32_t klen, char pad) {
  Pairs out;
  uint32_t n = u16(f, off + 2);
  uint32_t recmask = u32(f, off + 14);
  int rb = uint8_t(f[off + 20]), db = uint8_t(f[off + 21]), tb = uint8_t(f[off + 22]), E = uint8_t(f[off + 23]);
  EXPECT_EQ(rb + db + tb, 8 * E);
  EXPECT_EQ(db, tb);
  size_t pos = 512, used = 0;
  Bytes prev(klen, pad);
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t v = 0;
    for (int b = 0; b < E; ++b) v |= uint64_t(uint8_t(f[off + 24 + i * E + b])) << (8 * b);
    uint32_t rec = uint32_t(v & recmask);
    uint32_t dup = (v >> rb) & uint8_t(f[off + 18]);
    uint32_t trail = (v >> (rb + db)) & uint8_t(f[off + 19]);
    uint32_t len = klen - dup - trail;
    pos -= len;
    Bytes key = prev.substr(0, dup) + f.substr(off + pos, len) + Bytes(trail, pad);
    out.emplace_back(key, rec);
    prev = key;
    used += E + len;
  }
  EXPECT_EQ(u16(f, off + 12), 488 - used) << "free bytes";
  return out;
}

// A tag: from the header's root down the first entries to the leftmost leaf, then the sibling
// chain; every interior entry must carry its child's last key.
Pairs walk_cdx_tag(const Bytes& f, uint32_t hdr, char pad, uint32_t* klen_out = nullptr) {
  uint32_t root = u32(f, hdr), klen = u16(f, hdr + 12);
  if (klen_out) *klen_out = klen;
  EXPECT_TRUE(uint8_t(f[hdr + 14]) & 0x20);
  uint32_t node = root;
  while (!(u16(f, node) & 2)) {
    uint32_t n = u16(f, node + 2);
    for (uint32_t i = 0; i < n; ++i) {
      size_t e = node + 12 + i * (klen + 8);
      uint32_t child = b32(f, e + klen + 4);
      // Down the child's last entries to its last leaf key.
      uint32_t c = child;
      while (!(u16(f, c) & 2)) c = b32(f, c + 12 + (u16(f, c + 2) - 1) * (klen + 8) + klen + 4);
      Pairs lk = cdx_leaf(f, c, klen, pad);
      EXPECT_EQ(f.substr(e, klen), lk.back().first);
      EXPECT_EQ(b32(f, e + klen), lk.back().second);
    }
    node = b32(f, node + 12 + klen + 4);
  }
  EXPECT_EQ(u32(f, node + 4), 0xFFFFFFFFu);
  Pairs out;
  for (uint32_t leaf = node, guard = 0; leaf != 0xFFFFFFFFu && guard < f.size() / 512; ++guard) {
    Pairs p = cdx_leaf(f, leaf, klen, pad);
    out.insert(out.end(), p.begin(), p.end());
    uint32_t right = u32(f, leaf + 8);
    if (right != 0xFFFFFFFFu) EXPECT_EQ(u32(f, right + 4), leaf) << "sibling links disagree";
    leaf = right;
  }
  return out;
}

std::map<std::string, Pairs> walk_cdx(const Bytes& f, char pad) {
  EXPECT_EQ(uint8_t(f[14]) & 0x60, 0x60);
  std::map<std::string, Pairs> tags;
  for (auto& [name, hdr] : walk_cdx_tag(f, 0, ' ')) {
    Bytes n = name;
    while (!n.empty() && n.back() == ' ') n.pop_back();
    tags[n] = walk_cdx_tag(f, hdr, pad);
  }
  return tags;
}

class IndexWalk : public ::testing::Test {
 protected:
  void TearDown() override { application_exit(); }
  // The table's own keys, sorted as the index must hold them.
  Pairs expected(const std::vector<std::string>& names) {
    Pairs p;
    for (size_t i = 0; i < names.size(); ++i) {
      Bytes k = names[i];
      for (char& c : k) c = char(std::toupper(uint8_t(c)));
      k.resize(16, ' ');
      if (!names[i].empty()) p.emplace_back(k, uint32_t(i + 1));
    }
    std::sort(p.begin(), p.end());
    return p;
  }
  std::vector<std::string> fill(Handle h, int n) {
    std::vector<std::string> names;
    std::mt19937 rng(21);
    for (int i = 0; i < n; ++i) {
      EXPECT_OK(append_blank(h));
      names.push_back("w" + std::to_string(rng() % 3000));
      EXPECT_OK(write_field_string(h, "NAME", names.back()));
    }
    EXPECT_OK(write_record(h));
    return names;
  }
  void churn(Handle h, std::vector<std::string>& names) {
    std::mt19937 rng(4);
    for (int i = 0; i < 1500; ++i) {
      uint32_t r = rng() % names.size() + 1;
      EXPECT_OK(go_to(h, r));
      names[r - 1] = "x" + std::to_string(rng() % 5000);
      EXPECT_OK(write_field_string(h, "NAME", names[r - 1]));
    }
    EXPECT_OK(write_record(h));
  }
  ScratchDir dir;
};

TEST_F(IndexWalk, NtxPagesFollowTheLayout) {
  Handle h = create(dir.file("t.dbf"), "NAME,C,16,0;", kTypeNtx);
  auto names = fill(h, 3000);
  Handle x;
  ASSERT_OK(create_index(h, dir.file("t.ntx"), "", "UPPER(NAME)", "", "", 0, &x));
  EXPECT_EQ(walk_ntx(read_file(dir.file("t.ntx"))), expected(names));
  churn(h, names);
  EXPECT_EQ(walk_ntx(read_file(dir.file("t.ntx"))), expected(names));
}

TEST_F(IndexWalk, CdxNodesFollowTheLayout) {
  Handle h = create(dir.file("t.dbf"), "NAME,C,16,0;", kTypeCdx);
  auto names = fill(h, 3000);
  Handle x, y;
  ASSERT_OK(create_index(h, "", "UPNAME", "UPPER(NAME)", "", "", kIndexCompound, &x));
  ASSERT_OK(create_index(h, "", "OTHER", "UPPER(NAME)", "", "", kIndexCompound, &y));
  auto tags = walk_cdx(read_file(dir.file("t.cdx")), ' ');
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags["UPNAME"], expected(names));
  churn(h, names);
  tags = walk_cdx(read_file(dir.file("t.cdx")), ' ');
  EXPECT_EQ(tags["UPNAME"], expected(names));
  EXPECT_EQ(tags["OTHER"], expected(names));
}

}  // namespace
}  // namespace kwz::engine::test
