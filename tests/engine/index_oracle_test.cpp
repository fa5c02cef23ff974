// Our NTX and CDX files read by an independent reader (Debian's libdbd-xbase-perl, through its
// XBase::Index module): every key and record number, in order.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "engine/engine.h"
#include "engine_test_util.h"

namespace kwz::engine::test {
namespace {

// Checks index files against a second implementation. A fixture fills a table, the test builds
// indexes on it and then changes part of the records, and the order walked through the engine must
// equal the one a Perl script prints from the file. The script runs as a separate process and sees
// only what is in the file, so the table is flushed before each comparison.
const char* kModule = "/usr/share/perl5/XBase/Index.pm";

// Equality takes in the record number, so records with equal keys must also come in the same order
// from both readers.
struct Row {
  std::string key;
  uint32_t recno;
  bool operator==(const Row& o) const { return key == o.key && recno == o.recno; }
};

// googletest finds this by argument-dependent lookup and uses it to show rows in failure messages.
void PrintTo(const Row& r, std::ostream* os) { *os << r.recno << ":" << r.key; }

// Every (key, record) of a file (and tag) as the other reader walks it, keys trimmed.
std::vector<Row> dump(const std::string& dir, const std::string& file, const std::string& tag = "") {
  std::string script = dir + "/dump.pl";
  write_file(script,
             "use XBase::Index;\n"
             "my %o = (type => 'char'); $o{tag} = $ARGV[1] if @ARGV > 1;\n"
             "my $i = new XBase::Index $ARGV[0], %o or die XBase::Index->errstr;\n"
             "$i->prepare_select;\n"
             "while (my ($k, $v) = $i->fetch) { $k =~ s/ +$//; print \"$v\\t$k\\n\" }\n");
  std::vector<Row> out;
  std::istringstream in(run("perl '" + script + "' '" + file + "'" + (tag.empty() ? "" : " '" + tag + "'") + " 2>&1"));
  std::string line;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    // The command merges stderr into its output, so a Perl error arrives here as a line without a
    // tab and fails the test.
    if (tab == std::string::npos) {
      ADD_FAILURE() << "reader said: " << line;
      continue;
    }
    // The record number is printed first and the split is at the first tab, so a tab inside a key
    // would stay in the key.
    out.push_back({line.substr(tab + 1), uint32_t(std::stoul(line.substr(0, tab)))});
  }
  return out;
}

// The order walked through the engine, keys trimmed as the dump shows them.
std::vector<Row> ours(Handle x, int numeric_decimals = -1) {
  std::vector<Row> out;
  EXPECT_OK(go_top(x));
  bool eof = false;
  // An error from at_eof or skip ends the walk without a failure here; the callers' count of 4000
  // rows catches a walk that stopped early.
  while (at_eof(x, &eof) == 0 && !eof) {
    std::string k;
    int32_t t;
    uint32_t r;
    EXPECT_OK(current_key(x, &k, &t));
    EXPECT_OK(record_number(x, kRecnoIgnoreFilter, &r));
    while (!k.empty() && k.back() == ' ') k.pop_back();
    out.push_back({k, r});
    if (skip(x, 1)) break;
  }
  return out;
}

class IndexOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kModule, R_OK) != 0) GTEST_SKIP() << "libdbd-xbase-perl is not installed";
    set_show_deleted(true);
  }
  // Runs before the fixture's members are destroyed, so the directory still exists while the
  // engine shuts down.
  void TearDown() override { application_exit(); }
  Handle table(int type, int n) {
    Handle h = create(dir.file(type == kTypeNtx ? "n.dbf" : "c.dbf"), "NAME,C,24,0;CODE,C,6,0;", type);
    // The fixed seed gives the same table on every run.
    std::mt19937 rng(9);
    for (int i = 0; i < n; ++i) {
      EXPECT_OK(append_blank(h));
      std::string name = "name" + std::to_string(rng() % 2000);
      if (i % 5 == 0) name += " and more";
      EXPECT_OK(write_field_string(h, "NAME", name));
      // Only 900 codes for 4000 records, so duplicate keys are certain.
      EXPECT_OK(write_field_string(h, "CODE", std::to_string(rng() % 900 + 100)));
    }
    EXPECT_OK(flush_table(h));
    return h;
  }
  ScratchDir dir;
};

TEST_F(IndexOracle, NtxFilesReadByAnotherReader) {
  Handle h = table(kTypeNtx, 4000);
  Handle x;
  ASSERT_OK(create_index(h, dir.file("names.ntx"), "", "UPPER(NAME)", "", "", 0, &x));
  // Changes after the build go through page splits and merges.
  for (uint32_t r = 1; r <= 4000; r += 3) {
    // Rewrites 1334 records to just 97 names, which moves their keys in front of the NAME... keys
    // and makes long runs of duplicates.
    ASSERT_OK(go_to(h, r));
    ASSERT_OK(write_field_string(h, "NAME", "changed" + std::to_string(r % 97)));
  }
  ASSERT_OK(flush_table(h));
  auto mine = ours(x);
  ASSERT_EQ(mine.size(), 4000u);
  ASSERT_OK(flush_table(h));
  EXPECT_EQ(dump(dir.path(), dir.file("names.ntx")), mine);
}

TEST_F(IndexOracle, CdxFilesReadByAnotherReader) {
  Handle h = table(kTypeCdx, 4000);
  Handle a, b;
  ASSERT_OK(create_index(h, "", "BYNAME", "UPPER(NAME)", "", "", kIndexCompound, &a));
  ASSERT_OK(create_index(h, "", "BYCODE", "CODE", "", "", kIndexCompound, &b));
  for (uint32_t r = 2; r <= 4000; r += 4) {
    ASSERT_OK(go_to(h, r));
    // ZCHANGED... sorts after every NAME... key, so 1000 entries of BYNAME move to its end; BYCODE
    // keeps its keys.
    ASSERT_OK(write_field_string(h, "NAME", "zchanged" + std::to_string(r % 89)));
  }
  ASSERT_OK(flush_table(h));
  // Both tags live in c.cdx, and the tag name tells the reader which order to walk.
  for (auto [x, tag] : {std::pair{a, "BYNAME"}, std::pair{b, "BYCODE"}}) {
    auto mine = ours(x);
    ASSERT_EQ(mine.size(), 4000u);
    EXPECT_EQ(dump(dir.path(), dir.file("c.cdx"), tag), mine) << tag;
  }
}

}  // namespace
}  // namespace kwz::engine::test
