// End to end: the real program in tmux on the bundled demo table. Move, edit a cell, append a
// record, Esc to the Exit pull-down, leave; the table file afterwards holds the edit and the new
// record, as an independent DBF reader sees it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/e2e.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::run;
using kwz::test::Tmux;

TEST(EndToEndBrowse, EditAppendAndLeave) {
  const std::string kwz = ::kwz::test::kwz_program();
  KWZ_E2E_NEEDS(::kwz::test::kNeedTmux | ::kwz::test::kNeedDbfread);
  const std::string d = ::kwz::test::demo_folder("browse");
  ASSERT_FALSE(d.empty()) << "the demo tables could not be made";
  const fs::path dir = d;
  ASSERT_TRUE(fs::exists(dir / "clients.dbf"));

  Tmux t("kwz-e2e-browse");
  t.cmd("new-session -d -s e2e -x 80 -y 25 \"cd " + d + " && env LANG=C.UTF-8 LC_ALL=C.UTF-8 " +
        kwz + " clients.dbf; echo $? > " + d + "/done; sleep 30\"");
  ASSERT_TRUE(eventually([&] { return t.shows("Boris Ivanov"); })) << t.screen();

  // Down to Boris, type over the first letter of his name, Enter stores it.
  t.keys("Down");
  t.text("Z");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("Zoris Ivanov"); })) << t.screen();

  // End, then Down past the last row opens a new row in edit.
  t.keys("End");
  t.keys("Down");
  t.text("Nina New");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("Nina New"); })) << t.screen();

  // Esc opens the Exit pull-down; Enter on " EXIT " leaves.
  t.keys("Escape");
  ASSERT_TRUE(eventually([&] { return t.shows(" EXIT "); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();

  std::string names = run("cd " + d +
                          " && /usr/bin/python3 -c \"import dbfread; "
                          "print('|'.join(r['NAME'] for r in dbfread.DBF('clients.dbf')))\"");
  EXPECT_NE(names.find("|Zoris Ivanov|"), std::string::npos) << names;
  EXPECT_EQ(names.find("Boris Ivanov"), std::string::npos) << names;
  EXPECT_NE(names.find("|Nina New\n"), std::string::npos) << names;
  EXPECT_EQ(std::count(names.begin(), names.end(), '|'), 8) << names;
  fs::remove_all(dir);
}

// Every signal that ends the program goes through the exit path, which writes the edit still
// waiting in the record buffer: the file afterwards holds the typed value.
TEST(EndToEndBrowse, EverySignalThatEndsTheProgramKeepsTheLastEdit) {
  const std::string kwz = std::string(KWZ_BINARY_DIR) + "/src/kwz";
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  if (!fs::exists(kwz)) GTEST_SKIP() << "the kwz program is not built";
  if (system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-dbfread is not installed";

  for (const char* sig : {"INT", "QUIT", "TERM", "HUP"}) {
    fs::path dir = fs::temp_directory_path() / ("kwz-e2e-signal-" + std::to_string(getpid()) + sig);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string d = dir.string();
    std::string make = "cd " + d + " && " + kwz +
                       " --eval \"DBCREATE('s.dbf',{{'NAME','C',10,0}}), DBUSEAREA(.T.,,'s.dbf'),"
                       " DBAPPEND(), FIELDPUT(1,'before'), DBCLOSEAREA()\" >/dev/null 2>&1";
    ASSERT_EQ(system(make.c_str()), 0);

    Tmux t("kwz-e2e-signal");
    t.cmd("new-session -d -s e2e -x 80 -y 25 \"cd " + d + " && ulimit -c 0; sh -c 'echo \\$\\$ > pid; exec env LANG=C.UTF-8 LC_ALL=C.UTF-8 " +
          kwz + " s.dbf'; sleep 30\"");
    ASSERT_TRUE(eventually([&] { return t.shows("before"); })) << sig << "\n" << t.screen();
    t.text("after!");
    t.keys("Enter");
    ASSERT_TRUE(eventually([&] { return t.shows("after!"); })) << sig << "\n" << t.screen();
    std::string pid = run("cat " + d + "/pid");
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    ASSERT_FALSE(pid.empty()) << sig;
    run("kill -" + std::string(sig) + " " + pid);
    ASSERT_TRUE(eventually([&] { return system(("kill -0 " + pid + " 2>/dev/null").c_str()) != 0; }))
        << sig;

    std::string names = run("cd " + d +
                            " && /usr/bin/python3 -c \"import dbfread; "
                            "print('|'.join(r['NAME'] for r in dbfread.DBF('s.dbf')))\"");
    EXPECT_EQ(names, "after!\n") << sig;
    fs::remove_all(dir);
  }
}

}  // namespace
