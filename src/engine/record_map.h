// The renumbering of a pack: which old records were kept, in their old order, so that old
// record r becomes the number of kept records up to and including it.  One bit per record and
// a running count per 64 of them: a million records cost under 200 KB.
#pragma once

#include <cstdint>
#include <vector>

namespace kwz::engine {

class RecordMap {
 public:
  // Records are told in order 1, 2, ...
  void add(bool kept) {
    const uint32_t i = n_++;
    if ((i & 63u) == 0) {
      words_.push_back(0);
      before_.push_back(kept_);
    }
    if (kept) {
      words_.back() |= uint64_t(1) << (i & 63u);
      ++kept_;
    }
  }
  uint32_t old_count() const { return n_; }
  uint32_t kept() const { return kept_; }
  // The new number of old record r (1-based), 0 when it was dropped or is out of range.
  uint32_t new_number(uint32_t r) const {
    if (r == 0 || r > n_) return 0;
    const uint32_t i = r - 1;
    const uint64_t w = words_[i >> 6];
    const uint64_t bit = uint64_t(1) << (i & 63u);
    if (!(w & bit)) return 0;
    return before_[i >> 6] + ones(w & (bit | (bit - 1)));
  }

 private:
  // Counted inline: without a popcount instruction in the target, std::popcount is a call.
  static uint32_t ones(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return uint32_t((x * 0x0101010101010101ull) >> 56);
  }
  std::vector<uint64_t> words_;
  std::vector<uint32_t> before_;  // kept records before each word
  uint32_t n_ = 0, kept_ = 0;
};

}  // namespace kwz::engine
