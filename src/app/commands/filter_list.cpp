/*
 * Collects the record numbers that pass the filter, taking the driver's ready list when it has one
 * and walking the table otherwise.
 */
#include "app/commands/filter_list.h"

#include <algorithm>

#include "app/commands/progress.h"
#include "rdd/ops.h"

namespace kwz {

namespace {

uint32_t recno(rdd::Area& a) {
  uint32_t r = 0;
  a.record_number(r);
  return r;
}

}  // namespace

int64_t fill_filter_list(rdd::Area& a, std::vector<xb::Value>& entries, int k, Progress& pr) {
  const size_t keep = static_cast<size_t>(std::max(k, 1));
  std::vector<uint32_t> recs;
  if (a.filter_records(&recs)) {
    // A waiting Esc stops this as it stops the walk at its first record.
    if (recs.empty()) return 0;
    pr.step();
    if (pr.interrupted()) return 0;
    const size_t n = recs.size(), head = std::min(n, keep - 1);
    for (size_t p = 0; p < head; ++p) entries[p] = xb::Value::number(recs[p]);
    if (n >= keep) entries[keep - 1] = xb::Value::number(recs.back());
    return static_cast<int64_t>(n);
  }
  int64_t count = 0;
  size_t p = 0;
  for (rdd::db_go_top(a); !a.eof_flag(); rdd::db_skip(a, 1)) {
    entries[p] = xb::Value::number(recno(a));
    // With k = 3 and matches 5, 8, 9, 12 the entries end as 5, 8, 12: p stops at the last entry,
    // which later matches overwrite.
    if (p + 1 < keep) ++p;
    ++count;
    pr.step();
    if (pr.interrupted()) return 0;
  }
  return count;
}

}  // namespace kwz
