// End to end on a real terminal: a small program on the curses backend runs in tmux; keys go in
// through tmux, and the frame and the decoded key codes are read back from the terminal.
// Killing the program with SIGTERM must leave the terminal as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::read_file;
using kwz::test::run;
using kwz::test::Tmux;

TEST(CursesEndToEnd, KeysFrameAndSaneTerminalAfterSigterm) {
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::path dir = fs::temp_directory_path() / ("kwz-e2e-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string d = dir.string();

  Tmux t("kwz-e2e");
  t.cmd("new-session -d -s e2e -x 100 -y 30 'env LANG=C.UTF-8 LC_ALL=C.UTF-8 sh'");
  std::string line = "stty -g > " + d + "/before; " KWZ_KEYECHO " " + d + "/pid; stty -g > " + d +
                     "/after; echo done > " + d + "/done";
  t.text(line);
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.screen().find("keyecho ready") != std::string::npos; }))
      << t.screen();

  // Alt-X, F2, Ctrl-Ins, and the Cyrillic letter "ж" typed on the keyboard.
  t.keys("M-x");
  t.keys("F2");
  t.keys("C-IC");
  t.text("ж");
  const std::string want = "codes: 301 -1 402 166";
  ASSERT_TRUE(eventually([&] { return t.screen().find(want) != std::string::npos; }))
      << t.screen();
  std::string shown = t.screen();
  EXPECT_NE(shown.find("╔═════"), std::string::npos) << shown;
  EXPECT_NE(shown.find("║ Клавиши"), std::string::npos) << shown;
  EXPECT_NE(shown.find("╚═════"), std::string::npos) << shown;
  EXPECT_EQ(t.var("#{alternate_on}"), "1\n");
  // The frame's colour W+/B reaches the terminal as bright white on blue.
  std::string coloured = run(t.tmux() + " capture-pane -e -p -t e2e");
  auto corner = coloured.find("╔");
  ASSERT_NE(corner, std::string::npos);
  std::string before = coloured.substr(coloured.rfind('\n', corner) + 1);
  before.resize(before.find("╔"));
  EXPECT_NE(before.find("97"), std::string::npos) << testing::PrintToString(before);
  EXPECT_NE(before.find("44"), std::string::npos) << testing::PrintToString(before);

  // A terminal smaller than the grid gets a notice, and the screen comes back when it grows.
  t.cmd("resize-window -t e2e -x 60 -y 20");
  EXPECT_TRUE(eventually([&] { return t.screen().find("too small") != std::string::npos; }))
      << t.screen();
  t.cmd("resize-window -t e2e -x 100 -y 30");
  EXPECT_TRUE(eventually([&] { return t.screen().find(want) != std::string::npos; }))
      << t.screen();
  EXPECT_NE(t.screen().find("║ Клавиши"), std::string::npos);

  std::string pid = read_file(dir / "pid");
  ASSERT_FALSE(pid.empty());
  run("kill -TERM " + pid);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();
  EXPECT_EQ(read_file(dir / "before"), read_file(dir / "after"));
  EXPECT_EQ(t.var("#{alternate_on}"), "0\n");
  // The shell still echoes what is typed.
  t.text("echo sane-$((6*7))");
  t.keys("Enter");
  EXPECT_TRUE(eventually([&] { return t.screen().find("sane-42") != std::string::npos; }))
      << t.screen();

  // A crash (abort) gives the terminal back as well.
  fs::remove(dir / "done");
  fs::remove(dir / "pid");
  t.text(line);
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "pid"); })) << t.screen();
  ASSERT_TRUE(eventually([&] { return t.var("#{alternate_on}") == "1\n"; }));
  t.keys("M-q");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();
  EXPECT_EQ(read_file(dir / "before"), read_file(dir / "after"));
  EXPECT_EQ(t.var("#{alternate_on}"), "0\n");
  fs::remove_all(dir);
}

}  // namespace
