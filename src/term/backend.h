// What a terminal backend does for the screen and the keyboard: show the grid, deliver keys.
#pragma once

namespace kwz::term {

class Screen;

class Backend {
 public:
  virtual ~Backend() = default;
  // Brings the terminal up to date with the grid (rows screen.dirty_top()..dirty_bottom()
  // changed since the last call, or everything after a mode change).  Called once per
  // unbatched change and once per outermost DISPEND.
  virtual void present(const Screen& screen) = 0;
  // Waits for a key: timeout < 0 for ever, 0 = only what is already there, else seconds.
  // Returns the key code, or 0 on time-out.
  virtual int read_key(double timeout) = 0;
  // Whether the grid may take this size (rows x 80).
  virtual bool accepts_mode(int rows, int cols) { return true; }
  virtual void beep() {}
  // True for a backend without real time (headless): a timed wait ends as soon as it finds
  // no key, instead of sleeping.
  virtual bool timed_out_at_once() const { return false; }
};

}  // namespace kwz::term
