#include "term/terminal.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace kwz::term {
namespace {

struct State {
  Screen screen;
  Keyboard keyboard;
  std::unique_ptr<Backend> backend;
  Headless* headless = nullptr;
};

State& state() {
  static State* s = [] {
    auto* st = new State;  // never destroyed: the signal and exit handlers may still use it
    auto h = std::make_unique<Headless>();
    st->headless = h.get();
    st->backend = std::move(h);
    st->screen.set_backend(st->backend.get());
    st->keyboard.set_backend(st->backend.get());
    st->keyboard.set_screen(&st->screen);
    return st;
  }();
  return *s;
}

// Stands in for the headless backend until a key is needed (use_terminal_on_demand).
class OnDemand final : public Backend {
 public:
  void present(const Screen&) override {}
  int read_key(double timeout) override {
    if (timeout == 0) return 0;  // a poll: nothing can have been typed yet
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
      use_curses();  // shows the whole grid and becomes the keyboard's backend from now on
      return screen().backend()->read_key(timeout);
    }
    if (timeout < 0) throw NoTerminal("a routine waits for a key, but standard input and output are not a terminal");
    std::this_thread::sleep_for(std::chrono::duration<double>(timeout));
    return 0;
  }
};

}  // namespace

// Defined in curses.cpp.
std::unique_ptr<Backend> make_curses_backend(Screen& screen);

Screen& screen() { return state().screen; }
Keyboard& keyboard() { return state().keyboard; }

Headless& use_headless(int rows) {
  State& s = state();
  auto h = std::make_unique<Headless>();
  Headless* raw = h.get();
  s.screen.set_backend(nullptr);
  s.keyboard.set_backend(nullptr);
  s.backend = std::move(h);
  s.headless = raw;
  s.screen = Screen(rows, 80);
  s.screen.set_backend(raw);
  s.keyboard.reset();
  s.keyboard.set_backend(raw);
  s.keyboard.set_screen(&s.screen);
  return *raw;
}

Headless* headless() { return state().headless; }

void use_curses() {
  State& s = state();
  if (!s.headless) return;
  auto b = make_curses_backend(s.screen);
  s.headless = nullptr;
  s.backend = std::move(b);
  s.screen.set_backend(s.backend.get());
  s.keyboard.set_backend(s.backend.get());
}

void end_curses() {
  State& s = state();
  if (s.headless) return;
  use_headless(s.screen.rows());
}

void use_terminal_on_demand() {
  static OnDemand on_demand;
  State& s = state();
  if (!s.headless) return;
  s.screen.set_backend(&on_demand);
  s.keyboard.set_backend(&on_demand);
}

bool terminal_taken() { return !state().headless; }

}  // namespace kwz::term
