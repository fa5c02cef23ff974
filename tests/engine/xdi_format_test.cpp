// The XDI file against its description (src/engine/xdi/xdi_format.md), read by a reader of its
// own written from that text: header, meta pages, tag definitions, tree pages and page sums;
// changes against a model; damaged files named and never hanging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "engine/engine.h"
#include "engine/index/key_codec.h"
#include "engine/xdi/xdi_bag.h"
#include "engine_test_util.h"
#include "index_test_util.h"

namespace kwz::engine::test {
namespace {

using testing::Entry;

constexpr size_t kPage = 4096;

uint64_t u64(const std::string& f, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | uint8_t(f[at + size_t(i)]);
  return v;
}
uint32_t u32(const std::string& f, size_t at) { return uint32_t(u64(f, at) & 0xFFFFFFFFu); }
uint16_t u16(const std::string& f, size_t at) { return uint16_t(uint8_t(f[at]) | uint8_t(f[at + 1]) << 8); }
std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  for (char c : s) h += {d[uint8_t(c) >> 4], d[uint8_t(c) & 15]};
  return h;
}

// The page sum as the description gives it.
uint32_t page_sum(const std::string& f, size_t at) {
  const uint64_t P1 = 0x9E3779B185EBCA87ull, P2 = 0xC2B2AE3D27D4EB4Full, P3 = 0x165667B19E3779F9ull;
  auto rotl = [](uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  uint64_t v[8] = {P1, P2, P3, P1 ^ P2, P2 ^ P3, P1 ^ P3, P1 + P2, P2 + P3};
  for (size_t b = 0; b < kPage; b += 64)
    for (size_t i = 0; i < 8; ++i) {
      uint64_t w = u64(f, at + b + 8 * i);
      if (b == 0 && i == 0) w &= ~uint64_t(0xFFFFFFFF);
      v[i] = rotl(v[i] ^ (w * P2), 29);
    }
  uint64_t h = 0;
  for (uint64_t l : v) h = (h ^ l) * P1 + rotl(l, 17);
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= P3;
  h ^= h >> 32;
  return uint32_t(h);
}

struct TagEntry {
  std::string name;
  uint64_t def, root, count;
  uint16_t depth;
};

// The file read by the description alone.
struct Reader {
  std::string f;
  uint64_t seq = 0, end = 0;
  std::vector<TagEntry> tags;

  void whole_page(size_t at, char kind) const {
    ASSERT_LE(at + kPage, f.size());
    EXPECT_EQ(u32(f, at), page_sum(f, at)) << "sum of page " << at;
    EXPECT_EQ(f[at + 4], kind) << "kind of page " << at;
    EXPECT_EQ(u64(f, at + 8), at) << "own offset of page " << at;
  }
  void read() {
    ASSERT_EQ(f.size() % kPage, 0u);
    whole_page(0, 'H');
    uint64_t s0 = u64(f, kPage + 16), s1 = u64(f, 2 * kPage + 16);
    EXPECT_EQ(s0 % 2, 0u);
    EXPECT_EQ(s1 % 2, 1u);
    size_t m = s0 > s1 ? kPage : 2 * kPage;
    whole_page(m, 'M');
    seq = u64(f, m + 16);
    end = u64(f, m + 24);
    size_t nt = u16(f, m + 48);
    for (size_t i = 0; i < nt; ++i) {
      size_t e = m + 64 + 48 * i;
      TagEntry t{std::string(f.data() + e, strnlen(f.data() + e, 16)), u64(f, e + 16), u64(f, e + 24),
                 u64(f, e + 32), u16(f, e + 40)};
      tags.push_back(t);
    }
  }
  // Every entry of a tag, checking each page on the way.
  std::vector<Entry> walk(const TagEntry& t) const {
    whole_page(t.def, 'T');
    const size_t kl = u16(f, t.def + 16);
    std::vector<Entry> out;
    std::function<void(uint64_t, int, const std::string&)> go = [&](uint64_t off, int level, const std::string& low) {
      whole_page(off, level ? 'I' : 'L');
      EXPECT_EQ(uint8_t(f[off + 5]), level) << "level of page " << off;
      size_t n = u16(f, off + 6);
      if (level == 0) {
        for (size_t i = 0; i < n; ++i) {
          std::string e = f.substr(off + 16 + i * (kl + 4), kl + 4);
          EXPECT_GE(e, low) << "entry below its separator in page " << off;
          uint32_t r = uint32_t(uint8_t(e[kl])) << 24 | uint32_t(uint8_t(e[kl + 1])) << 16 |
                       uint32_t(uint8_t(e[kl + 2])) << 8 | uint8_t(e[kl + 3]);
          out.emplace_back(e.substr(0, kl), r);
        }
        return;
      }
      for (size_t i = 0; i < n; ++i) {
        size_t e = off + 16 + i * (kl + 12);
        go(u64(f, e + kl + 4), level - 1, i ? f.substr(e, kl + 4) : low);
      }
    };
    go(t.root, t.depth - 1, "");
    return out;
  }
};

class XdiFormat : public ::testing::Test {
 protected:
  void SetUp() override { set_show_deleted(true); }
  void TearDown() override { application_exit(); }
  // A table of n records (NAME "N" + number, ID = n + 1 - recno) and its two tags in t.xdi.
  Handle table_with_tags(int n) {
    Handle h = create(dir.file("t.dbf"), "ID,N,8,0;NAME,C,10,0;");
    for (int i = 1; i <= n; ++i) {
      EXPECT_OK(append_blank(h));
      EXPECT_OK(write_field_text(h, "ID", std::to_string(n + 1 - i)));
      EXPECT_OK(write_field_string(h, "NAME", "N" + std::to_string(i)));
    }
    EXPECT_OK(write_record(h));
    Handle x = 0;
    EXPECT_OK(create_index(h, bag(), "NAME", "NAME", "", "", kIndexCompound, &x));
    EXPECT_OK(create_index(h, bag(), "ID", "ID", "", "", kIndexCompound, &x));
    return h;
  }
  std::string bag() const { return dir.file("t.xdi"); }
  ScratchDir dir;
};

TEST_F(XdiFormat, BytesAsDescribed) {
  const int n = 700;  // NAME: 50 leaves and more, two levels
  Handle h = table_with_tags(n);
  ASSERT_OK(close_table(h));
  Reader rd;
  rd.f = read_file(bag());
  ASSERT_NO_FATAL_FAILURE(rd.read());

  // Header.
  EXPECT_EQ(hex(rd.f.substr(16, 8)), "4B575A205844491A");
  EXPECT_EQ(u16(rd.f, 24), 1);
  EXPECT_EQ(u16(rd.f, 26), 12);
  EXPECT_EQ(u16(rd.f, 28), 240);
  EXPECT_EQ(u16(rd.f, 30), 50);
  EXPECT_EQ(u64(rd.f, 32), uint64_t(1) << 62);
  // The sum of a page of zeros pins the algorithm.
  EXPECT_EQ(page_sum(std::string(kPage, '\0'), 0), 0xBDC50DF0u);

  // Meta: a new file was sequences 0 and 1; each build committed once.
  EXPECT_EQ(rd.seq, 3u);
  EXPECT_LE(rd.end, rd.f.size());
  ASSERT_EQ(rd.tags.size(), 2u);
  EXPECT_EQ(rd.tags[0].name, "ID");  // name order
  EXPECT_EQ(rd.tags[1].name, "NAME");
  for (const TagEntry& t : rd.tags) {
    EXPECT_EQ(t.count, uint64_t(n)) << t.name;
    EXPECT_LE(t.root + kPage, rd.end);
  }
  EXPECT_EQ(rd.tags[1].depth, 2) << "700 keys of 14 bytes fill more than one leaf";

  // Definition pages.
  const std::string& f = rd.f;
  uint64_t d = rd.tags[1].def;
  EXPECT_EQ(u16(f, d + 16), 10);
  EXPECT_EQ(f[d + 18], 4);
  EXPECT_EQ(f[d + 19], 0);
  EXPECT_EQ(f.substr(d + 32, u16(f, d + 22)), "NAME");
  EXPECT_EQ(u16(f, d + 24), 0);
  d = rd.tags[0].def;
  EXPECT_EQ(u16(f, d + 16), 8);
  EXPECT_EQ(f[d + 18], 2);

  // Trees: every page whole, entries in order, the keys of the records.
  std::vector<Entry> ids = rd.walk(rd.tags[0]), names = rd.walk(rd.tags[1]);
  ASSERT_EQ(ids.size(), size_t(n));
  ASSERT_EQ(names.size(), size_t(n));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(hex(ids[0].first), "BFF0000000000000");  // ID 1 as the order-preserving double
  EXPECT_EQ(ids[0].second, uint32_t(n));             // record n holds ID 1
  std::vector<Entry> want;
  for (int i = 1; i <= n; ++i) {
    std::string k = "N" + std::to_string(i);
    want.emplace_back(k + std::string(10 - k.size(), ' '), uint32_t(i));
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);

  // A change: new pages, one meta page more, the old commit's pages untouched.
  std::string before = rd.f;
  h = open(dir.file("t.dbf"), kOpenShared);
  ASSERT_OK(open_index_bag(h, bag(), nullptr, 0, nullptr));
  ASSERT_OK(go_to(h, 1));
  ASSERT_OK(lock_record(h, 1));
  ASSERT_OK(write_field_string(h, "NAME", "A"));
  ASSERT_OK(write_record(h));
  ASSERT_OK(close_table(h));
  Reader after;
  after.f = read_file(bag());
  ASSERT_NO_FATAL_FAILURE(after.read());
  EXPECT_EQ(after.seq, rd.seq + 2) << "the intent's meta page, then the commit's";
  EXPECT_NE(after.tags[1].root, rd.tags[1].root);
  EXPECT_EQ(after.tags[0].root, rd.tags[0].root) << "ID did not change";
  std::vector<Entry> changed = after.walk(after.tags[1]);
  EXPECT_EQ(changed.front(), Entry("A         ", 1));
  EXPECT_EQ(changed.size(), size_t(n));
  std::function<void(uint64_t, int)> untouched = [&](uint64_t off, int level) {
    EXPECT_EQ(after.f.substr(off, kPage), before.substr(off, kPage)) << "page " << off << " of the last commit";
    for (size_t i = 0; level && i < u16(before, off + 6); ++i) untouched(u64(before, off + 16 + i * 22 + 14), level - 1);
  };
  untouched(rd.tags[1].root, rd.tags[1].depth - 1);
}

// The intent: held in the meta page after the free runs while it fits, in a chain of intent
// pages when it does not, every byte where the note puts it, and read back whole by an open.
TEST_F(XdiFormat, IntentBytesAsDescribed) {
  Handle h = table_with_tags(20);
  ASSERT_OK(close_table(h));
  idx::ErrorText et;
  auto b = xdi::XdiBag::open(bag(), false, et);
  ASSERT_TRUE(b) << et.text;
  ASSERT_EQ(b->tag_count(), 2u);  // ID (8-byte keys), NAME (10)
  const std::string name_key = "N7        ", id_key(8, '\x42');
  std::vector<xdi::InFlight> small = {{7, xdi::kNoSlot, {{0, id_key}, {1, name_key}}}, {21, 5, {}}};
  b->set_in_flight(small);
  b->set_slot(5, true);
  ASSERT_EQ(b->commit(), 0);

  Reader rd;
  rd.f = read_file(bag());
  ASSERT_NO_FATAL_FAILURE(rd.read());
  const std::string& f = rd.f;
  const size_t m = rd.seq % 2 ? 2 * kPage : kPage;
  EXPECT_EQ(uint8_t(f[m + 32]), 0x4B) << "a reader knowing no intent sees a cut commit";
  EXPECT_EQ(uint8_t(f[m + 33]), 1) << "the intent's commit in flight, no marker of its own";
  EXPECT_EQ(u64(f, m + 40), uint64_t(1) << 5);
  EXPECT_EQ(u64(f, m + 56), 0u) << "held in the meta page";
  const size_t len = u16(f, m + 34), at = m + 64 + 48 * 2 + 16 * u16(f, m + 50);
  std::string want;
  auto le = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) want.push_back(char(v >> (8 * i)));
  };
  le(2);
  le(7);
  want += std::string("\x01\x00\x02\x00", 4) + '\0' + id_key + '\x01' + name_key;
  le(21);
  want += std::string("\x02\x05\x00\x00", 4);
  EXPECT_EQ(hex(f.substr(at, len)), hex(want));
  EXPECT_EQ(f.substr(at + len, kPage - 64 - 48 * 2 - 16 * u16(f, m + 50) - len),
            std::string(kPage - 64 - 48 * 2 - 16 * u16(f, m + 50) - len, '\0'));

  // Too long for the meta page: intent pages, chained.
  std::vector<xdi::InFlight> big;
  for (uint32_t r = 1; r <= 150; ++r) big.push_back({r, xdi::kNoSlot, {{0, id_key}, {1, name_key}}});
  b->set_in_flight(big);
  ASSERT_EQ(b->commit(), 0);
  rd = Reader();
  rd.f = read_file(bag());
  ASSERT_NO_FATAL_FAILURE(rd.read());
  const size_t m2 = rd.seq % 2 ? 2 * kPage : kPage;
  EXPECT_EQ(u16(rd.f, m2 + 34), 0) << "nothing held in the meta page";
  std::string chained;
  int pages = 0;
  for (uint64_t p = u64(rd.f, m2 + 56); p; p = u64(rd.f, p + 16), ++pages) {
    ASSERT_LT(pages, 4);
    rd.whole_page(p, 'N');
    const size_t n = u16(rd.f, p + 6);
    EXPECT_LE(n, kPage - 24);
    chained += rd.f.substr(p + 24, n);
  }
  EXPECT_EQ(pages, 2) << "150 records of 8 + 9 + 11 bytes";
  EXPECT_EQ(chained.size(), 4 + 150 * 28u);
  EXPECT_EQ(hex(chained.substr(4, 28)), hex(want.substr(4, 28)).replace(0, 2, "01"));

  // A damaged intent page is named.
  {
    std::string g = rd.f;
    const uint64_t p = u64(g, m2 + 56);
    g[p + 100] ^= 1;
    write_file(dir.file("d.xdi"), g);
    idx::ErrorText de;
    EXPECT_FALSE(xdi::XdiBag::open(dir.file("d.xdi"), true, de));
    EXPECT_NE(de.text.find("page at " + std::to_string(p) + " fails its checksum"), std::string::npos) << de.text;
  }
  // An open reads it back; a commit without it frees the pages and clears the bytes.
  b.reset();
  b = xdi::XdiBag::open(bag(), false, et);
  ASSERT_TRUE(b) << et.text;
  EXPECT_TRUE(b->in_flight() == big);
  EXPECT_TRUE(b->durable().in_commit && !b->durable().marker);
  b->set_in_flight({});
  b->set_slot(5, false);
  ASSERT_EQ(b->commit(), 0);
  rd = Reader();
  rd.f = read_file(bag());
  ASSERT_NO_FATAL_FAILURE(rd.read());
  const size_t m3 = rd.seq % 2 ? 2 * kPage : kPage;
  EXPECT_EQ(hex(rd.f.substr(m3 + 32, 4)), "00000000");
  EXPECT_EQ(u64(rd.f, m3 + 40), 0u);
  EXPECT_EQ(u64(rd.f, m3 + 56), 0u);

  // A file of an older writer: the marker alone is the marker proper.
  b->set_in_flight(small);
  ASSERT_EQ(b->commit(), 0);
  b.reset();
  std::string g = read_file(bag());
  const size_t m4 = u64(g, kPage + 16) > u64(g, 2 * kPage + 16) ? kPage : 2 * kPage;
  g[m4 + 33] = 0;
  g[m4 + 34] = g[m4 + 35] = 0;
  std::memset(g.data() + m4, 0, 4);
  uint32_t sum = page_sum(g, m4);
  std::memcpy(g.data() + m4, &sum, 4);
  write_file(bag(), g);
  b = xdi::XdiBag::open(bag(), true, et);
  ASSERT_TRUE(b) << et.text;
  EXPECT_TRUE(b->durable().marker);
  EXPECT_TRUE(b->in_flight().empty());
}

// A pack's intent: the last commit again, with bit 2 and the new table's device and inode in
// the meta page's last 16 bytes; read back without the marker, and gone with end_pack.
TEST_F(XdiFormat, PackIntentBytesAsDescribed) {
  Handle h = table_with_tags(20);
  ASSERT_OK(close_table(h));
  idx::ErrorText et;
  auto b = xdi::XdiBag::open(bag(), false, et);
  ASSERT_TRUE(b) << et.text;
  const std::vector<xdi::MetaTag> tags = b->durable().tags;
  ASSERT_EQ(b->begin_pack(0x0102030405060708ull, 0x1122334455667788ull), 0);
  Reader rd;
  rd.f = read_file(bag());
  ASSERT_NO_FATAL_FAILURE(rd.read());
  size_t m = rd.seq % 2 ? 2 * kPage : kPage;
  EXPECT_EQ(uint8_t(rd.f[m + 32]), 0x4B) << "a reader knowing no pack's intent sees a cut commit";
  EXPECT_EQ(uint8_t(rd.f[m + 33]), 4);
  EXPECT_EQ(u64(rd.f, m + 4080), 0x0102030405060708ull);
  EXPECT_EQ(u64(rd.f, m + 4088), 0x1122334455667788ull);
  b.reset();
  b = xdi::XdiBag::open(bag(), true, et);
  ASSERT_TRUE(b) << et.text;
  EXPECT_EQ(b->durable().pack_ino, 0x1122334455667788ull);
  EXPECT_FALSE(b->durable().marker);
  ASSERT_EQ(b->durable().tags.size(), tags.size());
  for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(b->durable().tags[i].root, tags[i].root);

  // end_pack clears both; mark_cut sets the marker proper in its place.
  b.reset();
  b = xdi::XdiBag::open(bag(), false, et);
  ASSERT_TRUE(b) << et.text;
  ASSERT_EQ(b->end_pack(), 0);
  rd = Reader();
  rd.f = read_file(bag());
  ASSERT_NO_FATAL_FAILURE(rd.read());
  m = rd.seq % 2 ? 2 * kPage : kPage;
  EXPECT_EQ(hex(rd.f.substr(m + 32, 2)), "0000");
  EXPECT_EQ(rd.f.substr(m + 4080, 16), std::string(16, '\0'));
  ASSERT_EQ(b->begin_pack(1, 2), 0);
  ASSERT_EQ(b->mark_cut(), 0);
  b.reset();
  b = xdi::XdiBag::open(bag(), true, et);
  ASSERT_TRUE(b) << et.text;
  EXPECT_TRUE(b->durable().marker);
  EXPECT_EQ(b->durable().pack_ino, 0u);
}

// Random inserts and removes in transactions of a few dozen: the tree equals a model at each
// commit and after opening the file again, and freed pages are used again (the file does not
// grow with the number of changes).
// The engine sums pages with vector rounds where the processor has them and without elsewhere:
// both give the described sum, on pages whose every byte counts (bytes 0..3 excepted).
TEST(XdiPageSum, BothWaysGiveTheDescribedSum) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::string pg(kPage, '\0');
    for (char& c : pg) c = char(rng());
    if (round == 1) pg.assign(kPage, '\xFF');
    const auto* p = reinterpret_cast<const uint8_t*>(pg.data());
    const uint32_t want = page_sum(pg, 0);
    EXPECT_EQ(xdi::page_sum_with(p, false), want) << round;
    EXPECT_EQ(xdi::page_sum_with(p, true), want) << round;
    EXPECT_EQ(xdi::page_sum(p), want) << round;
    pg[round % 4] ^= 0x5A;  // the sum's own bytes do not count
    EXPECT_EQ(xdi::page_sum_with(p, true), want) << round;
  }
}

TEST_F(XdiFormat, ChangesFollowAModelAndReuseFreedPages) {
  idx::ErrorText et;
  auto bag = xdi::XdiBag::create(dir.file("m.xdi"), et);
  ASSERT_TRUE(bag) << et.text;
  idx::OrderDef def;
  def.tag = "K";
  def.key_expr = "K";
  def.key_len = 6;
  xdi::XdiTag* t = nullptr;
  ASSERT_EQ(bag->add_tag(def, [](const uint8_t*&, uint32_t&) { return false; }, &t), 0);
  std::mt19937 rng(7);
  std::set<Entry> model;
  uint32_t next = 1;
  auto fresh = [&] { return Entry(testing::key_of(int(rng() % 50000), 6), next++); };
  for (int step = 1; step <= 12000; ++step) {
    ASSERT_NO_FATAL_FAILURE(testing::random_change(*t, model, rng, fresh));
    if (step % 40 == 0) {
      ASSERT_EQ(bag->commit(), 0) << bag->err().text;
      if (step % 2000 == 0) ASSERT_NO_FATAL_FAILURE(testing::expect_model(*t, model, step));
    }
  }
  bag.reset();
  bag = xdi::XdiBag::open(dir.file("m.xdi"), false, et);
  ASSERT_TRUE(bag) << et.text;
  ASSERT_EQ(bag->tag_count(), 1u);
  ASSERT_NO_FATAL_FAILURE(testing::expect_model(bag->tag(0), model, 0));
  // About 2400 keys of 10 bytes take a few leaves; 300 commits that each copied a path of
  // pages would need a thousand pages and more without reuse.
  EXPECT_LT(bag->end(), uint64_t(3 + 64) * kPage) << "pages in use: " << bag->end() / kPage;
  EXPECT_GT(model.size(), 1500u);
}

// A tag built again goes into the room an older build left (once no meta page on disk names
// it) instead of the file's end, so that rebuilding tags in turn stops growing the file; a tree
// larger than the room goes on at the end, a smaller one leaves the rest of it free.
TEST_F(XdiFormat, RebuiltTagsTakeTheRoomOfOlderBuilds) {
  constexpr int n = 3000;
  Handle h = table_with_tags(n);
  auto expect_tags = [&](const std::string& path, size_t name_keys, int round) {
    Reader rd;
    rd.f = read_file(path);
    ASSERT_NO_FATAL_FAILURE(rd.read());
    ASSERT_EQ(rd.tags.size(), 2u);
    EXPECT_LE(rd.end, rd.f.size());
    const std::vector<Entry> ids = rd.walk(rd.tags[0]), names = rd.walk(rd.tags[1]);
    ASSERT_EQ(ids.size(), size_t(n)) << round;
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i].second, uint32_t(n - i)) << round;
    ASSERT_EQ(names.size(), name_keys) << round;
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << round;
    for (const Entry& e : names) {
      std::string want = "N" + std::to_string(e.second);
      want.resize(10, ' ');
      ASSERT_EQ(e.first, want) << round;
    }
  };
  Handle x = 0;
  std::vector<size_t> sizes;
  for (int round = 0; round < 6; ++round) {
    ASSERT_OK(create_index(h, bag(), "NAME", "NAME", "", "", kIndexCompound, &x));
    ASSERT_OK(create_index(h, bag(), "ID", "ID", "", "", kIndexCompound, &x));
    ASSERT_NO_FATAL_FAILURE(expect_tags(bag(), n, round));
    sizes.push_back(read_file(bag()).size());
  }
  EXPECT_EQ(sizes[5], sizes[3]) << "first " << sizes[0] << " bytes";
  // Small trees leave small rooms: a large tree fills one and goes on at the end; a small one
  // then takes part of a large room.
  const std::string other = dir.file("u.xdi");
  ASSERT_OK(create_index(h, other, "ID", "ID", "", "", kIndexCompound, &x));
  for (int round = 0; round < 3; ++round) {
    ASSERT_OK(create_index(h, other, "NAME", "NAME", "ID <= 100", "", kIndexCompound, &x));
    ASSERT_NO_FATAL_FAILURE(expect_tags(other, 100, round));
  }
  const size_t small = read_file(other).size();
  for (int round = 3; round < 6; ++round) {
    ASSERT_OK(create_index(h, other, "NAME", "NAME", round == 4 ? "ID <= 100" : "", "", kIndexCompound, &x));
    ASSERT_NO_FATAL_FAILURE(expect_tags(other, round == 4 ? 100 : n, round));
  }
  EXPECT_GT(read_file(other).size(), small);
  ASSERT_OK(close_table(h));
  // The engine walks what the reader did.
  h = open(dir.file("t.dbf"), kOpenExclusive);
  int32_t got = 0;
  ASSERT_OK(open_index_bag(h, bag(), nullptr, 0, &got));
  ASSERT_OK(index_by_name(h, "NAME", &x));
  uint32_t keys = 0;
  bool eof = false;
  for (go_top(x), at_eof(x, &eof); !eof; skip(x, 1), at_eof(x, &eof)) ++keys;
  EXPECT_EQ(keys, uint32_t(n));
  ASSERT_OK(close_table(h));
}

// Many tags leave little room in the meta page for free runs: the runs that find none are
// counted as lost, never named twice or left pointing at live pages; the tags stay whole.
TEST_F(XdiFormat, FreeRunsBeyondTheRoomAreLostNotMisused) {
  idx::ErrorText et;
  auto bag = xdi::XdiBag::create(dir.file("many.xdi"), et);
  ASSERT_TRUE(bag) << et.text;
  std::vector<std::set<Entry>> models(xdi::kMaxTags);
  for (size_t t = 0; t < xdi::kMaxTags; ++t) {
    idx::OrderDef def;
    def.tag = "T" + std::to_string(t);
    def.key_expr = "K";
    def.key_len = 40;
    int k = 0;
    std::string key;
    xdi::XdiTag* made = nullptr;
    ASSERT_EQ(bag->add_tag(def, [&](const uint8_t*& kp, uint32_t& r) {
      if (k >= 500) return false;
      key = testing::key_of(k * 2, 40);
      kp = reinterpret_cast<const uint8_t*>(key.data());
      r = uint32_t(++k);
      models[t].insert({key, r});
      return true;
    }, &made), 0) << bag->err().text;
  }
  idx::OrderDef extra;
  extra.tag = "ONEMORE";
  extra.key_len = 4;
  xdi::XdiTag* none = nullptr;
  EXPECT_EQ(bag->add_tag(extra, [](const uint8_t*&, uint32_t&) { return false; }, &none), idx::kErrFull);
  // One commit that changes every other leaf of each tag: runs of one page each, far more than
  // the meta page has room for.
  for (size_t t = 0; t < xdi::kMaxTags; ++t) {
    xdi::XdiTag& tag = *bag->find("T" + std::to_string(t));
    for (int k : {10, 200, 380}) {
      Entry e(testing::key_of(k * 2, 40), uint32_t(k + 1));
      ASSERT_EQ(tag.remove(reinterpret_cast<const uint8_t*>(e.first.data()), e.second), 0);
      ASSERT_EQ(models[t].erase(e), 1u);
    }
  }
  ASSERT_EQ(bag->commit(), 0) << bag->err().text;
  EXPECT_GT(bag->durable().leaked, 0u) << "the free list never ran out of room";
  // Then random changes in a few commits, reusing what the list kept.
  std::mt19937 rng(3);
  for (int round = 0; round < 4; ++round) {
    for (size_t t = 0; t < xdi::kMaxTags; ++t) {
      xdi::XdiTag& tag = *bag->find("T" + std::to_string(t));
      for (int i = 0; i < 60; ++i) {
        Entry e(testing::key_of(int(rng() % 1000) * 2 + 1, 40), 10000 + uint32_t(round * 100 + i));
        ASSERT_EQ(tag.insert(reinterpret_cast<const uint8_t*>(e.first.data()), e.second), 0);
        models[t].insert(e);
        auto it = models[t].begin();
        std::advance(it, rng() % models[t].size());
        ASSERT_EQ(tag.remove(reinterpret_cast<const uint8_t*>(it->first.data()), it->second), 0);
        models[t].erase(it);
      }
    }
    ASSERT_EQ(bag->commit(), 0) << bag->err().text;
  }
  EXPECT_LE(bag->durable().free.size(), xdi::free_room(xdi::kMaxTags));
  bag.reset();
  bag = xdi::XdiBag::open(dir.file("many.xdi"), false, et);
  ASSERT_TRUE(bag) << et.text;
  for (size_t t = 0; t < xdi::kMaxTags; ++t)
    ASSERT_NO_FATAL_FAILURE(testing::expect_model(*bag->find("T" + std::to_string(t)), models[t], int(t)));
}

// Flipped bytes in every page and truncations: the open or the walk fails with the damaged
// index code and the file's name, or (a meta page damaged) the file opens at the commit
// before, whole; nothing hangs.
TEST_F(XdiFormat, DamageIsNamedAndNeverHangs) {
  Handle h = table_with_tags(900);
  ASSERT_OK(close_table(h));
  const std::string good = read_file(bag());
  const std::string path = dir.file("d.xdi");
  auto try_file = [&](const std::string& bytes, const std::string& what) {
    write_file(path, bytes);
    idx::ErrorText et;
    auto b = xdi::XdiBag::open(path, true, et);
    if (!b) {
      EXPECT_EQ(et.code, idx::kErrCorrupt) << what;
      EXPECT_NE(et.text.find(path), std::string::npos) << what << ": " << et.text;
      return std::string("refused");
    }
    for (size_t i = 0; i < b->tag_count(); ++i) {
      std::vector<Entry> got;
      idx::Pos p;
      int rc = b->tag(i).first(p);
      while (rc == idx::kOk && got.size() <= 1000) {
        got.emplace_back(std::string(reinterpret_cast<char*>(p.key), b->tag(i).def().key_len), p.recno);
        rc = b->tag(i).next(p);
      }
      if (rc != idx::kEnd) {
        EXPECT_EQ(rc, idx::kErrCorrupt) << what;
        EXPECT_NE(b->err().text.find(path), std::string::npos) << what << ": " << b->err().text;
        return std::string("walk failed");
      }
      EXPECT_EQ(got.size(), 900u) << what << ": a walk that ends cleanly holds every key";
    }
    return std::string("whole");
  };
  std::map<std::string, int> seen;
  for (size_t page = 0; page < good.size() / kPage; ++page)
    for (size_t at : {size_t(0), size_t(5), size_t(9), size_t(20), size_t(700), kPage - 1}) {
      std::string bad = good;
      bad[page * kPage + at] ^= 0x10;
      ++seen[try_file(bad, "page " + std::to_string(page) + " byte " + std::to_string(at))];
    }
  EXPECT_GT(seen["refused"], 0);
  EXPECT_GT(seen["walk failed"], 0);
  // A flip in the newest meta page (sequence 3, the second build's commit): the commit before
  // is opened, which holds the first tag only.
  std::string older = good;
  older[2 * kPage + 100] ^= 1;
  write_file(path, older);
  {
    idx::ErrorText et;
    auto b = xdi::XdiBag::open(path, true, et);
    ASSERT_TRUE(b) << et.text;
    EXPECT_EQ(b->durable().seq, 2u);
    ASSERT_EQ(b->tag_count(), 1u);
    EXPECT_EQ(b->tag(0).def().tag, "NAME");
  }
  std::string both = good;
  both[kPage + 100] ^= 1;
  both[2 * kPage + 100] ^= 1;
  write_file(path, both);
  idx::ErrorText et;
  EXPECT_FALSE(xdi::XdiBag::open(path, true, et));
  EXPECT_NE(et.text.find("no whole meta page"), std::string::npos) << et.text;
  for (size_t len : {size_t(0), size_t(100), kPage, 3 * kPage - 1, good.size() - kPage, good.size() - 1}) {
    std::string cut = good.substr(0, len);
    EXPECT_NE(try_file(cut, "cut to " + std::to_string(len)), "whole") << len;
  }
  // Through the engine: a damaged root gives the damaged index code, the file named.
  Reader rd;
  rd.f = good;
  ASSERT_NO_FATAL_FAILURE(rd.read());
  std::string bad = good;
  bad[rd.tags[1].root + 200] ^= 0x55;
  write_file(bag(), bad);
  h = open(dir.file("t.dbf"), kOpenShared);
  Handle hs[4];
  int32_t got = 0;
  ASSERT_OK(open_index_bag(h, bag(), hs, 4, &got));
  ASSERT_EQ(got, 2);
  EXPECT_OK(go_top(hs[0]));
  EXPECT_EQ(go_top(hs[1]), kIndexDamaged);
  EXPECT_NE(last_error_text().find("t.xdi"), std::string::npos) << last_error_text();
  ASSERT_OK(close_table(h));
}

// Two users of one shared table: a tag one of them adds after the other's commits is written
// on those commits (its meta page does not take the place of theirs) and holds the records the
// other appended; a tag one removes leaves the other's keys.
TEST_F(XdiFormat, SharedUsersAddAndRemoveTagsWithoutLosingTheOthersCommits) {
  Handle h = table_with_tags(50);
  ASSERT_OK(close_table(h));
  Handle a = open(dir.file("t.dbf"), kOpenShared), b = open(dir.file("t.dbf"), kOpenShared);
  Handle ax[4], bx[4];
  int32_t n = 0;
  ASSERT_OK(open_index_bag(a, bag(), ax, 4, &n));
  ASSERT_OK(open_index_bag(b, bag(), bx, 4, &n));
  for (int i = 0; i < 3; ++i) {
    ASSERT_OK(append_blank(a));
    ASSERT_OK(write_field_text(a, "ID", std::to_string(100 + i)));
    ASSERT_OK(write_field_string(a, "NAME", "A" + std::to_string(i)));
    ASSERT_OK(write_record(a));
    ASSERT_OK(unlock_record(a, uint32_t(51 + i)));
  }
  Handle up = 0;
  ASSERT_OK(create_index(b, bag(), "UP", "UPPER(NAME)", "", "", kIndexCompound, &up));

  ASSERT_OK(index_by_name(b, "ID", &bx[0]));
  ASSERT_OK(delete_index(bx[0]));
  ASSERT_OK(close_table(a));
  ASSERT_OK(close_table(b));
  Reader rd;
  rd.f = read_file(bag());
  ASSERT_NO_FATAL_FAILURE(rd.read());
  ASSERT_EQ(rd.tags.size(), 2u);
  EXPECT_EQ(rd.tags[0].name, "NAME");
  EXPECT_EQ(rd.tags[1].name, "UP");
  for (const TagEntry& t : rd.tags) {
    EXPECT_EQ(rd.walk(t).size(), 53u) << t.name;
    EXPECT_EQ(t.count, 53u) << t.name;
  }
}

}  // namespace
}  // namespace kwz::engine::test
