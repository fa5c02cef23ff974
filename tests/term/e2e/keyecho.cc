// A small program on the curses backend for the end-to-end test: draws a double frame with a
// Cyrillic title and lists the code of every key it reads.  It writes its process id to the
// file named by its argument, then runs until it is killed; Alt-Q makes it crash (abort).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "term/cp866.h"
#include "term/terminal.h"

int main(int argc, char** argv) {
  using namespace kwz::term;
  use_curses();
  Screen& s = screen();
  s.set_color("W+/B");
  s.box(1, 2, 5, 40, kFrameDouble);
  s.say(2, 4, cp866("Клавиши"));
  s.say(3, 4, "keyecho ready");
  if (argc > 1) {
    if (FILE* f = std::fopen(argv[1], "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
  std::string codes = "codes:";
  for (;;) {
    int k = keyboard().wait();
    if (k == 272) std::abort();
    codes += " " + std::to_string(k);
    s.say(7, 2, codes);
  }
}
