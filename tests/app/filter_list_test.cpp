// The filter command's record list told from an order's key ranges alone, and walks through a
// filter those ranges answer without testing its block, give what testing every record gives:
// deleted records under either SET DELETED, EXACT, ascending and descending orders, a
// controlling order, conditions the ranges do not answer whole, a block saying more than its
// text, and records changed by us or by another user between installing the filter and using it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/filter_list.h"
#include "app/commands/progress.h"
#include "app/commands/record_run.h"
#include "commands_support.h"
#include "engine/table.h"
#include "rdd/ops.h"
#include "rdd/workareas.h"
#include "xbase/compile.h"
#include "xbase/set.h"

namespace kwz {
namespace {

using test::TableSession;

// The list and count the fill gives, and whether the ranges told it (no walk).
struct Listed {
  int64_t count = 0;
  std::vector<double> entries;
  bool told = false;
  bool operator==(const Listed& o) const { return count == o.count && entries == o.entries; }
};

std::ostream& operator<<(std::ostream& os, const Listed& l) {
  os << l.count << " [";
  for (double e : l.entries) os << e << " ";
  return os << "]";
}

Listed fill(const std::string& cond, int k, bool assisted = true) {
  engine::settings().assist_conditions = assisted;
  rdd::Area& a = *rdd::current();
  a.clear_filter();
  a.set_filter(Value::block(xb::compile_expr(cond)), cond);
  Listed l;
  std::vector<uint32_t> recs;
  l.told = a.filter_records(&recs);
  std::vector<Value> e(static_cast<size_t>(k), num(-1));
  Progress pr("", 0, Progress::Keys::Ignore);
  l.count = fill_filter_list(a, e, k, pr);
  for (const Value& v : e) l.entries.push_back(v.num());
  a.clear_filter();
  engine::settings().assist_conditions = true;
  return l;
}

struct Filled : TableSession {
  explicit Filled(bool shared = false) : TableSession(600, shared) {
    frame.declare("OFFSET", num(0));
    for (const char* key : {"NUM", "BORN", "OK", "NUM + OFFSET"}) {
      std::string tag = key[0] == 'N' && key[3] ? "NUMOFF" : key;
      call("ORDCONDSET", {Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(),
                          Value(), Value(), lgc(std::string(key) == "BORN")});
      call("ORDCREATE", {str(dir.file("nums.cdx")), str(tag), str(key)});
    }
    call("ORDSETFOCUS", {num(0)});
    // The key of NUM + OFFSET no longer says what the expression gives.
    session::put("OFFSET", num(1000));
    for (int r = 3; r <= 600; r += 7) {
      go(r);
      call("DBDELETE");
    }
    go(1);
  }
  ~Filled() {
    xb::settings().deleted = false;
    xb::settings().exact = false;
  }
};

TEST(FilterList, TheRangesTellWhatTheWalkGives) {
  Filled t;
  struct Case {
    const char* cond;
    bool told;  // answered by the ranges alone
  } cases[] = {
      {"NUM <= 550", true},
      {"NUM > 20 .AND. NUM < 40", true},
      {"NUM >= 598", true},
      {"NUM == 300 .AND. NUM = 300", true},
      {"BORN >= STOD('20010115')", true},  // a descending order
      {"BORN < STOD('20010110') .AND. NUM > 100", true},
      {"OK = .T.", true},
      {"NUM < 0", true},
      {"NUM <= 550 .AND. RECNO() % 2 = 0", false},  // a term the ranges do not answer
      {"NUM <= 10 .AND. NAME = 'R1'", false},       // a character key: EXACT decides
      {"NUM + OFFSET <= 5", false},                 // a key that reads a variable
  };
  for (bool deleted : {false, true}) {
    for (bool exact : {false, true}) {
      xb::settings().deleted = deleted;
      xb::settings().exact = exact;
      for (const Case& c : cases) {
        for (int k : {200, 5, 1}) {
          SCOPED_TRACE(std::string(c.cond) + (deleted ? " deleted on" : "") +
                       (exact ? " exact" : "") + " k " + std::to_string(k));
          Listed walked = fill(c.cond, k, false), told = fill(c.cond, k);
          EXPECT_FALSE(walked.told);
          EXPECT_EQ(told.told, c.told);
          EXPECT_EQ(told, walked);
        }
      }
    }
  }
  EXPECT_EQ(fill("NUM <= 550", 200).count, 550 - 79);
  EXPECT_EQ(fill("NUM + OFFSET <= 5", 200).count, 0);
  // In a controlling order the list follows it: the walk fills it.
  call("ORDSETFOCUS", {str("BORN")});
  Listed ordered = fill("NUM <= 550", 200);
  EXPECT_FALSE(ordered.told);
  EXPECT_EQ(ordered, fill("NUM <= 550", 200, false));
  EXPECT_NE(ordered.entries[1], 2);
}

// An Esc waiting when the list is filled stops it as it stops the walk: no list.
TEST(FilterList, AWaitingEscStopsTheRangesToo) {
  Filled t;
  for (bool assisted : {true, false}) {
    engine::settings().assist_conditions = assisted;
    rdd::Area& a = *rdd::current();
    a.set_filter(Value::block(xb::compile_expr("NUM <= 550")), "NUM <= 550");
    std::vector<uint32_t> recs;
    EXPECT_EQ(a.filter_records(&recs), assisted);
    std::vector<Value> entries(200);
    t.h.type("{Esc}");
    Progress pr("", 600, Progress::Keys::EscDropOthers);
    EXPECT_EQ(fill_filter_list(a, entries, 200, pr), 0) << assisted;
    a.clear_filter();
  }
  engine::settings().assist_conditions = true;
}

// The records a DBSKIP walk shows, forward from the top and back from the bottom.
std::string walk_through(const std::string& cond, const std::string& text, bool assisted) {
  engine::settings().assist_conditions = assisted;
  call("DBSETFILTER", {Value::block(xb::compile_expr(cond)), str(text)});
  std::string seen;
  for (call("DBGOTOP"); !as_bool(call("EOF")); call("DBSKIP")) seen += std::to_string(as_int(call("RECNO"))) + " ";
  seen += "|";
  for (call("DBGOBOTTOM"); !as_bool(call("BOF")); call("DBSKIP", {num(-1)}))
    seen += " " + std::to_string(as_int(call("RECNO")));
  call("DBCLEARFILTER");
  engine::settings().assist_conditions = true;
  return seen;
}

// Walks through a filter the ranges answer leave the block untested on the records they give:
// only where the block is the text compiled.
TEST(FilterList, WalksShowWhatTestingEachRecordShows) {
  Filled t;
  const char* conds[] = {"NUM <= 550", "NUM > 20 .AND. NUM < 40", "BORN >= STOD('20010115')",
                         "OK = .T. .AND. NUM >= 590", "NUM + OFFSET <= 5"};
  for (const char* order : {"", "NUM", "BORN"}) {
    call("ORDSETFOCUS", {order[0] ? str(order) : num(0)});
    for (bool deleted : {false, true}) {
      xb::settings().deleted = deleted;
      for (const char* c : conds) {
        SCOPED_TRACE(std::string(c) + " order " + order + (deleted ? " deleted on" : ""));
        EXPECT_EQ(walk_through(c, c, true), walk_through(c, c, false));
      }
      // A block that says more than its text is tested on every record the text lets through.
      std::string odd = walk_through("NUM <= 30 .AND. NUM % 2 = 1", "NUM <= 30", true);
      EXPECT_EQ(odd, walk_through("NUM <= 30 .AND. NUM % 2 = 1", "NUM <= 30", false));
      if (!order[0]) {
        EXPECT_EQ(odd.substr(0, 6), deleted ? "1 5 7 " : "1 3 5 ");
      }
    }
  }
}

// A count and a sum over a FOR condition the ranges answer whole leave the condition untested
// on the records the walk gives, and still count and add up what testing each record does.
TEST(FilterList, RunsOverAnAnsweredConditionGiveWhatTestingGives) {
  Filled t;
  struct Cond {
    const char* block;
    const char* text;
    bool settles;
  } conds[] = {
      {"NUM <= 550", "NUM <= 550", true},
      {"BORN >= STOD('20010115') .AND. NUM > 100", "BORN >= STOD('20010115') .AND. NUM > 100", true},
      {"NUM + OFFSET <= 5", "NUM + OFFSET <= 5", false},
      {"NUM <= 30 .AND. NUM % 2 = 1", "NUM <= 30", false},  // the block says more than its text
  };
  rdd::Area& a = *rdd::current();
  const int num_field = a.field_index("NUM");
  for (const char* order : {"", "BORN"}) {
    call("ORDSETFOCUS", {order[0] ? str(order) : num(0)});
    for (bool deleted : {false, true}) {
      xb::settings().deleted = deleted;
      for (ScopeKind kind : {ScopeKind::All, ScopeKind::Rest}) {
        for (const Cond& c : conds) {
          SCOPED_TRACE(std::string(c.block) + " order " + order + (deleted ? " deleted on" : "") +
                       (kind == ScopeKind::Rest ? " rest" : ""));
          std::string seen[2];
          bool settled = false;
          for (bool assisted : {false, true}) {
            engine::settings().assist_conditions = assisted;
            t.go(100);
            RunSpec plan;
            plan.scope = {kind, 0};
            plan.condition = Value::block(xb::compile_expr(c.block));
            plan.condition_text = c.text;
            double sum = 0;
            RunResult r = run_records(plan, [&] {
              sum += rdd::field_get(a, num_field).num();
              settled = settled || (assisted && a.assist_settled());
            });
            seen[assisted] = std::to_string(r.done) + " " + std::to_string(sum);
          }
          engine::settings().assist_conditions = true;
          EXPECT_EQ(seen[1], seen[0]);
          // (A block saying more than its text is never taken as answered, whatever the text is.)
          if (c.settles) {
            EXPECT_TRUE(settled);
          } else if (std::string(c.block) == c.text) {
            EXPECT_FALSE(settled);
          }
        }
      }
    }
  }
}

TEST(FilterList, ChangesBetweenInstallingAndFilling) {
  Filled t(true);
  namespace e = engine;
  e::Handle other = 0;
  ASSERT_EQ(e::open_table(0, t.file, "OTHER", e::kTypeCdx, 1, 1, 1, e::kOpenShared, &other), 0);
  int32_t rc = e::open_index_bag(other, t.dir.file("nums.cdx"), nullptr, 0, nullptr);
  ASSERT_TRUE(rc == e::kOk || rc == e::kAlreadyOpen) << e::last_error_text();
  rdd::Area& a = *rdd::current();
  const std::string cond = "NUM <= 20";
  auto fill_installed = [&] {
    std::vector<Value> entries(200, num(-1));
    Progress pr("", 0, Progress::Keys::Ignore);
    Listed l;
    std::vector<uint32_t> recs;
    l.told = a.filter_records(&recs);
    l.count = fill_filter_list(a, entries, 200, pr);
    for (const Value& v : entries) l.entries.push_back(v.num());
    a.clear_filter();
    return l;
  };
  for (int round = 0; round < 4; ++round) {
    const bool deleted = round % 2;
    const char* order = round < 2 ? "" : "BORN";  // the list filled by a walk through the order
    call("ORDSETFOCUS", {order[0] ? str(order) : num(0)});
    xb::settings().deleted = deleted;
    SCOPED_TRACE(std::string(deleted ? "deleted on" : "deleted off") + " order " + order);
    a.set_filter(Value::block(xb::compile_expr(cond)), cond);
    // Another user moves one record into the range and one out, deletes one and recalls one.
    auto put = [&](uint32_t r, const char* v) {
      ASSERT_EQ(e::go_to(other, r), 0);
      ASSERT_EQ(e::write_field_text(other, "NUM", v), 0);
    };
    put(400, deleted ? "5" : "400");
    put(7, deleted ? "7" : "700");
    ASSERT_EQ(e::go_to(other, 12), 0);
    ASSERT_EQ(deleted ? e::delete_record(other) : e::recall_record(other), 0);
    ASSERT_EQ(e::go_to(other, 10), 0);
    ASSERT_EQ(e::recall_record(other), 0);
    ASSERT_EQ(e::write_record(other), 0);
    Listed after = fill_installed();
    EXPECT_EQ(after, fill(cond, 200, false));
    EXPECT_EQ(after.told, !order[0]);  // from ranges read anew
    EXPECT_EQ(after.count, deleted ? 18 : 19);
    // Ours, not committed yet when the fill starts.
    a.set_filter(Value::block(xb::compile_expr(cond)), cond);
    t.go(15);
    call("FIELDPUT", {num(2), num(deleted ? 15 : 900)});
    Listed ours = fill_installed();
    EXPECT_FALSE(ours.told);  // a commit ends the ranges' exact answer
    EXPECT_EQ(ours, fill(cond, 200, false));
    call("DBGOTO", {num(15)});
    call("FIELDPUT", {num(2), num(15)});
    call("DBCOMMIT");
  }
  e::close_table(other);
}

}  // namespace
}  // namespace kwz
