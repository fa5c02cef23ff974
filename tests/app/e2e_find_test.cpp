// End to end: the real program in tmux on the demo table with its CDX index.  Set a filter,
// locate inside it, switch it off, seek in the NAME order, go to a record, replace a field over
// a FOR condition, delete and recall; then an independent reader sees exactly the changed
// values and deletion flags, and another program's index reader walks the tag in key order.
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

TEST(EndToEndFind, FilterLocateSeekGoReplaceDeleteRecall) {
  const std::string kwz = ::kwz::test::kwz_program();
  KWZ_E2E_NEEDS(::kwz::test::kNeedTmux | ::kwz::test::kNeedDbfread | ::kwz::test::kNeedXbaseIndex);
  const std::string d = ::kwz::test::demo_folder("find");
  ASSERT_FALSE(d.empty()) << "the demo tables could not be made";
  const fs::path dir = d;

  Tmux t("kwz-e2e-find");
  t.cmd("new-session -d -s e2e -x 80 -y 25 \"cd " + d + " && env LANG=C.UTF-8 LC_ALL=C.UTF-8 " +
        kwz + " clients.dbf; echo $? > " + d + "/done; sleep 30\"");
  ASSERT_TRUE(eventually([&] { return t.shows("Hugo Weber"); })) << t.screen();

  // Filter: five records pass, the counter says so.
  t.keys("M-f");
  ASSERT_TRUE(eventually([&] { return t.shows("Input filter expression:"); })) << t.screen();
  t.text("AMOUNT > 100");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("     1/     5 Filter: AMOUNT > 100"); })) << t.screen();
  // Locate inside it: the first BER client is the third of the list; continue finds the fourth.
  t.keys("M-l");
  ASSERT_TRUE(eventually([&] { return t.shows("Search expression:"); })) << t.screen();
  t.text("CITY = \"BER\"");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("     3/     5 Filter"); })) << t.screen();
  t.keys("M-n");
  ASSERT_TRUE(eventually([&] { return t.shows("     4/     5 Filter"); })) << t.screen();
  // Off again.
  t.keys("M-f");
  ASSERT_TRUE(eventually([&] { return t.shows("Input filter expression:"); })) << t.screen();
  t.keys("C-y Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("Filter off"); })) << t.screen();

  // The NAME order, then seek David.
  t.keys("F3");
  ASSERT_TRUE(eventually([&] { return t.shows("SELECT CURRENT INDEX"); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("0 None"); })) << t.screen();
  t.keys("Down Down Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("Order: NAME"); })) << t.screen();
  t.keys("M-s");
  ASSERT_TRUE(eventually([&] { return t.shows("Input key value"); })) << t.screen();
  t.text("DAVID");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("     4/     8"); })) << t.screen();
  // Go to record 2.
  t.keys("M-g");
  ASSERT_TRUE(eventually([&] { return t.shows("Record number"); })) << t.screen();
  t.text("2");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("     2/     8"); })) << t.screen();

  // Commands: replace AMOUNT with AMOUNT*2 for the Moscow clients.
  t.keys("F6");
  ASSERT_TRUE(eventually([&] { return t.shows("1 REPLACE"); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("Replace field"); })) << t.screen();
  t.keys("Down Down Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("Replace field AMOUNT"); })) << t.screen();
  t.text("AMOUNT*2");
  t.keys("Enter Enter Enter Enter");
  t.text("CITY = \"MSK\"");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("Done !"); })) << t.screen();
  t.keys("Escape");  // the field chooser of the next round: the dialog closes
  ASSERT_TRUE(eventually([&] { return !t.shows("Replace field"); })) << t.screen();
  // Delete the St Petersburg clients, then recall Galina.
  t.keys("2");
  ASSERT_TRUE(eventually([&] { return t.shows("Delete records"); })) << t.screen();
  t.keys("Enter Enter Enter");
  t.text("CITY = \"SPB\"");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return !t.shows("Delete records"); })) << t.screen();
  t.keys("3");
  ASSERT_TRUE(eventually([&] { return t.shows("Recall records"); })) << t.screen();
  t.keys("Enter Enter Enter");
  t.text("NAME = \"Galina\"");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return !t.shows("Recall records"); })) << t.screen();
  t.keys("Escape");
  ASSERT_TRUE(eventually([&] { return t.shows("*Boris Ivanov"); })) << t.screen();

  t.keys("Escape");
  ASSERT_TRUE(eventually([&] { return t.shows(" EXIT "); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();

  std::string rows = run("cd " + d +
                         " && /usr/bin/python3 -c \"import dbfread\n"
                         "t = dbfread.DBF('clients.dbf', load=True)\n"
                         "print(' '.join('%s=%.2f' % (r['NAME'].split()[0], r['AMOUNT']) for r in t.records))\n"
                         "print(' '.join(r['NAME'].split()[0] for r in t.deleted))\"");
  EXPECT_EQ(rows,
            "Anna=2501.00 Clara=98765.43 David=-90.20 Elena=0.00 Frank=7200.00 Galina=15.75 Hugo=420.00\n"
            "Boris\n");

  std::string walk = run("cd " + d +
                         " && perl -MXBase::Index -e '"
                         "my $i = new XBase::Index q(clients.cdx), type => q(char), tag => q(NAME) "
                         "or die XBase::Index->errstr; $i->prepare_select; "
                         "while (my ($k, $v) = $i->fetch) { $k =~ s/ +$//; print qq($v:$k\\n) }' 2>&1");
  EXPECT_EQ(walk,
            "1:ANNA PETROVA\n2:BORIS IVANOV\n3:CLARA SCHMIDT\n4:DAVID LEVIN\n5:ELENA SOKOLOVA\n"
            "6:FRANK MILLER\n7:GALINA ORLOVA\n8:HUGO WEBER\n");
  fs::remove_all(dir);
}

}  // namespace
