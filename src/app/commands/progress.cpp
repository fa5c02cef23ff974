#include "app/commands/progress.h"

#include "app/browse/calcul.h"
#include "engine/engine.h"
#include "term/keys.h"
#include "term/terminal.h"

namespace kwz {

namespace {

// The box of the long jobs: rows 8 to 12, columns 6 to 72.
constexpr int kTop = 8, kLeft = 6, kRight = 72;
// Records between two looks at the clock and the keyboard.
constexpr int64_t kCheckEvery = 256;

}  // namespace

std::chrono::milliseconds& progress_show_after() {
  static std::chrono::milliseconds after(1000);
  return after;
}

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
  if (!image_ && std::chrono::steady_clock::now() - start_ >= progress_show_after()) open();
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

EngineProgress::EngineProgress(std::string title, int64_t records, int passes)
    : box_(std::move(title), records * (passes > 0 ? passes : 1), Progress::Keys::Ignore) {
  engine::set_progress_hook([this](uint64_t done, uint64_t total) {
    // Each pass counts from its start again: a smaller count is the next pass.
    if (static_cast<int64_t>(done) <= last_) base_ += pass_total_;
    last_ = static_cast<int64_t>(done);
    pass_total_ = static_cast<int64_t>(total);
    box_.reach(base_ + last_);
    return true;
  });
}

EngineProgress::~EngineProgress() { engine::set_progress_hook(nullptr); }

}  // namespace kwz
