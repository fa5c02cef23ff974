// Expressions and filters of the engine interface, compiled with the runtime core and
// evaluated over the engine's own record.
#include "engine/engine.h"
#include "engine/handles.h"
#include "engine/index/candidates.h"
#include "engine/record_resolver.h"
#include "engine/table.h"

namespace kwz::engine {

namespace {

class ExpressionFilter final : public RecordPredicate {
 public:
  explicit ExpressionFilter(std::unique_ptr<RecordExpression> e) : e_(std::move(e)) {}
  int32_t test(Table&, bool* pass) override {
    xb::Value v;
    if (int32_t rc = e_->eval(&v)) {
      *pass = false;
      return rc;
    }
    *pass = v.is_logical() && v.logical();
    return v.is_logical() ? kOk : kExpressionType;
  }

 private:
  std::unique_ptr<RecordExpression> e_;
};

// Compiles text and tries it once on the current record (or a blank one): a name that is no
// field nor variable, or a type error, shows up now instead of on every record later.
int32_t compile_checked(Table* t, std::string_view text, bool want_logical,
                        std::unique_ptr<RecordExpression>* out) {
  if (int32_t rc = RecordExpression::compile(*t, text, out)) return rc;
  xb::Value v;
  if ((*out)->eval(&v)) return set_error(kBadExpression, last_error_text());
  if (want_logical && !v.is_logical())
    return set_error(kExpressionType, "table " + t->path() + ": \"" + std::string(text) +
                                          "\" is not a logical expression");
  return kOk;
}

}  // namespace

int32_t expression_valid(Handle table, std::string_view text) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  std::unique_ptr<RecordExpression> e;
  int32_t rc = compile_checked(tg.table, text, false, &e);
  return rc ? set_error(kBadExpression, last_error_text()) : kOk;
}

int32_t set_filter(Handle table, std::string_view text) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  std::unique_ptr<RecordExpression> e;
  if (int32_t rc = compile_checked(tg.table, text, true, &e)) return rc;
  tg.table->set_filter(std::make_unique<ExpressionFilter>(std::move(e)), std::string(text));
  tg.table->set_candidates(CandidateSlot::Filter, key_range_candidates(*tg.table, text));
  return kOk;
}

int32_t clear_filter(Handle table) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  tg.table->clear_filter();
  return kOk;
}

int32_t set_optimized_filter(Handle table, std::string_view text, int32_t option) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  std::unique_ptr<RecordExpression> e;
  if (int32_t rc = compile_checked(tg.table, text, true, &e)) return rc;
  // Still evaluated record by record on the candidates ("not optimized" as far as the level
  // tells): an order's key range only spares the records that cannot pass.
  tg.table->set_optimized(std::make_unique<ExpressionFilter>(std::move(e)), std::string(text));
  tg.table->set_candidates(CandidateSlot::Optimized, key_range_candidates(*tg.table, text));
  return kOk;
}

int32_t clear_optimized_filter(Handle table) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  tg.table->clear_optimized();
  return kOk;
}

int32_t assist_condition(Handle table, std::string_view text, bool* narrowed) {
  *narrowed = false;
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  std::unique_ptr<Candidates> c = key_range_candidates(*tg.table, text);
  *narrowed = c != nullptr;
  tg.table->set_candidates(CandidateSlot::Assist, std::move(c));
  return kOk;
}

int32_t clear_assist(Handle table) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  tg.table->set_candidates(CandidateSlot::Assist, nullptr);
  return kOk;
}

int32_t assist_answered(Handle table, bool* answered) {
  *answered = false;
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  *answered = tg.table->assist_answered();
  return kOk;
}

int32_t filter_answered(Handle table, bool* answered) {
  *answered = false;
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  *answered = tg.table->filter_answered();
  return kOk;
}

int32_t exact_filter_records(Handle table, bool hide_deleted, std::vector<uint32_t>* out,
                             bool* answered) {
  *answered = false;
  out->clear();
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  return tg.table->exact_visible(hide_deleted, out, answered);
}

int32_t optimized_filter_level(Handle table, int32_t* level) {
  Target tg;
  if (int32_t rc = resolve(table, &tg)) return rc;
  *level = tg.table->has_optimized() ? 3 : 0;
  return kOk;
}

}  // namespace kwz::engine
