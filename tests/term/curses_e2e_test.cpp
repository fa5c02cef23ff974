// End to end on a real terminal: a small program on the curses backend runs in tmux; keys go in
// through tmux, and the frame and the decoded key codes are read back from the terminal.
// Killing the program with SIGTERM must leave the terminal as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits (up to 20 s) for a condition; the deadline only keeps a broken run from hanging.
bool eventually(const std::function<bool()>& ok) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ok();
}

class Tmux {
 public:
  Tmux() : sock_("kwz-e2e-" + std::to_string(getpid())) {}
  ~Tmux() { run(tmux() + " kill-server 2>/dev/null"); }
  std::string tmux() const { return "tmux -u -L " + sock_ + " -f /dev/null"; }
  void cmd(const std::string& args) const { run(tmux() + " " + args + " 2>&1"); }
  std::string screen() const { return run(tmux() + " capture-pane -p -t e2e"); }
  std::string show(const std::string& fmt) const {
    return run(tmux() + " display-message -p -t e2e '" + fmt + "'");
  }

 private:
  std::string sock_;
};

TEST(CursesEndToEnd, KeysFrameAndSaneTerminalAfterSigterm) {
  if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  fs::path dir = fs::temp_directory_path() / ("kwz-e2e-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string d = dir.string();

  Tmux t;
  t.cmd("new-session -d -s e2e -x 100 -y 30 'env LANG=C.UTF-8 LC_ALL=C.UTF-8 sh'");
  std::string line = "stty -g > " + d + "/before; " KWZ_KEYECHO " " + d + "/pid; stty -g > " + d +
                     "/after; echo done > " + d + "/done";
  t.cmd("send-keys -t e2e -l '" + line + "'");
  t.cmd("send-keys -t e2e Enter");
  ASSERT_TRUE(eventually([&] { return t.screen().find("keyecho ready") != std::string::npos; }))
      << t.screen();

  // Alt-X, F2, Ctrl-Ins, and the Cyrillic letter "ж" typed on the keyboard.
  t.cmd("send-keys -t e2e M-x");
  t.cmd("send-keys -t e2e F2");
  t.cmd("send-keys -t e2e C-IC");
  t.cmd("send-keys -t e2e -l 'ж'");
  const std::string want = "codes: 301 -1 402 166";
  ASSERT_TRUE(eventually([&] { return t.screen().find(want) != std::string::npos; }))
      << t.screen();
  std::string shown = t.screen();
  EXPECT_NE(shown.find("╔═════"), std::string::npos) << shown;
  EXPECT_NE(shown.find("║ Клавиши"), std::string::npos) << shown;
  EXPECT_NE(shown.find("╚═════"), std::string::npos) << shown;
  EXPECT_EQ(t.show("#{alternate_on}"), "1\n");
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

  std::string pid = slurp(dir / "pid");
  ASSERT_FALSE(pid.empty());
  run("kill -TERM " + pid);
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();
  EXPECT_EQ(slurp(dir / "before"), slurp(dir / "after"));
  EXPECT_EQ(t.show("#{alternate_on}"), "0\n");
  // The shell still echoes what is typed.
  t.cmd("send-keys -t e2e -l 'echo sane-$((6*7))'");
  t.cmd("send-keys -t e2e Enter");
  EXPECT_TRUE(eventually([&] { return t.screen().find("sane-42") != std::string::npos; }))
      << t.screen();

  // A crash (abort) gives the terminal back as well.
  fs::remove(dir / "done");
  fs::remove(dir / "pid");
  t.cmd("send-keys -t e2e -l '" + line + "'");
  t.cmd("send-keys -t e2e Enter");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "pid"); })) << t.screen();
  ASSERT_TRUE(eventually([&] { return t.show("#{alternate_on}") == "1\n"; }));
  t.cmd("send-keys -t e2e M-q");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "done"); })) << t.screen();
  EXPECT_EQ(slurp(dir / "before"), slurp(dir / "after"));
  EXPECT_EQ(t.show("#{alternate_on}"), "0\n");
  fs::remove_all(dir);
}

}  // namespace
