// Figures of the last index build (the benchmark prints them).
#pragma once

#include <cstddef>

namespace kwz::engine {

struct BuildStats {
  size_t sort_peak_bytes = 0;  // memory the key sort held at its peak
  size_t runs = 0;             // sorted runs written to temporary files (0: all in memory)
  size_t mapped_orders = 0;    // orders of the last pack that followed its renumbering
};
BuildStats& last_build_stats();
// Bytes of keys a build holds in memory before it writes sorted runs (64 MiB).
size_t& sort_budget();

}  // namespace kwz::engine
