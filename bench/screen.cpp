// Full 80x43 screens drawn per second, and what one screen costs in terminal updates.
// Batched (DISPBEGIN/DISPEND) a whole redraw is one update; unbatched it is one per change.
// The headless backend counts updates; the curses backend, drawing into a byte counter as an
// xterm would receive it, shows what the updates cost in time and output.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <string>

#include "term/offscreen.h"
#include "term/terminal.h"

namespace {

using kwz::term::Screen;

void draw(Screen& s, long frame, bool batched) {
  static const std::string row(78, 'x');
  if (batched) s.begin();
  s.box(0, 0, s.maxrow(), s.maxcol(), kwz::term::kFrameDouble, 0x1F);
  for (int r = 1; r < s.maxrow(); ++r)
    s.put(r, 1, row, static_cast<kwz::term::Attr>((r + frame) & 0x7F));
  if (batched) s.end();
}

struct Figures {
  double screens_per_second;
  double updates_per_screen;
};

// Draws for about `seconds`; `updates` reads the backend's update count.
template <class Updates>
Figures measure(Screen& s, bool batched, double seconds, Updates updates) {
  using clock = std::chrono::steady_clock;
  long frames = 0;
  long start_updates = updates();
  auto start = clock::now();
  double elapsed = 0;
  while (elapsed < seconds) {
    for (int i = 0; i < 10; ++i) draw(s, frames++, batched);
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  }
  return {frames / elapsed, double(updates() - start_updates) / frames};
}

// Curses writes to the file descriptor: a pipe whose other end a thread drains and counts.
std::atomic<long> g_bytes{0};

void drain(int fd) {
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) g_bytes += n;
}

}  // namespace

int main() {
  std::printf("full 80x43 screens (a frame and 41 rows of 78 cells, new colours each time)\n\n");

  auto& h = kwz::term::use_headless(43);
  Screen& s = kwz::term::screen();
  auto head_updates = [&] { return h.updates(); };
  Figures hb = measure(s, true, 1.0, head_updates);
  Figures hu = measure(s, false, 1.0, head_updates);
  std::printf("headless backend\n");
  std::printf("  batched:   %10.0f screens/s  %5.1f terminal updates per screen\n",
              hb.screens_per_second, hb.updates_per_screen);
  std::printf("  unbatched: %10.0f screens/s  %5.1f terminal updates per screen\n",
              hu.screens_per_second, hu.updates_per_screen);

  int fds[2];
  if (pipe(fds) != 0) return 1;
  std::thread reader(drain, fds[0]);
  FILE* out = fdopen(fds[1], "w");
  Screen cs(43, 80);
  auto backend = kwz::term::make_offscreen_curses_backend(cs, out);
  cs.set_backend(backend.get());
  std::fflush(out);
  // Bytes written so far; the pipe is drained before reading the count.
  auto curses_bytes = [&] {
    std::fflush(out);
    long seen = -1;
    while (seen != g_bytes.load()) {
      seen = g_bytes.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seen;
  };
  Figures cb = measure(cs, true, 1.0, curses_bytes);
  Figures cu = measure(cs, false, 1.0, curses_bytes);
  std::printf("\ncurses backend (xterm-256color output counted, not shown)\n");
  std::printf("  batched:   %10.0f screens/s  %8.0f bytes per screen\n", cb.screens_per_second,
              cb.updates_per_screen);
  std::printf("  unbatched: %10.0f screens/s  %8.0f bytes per screen\n", cu.screens_per_second,
              cu.updates_per_screen);
  std::printf("  batching draws %.1fx the screens per second\n",
              cb.screens_per_second / cu.screens_per_second);
  cs.set_backend(nullptr);
  backend.reset();
  std::fclose(out);
  reader.join();
  return 0;
}
