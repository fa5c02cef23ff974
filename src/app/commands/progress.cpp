#include "app/commands/progress.h"

#include "app/browse/calcul.h"
#include "term/keys.h"
#include "term/terminal.h"

namespace kwz {

namespace {

// The box of the long jobs: rows 8 to 12, columns 6 to 72.
constexpr int kTop = 8, kLeft = 6, kRight = 72;
// Records between two looks at the clock and the keyboard.
constexpr int64_t kCheckEvery = 256;
constexpr auto kShowAfter = std::chrono::milliseconds(1000);

}  // namespace

Progress::Progress(std::string title, int64_t total, Keys keys)
    : title_(std::move(title)), total_(total), keys_(keys), start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  if (!image_) return;
  term::Screen& s = term::screen();
  s.restore(kTop, kLeft, kTop + 4, kRight, *image_);
}

void Progress::check() {
  next_check_ = done_ + kCheckEvery;
  term::Keyboard& kb = term::keyboard();
  if (keys_ == Keys::EscDropOthers) {
    for (int k = kb.inkey(); k != 0; k = kb.inkey())
      if (k == term::K_ESC) interrupted_ = true;
  } else if (keys_ == Keys::Esc && kb.nextkey() == term::K_ESC) {
    kb.inkey();
    interrupted_ = true;
  }
  if (!image_ && std::chrono::steady_clock::now() - start_ >= kShowAfter) open();
  if (!image_) return;
  // The box counts steps of `stride_` records, so the bar costs nothing per record.
  int64_t due = done_ / stride_;
  for (; stepped_ < due; ++stepped_) ANIMA(1, {}, {}, {}, {}, {});
  term::screen().flush();
}

void Progress::open() {
  term::Screen& s = term::screen();
  image_ = std::make_unique<std::string>(s.save(kTop, kLeft, kTop + 4, kRight));
  // About ten steps per bar cell at most.
  stride_ = total_ / ((kRight - kLeft - 4) * 10) + 1;
  ANIMA(0, xb::Value::number(static_cast<double>(total_ / stride_)), xb::Value::chars(title_),
        xb::Value::number(kTop), xb::Value::number(kLeft), xb::Value::number(kRight));
}

}  // namespace kwz
