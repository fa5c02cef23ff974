// Helpers for the end-to-end tests that drive a real program in tmux: a wait with a deadline,
// and a tmux server of the test's own with a session "e2e".
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/files.h"
#include "support/process.h"

namespace kwz::test {

// Waits for a condition; the deadline only keeps a broken run from hanging.
inline bool eventually(const std::function<bool()>& ok) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ok();
}

// A tmux server on a socket named after the test and the process, so that runs side by side
// keep apart; it is killed when the object goes.
class Tmux {
 public:
  explicit Tmux(const std::string& name) : sock_(name + "-" + std::to_string(getpid())) {}
  ~Tmux() { run(tmux() + " kill-server 2>/dev/null"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  std::string tmux() const { return "tmux -u -L " + sock_ + " -f /dev/null"; }
  void cmd(const std::string& args) const { run(tmux() + " " + args + " 2>&1"); }
  // Keys by tmux's names ("Enter", "F2", "M-x").
  void keys(const std::string& k) const { cmd("send-keys -t e2e " + k); }
  // Text typed as it is (no single quotes in it).
  void text(const std::string& t) const { cmd("send-keys -t e2e -l '" + t + "'"); }
  std::string screen() const { return run(tmux() + " capture-pane -p -t e2e"); }
  bool shows(const std::string& s) const { return screen().find(s) != std::string::npos; }
  // A tmux format of the pane, e.g. "#{alternate_on}".
  std::string var(const std::string& fmt) const {
    return run(tmux() + " display-message -p -t e2e '" + fmt + "'");
  }

 private:
  std::string sock_;
};

}  // namespace kwz::test
