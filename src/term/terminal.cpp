#include "term/terminal.h"

#include <memory>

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

}  // namespace kwz::term
