// The real-terminal backend on ncursesw.  Curses draws; keys are read from stdin directly and
// decoded by decode_xterm, so every escape sequence is under our control.
#include "term/backend.h"
#include "term/cp866.h"
#include "term/offscreen.h"
#include "term/screen.h"
#include "term/xterm_input.h"

// After our headers: curses defines macros (scroll, clear, move) that clash with method names.
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kwz::term {
namespace {

constexpr int kEscDelayMs = 50;

// What the signal handlers need, set up before any handler can run.
volatile sig_atomic_t g_active = 0;
volatile sig_atomic_t g_resized = 0;
struct termios g_saved_termios;
char g_reset[256];
size_t g_reset_len = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_old_actions[64];

// Gives the terminal back using only async-signal-safe calls.
void restore_terminal_raw() {
  if (!g_active) return;
  g_active = 0;
  if (g_reset_len) {
    ssize_t ignored = write(STDOUT_FILENO, g_reset, g_reset_len);
    (void)ignored;
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
}

void on_fatal_signal(int sig) {
  restore_terminal_raw();
  sigaction(sig, &g_old_actions[sig], nullptr);
  // Faults return and fault again into the previous handler; the others are raised anew.
  if (sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE && sig != SIGILL) raise(sig);
}

void on_winch(int) { g_resized = 1; }

void at_exit_restore() {
  if (g_active) {
    endwin();
    restore_terminal_raw();
  }
}

void add_cap(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
  if (!s || s == reinterpret_cast<char*>(-1)) return;
  size_t n = std::strlen(s);
  if (g_reset_len + n < sizeof g_reset) {
    std::memcpy(g_reset + g_reset_len, s, n);
    g_reset_len += n;
  }
}

// xBase colour number -> curses colour.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class CursesBackend final : public Backend {
 public:
  explicit CursesBackend(Screen& screen) : screen_(screen) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
      throw std::runtime_error("kwz needs a terminal: standard input and output are not one");
    // Only the character type comes from the environment: numbers are read and written with
    // a decimal point everywhere (tables, keys, expressions), whatever the user's locale says.
    std::setlocale(LC_CTYPE, "");
    // The terminal speaks UTF-8 whatever the environment says; without it no box drawing.
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    tcgetattr(STDIN_FILENO, &g_saved_termios);
    if (!initscr()) throw std::runtime_error("cannot start the terminal (curses)");
    raw();
    noecho();
    nonl();
    typeahead(-1);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);
    if (has_colors()) {
      start_color();
      colours16_ = COLORS >= 16 && COLOR_PAIRS > 256;
    }
    g_reset_len = 0;
    add_cap("sgr0");
    add_cap("cnorm");
    add_cap("rmcup");
    if (g_reset_len == 0) {
      const char* fallback = "\033[0m\033[?25h\033[?1049l";
      std::memcpy(g_reset, fallback, std::strlen(fallback));
      g_reset_len = std::strlen(fallback);
    }
    g_active = 1;
    static bool handlers = false;
    if (!handlers) {
      handlers = true;
      std::atexit(at_exit_restore);
      for (int sig : kSignals) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, &g_old_actions[sig]);
      }
    }
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr);
    full_ = true;
  }

  // Drawing into a file as terminal `term` would receive it (benchmarks); no keys.
  CursesBackend(Screen& screen, FILE* out, const char* term) : screen_(screen), offscreen_(true) {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    in_ = std::fopen("/dev/null", "r");
    term_screen_ = newterm(term, out, in_);
    if (!term_screen_) throw std::runtime_error(std::string("no terminal description for ") + term);
    set_term(term_screen_);
    resizeterm(screen.rows(), screen.cols());  // a file has no size of its own
    if (has_colors()) {
      start_color();
      colours16_ = COLORS >= 16 && COLOR_PAIRS > 256;
    }
  }

  ~CursesBackend() override {
    if (offscreen_) {
      endwin();
      delscreen(term_screen_);
      if (in_) std::fclose(in_);
      return;
    }
    if (g_active) {
      endwin();
      restore_terminal_raw();
    }
  }

  void present(const Screen& s) override {
    if (too_small(s)) {
      show_notice(s);
      return;
    }
    // After the notice, or when the grid changed its size (43 lines back to 25 leaves the old
    // lower rows on a tall terminal), the terminal is cleared and drawn whole.
    if (noticed_ || s.rows() != shown_rows_ || s.cols() != shown_cols_) {
      noticed_ = false;
      shown_rows_ = s.rows(), shown_cols_ = s.cols();
      clear();
      full_ = true;
    }
    int top = full_ ? 0 : s.dirty_top();
    int bottom = full_ ? s.rows() - 1 : s.dirty_bottom();
    full_ = false;
    std::vector<cchar_t> line(static_cast<size_t>(s.cols()));
    for (int r = top; r <= bottom && r < s.rows(); ++r) {
      for (int c = 0; c < s.cols(); ++c) {
        Cell cell = s.cell(r, c);
        wchar_t wch[2] = {static_cast<wchar_t>(cp866_glyph(cell.ch)), 0};
        attr_t a = A_NORMAL;
        short pair = pair_of(cell.attr, a);
        setcchar(&line[c], wch, a, pair, nullptr);
      }
      mvadd_wchnstr(r, 0, line.data(), s.cols());
    }
    bool visible = s.cursor() != SC_NONE && s.row() >= 0 && s.row() < s.rows() && s.col() >= 0 &&
                   s.col() < s.cols();
    curs_set(visible ? (s.cursor() == SC_NORMAL ? 1 : 2) : 0);
    if (visible) move(s.row(), s.col());
    refresh();
  }

  // A grid the terminal cannot show whole is refused, so that the user never types blind.
  bool accepts_mode(int rows, int cols) override {
    if (offscreen_) return true;
    if (g_resized) handle_resize();
    return LINES >= rows && COLS >= cols;
  }

  int read_key(double timeout) override {
    if (offscreen_) return 0;
    long long wait_ms = timeout < 0 ? -1 : static_cast<long long>(timeout * 1000);
    for (;;) {
      if (g_resized) handle_resize();
      if (!buf_.empty()) {
        auto d = decode_xterm(buf_, false);
        if (d.used == 0) {
          if (!wait_input(kEscDelayMs)) d = decode_xterm(buf_, true);
          else {
            read_more();
            continue;
          }
        }
        buf_.erase(0, d.used);
        // While the notice hides the screen, keys would act on what the user cannot see:
        // they are dropped until the terminal is large enough again.
        if (d.code && too_small(screen_)) continue;
        if (d.code) return d.code;
        continue;
      }
      if (wait_ms == 0) {
        if (!wait_input(0)) return 0;
      } else if (!wait_input(wait_ms > 0 ? static_cast<int>(wait_ms) : -1)) {
        if (g_resized) continue;
        if (wait_ms > 0) return 0;
        continue;
      }
      read_more();
    }
  }

  void beep() override { ::beep(); }

 private:
  bool too_small(const Screen& s) const { return LINES < s.rows() || COLS < s.cols(); }

  void show_notice(const Screen& s) {
    noticed_ = true;
    erase();
    curs_set(0);
    std::string msg = "The terminal is too small: kwz needs " + std::to_string(s.cols()) +
                      " columns and " + std::to_string(s.rows()) + " rows, it has " +
                      std::to_string(COLS) + "x" + std::to_string(LINES) +
                      ". Enlarge the window.";
    int width = COLS > 0 ? COLS : 1;
    for (int r = 0, i = 0; i < static_cast<int>(msg.size()) && r < LINES; ++r, i += width)
      mvaddnstr(r, 0, msg.c_str() + i, width);
    refresh();
  }

  void handle_resize() {
    g_resized = 0;
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
      resizeterm(ws.ws_row, ws.ws_col);
    clear();
    full_ = true;
    present(screen_);
  }

  // True when input is ready within ms (-1 for ever); false on time-out or a signal.
  bool wait_input(int ms) {
    struct pollfd p {STDIN_FILENO, POLLIN, 0};
    int n = poll(&p, 1, ms);
    return n > 0;
  }

  void read_more() {
    char tmp[256];
    ssize_t n = read(STDIN_FILENO, tmp, sizeof tmp);
    if (n > 0) {
      buf_.append(tmp, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The terminal went away: end as a hang-up would.
      raise(SIGHUP);
    }
  }

  short pair_of(Attr attr, attr_t& a) {
    int fg = attr & 15, bg = (attr >> 4) & 15;
    if (!has_colors()) {
      if (bg != 0) a |= A_REVERSE;
      if (fg & 8) a |= A_BOLD;
      return 0;
    }
    short pair;
    short cf, cb;
    if (colours16_) {
      pair = static_cast<short>(1 + fg + 16 * bg);
      cf = static_cast<short>(kCursesColour[fg & 7] + (fg & 8));
      cb = static_cast<short>(kCursesColour[bg & 7] + (bg & 8));
    } else {
      if (fg & 8) a |= A_BOLD;
      fg &= 7, bg &= 7;
      int index = fg + 8 * bg;
      // With 64 pairs, pair 0 (the terminal's default, white on black) stands for W/N.
      pair = static_cast<short>(COLOR_PAIRS > 64 ? 1 + index : (index ^ 7));
      cf = kCursesColour[fg], cb = kCursesColour[bg];
    }
    if (pair > 0 && pair < COLOR_PAIRS && !inited_[pair]) {
      init_pair(pair, cf, cb);
      inited_[pair] = true;
    }
    return pair < COLOR_PAIRS ? pair : 0;
  }

  Screen& screen_;
  bool offscreen_ = false;
  SCREEN* term_screen_ = nullptr;
  FILE* in_ = nullptr;
  std::string buf_;
  bool colours16_ = false;
  bool full_ = true;
  bool noticed_ = false;
  int shown_rows_ = 0, shown_cols_ = 0;  // the grid's size at the last full draw
  bool inited_[300] = {};
};

}  // namespace

std::unique_ptr<Backend> make_curses_backend(Screen& screen) {
  return std::make_unique<CursesBackend>(screen);
}

std::unique_ptr<Backend> make_offscreen_curses_backend(Screen& screen, FILE* out,
                                                       const char* term) {
  return std::make_unique<CursesBackend>(screen, out, term);
}

}  // namespace kwz::term
