/*
 * Serves buffered keys first and asks the backend only once the buffer is empty, flushing the
 * screen before that read. Peeking moves a backend key into the buffer, where the next read finds
 * it.
 */
#include "term/keyboard.h"

#include <chrono>

#include "term/backend.h"
#include "term/screen.h"

namespace kwz::term {

int Keyboard::inkey(std::optional<double> seconds) {
  if (!buffer_.empty()) {
    last_ = buffer_.front();
    buffer_.pop_front();
    return last_;
  }
  if (!backend_) return 0;
  if (screen_) screen_->flush();
  int key = 0;
  if (!seconds || *seconds < 0) {
    key = backend_->read_key(0);
  } else if (*seconds == 0) {
    // A backend may wake without a key (a resize): keep waiting.
    while ((key = backend_->read_key(-1)) == 0) {
    }
  } else {
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a backend that wakes early without a key uses up the
    // remaining wait instead of restarting it.
    auto until = clock::now() + std::chrono::duration<double>(*seconds);
    for (;;) {
      double left = std::chrono::duration<double>(until - clock::now()).count();
      key = backend_->read_key(left > 0 ? left : 0);
      if (key != 0 || left <= 0 || backend_->timed_out_at_once()) break;
    }
  }
  if (key != 0) last_ = key;
  return key;
}

int Keyboard::nextkey() {
  if (buffer_.empty() && backend_) {
    int key = backend_->read_key(0);
    if (key != 0) buffer_.push_back(key);
  }
  return buffer_.empty() ? 0 : buffer_.front();
}

void Keyboard::keyboard(std::string_view keys) {
  buffer_.clear();
  for (char c : keys) buffer_.push_back(static_cast<unsigned char>(c));
}

}  // namespace kwz::term
