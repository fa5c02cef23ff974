// End to end: scripts/run without an argument starts the real program in tmux on the demo
// tables; the menu bar, F2 and the File pull-down, the Exit pull-down, and the terminal given
// back in a sane state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::read_file;
using kwz::test::Tmux;

TEST(EndToEndShell, RunStartsOnTheDemoMenusAndExit) {
  const std::string kwz = std::string(KWZ_BINARY_DIR) + "/src/kwz";
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  if (!fs::exists(kwz)) GTEST_SKIP() << "the kwz program is not built";

  fs::path dir = fs::temp_directory_path() / ("kwz-e2e-shell-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path demo = dir / "demo";
  std::string d = dir.string();

  Tmux t("kwz-e2e-shell");
  t.cmd("new-session -d -s e2e -x 80 -y 25 \"env LANG=C.UTF-8 LC_ALL=C.UTF-8 KWZ_BIN=" + kwz +
        " KWZ_DEMO_DIR=" + demo.string() + " " KWZ_SOURCE_DIR "/scripts/run; echo \\$? > " + d +
        "/done; stty -a > " + d + "/stty.part && mv " + d + "/stty.part " + d + "/stty; sleep 30\"");
  // tmux may show a screen the program is still drawing: each check waits for all it looks at.
  ASSERT_TRUE(eventually([&] {
    return t.shows("    F2       F3       F4      F5      F6        F7       F8       F9      F10") &&
           t.shows("   File    Index    Fields   Move   Commands   View     Query   Others    Exit");
  })) << t.screen();
  EXPECT_TRUE(fs::exists(demo / "clients.dbf"));
  EXPECT_TRUE(fs::exists(demo / "cities.dbf"));
  // Each demo table carries its structural index, opened with it.
  EXPECT_TRUE(fs::exists(demo / "clients.cdx"));
  EXPECT_TRUE(fs::exists(demo / "cities.cdx"));

  t.keys("F2");
  ASSERT_TRUE(eventually([&] {
    const std::string menu = t.screen();
    for (const char* item : {"2 OPEN       Alt-O", "1 NEW", "3 CLOSE", "5SELECT AREA Alt-0", "8 EXCLUSIVE    ON",
                             "DRIVER: DBE_CDX", "SERVER:    LOCAL"})
      if (menu.find(item) == std::string::npos) return false;
    return true;
  })) << t.screen();

  // Esc closes the menus; F10 opens Exit, Enter leaves.
  t.keys("Escape");
  ASSERT_TRUE(eventually([&] { return !t.shows("2 OPEN       Alt-O"); })) << t.screen();
  t.keys("F10");
  ASSERT_TRUE(eventually([&] { return t.shows("EXIT"); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "stty"); })) << t.screen();
  EXPECT_EQ(read_file(dir / "done"), "0\n");
  std::string stty = read_file(dir / "stty");
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
  EXPECT_EQ(t.var("#{alternate_on}"), "0\n");
  EXPECT_FALSE(t.shows("Commands")) << t.screen();
  fs::remove_all(dir);
}

TEST(EndToEndShell, TerminateSignalGivesTheTerminalBack) {
  const std::string kwz = std::string(KWZ_BINARY_DIR) + "/src/kwz";
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  if (!fs::exists(kwz)) GTEST_SKIP() << "the kwz program is not built";
  fs::path dir = fs::temp_directory_path() / ("kwz-e2e-term-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string d = dir.string();
  Tmux t("kwz-e2e-shell");
  t.cmd("new-session -d -s e2e -x 80 -y 25 \"cd " + d + " && sh -c 'echo \\$\\$ > pid; exec env LANG=C.UTF-8 " + kwz +
        "'; echo \\$? > done; stty -a > stty.part && mv stty.part stty; sleep 30\"");
  ASSERT_TRUE(eventually([&] { return t.shows("Commands"); })) << t.screen();
  std::string pid = read_file(dir / "pid");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(system(("kill -TERM " + pid).c_str()), 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "stty"); })) << t.screen();
  // Ended by the signal (the terminal layer's handlers decide the status), not normally.
  EXPECT_NE(read_file(dir / "done"), "0\n");
  std::string stty = read_file(dir / "stty");
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
  EXPECT_EQ(t.var("#{alternate_on}"), "0\n");
  fs::remove_all(dir);
}

}  // namespace
