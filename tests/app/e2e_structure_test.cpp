// End to end: the real program in tmux changes the demo table's structure.  F4, 2, a field
// inserted, a type changed, Alt-M; then F4's summary and the browse show the new structure,
// another reader finds the values and memos, the tags are walked in key order, and the old
// table stays beside it as clients.bak with clients.tbk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::run;
using kwz::test::Tmux;

TEST(EndToEndStructure, InsertAFieldChangeATypeSave) {
  const std::string kwz = std::string(KWZ_BINARY_DIR) + "/src/kwz";
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  if (!fs::exists(kwz)) GTEST_SKIP() << "the kwz program is not built";
  if (system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-dbfread is not installed";
  if (::access("/usr/share/perl5/XBase/Index.pm", R_OK) != 0)
    GTEST_SKIP() << "libdbd-xbase-perl is not installed";

  fs::path dir = fs::temp_directory_path() / ("kwz-e2e-struct-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string d = dir.string();
  std::string make = "cd " + d + " && " + kwz + " --eval \"$(tr '\\n' ' ' < " KWZ_SOURCE_DIR
                     "/demo/make_demo.xb)\" >/dev/null 2>&1";
  ASSERT_EQ(system(make.c_str()), 0);

  Tmux t("kwz-e2e-struct");
  t.cmd("new-session -d -s e2e -x 80 -y 25 \"cd " + d + " && env LANG=C.UTF-8 LC_ALL=C.UTF-8 " +
        kwz + " clients.dbf; echo $? > " + d + "/done; sleep 30\"");
  ASSERT_TRUE(eventually([&] { return t.shows("Hugo Weber"); })) << t.screen();

  t.keys("F4");
  ASSERT_TRUE(eventually([&] { return t.shows("Amount of fields:   6"); })) << t.screen();
  t.keys("2");
  ASSERT_TRUE(eventually([&] { return t.shows("Structure CLIENTS.DBF"); })) << t.screen();
  ASSERT_TRUE(t.shows("│ AMOUNT     N     10     2  │")) << t.screen();
  // PHONE C(12) before CITY.
  t.keys("Down Insert Enter");
  t.text("PHONE");
  t.keys("Enter Right Enter");
  t.text("C");
  t.keys("Right Enter");
  t.text("12");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("│ PHONE      C     12     0  │"); })) << t.screen();
  // AMOUNT N(10,2) becomes character.
  t.keys("Down Down Left Enter");
  t.text("C");
  ASSERT_TRUE(eventually([&] { return t.shows("│ AMOUNT     C     10"); })) << t.screen();
  t.keys("M-m");
  ASSERT_TRUE(eventually([&] { return t.shows("Modification completed."); })) << t.screen();
  ASSERT_TRUE(eventually([&] { return t.shows("NAME                 PHONE        CITY AMOUNT"); })) << t.screen();
  EXPECT_TRUE(t.shows("│ Anna Petrova                      MSK  1250.50    14/03/85 T")) << t.screen();
  EXPECT_TRUE(t.shows("│ Clara Schmidt                     BER  98765.43")) << t.screen();
  t.keys("F4");
  ASSERT_TRUE(eventually([&] { return t.shows("Amount of fields:   7"); })) << t.screen();
  EXPECT_TRUE(t.shows("Record lenth:    65 bytes")) << t.screen();
  t.keys("Escape");
  ASSERT_TRUE(eventually([&] { return !t.shows("Amount of fields"); })) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(eventually([&] { return t.shows(" EXIT "); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();

  EXPECT_EQ(run("cd " + d + " && /usr/bin/python3 -c \"import dbfread\n"
                "t = dbfread.DBF('clients.dbf', load=True)\n"
                "print(','.join(t.field_names))\n"
                "print(' '.join('%s=%s/%s' % (r['NAME'].split()[0], r['AMOUNT'], r['NOTES']) for r in t.records[:4]))\""),
            "NAME,PHONE,CITY,AMOUNT,BORN,ACTIVE,NOTES\n"
            "Anna=1250.50/Pays on time. Boris=310.00/Moved to a new office in March. Clara=98765.43/None "
            "David=-45.10/Credit note pending.\n");
  EXPECT_EQ(run("cd " + d + " && perl -MXBase::Index -e '"
                "my $i = new XBase::Index q(clients.cdx), type => q(char), tag => q(CITY) "
                "or die XBase::Index->errstr; $i->prepare_select; "
                "while (my ($k, $v) = $i->fetch) { print qq($v ) }' 2>&1"),
            "3 6 5 1 4 2 7 8 ");
  EXPECT_TRUE(fs::exists(dir / "clients.bak"));
  EXPECT_TRUE(fs::exists(dir / "clients.tbk"));
  fs::remove_all(dir);
}

}  // namespace
