// Filter through the table layer: DBSETFILTER with the condition's block and text, then DBSKIP
// from the top to EOF collecting the record numbers, and the filter command's own work
// (install the filter, fill its record list of KLRECF entries, count the matches), against
// SQLite collecting and counting the ids of the same condition on the same rows.  Then the
// scoped commands' record run (count and sum with a FOR condition, replace of a numeric field
// with a CDX tag on it open) and the filter command on an indexed key matching about 1% of
// the records, each against SQLite doing the same (with an index where the table has one).
//
//   bench_filter [data dir] [records]     (default: /tmp/kwz-bench-data, 1000000)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/commands/filter_list.h"
#include "app/commands/progress.h"
#include "app/commands/record_run.h"
#include "app/shell/session.h"
#include "common/scan_data.h"
#include "engine/table.h"
#include "rdd/workareas.h"
#include "term/terminal.h"
#include "xbase/compile.h"
#include "xbase/func.h"

using namespace kwz;
using Clock = std::chrono::steady_clock;

namespace {

// Timed passes of each side of a figure; the best counts.
constexpr int kRounds = 5;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Calls an xBase function through its table entry, as compiled expressions do.
struct Fn {
  explicit Fn(const char* name) : e(xb::find_function(name)) {
    if (!e) {
      std::fprintf(stderr, "no function %s\n", name);
      std::exit(1);
    }
  }
  xb::Value operator()(std::vector<xb::Value> args = {}) const {
    xb::Args a(args);
    return e->fn(a);
  }
  const xb::FuncEntry* e;
};

// with_text: the condition's text goes along, so the engine filters too; without it only the
// runtime's filter skip tests the records.
double table_layer(const std::string& dbf, std::vector<uint32_t>* recs, bool with_text = true) {
  Fn use("DBUSEAREA"), setfilter("DBSETFILTER"), gotop("DBGOTOP"), eof("EOF"), recno("RECNO"),
      skip("DBSKIP"), close("DBCLOSEAREA");
  use({xb::Value::logical(true), xb::Value(), xb::Value::chars(dbf), xb::Value::chars("PEOPLE"),
       xb::Value::logical(false), xb::Value::logical(true)});
  if (!rdd::current()) {
    std::fprintf(stderr, "cannot open %s\n", dbf.c_str());
    std::exit(1);
  }
  recs->clear();
  auto t0 = Clock::now();
  setfilter({xb::Value::block(xb::compile_expr(bench::kScanFilter)),
             with_text ? xb::Value::chars(bench::kScanFilter) : xb::Value()});
  gotop();
  while (!eof().logical()) {
    recs->push_back(static_cast<uint32_t>(recno().num()));
    skip();
  }
  double s = seconds_since(t0);
  close();
  return s;
}

// What the filter command does: install the filter (block and text), then fill its record
// list of KLRECF entries and count the matches.  *count, *entries: its answer.
double filter_command(rdd::Area& a, const std::string& cond, int64_t* count,
                      std::vector<xb::Value>* entries) {
  entries->assign(200, xb::Value());
  auto t0 = Clock::now();
  a.clear_filter();
  a.set_filter(xb::Value::block(xb::compile_expr(cond)), cond);
  Progress pr("Setting filter ...", 0, Progress::Keys::Ignore);
  *count = fill_filter_list(a, *entries, 200, pr);
  double s = seconds_since(t0);
  a.clear_filter();
  return s;
}

double sqlite_ids(const std::string& db, std::vector<uint32_t>* ids) {
  sqlite3* d = nullptr;
  if (sqlite3_open_v2(db.c_str(), &d, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  const char* sql =
      "SELECT id FROM people WHERE amount > 500 AND instr(upper(name),'SMITH') > 0";
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(d, sql, -1, &st, nullptr);
  ids->clear();
  auto t0 = Clock::now();
  while (sqlite3_step(st) == SQLITE_ROW) ids->push_back(static_cast<uint32_t>(sqlite3_column_int64(st, 0)));
  double s = seconds_since(t0);
  sqlite3_finalize(st);
  sqlite3_close(d);
  return s;
}

// A SQLite statement run once; its first column of the last row into *out (when given).
double sqlite_run(sqlite3* d, const char* sql, double* out = nullptr) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(d, sql, -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(d));
    std::exit(1);
  }
  auto t0 = Clock::now();
  while (sqlite3_step(st) == SQLITE_ROW)
    if (out) *out = sqlite3_column_double(st, 0);
  double s = seconds_since(t0);
  sqlite3_finalize(st);
  return s;
}

bool copy_file(const std::string& from, const std::string& to) {
  std::string cmd = "cp '" + from + "' '" + to + "'";
  return std::system(cmd.c_str()) == 0;
}

// A writable copy of the data set (the shared files stay as other benchmarks expect them).
void open_copy(const std::string& dbf, const std::string& work) {
  std::string base = dbf.substr(0, dbf.size() - 4), wbase = work.substr(0, work.size() - 4);
  std::remove((wbase + ".cdx").c_str());
  if (!copy_file(dbf, work) || !copy_file(base + ".fpt", wbase + ".fpt")) std::exit(1);
  Fn use("DBUSEAREA");
  use({xb::Value::logical(true), xb::Value(), xb::Value::chars(work), xb::Value::chars("WORK"),
       xb::Value::logical(false), xb::Value::logical(false)});
}

// The scoped commands' run over all records with a condition; its time and count.
double record_run(const char* cond, const std::function<void()>& action, int64_t* done) {
  RunSpec plan;
  plan.scope = {ScopeKind::All, 0};
  if (cond) {
    plan.condition = xb::Value::block(xb::compile_expr(cond));
    plan.condition_text = cond;
  }
  auto t0 = Clock::now();
  RunResult r = run_records(plan, action);
  double s = seconds_since(t0);
  if (r.failed) {
    std::fprintf(stderr, "run failed: %s\n", r.error.c_str());
    std::exit(1);
  }
  *done = r.done;
  return s;
}

void line(const char* what, double ours, double theirs, const char* target) {
  std::printf("%-48s %9.5f s  SQLite %9.5f s  ratio %6.2f  (%s)\n", what, ours, theirs, ours / theirs, target);
}

// Count and sum with FOR, replace with a tag on the replaced field, a filter on an indexed key.
int commands(const std::string& dir, const std::string& dbf, const std::string& db, uint32_t n) {
  std::string work = dir + "/work_" + std::to_string(n) + ".dbf";
  std::string wdb = dir + "/work_" + std::to_string(n) + ".sqlite";
  std::remove(wdb.c_str());
  if (!copy_file(db, wdb)) return 1;
  sqlite3* d = nullptr;
  if (sqlite3_open(wdb.c_str(), &d) != SQLITE_OK) return 1;
  Fn close("DBCLOSEAREA"), ordcreate("ORDCREATE"), setfilter("DBSETFILTER"), gotop("DBGOTOP"),
      eof("EOF"), skip("DBSKIP"), recno("RECNO");
  open_copy(dbf, work);
  rdd::Area* a = rdd::current();

  // Count and sum with the usual condition: a first pass of each warms the copies' pages,
  // then the best of kRounds on both sides, turn about.
  int64_t counted = 0, summed = 0;
  record_run(bench::kScanFilter, [] {}, &counted);
  sqlite_run(d, bench::kScanSql);
  double c = 1e9, sc = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    c = std::min(c, record_run(bench::kScanFilter, [] {}, &counted));
    sc = std::min(sc, sqlite_run(d, bench::kScanSql));
  }
  line("count FOR (record run)", c, sc, "target <= 1.50");
  double total = 0, s = 1e9, ss = 1e9, sq = 0;
  xb::Value amount_block = xb::Value::block(xb::compile_expr("AMOUNT"));
  for (int i = 0; i < kRounds; ++i) {
    total = 0;
    s = std::min(s, record_run(bench::kScanFilter, [&] { total += xb::eval(amount_block).num(); }, &summed));
    ss = std::min(ss, sqlite_run(d, "SELECT sum(amount) FROM people WHERE amount > 500 AND "
                                    "instr(upper(name),'SMITH') > 0", &sq));
  }
  line("sum FOR (record run)", s, ss, "target <= 1.50");
  if (counted != summed || std::abs(total - sq) > 0.5) {
    std::printf("MISMATCH: count %lld / sum %.2f against SQLite %.2f\n", (long long)counted, total, sq);
    return 1;
  }

  // A filter on an indexed key that about 1% of the records pass, scanned as the filter
  // command scans (natural order, every record tested).
  ordcreate({xb::Value::chars(dir + "/work_" + std::to_string(n) + ".cdx"), xb::Value::chars("ID"),
             xb::Value::chars("ID")});
  Fn focus("ORDSETFOCUS");
  focus({xb::Value::number(0)});
  std::string cond = "ID <= " + std::to_string(n / 100);
  // The best of three, with the condition answered through the tag or tested on every record.
  auto key_filter = [&](bool assisted, int64_t* count, std::vector<xb::Value>* entries) {
    engine::settings().assist_conditions = assisted;
    double best = 1e9;
    for (int i = 0; i < 3; ++i) best = std::min(best, filter_command(*a, cond, count, entries));
    engine::settings().assist_conditions = true;
    return best;
  };
  // The same through the table layer alone: DBSETFILTER and a DBSKIP walk over every match.
  auto key_walk = [&](std::vector<uint32_t>* recs) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      recs->clear();
      auto t0 = Clock::now();
      setfilter({xb::Value::block(xb::compile_expr(cond)), xb::Value::chars(cond)});
      for (gotop(); !eof().logical(); skip()) recs->push_back(static_cast<uint32_t>(recno().num()));
      best = std::min(best, seconds_since(t0));
      Fn("DBCLEARFILTER")();
    }
    return best;
  };
  int64_t scanned_n = 0, assisted_n = 0;
  std::vector<xb::Value> scanned, assisted;
  double fs = key_filter(false, &scanned_n, &scanned);
  double f = key_filter(true, &assisted_n, &assisted);
  std::vector<uint32_t> walked;
  double fw = key_walk(&walked);
  sqlite_run(d, "CREATE INDEX IF NOT EXISTS people_id ON people(id)");
  std::string sql = "SELECT id FROM people WHERE id <= " + std::to_string(n / 100);
  double sf = 1e9;
  for (int i = 0; i < 3; ++i) sf = std::min(sf, sqlite_run(d, sql.c_str()));
  line(("set filter " + cond + ", tag on ID").c_str(), f, sf, "target <= 1.50");
  std::printf("%-48s %9.5f s  assisted %9.5f s  ratio %6.1f  (target >= 20)\n",
              ("set filter " + cond + ", every record tested").c_str(), fs, f, fs / f);
  line(("DBSETFILTER + DBSKIP walk " + cond).c_str(), fw, sf, "table layer, for reference");
  bool same = scanned_n == assisted_n && static_cast<size_t>(scanned_n) == walked.size();
  for (size_t i = 0; same && i < scanned.size(); ++i)
    same = scanned[i].num() == assisted[i].num() &&
           (i + 1 < scanned.size() ? scanned[i].num() == walked[i] : scanned[i].num() == walked.back());
  if (!same || walked.size() != n / 100) {
    std::printf("MISMATCH: %lld records passed the key filter, %lld through the tag, %zu walked\n",
                (long long)scanned_n, (long long)assisted_n, walked.size());
    return 1;
  }

  // Replace of a numeric field over all records with a tag on that field open.
  ordcreate({xb::Value::chars(dir + "/work_" + std::to_string(n) + ".cdx"), xb::Value::chars("AMOUNT"),
             xb::Value::chars("AMOUNT")});
  focus({xb::Value::number(0)});
  int amount = a->field_index("AMOUNT");
  int64_t replaced = 0;
  double r = record_run(nullptr, [&] {
    a->put_value(amount, xb::Value::number(xb::eval(amount_block).num() + 1, 12, 2));
  }, &replaced);
  sqlite_run(d, "CREATE INDEX IF NOT EXISTS people_amount ON people(amount)");
  double sr = 0;
  sqlite_run(d, "BEGIN");
  sr += sqlite_run(d, "UPDATE people SET amount = amount + 1");
  sr += sqlite_run(d, "COMMIT");
  line("replace AMOUNT, tag on AMOUNT open", r, sr, "target <= 2.00");
  close();
  sqlite3_close(d);
  std::remove(wdb.c_str());
  return replaced == n ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/kwz-bench-data";
  uint32_t n = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1000000;
  std::string mk = "mkdir -p '" + dir + "'";
  if (std::system(mk.c_str()) != 0) return 1;
  std::string dbf, db;
  if (!bench::ensure_scan_files(dir, n, &dbf, &db)) return 1;
  std::printf("records %u\nfilter  %s\n\n", n, bench::kScanFilter);

  // The commands run on the program's session (the progress box needs it).
  term::use_headless();
  xb::PrivateFrame frame;
  session::create(frame);

  std::vector<uint32_t> recs, ids;
  // A first pass of each warms the page cache; the best of three timed passes counts.
  table_layer(dbf, &recs);
  sqlite_ids(db, &ids);
  double t = 1e9, s = 1e9;
  for (int i = 0; i < 3; ++i) {
    t = std::min(t, table_layer(dbf, &recs));
    s = std::min(s, sqlite_ids(db, &ids));
  }
  std::printf("%-34s %10.3f s  %zu records\n", "DBSETFILTER + DBSKIP walk", t, recs.size());
  std::printf("%-34s %10.3f s  %zu rows\n", "SQLite query", s, ids.size());
  std::printf("%-34s %10.2f\n", "ratio table layer / SQLite ids", t / s);
  std::vector<uint32_t> block_only;
  double b = table_layer(dbf, &block_only, false);
  std::printf("%-34s %10.3f s  %zu records (block without text: runtime filter skip alone)\n",
              "DBSETFILTER(block) + DBSKIP walk", b, block_only.size());
  if (recs != ids || block_only != ids) {
    std::printf("MISMATCH: the two record lists differ\n");
    return 1;
  }
  // The filter command itself (install and fill its list) against SQLite counting the same
  // WHERE, turn about, the best of kRounds each (the machine is shared).
  sqlite3* d = nullptr;
  if (sqlite3_open_v2(db.c_str(), &d, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  Fn use("DBUSEAREA"), close("DBCLOSEAREA");
  use({xb::Value::logical(true), xb::Value(), xb::Value::chars(dbf), xb::Value::chars("PEOPLE"),
       xb::Value::logical(false), xb::Value::logical(true)});
  int64_t listed = 0;
  std::vector<xb::Value> entries;
  double fc = 1e9, count_s = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    fc = std::min(fc, filter_command(*rdd::current(), bench::kScanFilter, &listed, &entries));
    count_s = std::min(count_s, sqlite_run(d, bench::kScanSql));
  }
  close();
  sqlite3_close(d);
  line("DBSETFILTER + DBSKIP walk / SQLite count", t, count_s, "table layer, for reference");
  line("set filter (scan + list) / SQLite count", fc, count_s, "target <= 1.50");
  if (static_cast<size_t>(listed) != ids.size() || entries[0].num() != ids[0] ||
      entries[199].num() != ids.back()) {
    std::printf("MISMATCH: the filter command listed %lld records\n", (long long)listed);
    return 1;
  }
  std::printf("\n");
  return commands(dir, dbf, db, n);
}
