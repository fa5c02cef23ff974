// End to end: the real program in tmux with the XDT driver.  The demo table copied to XDT from
// --eval; the File menu's driver item turned to DBE_XDT; its Open offers the "*.xdt" tables and
// opens one; a view saved of it names the driver and loads again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "support/tmux.h"

namespace {

namespace fs = std::filesystem;

using kwz::test::eventually;
using kwz::test::read_file;
using kwz::test::Tmux;

// Builds its tables in a private directory, then drives two tmux sessions of the program through
// keystrokes and screen text. The first session picks the driver, opens the copied table and saves
// a view; the second starts from that view alone. The sessions share only the directory, where a
// file named done marks that a program has ended.
TEST(EndToEndXdt, DriverToggleOpenMaskAndViewFile) {
  const std::string kwz = std::string(KWZ_BINARY_DIR) + "/src/kwz";
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  if (!fs::exists(kwz)) GTEST_SKIP() << "the kwz program is not built";
  fs::path dir = fs::temp_directory_path() / ("kwz-e2e-xdt-" + std::to_string(getpid()));
  const std::string d = dir.string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  // tr joins the script's lines because --eval takes one argument. The && chain makes a failure of
  // either run reach the exit status checked below.
  std::string make = "cd " + d + " && " + kwz + " --eval \"$(tr '\\n' ' ' < " KWZ_SOURCE_DIR
                     "/demo/make_demo.xb)\" >/dev/null 2>&1 && " + kwz +
                     " --eval 'DBESETFILETYPE(3), DBUSEAREA(.T.,,\"clients.dbf\"), __DBCOPY(\"clientx\")' "
                     ">/dev/null 2>&1";
  ASSERT_EQ(system(make.c_str()), 0);
  ASSERT_TRUE(fs::exists(dir / "clientx.xdt"));
  ASSERT_TRUE(fs::exists(dir / "clientx.xdm"));
  auto start = [&](Tmux& t, const std::string& argument) {
    // done appears only once kwz has exited, and the sleep keeps the session alive so its screen
    // can still be read.
    t.cmd("new-session -d -s e2e -x 80 -y 25 \"cd " + d + " && env LANG=C.UTF-8 LC_ALL=C.UTF-8 " + kwz +
          " " + argument + "; echo $? > " + d + "/done; sleep 30\"");
  };
  // Sends the keys once, then polls for the text, so no step outruns the redraw.
  auto then_shows = [](Tmux& t, const std::string& keys, const std::string& text) {
    if (!keys.empty()) t.keys(keys);
    return eventually([&] { return t.shows(text); });
  };
  const std::string title = "/CLIENTX.XDT  Order: None";
  {
    Tmux t("kwz-e2e-xdt");
    start(t, "");
    ASSERT_TRUE(eventually([&] { return t.shows("Commands"); })) << t.screen();
    ASSERT_TRUE(then_shows(t, "F2", "DRIVER: DBE_CDX")) << t.screen();
    // With no table open the enabled items are NEW, OPEN, the three switches, DRIVER, SERVER.
    ASSERT_TRUE(then_shows(t, "Down Down Down Down Down Enter", "DRIVER: DBE_NTX")) << t.screen();
    // The same five Downs work again because the highlight is back on NEW after a switch.
    ASSERT_TRUE(then_shows(t, "Down Down Down Down Down Enter", "DRIVER: DBE_XDT")) << t.screen();
    ASSERT_TRUE(then_shows(t, "Down Enter", "Choose file:")) << t.screen();
    EXPECT_TRUE(t.shows("clientx.xdt")) << t.screen();
    // clients.dbf lies in the same directory, so its absence shows that the list follows the
    // driver.
    EXPECT_FALSE(t.shows("clients.dbf")) << t.screen();
    ASSERT_TRUE(then_shows(t, "Down Enter", title)) << t.screen();
    EXPECT_TRUE(t.shows("Anna Petrova         MSK     1250.50")) << t.screen();
    EXPECT_TRUE(t.shows("<Memo>")) << t.screen();
    ASSERT_TRUE(then_shows(t, "F7", " 2 SAVE")) << t.screen();
    ASSERT_TRUE(then_shows(t, "2", "Choose file:")) << t.screen();
    t.keys("Tab");
    t.text("xview");
    t.keys("Enter");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "xview.VEW"); })) << t.screen();
    ASSERT_TRUE(then_shows(t, "F10", " EXIT ")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();
    // Left in place, it would satisfy the second session's wait at once.
    fs::remove(dir / "done");
  }
  // 14 characters of text, CR LF and the next line's F make 17.
  EXPECT_EQ(read_file(d + "/xview.VEW").substr(0, 17), "Driver DBE_XDT\r\nF");
  {
    Tmux t("kwz-e2e-xdt-view");
    // A new process starts on DBE_CDX, so reaching the XDT title depends on the driver named in
    // the view.
    start(t, "xview.vew");
    ASSERT_TRUE(eventually([&] { return t.shows(title); })) << t.screen();
    EXPECT_TRUE(t.shows("Hugo Weber")) << t.screen();
    ASSERT_TRUE(then_shows(t, "F10", " EXIT ")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();
  }
  fs::remove_all(dir);
}

}  // namespace
