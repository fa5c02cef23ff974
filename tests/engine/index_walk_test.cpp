// Our index files walked page by page with a reader written here from the format description
// alone (no engine code): structure invariants hold and the keys are the table's, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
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
  NtxWalk w{f, u16(f, 14), u16(f, 18), u16(f, 20), u16(f, 12), {}, {}};
  EXPECT_EQ(w.item, w.klen + 8);
  w.page(u32(f, 4), 0, true);
  EXPECT_EQ(w.leaf_depths.size(), 1u) << "leaves at different depths";
  return w.out;
}

int bits(uint64_t v) {
  int b = 0;
  for (; v; v >>= 1) ++b;
  return b;
}

// CDX: one compact leaf decoded as the description's pseudo-code does it. The layout must be
// the one other programs choose: masks 2^bits - 1, duplicate and trailing counts as wide as
// the key length needs, the fewest descriptor bytes that hold the node's largest record
// number (all spare bits to it), trailing runs of the key type's pad byte compressed, and
// each duplicate count capped at both keys' non-pad lengths.
Pairs cdx_leaf(const Bytes& f, uint32_t off, uint32_t klen, char pad) {
  Pairs out;
  uint32_t n = u16(f, off + 2);
  uint32_t recmask = u32(f, off + 14);
  int rb = uint8_t(f[off + 20]), db = uint8_t(f[off + 21]), tb = uint8_t(f[off + 22]), E = uint8_t(f[off + 23]);
  EXPECT_EQ(rb + db + tb, 8 * E);
  EXPECT_EQ(db, bits(klen));
  EXPECT_EQ(tb, bits(klen));
  EXPECT_EQ(recmask, rb >= 32 ? 0xFFFFFFFFu : (1u << rb) - 1);
  EXPECT_EQ(uint8_t(f[off + 18]), (1u << db) - 1);
  EXPECT_EQ(uint8_t(f[off + 19]), (1u << tb) - 1);
  size_t pos = 512, used = 0;
  Bytes prev(klen, pad);
  uint32_t prev_trail = 0, maxrec = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t v = 0;
    for (int b = 0; b < E; ++b) v |= uint64_t(uint8_t(f[off + 24 + i * E + b])) << (8 * b);
    uint32_t rec = uint32_t(v & recmask);
    uint32_t dup = (v >> rb) & uint8_t(f[off + 18]);
    uint32_t trail = (v >> (rb + db)) & uint8_t(f[off + 19]);
    uint32_t len = klen - dup - trail;
    pos -= len;
    Bytes key = prev.substr(0, dup) + f.substr(off + pos, len) + Bytes(trail, pad);
    uint32_t want_trail = 0;
    while (want_trail < klen && key[klen - 1 - want_trail] == pad) ++want_trail;
    EXPECT_EQ(trail, want_trail) << "trailing count of entry " << i << " at " << off;
    uint32_t want_dup = 0;
    if (i > 0) {
      uint32_t lim = std::min(klen - trail, klen - prev_trail);
      while (want_dup < lim && prev[want_dup] == key[want_dup]) ++want_dup;
    }
    EXPECT_EQ(dup, want_dup) << "duplicate count of entry " << i << " at " << off;
    out.emplace_back(key, rec);
    prev = key;
    prev_trail = trail;
    maxrec = std::max(maxrec, rec);
    used += E + len;
  }
  if (n > 0) {
    EXPECT_EQ(E, (bits(maxrec) + db + tb + 7) / 8) << "descriptor width of the leaf at " << off;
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
    if (right != 0xFFFFFFFFu) { EXPECT_EQ(u32(f, right + 4), leaf) << "sibling links disagree"; }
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
    EXPECT_OK(flush_table(h));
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
    EXPECT_OK(flush_table(h));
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

namespace kwz::engine::test {
namespace {

// Field widths give the key sizes of the examples of files written by other programs.
class IndexBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    set_show_deleted(true);
    set_date_format("YYYYMMDD");
  }
  void TearDown() override { application_exit(); }
  Handle index(Handle h, const std::string& bag, const std::string& tag, const std::string& key,
               int options = 0, const std::string& cond = "") {
    Handle x = 0;
    EXPECT_OK(create_index(h, bag, tag, key, cond, "", options, &x));
    return x;
  }
  ScratchDir dir;
};

// Empty single-order files: header fields, the even capacity other programs store, the one
// empty leaf with its full slot table, nothing else.
TEST_F(IndexBytes, NtxEmptyIndexHeaderAndPage) {
  Handle h = create(dir.file("t.dbf"),
                    "C1,C,1,0;C3,C,3,0;C10,C,10,0;C34,C,34,0;C78,C,78,0;C250,C,250,0;"
                    "AMOUNT,N,8,2;BORN,D;OK,L;",
                    kTypeNtx);
  struct Case {
    const char* key;
    uint32_t klen, max, half, dec;
    int options;
  } cases[] = {
      {"C1", 1, 90, 45, 0, 0},          {"C3", 3, 76, 38, 0, kIndexUnique},
      {"UPPER(C10)", 10, 50, 25, 0, 0}, {"C34", 34, 22, 11, 0, 0},
      {"C78", 78, 10, 5, 0, 0},         {"C250", 250, 2, 1, 0, 0},
      {"AMOUNT", 8, 54, 27, 2, 0},      {"BORN", 8, 54, 27, 0, 0},
      {"OK", 1, 90, 45, 0, 0},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::string file = dir.file("e" + std::to_string(++k) + ".ntx");
    index(h, file, "", c.key, c.options);
    Bytes f = read_file(file);
    ASSERT_EQ(f.size(), 2048u) << c.key;
    EXPECT_EQ(u16(f, 0), 6u) << c.key;
    EXPECT_LE(u16(f, 2), 1u) << c.key;
    EXPECT_EQ(u32(f, 4), 1024u) << c.key;
    EXPECT_EQ(u32(f, 8), 0u) << c.key;
    EXPECT_EQ(u16(f, 12), c.klen + 8) << c.key;
    EXPECT_EQ(u16(f, 14), c.klen) << c.key;
    EXPECT_EQ(u16(f, 16), c.dec) << c.key;
    EXPECT_EQ(u16(f, 18), c.max) << c.key;
    EXPECT_EQ(u16(f, 20), c.half) << c.key;
    Bytes expr(c.key);
    EXPECT_EQ(f.substr(22, 256), expr + Bytes(256 - expr.size(), '\0')) << c.key;
    EXPECT_EQ(f[278], (c.options & kIndexUnique) ? 1 : 0) << c.key;
    EXPECT_EQ(f.substr(279, 745), Bytes(745, '\0')) << c.key;
    EXPECT_EQ(u16(f, 1024), 0u) << c.key;
    uint32_t base = 2 + 2 * (c.max + 1);
    for (uint32_t i = 0; i <= c.max; ++i)
      EXPECT_EQ(u16(f, 1024 + 2 + 2 * i), base + i * (c.klen + 8)) << c.key << " slot " << i;
    EXPECT_EQ(f.substr(1024 + base, (c.max + 1) * (c.klen + 8)), Bytes((c.max + 1) * (c.klen + 8), '\0'))
        << c.key;
  }
}

// A conditional order: signature 7 and the condition text after the descending flag; a
// condition longer than the header keeps for it is refused, not cut.
TEST_F(IndexBytes, NtxConditionInTheHeader) {
  Handle h = create(dir.file("t.dbf"), "NAME,C,10,0;", kTypeNtx);
  index(h, dir.file("c.ntx"), "", "NAME", 0, "NAME <> 'Q'");
  Bytes f = read_file(dir.file("c.ntx"));
  EXPECT_EQ(u16(f, 0), 7u);
  EXPECT_EQ(f.substr(282, 12), Bytes("NAME <> 'Q'") + Bytes(1, '\0'));
  std::string cond = "NAME <> '" + std::string(250, 'Q') + "'";
  Handle x = 0;
  EXPECT_NE(create_index(h, dir.file("l.ntx"), "", "NAME", cond, "", 0, &x), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("l.ntx")));
}

// Key bytes by type: character as is, numbers as zero-filled text (negatives mapped below the
// positives), dates as YYYYMMDD (the empty date as spaces), logicals as T/F.
TEST_F(IndexBytes, NtxKeysByType) {
  Handle h = create(dir.file("t.dbf"), "NAME,C,6,0;AMOUNT,N,8,2;BORN,D;OK,L;", kTypeNtx);
  struct Rec {
    const char* name;
    const char* amount;
    const char* born;
    bool ok;
  } recs[] = {{"Bob", "12.50", "19960704", true}, {"al", "-12.50", "", false}, {"Cy", "0", "20000101", true}};
  for (const Rec& r : recs) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "NAME", r.name));
    ASSERT_OK(write_field_text(h, "AMOUNT", r.amount));
    if (*r.born) {
      ASSERT_OK(write_field_date(h, "BORN", r.born));
    }
    ASSERT_OK(write_field_logical(h, "OK", r.ok));
  }
  ASSERT_OK(flush_table(h));
  auto negative = [](Bytes s) {
    for (char& c : s) c = char(0x5C - uint8_t(c));
    return s;
  };
  struct Case {
    const char* key;
    Pairs want;
  } cases[] = {
      {"NAME", {{"Bob   ", 1}, {"Cy    ", 3}, {"al    ", 2}}},
      {"AMOUNT", {{negative("00012.50"), 2}, {"00000.00", 3}, {"00012.50", 1}}},
      {"BORN", {{"        ", 2}, {"19960704", 1}, {"20000101", 3}}},
      {"OK", {{"F", 2}, {"T", 1}, {"T", 3}}},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::string file = dir.file("k" + std::to_string(++k) + ".ntx");
    index(h, file, "", c.key);
    EXPECT_EQ(walk_ntx(read_file(file)), c.want) << c.key;
  }
}

// Pages a change empties go on the free list (next offset in their first bytes, the rest
// unused), are taken from it before the file grows, and every page is always either in the
// tree or on the list. Every change counts up the header's update counter.
TEST_F(IndexBytes, NtxFreePagesAndUpdateCounter) {
  Handle h = create(dir.file("t.dbf"), "NAME,C,30,0;", kTypeNtx);
  const int n = 300;
  for (int i = 0; i < n; ++i) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "NAME", "n" + std::to_string(100000 + i)));
  }
  ASSERT_OK(flush_table(h));
  std::string file = dir.file("u.ntx");
  index(h, file, "", "NAME", kIndexUnique);
  // Pages of the tree and of the free list; each page exactly once.
  auto census = [&](const Bytes& f, size_t* free_pages) {
    std::set<uint32_t> tree, freel;
    std::function<void(uint32_t)> visit = [&](uint32_t off) {
      ASSERT_TRUE(tree.insert(off).second) << "page " << off << " reached twice";
      uint32_t cnt = u16(f, off);
      for (uint32_t i = 0; i <= cnt; ++i)
        if (uint32_t c = u32(f, off + u16(f, off + 2 + 2 * i))) visit(c);
    };
    visit(u32(f, 4));
    for (uint32_t p = u32(f, 8); p; p = u32(f, p)) {
      ASSERT_EQ(p % 1024, 0u);
      ASSERT_LT(p, f.size());
      ASSERT_TRUE(freel.insert(p).second) << "free list loops";
      EXPECT_FALSE(tree.count(p)) << "free page " << p << " is in the tree";
      EXPECT_EQ(f.substr(p + 4, 1020), Bytes(1020, '\0'));
    }
    EXPECT_EQ(tree.size() + freel.size(), f.size() / 1024 - 1) << "pages neither used nor free";
    *free_pages = freel.size();
  };
  size_t free_pages = 0;
  census(read_file(file), &free_pages);
  EXPECT_EQ(free_pages, 0u);
  uint32_t counter = u16(read_file(file), 2);
  // One value for most records: the unique order drops their keys, pages merge and go free.
  for (int i = 0; i < n - 10; ++i) {
    ASSERT_OK(go_to(h, uint32_t(i + 1)));
    ASSERT_OK(write_field_string(h, "NAME", "same"));
  }
  ASSERT_OK(flush_table(h));
  Bytes f = read_file(file);
  census(f, &free_pages);
  EXPECT_GT(free_pages, 0u);
  EXPECT_GT(u16(f, 2), counter);
  EXPECT_EQ(walk_ntx(f).size(), 11u);
  // Distinct values again: the free pages are used up before the file grows.
  size_t size = f.size();
  for (int i = 0; i < n - 10; ++i) {
    ASSERT_OK(go_to(h, uint32_t(i + 1)));
    uint32_t before = u16(read_file(file), 2);
    ASSERT_OK(write_field_string(h, "NAME", "m" + std::to_string(100000 + i)));
    ASSERT_OK(flush_table(h));
    f = read_file(file);
    EXPECT_GT(u16(f, 2), before) << "record " << i + 1;
    if (f.size() > size) {
      EXPECT_EQ(free_pages, 0u) << "the file grew with free pages left";
    }
    census(f, &free_pages);
    size = f.size();
  }
  EXPECT_EQ(walk_ntx(f).size(), size_t(n));
}

// A fresh compound file with one tag is laid out as other programs lay it out: directory
// header, directory leaf, tag header, tag root, 3 072 bytes. The three keys are those of the
// worked leaf example (record numbers this small need only 2 descriptor bytes).
TEST_F(IndexBytes, CdxFreshFileLayout) {
  Handle h = create(dir.file("t.dbf"), "NAME,C,10,0;", kTypeCdx);
  for (const char* nm : {"alpine", "beta", "alpha"}) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "NAME", nm));
  }
  ASSERT_OK(flush_table(h));
  index(h, "", "NAME", "UPPER(NAME)", kIndexCompound);
  Bytes f = read_file(dir.file("t.cdx"));
  ASSERT_EQ(f.size(), 3072u);
  auto hex = [](const Bytes& b) {
    std::string s;
    for (char c : b) {
      char x[3];
      snprintf(x, sizeof x, "%02X", uint8_t(c));
      s += x;
    }
    return s;
  };
  // Directory header.
  EXPECT_EQ(u32(f, 0), 0x400u);
  EXPECT_EQ(u32(f, 4), 0u);
  EXPECT_EQ(u16(f, 12), 10u);
  EXPECT_EQ(uint8_t(f[14]), 0xE0);
  EXPECT_EQ(uint8_t(f[15]), 0x01);
  EXPECT_EQ(f.substr(16, 486), Bytes(486, '\0'));
  EXPECT_EQ(hex(f.substr(502, 10)), "00000100010000000100");
  EXPECT_EQ(f.substr(512, 512), Bytes(512, '\0'));
  // Directory leaf: root + leaf, no siblings, E 3 / RB 16 / DB 4 / TB 4, "NAME" -> 0x600.
  EXPECT_EQ(hex(f.substr(0x400, 24)), "03000100FFFFFFFFFFFFFFFFE101FFFF00000F0F10040403");
  EXPECT_EQ(hex(f.substr(0x400 + 24, 3)), "000660");
  EXPECT_EQ(f.substr(0x400 + 508, 4), "NAME");
  // Tag header.
  EXPECT_EQ(u32(f, 0x600), 0xA00u);
  EXPECT_EQ(u32(f, 0x604), 0u);
  EXPECT_EQ(u16(f, 0x600 + 12), 10u);
  EXPECT_EQ(uint8_t(f[0x600 + 14]), 0x60);
  EXPECT_EQ(uint8_t(f[0x600 + 15]), 0x01);
  EXPECT_EQ(f.substr(0x600 + 16, 486), Bytes(486, '\0'));
  EXPECT_EQ(hex(f.substr(0x600 + 502, 10)), "00000C00010000000C00");
  EXPECT_EQ(f.substr(0x800, 512), Bytes("UPPER(NAME)") + Bytes(501, '\0'));
  // Tag root: ALPHA(3), ALPINE(1) sharing "ALP", BETA(2); RB 8, DB 4, TB 4, E 2.
  EXPECT_EQ(hex(f.substr(0xA00, 24)), "03000300FFFFFFFFFFFFFFFFD601FF0000000F0F08040402");
  EXPECT_EQ(hex(f.substr(0xA00 + 24, 6)), "035001430260");
  EXPECT_EQ(f.substr(0xA00 + 500, 12), "BETAINEALPHA");
  // An empty tag's root leaf: no keys, 3-byte descriptors like other programs' empty roots.
  Handle e = create(dir.file("e.dbf"), "NAME,C,10,0;", kTypeCdx);
  index(e, "", "NAME", "NAME", kIndexCompound);
  f = read_file(dir.file("e.cdx"));
  ASSERT_EQ(f.size(), 3072u);
  EXPECT_EQ(hex(f.substr(0xA00, 24)), "03000000FFFFFFFFFFFFFFFFE801FFFF00000F0F10040403");
}

// Tag header of an order with a condition and the unique option: both option bits, the FOR
// text right after the key's NUL, its length with the NUL.
TEST_F(IndexBytes, CdxConditionAndUniqueInTheTagHeader) {
  Handle h = create(dir.file("t.dbf"), "NAME,C,10,0;", kTypeCdx);
  ASSERT_OK(append_blank(h));
  ASSERT_OK(write_field_string(h, "NAME", "x"));
  ASSERT_OK(flush_table(h));
  index(h, "", "NAME", "NAME", kIndexCompound | kIndexUnique, "NAME <> 'Q'");
  Bytes f = read_file(dir.file("t.cdx"));
  ASSERT_GE(f.size(), 0x600u + 1024);
  EXPECT_EQ(uint8_t(f[0x600 + 14]), 0x69);
  EXPECT_EQ(u16(f, 0x600 + 502), 0u);
  EXPECT_EQ(u16(f, 0x600 + 504), 5u);
  EXPECT_EQ(u16(f, 0x600 + 506), 12u);
  EXPECT_EQ(u16(f, 0x600 + 508), 0u);
  EXPECT_EQ(u16(f, 0x600 + 510), 5u);
  EXPECT_EQ(f.substr(0x800, 512), Bytes("NAME", 4) + Bytes(1, '\0') + "NAME <> 'Q'" + Bytes(496, '\0'));
  // A key text longer than 255 characters is kept whole in the pool.
  std::string longkey = "SUBSTR(NAME+'" + std::string(280, 'x') + "', 1, 10)";
  index(h, "", "LONG", longkey, kIndexCompound);
  ASSERT_OK(close_table(h));
  h = open(dir.file("t.dbf"), kOpenExclusive);
  Handle x = 0;
  ASSERT_OK(index_by_name(h, "LONG", &x));
  std::string k;
  ASSERT_OK(index_key(x, &k));
  EXPECT_EQ(k, longkey);
}

// Key bytes by type: numbers and dates as order-preserving doubles (dates as Julian days, the
// empty date 0.0), logicals T/F; binary keys compress trailing zero bytes (the leaf check).
TEST_F(IndexBytes, CdxKeysByType) {
  Handle h = create(dir.file("t.dbf"), "AMOUNT,N,10,2;BORN,D;OK,L;", kTypeCdx);
  struct Rec {
    const char* amount;
    const char* born;
    bool ok;
  } recs[] = {{"-2.50", "20000101", true}, {"1.00", "", false}, {"100.00", "19960704", true}, {"0", "20240101", false}};
  for (const Rec& r : recs) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_text(h, "AMOUNT", r.amount));
    if (*r.born) {
      ASSERT_OK(write_field_date(h, "BORN", r.born));
    }
    ASSERT_OK(write_field_logical(h, "OK", r.ok));
  }
  ASSERT_OK(flush_table(h));
  auto key = [](const char* hx) {
    Bytes b;
    for (size_t i = 0; hx[i] && hx[i + 1]; i += 2) b.push_back(char(std::stoi(std::string(hx + i, 2), nullptr, 16)));
    return b;
  };
  index(h, "", "AMT", "AMOUNT", kIndexCompound);
  index(h, "", "BORN", "BORN", kIndexCompound);
  index(h, "", "OK", "OK", kIndexCompound);
  Bytes f = read_file(dir.file("t.cdx"));
  std::map<std::string, Pairs> want = {
      {"AMT", {{key("3FFBFFFFFFFFFFFF"), 1}, {key("8000000000000000"), 4}, {key("BFF0000000000000"), 2},
               {key("C059000000000000"), 3}}},
      {"BORN", {{key("8000000000000000"), 2}, {key("C142B1AE80000000"), 3}, {key("C142B42C80000000"), 1},
                {key("C142C54B80000000"), 4}}},
  };
  for (auto& [name, hdr] : walk_cdx_tag(f, 0, ' ')) {
    Bytes n = name.substr(0, name.find(' '));
    if (n == "OK") {
      EXPECT_EQ(walk_cdx_tag(f, hdr, ' '), (Pairs{{"F", 2}, {"F", 4}, {"T", 1}, {"T", 3}}));
    } else {
      EXPECT_EQ(walk_cdx_tag(f, hdr, '\0'), want[n]) << n;
    }
  }
}

// Rebuilding a compound file keeps what the directory header says of itself: option bits of
// unknown meaning and the signature byte.
TEST_F(IndexBytes, CdxReindexKeepsTheDirectoryOptions) {
  Handle h = create(dir.file("t.dbf"), "NAME,C,10,0;", kTypeCdx);
  for (const char* nm : {"b", "a"}) {
    ASSERT_OK(append_blank(h));
    ASSERT_OK(write_field_string(h, "NAME", nm));
  }
  ASSERT_OK(flush_table(h));
  index(h, "", "NAME", "NAME", kIndexCompound);
  ASSERT_OK(close_table(h));
  Bytes f = read_file(dir.file("t.cdx"));
  f[14] = char(0xE4);
  f[15] = char(0x02);
  write_file(dir.file("t.cdx"), f);
  h = open(dir.file("t.dbf"), kOpenExclusive);
  ASSERT_OK(reindex(h));
  ASSERT_OK(close_table(h));
  f = read_file(dir.file("t.cdx"));
  EXPECT_EQ(uint8_t(f[14]), 0xE4);
  EXPECT_EQ(uint8_t(f[15]), 0x02);
  EXPECT_EQ(walk_cdx(f, ' ')["NAME"], (Pairs{{Bytes("a") + Bytes(9, ' '), 2}, {Bytes("b") + Bytes(9, ' '), 1}}));
}

// A NULL value in a table of another program has the NULL key in that program's nullable tag;
// a change of the record takes that key out, whatever the new value.
TEST_F(IndexBytes, CdxNullKeysOfAnotherProgramAreMaintained) {
  std::string samples = std::string(KWZ_SOURCE_DIR) + "/../shared/samples";
  if (!std::filesystem::exists(samples + "/cdx/orders.dbf")) GTEST_SKIP() << "no samples";
  for (const char* ext : {".dbf", ".cdx"})
    std::filesystem::copy_file(samples + "/cdx/orders" + ext, dir.file(std::string("orders") + ext));
  Handle h = open(dir.file("orders.dbf"), kOpenExclusive);
  ASSERT_NE(h, 0);
  auto entries_of = [&](uint32_t rec) {
    Bytes f = read_file(dir.file("orders.cdx"));
    Pairs keys;
    for (auto& [name, hdr] : walk_cdx_tag(f, 0, ' '))
      if (name == "SHIPPEDDAT") keys = walk_cdx_tag(f, hdr, '\0');
    EXPECT_EQ(keys.size(), 830u);
    Pairs mine;
    for (auto& k : keys)
      if (k.second == rec) mine.push_back(k);
    return mine;
  };
  ASSERT_EQ(entries_of(761), (Pairs{{Bytes(9, '\0'), 761}}));
  // Rebuilt, every tag holds the keys that program wrote: NULL indicators, integer, date and
  // character keys alike.
  auto all_tags = [&] {
    Bytes f = read_file(dir.file("orders.cdx"));
    std::map<std::string, Pairs> tags;
    for (auto& [name, hdr] : walk_cdx_tag(f, 0, ' '))
      tags[name] = walk_cdx_tag(f, hdr, name == "CUSTOMERID" ? ' ' : '\0');
    return tags;
  };
  auto before = all_tags();
  ASSERT_EQ(before.size(), 6u);
  ASSERT_OK(reindex(h));
  EXPECT_EQ(all_tags(), before);
  ASSERT_OK(go_to(h, 761));
  ASSERT_OK(write_field_date(h, "SHIPPEDDAT", "19980506"));
  ASSERT_OK(flush_table(h));
  Bytes want("\x80", 1);
  want += Bytes("\xC1\x42\xB2\xFE\x00\x00\x00\x00", 8);
  EXPECT_EQ(entries_of(761), (Pairs{{want, 761}}));
}

// A new tag over an integer field of a table written by another program holds the same key
// bytes as that program's own tag over the field: 4 bytes, big-endian value + 2^31.
TEST_F(IndexBytes, CdxIntegerFieldKeysAsOtherProgramsWrite) {
  std::string samples = std::string(KWZ_SOURCE_DIR) + "/../shared/samples";
  if (!std::filesystem::exists(samples + "/cdx/orders.dbf")) GTEST_SKIP() << "no samples";
  for (const char* ext : {".dbf", ".cdx"})
    std::filesystem::copy_file(samples + "/cdx/orders" + ext, dir.file(std::string("orders") + ext));
  Handle h = open(dir.file("orders.dbf"), kOpenExclusive);
  ASSERT_NE(h, 0);
  Handle x = index(h, "", "NEWID", "orderid", kIndexCompound);
  int32_t len = 0;
  ASSERT_OK(index_key_length(x, &len));
  EXPECT_EQ(len, 4);
  Pairs theirs, ours;
  Bytes f = read_file(dir.file("orders.cdx"));
  for (auto& [name, hdr] : walk_cdx_tag(f, 0, ' ')) {
    if (name == "ORDERID   ") theirs = walk_cdx_tag(f, hdr, '\0');
    if (name == "NEWID     ") ours = walk_cdx_tag(f, hdr, '\0');
  }
  ASSERT_EQ(theirs.size(), 830u);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace kwz::engine::test
