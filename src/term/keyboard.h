// The keyboard: the type-ahead buffer in front of the backend's keys, LASTKEY and NEXTKEY.
// Every wait state reads through here, so keys put into the buffer drive them.
#pragma once

#include <deque>
#include <optional>
#include <string_view>

namespace kwz::term {

class Backend;
class Screen;

class Keyboard {
 public:
  // INKEY(): nullopt returns 0 at once when no key is waiting; 0 waits for ever; n waits up to
  // n seconds (fractions allowed) and gives 0 on time-out.  A key taken becomes LASTKEY().
  int inkey(std::optional<double> seconds = std::nullopt);
  // The wait states' read: waits for ever.
  int wait() { return inkey(0.0); }
  int lastkey() const { return last_; }
  // Wait states that take a key by other means (or fake one) set it here.
  void set_lastkey(int k) { last_ = k; }
  // The next key without taking it; 0 when none is waiting.
  int nextkey();
  // __KEYBOARD: empties the buffer, then puts in each byte of `keys` as the key ASC(byte).
  void keyboard(std::string_view keys);
  // Adds keys after those already waiting.
  void push(int code) { buffer_.push_back(code); }
  void clear() { buffer_.clear(); }  // CLEAR TYPEAHEAD
  size_t pending() const { return buffer_.size(); }

  void set_backend(Backend* b) { backend_ = b; }
  void set_screen(Screen* s) { screen_ = s; }
  // Forget everything (a fresh session in tests).
  void reset() { buffer_.clear(), last_ = 0; }

 private:
  std::deque<int> buffer_;
  int last_ = 0;
  Backend* backend_ = nullptr;
  Screen* screen_ = nullptr;
};

}  // namespace kwz::term
