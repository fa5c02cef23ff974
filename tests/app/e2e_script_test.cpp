// End to end: Others / RUN SCRIPT in the real program in tmux, on a script that opens its
// output window, writes lines and asks a value; then the batch run of a script from the
// command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/process.h"
#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::read_file;
using kwz::test::Tmux;
using kwz::test::write_file;

const std::string kKwz = std::string(KWZ_BINARY_DIR) + "/src/kwz";

TEST(EndToEndScript, RunScriptOpensItsWindowAndAsks) {
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  if (!fs::exists(kKwz)) GTEST_SKIP() << "the kwz program is not built";
  fs::path dir = fs::temp_directory_path() / ("kwz-e2e-script-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string d = dir.string();
  write_file(d + "/ask.scr",
             "WNDOPEN(4, 30)\n"
             "WNDOUT('Hello from the script')\n"
             "N := WNDGET('How many?', 0, '999')\n"
             "WNDOUT('You said ' + LTRIM(STR(N)))\n"
             "INKEY(0)\n");

  Tmux t("kwz-e2e-script");
  t.cmd("new-session -d -s e2e -x 80 -y 25 \"cd " + d + " && env LANG=C.UTF-8 LC_ALL=C.UTF-8 " + kKwz +
        "; echo $? > " + d + "/done; sleep 30\"");
  ASSERT_TRUE(eventually([&] { return t.shows("Commands"); })) << t.screen();

  // F9, the last item, then the only script in the chooser (after " ..").
  t.keys("F9");
  ASSERT_TRUE(eventually([&] { return t.shows("RUN SCRIPT"); })) << t.screen();
  t.keys("End");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("ask.scr"); })) << t.screen();
  t.keys("Down");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("How many?"); })) << t.screen();
  std::string asking = t.screen();
  // Rows 11-15, columns 26-56 (inside the browse frame): the window, its lines at column 28.
  EXPECT_NE(asking.find("│                         ┌─────────────────────────────┐"), std::string::npos) << asking;
  EXPECT_NE(asking.find("│                         │ Hello from the script       │"), std::string::npos) << asking;
  EXPECT_NE(asking.find("│                         │ How many?   0               │"), std::string::npos) << asking;

  t.text("42");
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return t.shows("You said 42"); })) << t.screen();
  t.keys("Space");
  ASSERT_TRUE(eventually([&] { return t.shows("Script executed"); })) << t.screen();
  EXPECT_FALSE(t.shows("You said 42")) << t.screen();  // the window is gone with the run
  t.keys("Space");
  ASSERT_TRUE(eventually([&] { return !t.shows("Script executed"); })) << t.screen();

  t.keys("F10");
  ASSERT_TRUE(eventually([&] { return t.shows("EXIT"); })) << t.screen();
  t.keys("Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();
  EXPECT_EQ(read_file(d + "/done"), "0\n");
  fs::remove_all(dir);
}

}  // namespace
