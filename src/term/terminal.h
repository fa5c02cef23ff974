// The one screen and keyboard of the program, and the choice of backend.
//
//   kwz::term::use_curses();            // the program, on a real terminal
//   kwz::term::use_headless();          // tests: a fresh 80x25 grid in memory, keys scripted
//   auto& s = kwz::term::screen();  auto& k = kwz::term::keyboard();
#pragma once

#include <stdexcept>

#include "term/headless.h"
#include "term/keyboard.h"
#include "term/screen.h"

namespace kwz::term {

Screen& screen();
Keyboard& keyboard();

// Shorthands for the common calls.
inline int inkey(std::optional<double> seconds = std::nullopt) {
  return keyboard().inkey(seconds);
}
inline int lastkey() { return keyboard().lastkey(); }

// Makes the headless backend current with a fresh screen of `rows` rows (default colours,
// cursor at 0,0, no batch) and an empty keyboard buffer; returns it for scripting keys.
// This is also the backend in force before any choice is made.
Headless& use_headless(int rows = 25);
// The headless backend, when it is the one in force (nullptr otherwise).
Headless* headless();

// Takes over the terminal (ncursesw).  Throws std::runtime_error when stdin/stdout is not a
// terminal.  The terminal is given back by end_curses(), at exit, and on SIGINT, SIGTERM,
// SIGHUP and crashes.
void use_curses();
void end_curses();

// Thrown when a routine waits for a key and there is no terminal to read it from.
class NoTerminal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// For the command-line evaluation: the grid stays in memory until a routine waits for a key;
// then the real terminal takes over when standard input and output are one (end_curses()
// gives it back).  Without one, a wait for ever throws NoTerminal and a timed wait sleeps
// out its time.  terminal_taken() tells whether the terminal took over.
void use_terminal_on_demand();
bool terminal_taken();

}  // namespace kwz::term
