// The filtered record list of the set-filter command: the records the work area's filter
// passes, from its first record in the order in force, kept in a buffer of k entries (the
// first k - 1 matches, then the last one in entry k) and counted.
#pragma once

#include <cstdint>
#include <vector>

#include "rdd/area.h"

namespace kwz {

class Progress;

// Fills entries[0 .. k-1] (entries past the matches keep what they held) and answers the
// number of matches, 0 when Esc stopped the scan.  The filter must be installed, its block
// compiled from its text.  Where the driver can tell the records from the filter's key
// ranges alone they come from there; otherwise the table is walked.  The position
// afterwards is the caller's to set.  A runtime error of the filter is thrown as the walk
// meets it.
int64_t fill_filter_list(rdd::Area& a, std::vector<xb::Value>& entries, int k, Progress& pr);

}  // namespace kwz
