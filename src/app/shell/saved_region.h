// Puts a screen region (and the colour in force) back when a dialog ends, however it ends.
#pragma once

#include <algorithm>
#include <string>

#include "term/terminal.h"

namespace kwz {

class SavedRegion {
 public:
  // The region is clipped to the screen (a box may stand partly off it).
  SavedRegion(int t, int l, int b, int r, bool colour = true)
      : s_(term::screen()),
        t_(std::max(t, 0)),
        l_(std::max(l, 0)),
        b_(std::min(b, s_.maxrow())),
        r_(std::min(r, s_.maxcol())),
        under_(s_.save(t_, l_, b_, r_)),
        keep_colour_(colour),
        colour_(s_.color()) {}
  ~SavedRegion() {
    if (keep_colour_) s_.set_color(colour_);
    s_.restore(t_, l_, b_, r_, under_);
  }
  SavedRegion(const SavedRegion&) = delete;
  SavedRegion& operator=(const SavedRegion&) = delete;

 private:
  term::Screen& s_;
  int t_, l_, b_, r_;
  std::string under_;
  bool keep_colour_;
  std::string colour_;
};

}  // namespace kwz
