// The curses backend drawing into a file instead of the terminal, for measuring what screen
// updates cost in terminal output.  Keys never come.
#pragma once

#include <cstdio>
#include <memory>

#include "term/backend.h"

namespace kwz::term {

class Screen;

std::unique_ptr<Backend> make_offscreen_curses_backend(Screen& screen, FILE* out,
                                                       const char* term = "xterm-256color");

}  // namespace kwz::term
