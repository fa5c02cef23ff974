#include "app/commands/record_run.h"

#include <optional>

#include "app/commands/progress.h"
#include "app/commands/user_expr.h"
#include "rdd/ops.h"
#include "rdd/workareas.h"

namespace kwz {

namespace {

uint32_t recno_of(rdd::Area& a) {
  uint32_t r = 0;
  a.record_number(r);
  return r;
}

// Holds one record lock until the change is done (the engine writes the change out before it
// lets the lock go).
class RecordLock {
 public:
  RecordLock(rdd::Area& a, uint32_t rec) : a_(a), rec_(rec) { a_.lock(rec, rdd::kLockExclusive, held_); }
  ~RecordLock() {
    if (held_) a_.unlock(rec_);
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  bool held() const { return held_; }

 private:
  rdd::Area& a_;
  uint32_t rec_;
  bool held_ = false;
};

bool passes(const xb::Value& cond) { return cond.is_nil() || holds(cond); }

}  // namespace

RunResult run_records(const RunSpec& plan, const std::function<void()>& action) {
  RunResult res;
  if (plan.scope.kind == ScopeKind::None) return res;
  rdd::Area* ap = rdd::current();
  if (!ap) return res;
  rdd::Area& a = *ap;
  uint32_t total = 0;
  a.record_count(total);
  int64_t limit = plan.scope.kind == ScopeKind::Next ? plan.scope.next : -1;
  Progress progress(plan.title, limit >= 0 ? std::min<int64_t>(limit, total) : total,
                    plan.esc_stops ? Progress::Keys::Esc : Progress::Keys::Ignore);
  uint32_t rec = 0;
  std::optional<rdd::AssistScope> assist;
  if (plan.scope.kind != ScopeKind::Next && !plan.condition.is_nil())
    assist.emplace(a, plan.condition_text);
  // Where the walk itself answers the condition exactly, its block need not be tested again
  // on the records it gives (only where the block is that text compiled).
  const bool may_settle = assist && assist->on() && plan.condition.is_block() &&
                          plan.condition.block_ref()->source() == plan.condition_text;
  try {
    guarded([&] {
      if (plan.scope.kind == ScopeKind::All) rdd::db_go_top(a);
      for (int64_t seen = 0; !a.eof_flag() && (limit < 0 || seen < limit); ++seen) {
        progress.step();
        if (plan.esc_stops && progress.interrupted()) {
          res.interrupted = true;
          break;
        }
        rec = recno_of(a);
        if ((may_settle && !plan.lock_each && a.assist_settled()) || passes(plan.condition)) {
          if (!plan.lock_each) {
            action();
            ++res.done;
          } else {
            RecordLock lock(a, rec);
            if (!lock.held()) {
              ++res.locked_out;
            } else {
              // Another user may have changed the record before we held it.
              a.skip(0);
              if (passes(plan.condition)) {
                action();
                ++res.done;
              }
            }
          }
        }
        rdd::db_skip(a, 1);
      }
      a.flush();
    });
  } catch (const ExprFailure& f) {
    res.failed = true;
    res.failed_at = rec;
    res.error = f.text;
    // What was changed before the failure is written; the failing record keeps its old bytes
    // where the error came before any field of it was stored.
    try {
      guarded([&] { a.flush(); });
    } catch (const ExprFailure&) {
    }
  }
  return res;
}

std::string failure_text(const RunResult& r, std::string_view what_done) {
  return "Stopped at record " + std::to_string(r.failed_at) + ": " + r.error + ". " +
         std::to_string(r.done) + " records " + std::string(what_done) + ".";
}

}  // namespace kwz
