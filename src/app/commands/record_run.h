// A run over the records of a scope of the current work area: the loop the scoped commands
// share.  Records that pass the condition get the action; in a shared table each one is
// locked for the moment of its change (a record another user holds is skipped and counted),
// read again under the lock and tested again, so no shared record is written unlocked or from
// a stale image.  A runtime error stops the run at that record; a long run shows the progress
// box, and Esc stops the runs that allow it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/commands/dialog_groups.h"
#include "xbase/value.h"

namespace kwz {

struct RunSpec {
  Scope scope;
  xb::Value condition;        // a block; NIL = every record
  bool lock_each = false;     // take a record lock around each action
  bool esc_stops = false;     // Esc interrupts the run
  std::string title;          // of the progress box
  // The condition's text, when there is one: a run over all or the rest of the records then
  // passes over those an open order shows cannot pass it (a Next run sees every record).
  std::string condition_text;
};

struct RunResult {
  int64_t done = 0;           // records the action ran on
  int64_t locked_out = 0;     // skipped: another user holds their lock
  bool interrupted = false;   // Esc
  bool failed = false;        // a runtime error stopped the run
  uint32_t failed_at = 0;     // at this record
  std::string error;          // the runtime's words
};

// The action runs with the record current; it may throw ExprFailure.
RunResult run_records(const RunSpec& plan, const std::function<void()>& action);

// "Stopped at record 12: Data width error. 3 records changed." (how a failed run is told).
std::string failure_text(const RunResult& r, std::string_view what_done);

}  // namespace kwz
