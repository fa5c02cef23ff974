// End to end: the real program in tmux changes the demo table's structure.  F4, 2, a field
// inserted, a type changed, Alt-M; then F4's summary and the browse show the new structure,
// another reader finds the values and memos, the tags are walked in key order, and the old
// table stays beside it as clients.bak with clients.tbk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/e2e.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::run;
using kwz::test::Tmux;

// Takes one table through a structure change from the keyboard, then checks the outcome twice: on
// the program's own screen, and with Python and Perl readers once the program has ended. The keys
// move a cell cursor through the structure editor, so each group of keys depends on where the
// previous one left it. The expected values rest on the eight demo clients and their order in the
// file.
TEST(EndToEndStructure, InsertAFieldChangeATypeSave) {
  const std::string kwz = ::kwz::test::kwz_program();
  KWZ_E2E_NEEDS(::kwz::test::kNeedTmux | ::kwz::test::kNeedDbfread | ::kwz::test::kNeedXbaseIndex);
  const std::string d = ::kwz::test::demo_folder("struct");
  ASSERT_FALSE(d.empty()) << "the demo tables could not be made";
  const fs::path dir = d;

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
  // The one-letter type cell needs no closing Enter, unlike the name and the length.
  t.keys("Right Enter");
  t.text("12");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("│ PHONE      C     12     0  │"); })) << t.screen();
  // AMOUNT N(10,2) becomes character.
  t.keys("Down Down Left Enter");
  // The cursor was left on PHONE's length, so two rows down and one column left is AMOUNT's type.
  t.text("C");
  ASSERT_TRUE(eventually([&] { return t.shows("│ AMOUNT     C     10"); })) << t.screen();
  t.keys("M-m");
  ASSERT_TRUE(eventually([&] { return t.shows("Modification completed."); })) << t.screen();
  ASSERT_TRUE(eventually([&] { return t.shows("NAME                 PHONE        CITY AMOUNT"); })) << t.screen();
  // PHONE is new and therefore blank, and the amount now starts at the left edge of its column, as
  // text does.
  EXPECT_TRUE(t.shows("│ Anna Petrova                      MSK  1250.50    14/03/85 T")) << t.screen();
  EXPECT_TRUE(t.shows("│ Clara Schmidt                     BER  98765.43")) << t.screen();
  t.keys("F4");
  ASSERT_TRUE(eventually([&] { return t.shows("Amount of fields:   7"); })) << t.screen();
  // The record was 53 bytes and PHONE adds 12, which makes 65; AMOUNT keeps its 10 bytes as its
  // type changes.
  EXPECT_TRUE(t.shows("Record lenth:    65 bytes")) << t.screen();
  t.keys("Escape");
  ASSERT_TRUE(eventually([&] { return !t.shows("Amount of fields"); })) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(eventually([&] { return t.shows(" EXIT "); })) << t.screen();
  t.keys("Enter");
  // The readers below must wait for this, so that they open the files after the program has let go
  // of them.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();

  // The trailing zeros of 1250.50 and 310.00 show that AMOUNT is stored as characters, since a
  // numeric field would print as 1250.5 and 310.0. Clara's empty memo reads as None.
  EXPECT_EQ(run("cd " + d + " && /usr/bin/python3 -c \"import dbfread\n"
                "t = dbfread.DBF('clients.dbf', load=True)\n"
                "print(','.join(t.field_names))\n"
                "print(' '.join('%s=%s/%s' % (r['NAME'].split()[0], r['AMOUNT'], r['NOTES']) for r in t.records[:4]))\""),
            "NAME,PHONE,CITY,AMOUNT,BORN,ACTIVE,NOTES\n"
            "Anna=1250.50/Pays on time. Boris=310.00/Moved to a new office in March. Clara=98765.43/None "
            "David=-45.10/Credit note pending.\n");
  // Prints the record numbers in the order of the CITY keys. The two BER clients, records 3 and 6,
  // come first and the VIE one, record 8, last. Error output is merged in, so a failure to open
  // the index shows in the comparison.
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
