// End to end: the real program in tmux and the size of its terminal. The 43-line mode is
// refused on a terminal too short for it; switching back to 25 lines leaves nothing of the
// longer screen; while the terminal is too small for the screen, keys do nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::run;
using kwz::test::Tmux;

// Resizes the terminal and gives the program time to take the new size.
void resize(const Tmux& t, int rows) {
  t.cmd("resize-window -t e2e -x 80 -y " + std::to_string(rows));
  ASSERT_TRUE(eventually([&] { return t.var("#{pane_height}") == std::to_string(rows) + "\n"; }));
  usleep(400 * 1000);
}

std::vector<std::string> lines(const std::string& screen) {
  std::vector<std::string> out;
  std::istringstream in(screen);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(EndToEndScreen, VideoModeFollowsTheTerminalSize) {
  const std::string kwz = std::string(KWZ_BINARY_DIR) + "/src/kwz";
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  if (!fs::exists(kwz)) GTEST_SKIP() << "the kwz program is not built";

  fs::path dir = fs::temp_directory_path() / ("kwz-e2e-screen-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string d = dir.string();
  std::string make = "cd " + d + " && " + kwz +
                     " --eval 'DBCREATE(\"t.dbf\", {{\"NAME\", \"C\", 10, 0}}), DBUSEAREA(.T., , \"t.dbf\"), "
                     "DBAPPEND(), FIELDPUT(1, \"first\"), DBCLOSEAREA()' >/dev/null 2>&1";
  ASSERT_EQ(system(make.c_str()), 0);

  Tmux t("kwz-e2e-screen");
  t.cmd("new-session -d -s e2e -x 80 -y 30 \"cd " + d + " && env LANG=C.UTF-8 LC_ALL=C.UTF-8 " + kwz +
        " t.dbf; echo $? > " + d + "/done; sleep 30\"");
  ASSERT_TRUE(eventually([&] { return t.shows("first"); })) << t.screen();

  // 30 rows: the 43-line mode is refused with a message, the screen stays as it was.
  t.keys("F9");
  ASSERT_TRUE(eventually([&] { return t.shows("SWITCH VIDEOMODE"); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("The terminal is too small for 43 lines"); })) << t.screen();
  EXPECT_FALSE(t.shows("The terminal is too small: kwz needs")) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return !t.shows("too small for 43"); })) << t.screen();
  EXPECT_EQ(lines(t.screen()).at(24).substr(0, 3), "└") << t.screen();

  // 45 rows: the switch is made, the box reaches row 42.
  resize(t, 45);
  t.keys("F9");
  ASSERT_TRUE(eventually([&] { return t.shows("SWITCH VIDEOMODE"); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] {
    std::vector<std::string> l = lines(t.screen());
    return l.size() > 42 && l[42].substr(0, 3) == "└";
  })) << t.screen();

  // Too small again: the notice, and what is typed meanwhile does not reach the browse.
  resize(t, 30);
  ASSERT_TRUE(eventually([&] { return t.shows("The terminal is too small: kwz needs"); })) << t.screen();
  t.text("zz");
  t.keys("Enter");
  t.keys("Down");
  t.text("yy");
  t.keys("Enter");
  usleep(300 * 1000);
  resize(t, 45);
  ASSERT_TRUE(eventually([&] { return t.shows("first"); })) << t.screen();
  EXPECT_FALSE(t.shows("zz")) << t.screen();
  EXPECT_FALSE(t.shows("yy")) << t.screen();

  // Back to 25 lines on the tall terminal: the rows below the new screen are empty.
  t.keys("F9");
  ASSERT_TRUE(eventually([&] { return t.shows("SWITCH VIDEOMODE"); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] {
    std::vector<std::string> l = lines(t.screen());
    return l.size() > 24 && l[24].substr(0, 3) == "└";
  })) << t.screen();
  std::vector<std::string> after = lines(t.screen());
  for (size_t r = 25; r < after.size(); ++r)
    EXPECT_EQ(after[r].find_first_not_of(' '), std::string::npos) << "row " << r << ": " << after[r];

  t.keys("F10");
  ASSERT_TRUE(eventually([&] { return t.shows(" EXIT "); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();
  std::string names = run("cd " + d + " && " + kwz +
                          " --eval 'DBUSEAREA(.T., , \"t.dbf\"), LTRIM(STR(LASTREC())) + \"/\" + TRIM(NAME)'");
  EXPECT_EQ(names, "1/first\n");
  fs::remove_all(dir);
}

}  // namespace
