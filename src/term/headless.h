// The headless backend: the grid stays in memory, keys come from a script.  Screen tests
// select it in one line, type a line of keys, run the routine and compare the screen:
//
//   auto& h = kwz::term::use_headless();          // fresh 80x25 screen, empty buffer
//   h.type("abc{Left}{Del}{Enter}");             // keys the routine will read
//   ... run the routine ...
//   EXPECT_EQ(kwz::term::screen().text(5, 10, 7, 30), "┌───...\n│...\n└───...");
//
// Key scripts: each character is its key (UTF-8 Cyrillic becomes the CP866 code); {Name} is a
// named key ("{Enter}", "{F2}", "{Alt-X}", "{Ctrl-Ins}", "{Shift-Tab}", "{-1}", "{402}"),
// "{Down*3}" repeats it, "{wait}" is a time-out (a timed INKEY returns 0 there) and "{{"
// is the character "{".
//
// When a routine waits for a key and the script has none left, NoMoreKeys is thrown (with the
// screen in its message), so a test never hangs.  play() turns that into a snapshot point:
//
//   EXPECT_TRUE(kwz::term::play("{Down}", [] { kwz::ui::menu_to(1); }));  // waits after Down
//   EXPECT_EQ(kwz::term::screen().line(11), ...);                        // the screen then
#pragma once

#include <deque>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "term/backend.h"

namespace kwz::term {

class NoMoreKeys : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The key codes of a key script; throws std::invalid_argument on an unknown {name}.
std::vector<int> parse_keys(std::string_view script);

class Headless final : public Backend {
 public:
  void type(std::string_view script);
  void keys(std::initializer_list<int> codes) { queue_.insert(queue_.end(), codes); }
  size_t remaining() const { return queue_.size(); }
  void clear_keys() { queue_.clear(); }
  // Terminal updates so far (DISPBEGIN/DISPEND make one of many changes).
  long updates() const { return updates_; }
  long beeps() const { return beeps_; }

  void present(const Screen&) override { ++updates_; }
  int read_key(double timeout) override;
  void beep() override { ++beeps_; }
  bool timed_out_at_once() const override { return true; }

 private:
  std::deque<int> queue_;
  long updates_ = 0, beeps_ = 0;
  long idle_ = 0;  // timed waits in a row that found no key
};

// Types `keys` on the headless backend in force and runs `routine`.  Returns true when the
// routine stopped waiting for a key after the script ran out (the screen is as it was then),
// false when it returned by itself.
bool play(std::string_view keys, const std::function<void()>& routine);

}  // namespace kwz::term
