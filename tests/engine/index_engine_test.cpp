// Orders through the engine interface: bags, create, info answers, moves, seek, scopes,
// maintenance, reindex, relations.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "engine/engine.h"
#include "engine/index/build_stats.h"
#include "engine/index/key_codec.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

const char* kFields = "ID,N,8,0;NAME,C,20,0;AMOUNT,N,10,2;BORN,D;ACTIVE,L;";
// A DBF table whose orders live in XDI files (the bags are named with their extension).
constexpr int kXdiBags = 100;

class IndexTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    set_show_deleted(true);
    set_date_format("YYYYMMDD");
  }
  void TearDown() override { application_exit(); }
  int type() const { return GetParam() == kXdiBags ? kTypeCdx : GetParam(); }
  // Tags in XDI files: a DBF table's named bags, or an XDT table's own.
  bool xdi() const { return GetParam() == kXdiBags || GetParam() == kTypeXdt; }
  // Whether a file of tags named after the table opens with it.
  bool has_structural() const { return GetParam() == kTypeCdx || GetParam() == kTypeXdt; }
  const char* ext() const { return xdi() ? ".xdi" : type() == kTypeNtx ? ".ntx" : ".cdx"; }
  std::string bag(const std::string& name) const {
    return xdi() && !name.empty() && name.find('.') == std::string::npos ? name + ext() : name;
  }

  void put(Handle h, int id, const std::string& name, double amount, const std::string& born,
           bool active) {
    EXPECT_OK(write_field_text(h, "ID", std::to_string(id)));
    EXPECT_OK(write_field_string(h, "NAME", name));
    char buf[32];
    snprintf(buf, sizeof buf, "%.2f", amount);
    EXPECT_OK(write_field_text(h, "AMOUNT", buf));
    EXPECT_OK(write_field_date(h, "BORN", born));
    EXPECT_OK(write_field_logical(h, "ACTIVE", active));
  }
  Handle make(const std::vector<std::string>& names) {
    Handle h = create(dir.file("t.dbf"), kFields, type());
    int i = 0;
    for (auto& n : names) {
      ++i;
      EXPECT_OK(append_blank(h));
      put(h, i, n, (i % 7) * 10.5 - 20, "2020" + std::string(i % 12 < 9 ? "0" : "") +
                                             std::to_string(i % 12 + 1) + "15", i % 2 == 0);
    }
    EXPECT_OK(write_record(h));
    return h;
  }
  Handle index(Handle h, const std::string& bag, const std::string& tag, const std::string& key,
               int options = 0, const std::string& cond = "", const std::string& whilec = "") {
    Handle x = 0;
    EXPECT_OK(create_index(h, this->bag(bag), tag, key, cond, whilec, options, &x));
    return x;
  }
  // Record numbers in the order's sequence (top to EOF).
  std::vector<uint32_t> walk(Handle x) {
    std::vector<uint32_t> out;
    EXPECT_OK(go_top(x));
    bool eof = false;
    while (at_eof(x, &eof) == 0 && !eof) {
      uint32_t r;
      record_number(x, kRecnoIgnoreFilter, &r);
      out.push_back(r);
      if (skip(x, 1) != 0) break;
    }
    return out;
  }
  std::vector<uint32_t> walk_back(Handle x) {
    std::vector<uint32_t> out;
    EXPECT_OK(go_bottom(x));
    bool bof = false, eof = false;
    at_eof(x, &eof);
    while (!eof) {
      uint32_t r;
      record_number(x, kRecnoIgnoreFilter, &r);
      out.push_back(r);
      if (skip(x, -1) != 0) break;
      at_bof(x, &bof);
      if (bof) break;
    }
    std::reverse(out.begin(), out.end());
    return out;
  }
  ScratchDir dir;
};

const std::vector<std::string> kNames = {"delta", "Alpha", "charlie", "bravo", "echo",
                                         "alpha", "Foxtrot", "golf", "Hotel", "bravo"};

TEST_P(IndexTest, CreateAnswersInfoAndOrdersRecords) {
  Handle h = make(kNames);
  Handle x = index(h, "names", "BYNAME", "UPPER(NAME)", kIndexCompound);
  ASSERT_NE(x, 0);
  std::string s;
  int32_t n;
  bool b;
  EXPECT_OK(index_key(x, &s));
  EXPECT_EQ(s, "UPPER(NAME)");
  EXPECT_OK(index_name(x, &s));
  EXPECT_EQ(s, type() == kTypeNtx ? "NAMES" : "BYNAME");
  EXPECT_OK(index_key_type(x, &n));
  EXPECT_EQ(n, kKeyChar);
  EXPECT_OK(index_key_length(x, &n));
  EXPECT_EQ(n, 20);
  EXPECT_OK(index_bag_name(x, kBagBase, &s));
  EXPECT_EQ(s, "names");
  EXPECT_OK(index_bag_name(x, kBagFullPath, &s));
  EXPECT_EQ(s, dir.file(std::string("names") + ext()));
  EXPECT_OK(index_order_number(x, &n));
  EXPECT_EQ(n, 1);
  EXPECT_OK(index_count(h, &n));
  EXPECT_EQ(n, 1);
  EXPECT_OK(index_descending(x, &b));
  EXPECT_FALSE(b);
  EXPECT_OK(index_unique(x, &b));
  EXPECT_FALSE(b);
  // ALPHA(2) ALPHA(6) BRAVO(4) BRAVO(10) CHARLIE DELTA ECHO FOXTROT GOLF HOTEL
  std::vector<uint32_t> want = {2, 6, 4, 10, 3, 1, 5, 7, 8, 9};
  EXPECT_EQ(walk(x), want);
  EXPECT_EQ(walk_back(x), want);
  Handle y;
  EXPECT_OK(index_by_number(h, 1, &y));
  EXPECT_EQ(y, x);
  EXPECT_OK(index_by_name(h, type() == kTypeNtx ? "names" : "byname", &y));
  EXPECT_EQ(y, x);
  EXPECT_NE(index_by_name(h, "nosuch", &y), 0);
  EXPECT_NE(index_by_number(h, 2, &y), 0);
  // Current key and positions.
  EXPECT_OK(go_top(x));
  EXPECT_OK(skip(x, 2));
  int32_t kt;
  EXPECT_OK(current_key(x, &s, &kt));
  EXPECT_EQ(s, "BRAVO" + std::string(15, ' '));
  uint32_t pos;
  EXPECT_OK(key_position(x, 1, &pos));
  EXPECT_EQ(pos, 3u);
  uint32_t cnt;
  EXPECT_OK(record_count(x, kCountRespectScope, &cnt));
  EXPECT_EQ(cnt, 10u);
}

TEST_P(IndexTest, KeyTypesSortAsValues) {
  Handle h = make(kNames);
  struct Case {
    std::string key;
    int options;
    int type;
  } cases[] = {
      {"AMOUNT", 0, kKeyNumeric},
      {"BORN", 0, kKeyDate},
      {"ACTIVE", 0, kKeyLogical},
      {"ID", kIndexDescending, kKeyNumeric},
      {"NAME", kIndexDescending, kKeyChar},
  };
  int k = 0;
  for (const Case& c : cases) {
    Handle x = index(h, "k" + std::to_string(++k), "", c.key, c.options);
    int32_t t;
    EXPECT_OK(index_key_type(x, &t));
    EXPECT_EQ(t, c.type) << c.key;
    // Walking the order, the field values never go the wrong way.
    EXPECT_OK(go_top(x));
    std::string prev;
    double prevn = -1e300;
    bool eof = false, first = true;
    int seen = 0;
    while (at_eof(x, &eof) == 0 && !eof) {
      std::string v = text(x, c.key);
      ++seen;
      if (c.type == kKeyNumeric) {
        double d = std::stod(v);
        if (!first) {
          if (c.options & kIndexDescending) EXPECT_LE(d, prevn) << c.key;
          else EXPECT_GE(d, prevn) << c.key;
        }
        prevn = d;
      } else if (!first) {
        if (c.options & kIndexDescending) EXPECT_LE(v, prev) << c.key;
        else EXPECT_GE(v, prev) << c.key;
      }
      prev = v;
      first = false;
      if (skip(x, 1)) break;
    }
    EXPECT_EQ(seen, 10) << c.key;
  }
}

TEST_P(IndexTest, SeekSoftHardLastAndFound) {
  Handle h = make(kNames);
  Handle x = index(h, "names", "BYNAME", "UPPER(NAME)", kIndexCompound);
  struct Case {
    std::string key;
    int option;  // 1 soft, 2 hard, 3 last
    bool found;
    uint32_t recno;  // 0 = EOF
  } cases[] = {
      {"BRAVO", kSeekHard, true, 4},   {"BRAVO", 3, true, 10},      {"BR", kSeekHard, true, 4},
      {"BRZ", kSeekHard, false, 0},    {"BRZ", kSeekSoft, false, 3}, {"ZULU", kSeekSoft, false, 0},
      {"A", kSeekSoft, true, 2},       {"", kSeekSoft, true, 2},     {"HOTEL", kSeekHard, true, 9},
  };
  for (const Case& c : cases) {
    if (c.option == 3)
      EXPECT_OK(seek_last(x, c.key, kSeekText));
    else
      EXPECT_OK(seek(x, c.key, kSeekText, c.option));
    bool f, eof;
    EXPECT_OK(found(x, &f));
    EXPECT_EQ(f, c.found) << c.key;
    EXPECT_OK(at_eof(x, &eof));
    uint32_t r = 0;
    if (!eof) record_number(x, kRecnoIgnoreFilter, &r);
    EXPECT_EQ(r, c.recno) << c.key << " " << c.option;
  }
  // Hidden (deleted) matches are passed over; when none is left the seek fails.
  EXPECT_OK(set_show_deleted(false));
  for (auto [del, want] : {std::pair{4u, 10u}, std::pair{10u, 0u}}) {
    EXPECT_OK(go_to(h, del));
    EXPECT_OK(delete_record(h));
    EXPECT_OK(seek(x, "BRAVO", kSeekText, kSeekHard));
    bool f, eof;
    EXPECT_OK(found(x, &f));
    EXPECT_EQ(f, want != 0);
    EXPECT_OK(at_eof(x, &eof));
    uint32_t r = 0;
    if (!eof) record_number(x, kRecnoIgnoreFilter, &r);
    EXPECT_EQ(r, want);
  }
  EXPECT_OK(set_show_deleted(true));
  // A descending order finds the logically first of equal keys, and soft-seeks downward.
  Handle d = index(h, "dnames", "DBYNAME", "UPPER(NAME)", kIndexCompound | kIndexDescending);
  struct DCase {
    std::string key;
    int option;
    bool found;
    uint32_t recno;
  } dcases[] = {
      {"BRAVO", kSeekHard, true, 10}, {"BRAVO", 3, true, 4},  {"BRZ", kSeekSoft, false, 10},
      {"AAA", kSeekSoft, false, 0},   {"Z", kSeekSoft, false, 9},
  };
  for (const DCase& c : dcases) {
    if (c.option == 3)
      EXPECT_OK(seek_last(d, c.key, kSeekText));
    else
      EXPECT_OK(seek(d, c.key, kSeekText, c.option));
    bool f, eof;
    EXPECT_OK(found(d, &f));
    EXPECT_EQ(f, c.found) << c.key;
    EXPECT_OK(at_eof(d, &eof));
    uint32_t r = 0;
    if (!eof) record_number(d, kRecnoIgnoreFilter, &r);
    EXPECT_EQ(r, c.recno) << "descending " << c.key << " " << c.option;
  }
  // Key length limits: a clear error, nothing created.
  std::string big = "NAME";
  for (int i = 0; i < 12; ++i) big += "+NAME";  // 260 bytes
  Handle none = 0;
  EXPECT_EQ(create_index(h, bag("big"), "BIG", big, "", "", kIndexCompound, &none), kKeyTooLong);
  EXPECT_NE(last_error_text().find("limit"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file(std::string("big") + ext())));
  // Numeric keys take a double.
  Handle n = index(h, "ids", "BYID", "ID", kIndexCompound);
  double seven = 7;
  EXPECT_OK(seek(n, std::string(reinterpret_cast<char*>(&seven), 8), kSeekDouble, kSeekHard));
  bool f;
  EXPECT_OK(found(n, &f));
  EXPECT_TRUE(f);
  EXPECT_EQ(text(n, "NAME").substr(0, 7), "Foxtrot");
}

TEST_P(IndexTest, ScopesLimitMovesCountsAndPositions) {
  Handle h = make(kNames);
  Handle x = index(h, "names", "BYNAME", "UPPER(NAME)", kIndexCompound);
  EXPECT_OK(set_scope(x, kScopeTop, "B", kSeekText));
  EXPECT_OK(set_scope(x, kScopeBottom, "E", kSeekText));
  EXPECT_EQ(walk(x), (std::vector<uint32_t>{4, 10, 3, 1, 5}));
  EXPECT_EQ(walk_back(x), (std::vector<uint32_t>{4, 10, 3, 1, 5}));
  uint32_t c;
  EXPECT_OK(record_count(x, kCountRespectScope, &c));
  EXPECT_EQ(c, 5u);
  std::string s;
  EXPECT_OK(get_scope(x, kScopeTop, &s));
  EXPECT_EQ(s, "B");
  EXPECT_OK(go_bottom(x));
  uint32_t pos;
  EXPECT_OK(key_position(x, 3, &pos));
  EXPECT_EQ(pos, 5u);
  EXPECT_OK(key_position(x, 1, &pos));
  EXPECT_EQ(pos, 5u);
  // With a filter, only the records a move reaches count.
  EXPECT_OK(set_filter(h, "ID <> 4"));
  EXPECT_OK(key_position(x, 1, &pos));
  EXPECT_EQ(pos, 4u);
  EXPECT_OK(key_position(x, 3, &pos));
  EXPECT_EQ(pos, 5u);
  EXPECT_OK(clear_filter(h));
  // A seek outside the scope finds nothing.
  EXPECT_OK(seek(x, "ALPHA", kSeekHard, kSeekHard));
  bool f;
  EXPECT_OK(found(x, &f));
  EXPECT_FALSE(f);
  EXPECT_OK(clear_scope(x, kScopeTop));
  EXPECT_OK(clear_scope(x, kScopeBottom));
  EXPECT_OK(get_scope(x, kScopeTop, &s));
  EXPECT_EQ(s, "");
  EXPECT_EQ(walk(x).size(), 10u);
  // Descending order: top scope is the high end.
  Handle d = index(h, "dnames", "DBYNAME", "UPPER(NAME)", kIndexCompound | kIndexDescending);
  EXPECT_OK(set_scope(d, kScopeTop, "E", kSeekText));
  EXPECT_OK(set_scope(d, kScopeBottom, "B", kSeekText));
  EXPECT_EQ(walk(d), (std::vector<uint32_t>{5, 1, 3, 10, 4}));
}

TEST_P(IndexTest, ForWhileAndUnique) {
  Handle h = make(kNames);
  Handle u = index(h, "uniq", "UNIQ", "UPPER(NAME)", kIndexCompound | kIndexUnique);
  EXPECT_EQ(walk(u), (std::vector<uint32_t>{2, 4, 3, 1, 5, 7, 8, 9}));
  bool b;
  EXPECT_OK(index_unique(u, &b));
  EXPECT_TRUE(b);
  Handle f = index(h, "cond", "EVEN", "UPPER(NAME)", kIndexCompound, "ACTIVE");
  EXPECT_EQ(walk(f), (std::vector<uint32_t>{2, 6, 4, 10, 8}));
  std::string s;
  EXPECT_OK(index_condition(f, &s));
  EXPECT_EQ(s, "ACTIVE");
  // While: from the current record, in the order walked, while the condition holds.
  Handle byname = index(h, "names", "BYNAME", "UPPER(NAME)", kIndexCompound);
  EXPECT_OK(seek(byname, "BRAVO", kSeekText, kSeekHard));
  Handle w = 0;
  EXPECT_OK(create_index(byname, bag("part"), "PART", "ID", "", "UPPER(NAME) <= \"DELTA\"", kIndexCompound, &w));
  EXPECT_EQ(walk(w), (std::vector<uint32_t>{1, 3, 4, 10}));
  // Maintenance keeps the unique order at one key per value.
  EXPECT_OK(append_blank(h));
  put(h, 11, "alpha", 1, "20200101", true);
  EXPECT_OK(write_record(h));
  EXPECT_EQ(walk(u).size(), 8u);
  EXPECT_EQ(walk(f), (std::vector<uint32_t>{2, 6, 11, 4, 10, 8}));
  // Reopened, the orders still know their condition, uniqueness and keys.
  EXPECT_OK(close_all_indexes(h));
  Handle hs[50];
  int32_t n;
  EXPECT_OK(open_index_bag(h, dir.file(std::string("cond") + ext()), hs, 50, &n));
  EXPECT_OK(index_condition(hs[0], &s));
  EXPECT_EQ(s, "ACTIVE");
  EXPECT_EQ(walk(hs[0]), (std::vector<uint32_t>{2, 6, 11, 4, 10, 8}));
  EXPECT_OK(open_index_bag(h, dir.file(std::string("uniq") + ext()), hs, 50, &n));
  EXPECT_OK(index_unique(hs[0], &b));
  EXPECT_TRUE(b);
}

TEST_P(IndexTest, BagsReopenAndDelete) {
  Handle h = make(kNames);
  Handle x = index(h, "names", "BYNAME", "UPPER(NAME)", kIndexCompound);
  Handle y = index(h, "names", "BYID", "ID", kIndexCompound);
  (void)x;
  (void)y;
  EXPECT_OK(close_all_indexes(h));
  int32_t n = -1;
  EXPECT_OK(index_count(h, &n));
  EXPECT_EQ(n, 0);
  Handle hs[50];
  int32_t cnt = 0;
  EXPECT_OK(open_index_bag(h, dir.file(std::string("names") + ext()), hs, 50, &cnt));
  EXPECT_EQ(cnt, type() == kTypeNtx ? 1 : 2);
  EXPECT_EQ(open_index_bag(h, dir.file(std::string("names") + ext()), hs, 50, &cnt), kAlreadyOpen);
  EXPECT_EQ(cnt, type() == kTypeNtx ? 1 : 2);
  std::string s;
  EXPECT_OK(index_name(hs[0], &s));
  EXPECT_OK(delete_index(hs[0]));
  EXPECT_OK(index_count(h, &n));
  EXPECT_EQ(n, type() == kTypeNtx ? 0 : 1);
  Handle z;
  EXPECT_NE(index_by_name(h, s, &z), 0);
  EXPECT_NE(open_index_bag(h, dir.file("nosuch.cdx"), hs, 50, &cnt), 0);
  if (type() == kTypeNtx) return;
  // A new tag in a file of tags that is not open: the file's other tags stay, open and kept.
  EXPECT_OK(close_all_indexes(h));
  Handle z2 = index(h, "names", "", "ID");  // the bag name alone: a tag named after it
  EXPECT_OK(index_name(z2, &s));
  EXPECT_EQ(s, "NAMES");
  EXPECT_OK(index_count(h, &n));
  EXPECT_EQ(n, 2);
  EXPECT_OK(append_blank(h));
  put(h, 11, "aardvark", 1, "20200101", true);
  EXPECT_OK(write_record(h));
  Handle other;
  EXPECT_OK(index_by_name(h, "BYNAME", &other));  // BYID went above
  EXPECT_EQ(walk(other).front(), 11u);
  EXPECT_EQ(walk(z2).back(), 11u);
}

// A table named without a folder lives in the working directory, and so do the index files
// named without one: the structural bag, a named bag and an NTX named after its tag.
TEST_P(IndexTest, IndexFilesOfATableNamedWithoutAFolderStayInTheWorkingDirectory) {
  if (GetParam() == kXdiBags) GTEST_SKIP() << "a DBF table's structural index is its CDX file";
  std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Handle h = create("rel.dbf", kFields, type());
  for (int i = 1; i <= 3; ++i) {
    EXPECT_OK(append_blank(h));
    put(h, i, kNames[i - 1], i, "20200115", true);
  }
  EXPECT_OK(write_record(h));
  index(h, "", "BYNAME", "UPPER(NAME)", kIndexCompound);
  index(h, "named", "BYID", "ID", kIndexCompound);
  ASSERT_OK(close_table(h));
  std::string structural = has_structural() ? std::string("rel") + ext() : "BYNAME.ntx";
  EXPECT_TRUE(std::filesystem::exists(dir.file(structural))) << structural;
  EXPECT_TRUE(std::filesystem::exists(dir.file(std::string("named") + ext())));
  h = open("rel.dbf", kOpenExclusive, type());
  int32_t n = -1;
  EXPECT_OK(index_count(h, &n));
  EXPECT_EQ(n, has_structural() ? 1 : 0);
  Handle hs[50];
  int32_t cnt = 0;
  EXPECT_OK(open_index_bag(h, std::string("named") + ext(), hs, 50, &cnt));
  ASSERT_EQ(cnt, 1);
  EXPECT_EQ(walk(hs[0]), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_OK(close_table(h));
  std::filesystem::current_path(was);
}

// Maintenance: random appends, edits, deletes, and the maintained order equals, key for key,
// one built from scratch afterwards.
TEST_P(IndexTest, MaintainedOrderEqualsRebuiltOne) {
  Handle h = create(dir.file("p.dbf"), kFields, type());
  Handle a = index(h, "pa", "BYNAME", "UPPER(NAME)+STR(ID,8)", kIndexCompound);
  Handle b = index(h, "pb", "BYAMT", "AMOUNT", kIndexCompound | kIndexDescending);
  Handle c = index(h, "pc", "BYBORN", "BORN", kIndexCompound, "ACTIVE");
  std::mt19937 rng(5);
  uint32_t count = 0;
  for (int step = 0; step < 3000; ++step) {
    int op = int(rng() % 10);
    if (op < 5 || count == 0) {
      EXPECT_OK(append_blank(h));
      ++count;
    } else {
      EXPECT_OK(go_to(h, rng() % count + 1));
      if (op == 9) {
        EXPECT_OK(delete_record(h));
        continue;
      }
    }
    std::string name = "n" + std::to_string(rng() % 500);
    put(h, int(rng() % 100000), name, double(int(rng() % 20000) - 10000) / 4,
        "20" + std::to_string(10 + rng() % 20) + "0" + std::to_string(1 + rng() % 9) + "1" +
            std::to_string(rng() % 9),
        rng() % 3 != 0);
  }
  EXPECT_OK(write_record(h));
  for (auto [mine, key, opts, cond] :
       {std::tuple{a, "UPPER(NAME)+STR(ID,8)", int(kIndexCompound), ""},
        std::tuple{b, "AMOUNT", int(kIndexCompound | kIndexDescending), ""},
        std::tuple{c, "BORN", int(kIndexCompound), "ACTIVE"}}) {
    Handle fresh = index(h, "fresh", "FRESH", key, opts, cond);
    std::vector<std::string> k1, k2;
    for (auto [x, out] : {std::pair{mine, &k1}, std::pair{fresh, &k2}}) {
      EXPECT_OK(go_top(x));
      bool eof = false;
      while (at_eof(x, &eof) == 0 && !eof) {
        std::string k;
        int32_t t;
        uint32_t r;
        EXPECT_OK(current_key(x, &k, &t));
        record_number(x, kRecnoIgnoreFilter, &r);
        out->push_back(k + "#" + std::to_string(r));
        if (skip(x, 1)) break;
      }
    }
    EXPECT_EQ(k1.size(), k2.size()) << key;
    EXPECT_TRUE(k1 == k2) << key;
    EXPECT_OK(delete_index(fresh));
  }
  // Reindex gives the same order again.
  std::vector<uint32_t> before = walk(a);
  EXPECT_OK(reindex(h));
  EXPECT_EQ(walk(a), before);
}

TEST_P(IndexTest, RelationPositionsTheChild) {
  Handle parent = create(dir.file("par.dbf"), "CODE,C,4,0;", type());
  for (std::string c : {"golf", "alph", "none"}) {
    EXPECT_OK(append_blank(parent));
    EXPECT_OK(write_field_string(parent, "CODE", c));
  }
  EXPECT_OK(write_record(parent));
  Handle child = make(kNames);
  Handle cx = index(child, "cn", "CN", "LEFT(LOWER(NAME),4)", kIndexCompound);
  EXPECT_OK(set_relation(parent, cx, "CODE"));
  EXPECT_OK(go_to(parent, 1));
  EXPECT_OK(seek(cx, "golf", kSeekText, kSeekHard));  // also re-syncs through the move
  EXPECT_OK(go_top(parent));
  EXPECT_EQ(text(child, "NAME").substr(0, 4), "golf");
  EXPECT_OK(clear_relations(parent));
  EXPECT_OK(set_scoped_relation(parent, cx, "CODE"));
  EXPECT_OK(go_to(parent, 2));
  EXPECT_OK(go_top(parent));
  EXPECT_OK(skip(parent, 1));
  EXPECT_EQ(walk(cx), (std::vector<uint32_t>{2, 6}));
  EXPECT_OK(clear_relations(parent));
  EXPECT_EQ(walk(cx).size(), 10u);
  // Relations chain: the child's own child follows when the parent moves.
  Handle grand = create(dir.file("grand.dbf"), "ID,N,8,0;TXT,C,8,0;", type());
  for (int i = 1; i <= 10; ++i) {
    EXPECT_OK(append_blank(grand));
    EXPECT_OK(write_field_text(grand, "ID", std::to_string(i)));
    EXPECT_OK(write_field_string(grand, "TXT", "g" + std::to_string(i)));
  }
  EXPECT_OK(write_record(grand));
  Handle gx = index(grand, "gid", "GID", "ID", kIndexCompound);
  EXPECT_OK(set_relation(parent, cx, "CODE"));
  EXPECT_OK(set_relation(child, gx, "ID"));
  EXPECT_OK(go_top(parent));  // "golf": child record 8, ID 8
  EXPECT_EQ(text(grand, "TXT").substr(0, 2), "g8");
  EXPECT_OK(clear_relations(parent));
  EXPECT_OK(clear_relations(child));
}

// A compound index named after the table is its structural index: flagged in the table's
// header and opened with the table.
TEST_P(IndexTest, StructuralIndexOpensWithItsTable) {
  if (!has_structural()) GTEST_SKIP() << "single-order files are never structural";
  Handle h = make(kNames);
  Handle x = index(h, "", "BYNAME", "UPPER(NAME)", kIndexCompound);
  std::string bag;
  ASSERT_OK(index_bag_name(x, kBagFullPath, &bag));
  EXPECT_EQ(bag, dir.file(std::string("t") + ext()));
  ASSERT_OK(close_table(h));
  if (!xdi()) EXPECT_EQ(read_file(dir.file("t.dbf"))[28] & 1, 1);
  h = open(dir.file("t.dbf"), kOpenExclusive, type());
  int32_t n = 0;
  ASSERT_OK(index_count(h, &n));
  EXPECT_EQ(n, 1);
  Handle y;
  ASSERT_OK(index_by_name(h, "BYNAME", &y));
  EXPECT_EQ(walk(y), (std::vector<uint32_t>{2, 6, 4, 10, 3, 1, 5, 7, 8, 9}));
  // Pack renumbers the records and rebuilds the orders; the flag stays.
  ASSERT_OK(go_to(h, 2));
  ASSERT_OK(delete_record(h));
  ASSERT_OK(pack(h));
  EXPECT_EQ(walk(y), (std::vector<uint32_t>{5, 3, 9, 2, 1, 4, 6, 7, 8}));
  ASSERT_OK(close_table(h));
  if (!xdi()) EXPECT_EQ(read_file(dir.file("t.dbf"))[28] & 1, 1);
}

// A table named without a folder lives in the current one, and so does its structural bag.
TEST_P(IndexTest, StructuralBagOfATableNamedWithoutAFolder) {
  if (!has_structural()) GTEST_SKIP() << "single-order files are never structural";
  struct Back {
    std::filesystem::path was = std::filesystem::current_path();
    ~Back() { std::filesystem::current_path(was); }
  } back;
  std::filesystem::current_path(dir.path());
  Handle h = create("rel.dbf", kFields, type());
  ASSERT_OK(append_blank(h));
  ASSERT_OK(write_field_string(h, "NAME", "x"));
  Handle a = index(h, "", "BYNAME", "UPPER(NAME)", kIndexCompound);
  index(h, "", "BYID", "ID", kIndexCompound);
  std::string bag;
  EXPECT_OK(index_bag_name(a, kBagBase, &bag));
  EXPECT_EQ(bag, "rel");
  ASSERT_OK(close_table(h));
  EXPECT_TRUE(std::filesystem::exists(dir.file(std::string("rel") + ext())));
  h = open("rel.dbf", kOpenExclusive, type());
  int32_t n = 0;
  EXPECT_OK(index_count(h, &n));
  EXPECT_EQ(n, 2);
  ASSERT_OK(close_table(h));
}

// A build whose keys do not fit the memory budget sorts through run files and gives the same
// order as one sorted in memory.
TEST_P(IndexTest, BuildsBeyondTheMemoryBudgetMergeRuns) {
  std::vector<std::string> names;
  std::mt19937 rng(8);
  for (int i = 0; i < 5000; ++i) names.push_back("k" + std::to_string(rng() % 1500));
  Handle h = make(names);
  Handle inmem = index(h, "inmem", "INMEM", "UPPER(NAME)", kIndexCompound);
  EXPECT_EQ(last_build_stats().runs, 0u);
  size_t saved = sort_budget();
  sort_budget() = 16 * 1024;
  Handle runs = index(h, "runs", "RUNS", "UPPER(NAME)", kIndexCompound);
  Handle uruns = index(h, "uruns", "URUNS", "UPPER(NAME)", kIndexCompound | kIndexUnique);
  EXPECT_GT(last_build_stats().runs, 1u);
  sort_budget() = saved;
  EXPECT_EQ(walk(runs), walk(inmem));
  Handle uinmem = index(h, "uinmem", "UINMEM", "UPPER(NAME)", kIndexCompound | kIndexUnique);
  EXPECT_EQ(walk(uruns), walk(uinmem));
}

// Two users of one shared table: keys one adds are found by the other's next call.
TEST_P(IndexTest, SharedUsersSeeEachOthersKeys) {
  Handle h = make(kNames);
  Handle x = index(h, "names", "BYNAME", "UPPER(NAME)", kIndexCompound);
  (void)x;
  ASSERT_OK(close_table(h));
  Handle a = open(dir.file("t.dbf"), kOpenShared, type());
  Handle b = open(dir.file("t.dbf"), kOpenShared, type());
  Handle ax[50], bx[50];
  int32_t n;
  ASSERT_OK(open_index_bag(a, dir.file(std::string("names") + ext()), ax, 50, &n));
  ASSERT_OK(open_index_bag(b, dir.file(std::string("names") + ext()), bx, 50, &n));
  for (int i = 0; i < 200; ++i) {
    ASSERT_OK(append_blank(a));
    ASSERT_OK(write_field_string(a, "NAME", "shared" + std::to_string(i)));
    ASSERT_OK(write_record(a));
    ASSERT_OK(unlock_record(a, 11 + i));
  }
  for (int i = 0; i < 200; i += 37) {
    ASSERT_OK(seek(bx[0], "SHARED" + std::to_string(i), kSeekText, kSeekHard));
    bool f;
    ASSERT_OK(found(bx[0], &f));
    EXPECT_TRUE(f) << i;
  }
  EXPECT_EQ(walk(bx[0]).size(), 210u);
}

// A move through an order only positions; the record is read when used.  On a shared table
// what is read is what the file holds at that use, and hidden records are still told apart
// by their bytes at the move.
TEST_P(IndexTest, OrderMovesReadTheRecordWhenItIsUsed) {
  Handle h = make(kNames);
  index(h, "names", "BYNAME", "UPPER(NAME)", kIndexCompound);
  ASSERT_OK(close_table(h));
  Handle a = open(dir.file("t.dbf"), kOpenShared, type());
  Handle b = open(dir.file("t.dbf"), kOpenShared, type());
  Handle ax[50], bx[50];
  int32_t n;
  ASSERT_OK(open_index_bag(a, dir.file(std::string("names") + ext()), ax, 50, &n));
  ASSERT_OK(open_index_bag(b, dir.file(std::string("names") + ext()), bx, 50, &n));
  auto change = [&](uint32_t r, const char* field, const char* value) {
    ASSERT_OK(go_to(b, r));
    ASSERT_OK(lock_record(b, r));
    ASSERT_OK(write_field_text(b, field, value));
    ASSERT_OK(write_record(b));
    ASSERT_OK(unlock_record(b, r));
  };
  auto at = [&](Handle x) {
    uint32_t r = 0;
    record_number(x, kRecnoIgnoreFilter, &r);
    return r;
  };
  // Changed by the other user after our move, before our first read.
  ASSERT_OK(go_top(ax[0]));
  ASSERT_EQ(at(ax[0]), 2u);
  change(2, "AMOUNT", "99.00");
  EXPECT_EQ(text(a, "AMOUNT"), "     99.00");
  // A write keeps the other user's fields of the record as they are now.
  ASSERT_OK(skip(ax[0], 2));
  ASSERT_EQ(at(ax[0]), 4u);
  change(4, "AMOUNT", "44.00");
  ASSERT_OK(lock_record(a, 4));
  ASSERT_OK(write_field_logical(a, "ACTIVE", false));
  ASSERT_OK(write_record(a));
  ASSERT_OK(unlock_record(a, 4));
  ASSERT_OK(go_to(b, 4));
  EXPECT_EQ(text(b, "AMOUNT"), "     44.00");
  EXPECT_EQ(text(b, "ACTIVE"), "F");
  // Deleted by the other user: hidden from a skip and from is_deleted's answer alike.
  ASSERT_OK(go_to(b, 6));
  ASSERT_OK(lock_record(b, 6));
  ASSERT_OK(delete_record(b));
  ASSERT_OK(write_record(b));
  ASSERT_OK(unlock_record(b, 6));
  ASSERT_OK(go_top(ax[0]));
  ASSERT_OK(skip(ax[0], 1));
  EXPECT_EQ(at(ax[0]), 6u);
  bool del = false;
  ASSERT_OK(is_deleted(a, &del));
  EXPECT_TRUE(del);
  ASSERT_OK(set_show_deleted(false));
  ASSERT_OK(go_top(ax[0]));
  ASSERT_OK(skip(ax[0], 1));
  EXPECT_EQ(at(ax[0]), 4u);
  EXPECT_EQ(walk(ax[0]).size(), 9u);
  ASSERT_OK(set_show_deleted(true));
  // A filter sees the values the other user wrote.
  ASSERT_OK(set_filter(a, "AMOUNT > 40"));
  change(5, "AMOUNT", "77.00");
  EXPECT_EQ(walk(ax[0]), (std::vector<uint32_t>{2, 6, 4, 5}));
  ASSERT_OK(clear_filter(a));
  // Seeks and go_to position alike; what they reach reads right.
  ASSERT_OK(seek(ax[0], "ECHO", kSeekText, kSeekHard));
  EXPECT_EQ(text(a, "AMOUNT"), "     77.00");
  ASSERT_OK(go_to(a, 9));
  change(9, "NAME", "india");
  EXPECT_EQ(text(a, "NAME"), "india" + std::string(15, ' '));
  // Gone from the file before its first use: a skip that must read it to find its place in
  // the changed order again, and a field read, say so; the table is then at EOF.
  ASSERT_OK(go_bottom(ax[0]));
  ASSERT_EQ(at(ax[0]), 9u);
  change(1, "NAME", "zulu");
  ASSERT_EQ(::truncate(dir.file("t.dbf").c_str(), 600), 0);
  bool eof = false;
  EXPECT_EQ(skip(ax[0], -1), kDamagedTable);
  ASSERT_OK(at_eof(a, &eof));
  EXPECT_TRUE(eof);
  ASSERT_OK(go_to(a, 9));
  std::string s;
  EXPECT_EQ(read_field_text(a, "NAME", &s), kDamagedTable);
  ASSERT_OK(at_eof(a, &eof));
  EXPECT_TRUE(eof);
}

// Two processes appending to one shared table at once: the index ends up holding every
// record once, exactly as one rebuilt from the table.
TEST_P(IndexTest, ConcurrentWritersKeepTheIndexWhole) {
  Handle h = make(kNames);
  index(h, "names", "BYNAME", "UPPER(NAME)", kIndexCompound);
  ASSERT_OK(close_table(h));
  std::vector<pid_t> kids;
  for (int k = 0; k < 2; ++k) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int bad = 0;
      Handle c = 0, cx[50];
      int32_t n;
      if (open_table(0, dir.file("t.dbf"), "", type(), kCharOem, kLockByType, kRightsIgnore, kOpenShared, &c) ||
          open_index_bag(c, dir.file(std::string("names") + ext()), cx, 50, &n))
        ::_exit(2);
      for (int i = 0; i < 150; ++i) {
        bad |= append_blank(c) != 0;
        bad |= write_field_string(c, "NAME", "p" + std::to_string(k) + "_" + std::to_string(i)) != 0;
        bad |= write_record(c) != 0;
        uint32_t r;
        record_number(c, kRecnoIgnoreFilter, &r);
        unlock_record(c, r);
      }
      close_table(c);
      ::_exit(bad ? 1 : 0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  }
  h = open(dir.file("t.dbf"), kOpenExclusive, type());
  Handle hs[50];
  int32_t n;
  ASSERT_OK(open_index_bag(h, dir.file(std::string("names") + ext()), hs, 50, &n));
  std::vector<uint32_t> kept = walk(hs[0]);
  EXPECT_EQ(kept.size(), 310u);
  Handle fresh = index(h, "fresh", "FRESH", "UPPER(NAME)", kIndexCompound);
  EXPECT_EQ(kept, walk(fresh));
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexTest,
                         ::testing::Values(int(kTypeNtx), int(kTypeCdx), kXdiBags, int(kTypeXdt)),
                         [](const auto& i) {
                           return i.param == kTypeNtx ? "Ntx" : i.param == kTypeCdx ? "Cdx" : i.param == kTypeXdt ? "Xdt" : "Xdi";
                         });

}  // namespace
}  // namespace kwz::engine::test
