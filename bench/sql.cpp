// SQL benchmark: statements through the virtual tables over the generated people table
// (DBF + structural CDX with a tag on ID) against SQLite on the same rows in the same run:
//   - GROUP BY city with COUNT and SUM over every row;
//   - point queries by ID (the CDX tag vs an SQLite index), one prepared statement rebound;
//   - a join of every row with a 1 000-row table through that table's index;
//   - a whole result opened as a cursor table and its first screen read, then read to its end
//     (its count asked), each vs SQLite stepping through the same result;
//   - the same statement typed into the program's query editor and run with F5 on a headless
//     screen: the time from F5 to the browse's first frame, and to the frame that shows the
//     count once the rest has been read between keys (no key typed meanwhile).
// Prints times (seconds; the point query in microseconds per query) and ratios.
//
//   bench_sql [data dir] [records] [group|point|join|cursor]
//     (default: /tmp/kwz-bench-data 1000000, every measurement; a name runs that one alone)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "app/browse/list_record.h"
#include "app/shell/session.h"
#include "app/shell/wrkdoc.h"
#include "common/report.h"
#include "common/scan_data.h"
#include "driver/dbe.h"
#include "rdd/workareas.h"
#include "engine/engine.h"
#include "engine/sql/sql_connection.h"
#include "term/backend.h"
#include "term/headless.h"
#include "term/keys.h"
#include "term/terminal.h"
#include "xbase/memvar.h"

using namespace kwz;
using kwz::bench::Clock;
using kwz::bench::since;
using kwz::bench::check;
using kwz::bench::exec;
namespace fs = std::filesystem;

namespace {

// Steps a statement to its end; answers the rows and a checksum of the first column.
double step_all(sqlite3_stmt* st, long* rows) {
  double sum = 0;
  *rows = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++*rows;
    sum += sqlite3_column_double(st, 1 < sqlite3_column_count(st) ? 1 : 0);
  }
  sqlite3_reset(st);
  return sum;
}

struct Pair {
  sqlite3_stmt* ours = nullptr;
  sqlite3_stmt* native = nullptr;
};

void report(const char* what, double ours, double native) {
  std::printf("%-34s %9.3f   SQLite %9.3f   ratio %5.2f\n", what, ours, native, ours / native);
}

// The program's keys, and when the browse showed what: F5 handed out, the first moment the
// browse looked for a key (its first frame drawn), and the first time it waited for one
// (nothing left to read between keys, the count on the screen); also the longest time between
// two looks for a key meanwhile, which is how long a key typed then would wait.
class BrowseClock final : public term::Backend {
 public:
  std::deque<int> keys;
  Clock::time_point run, first_frame, settled, last_look;
  double longest_gap = 0;
  long looks = 0;
  std::string first_counter;
  bool framed = false;
  struct Settled {};
  void present(const term::Screen&) override {}
  int read_key(double timeout) override {
    if (!keys.empty()) {
      int k = keys.front();
      keys.pop_front();
      if (k == term::K_F5) run = Clock::now();
      return k;
    }
    const auto now = Clock::now();
    if (framed) {
      longest_gap = std::max(longest_gap, std::chrono::duration<double>(now - last_look).count());
      ++looks;
    } else if (browsing()) {
      first_frame = now, framed = true;
      first_counter = term::screen().text(24, 2, 24, 16);
    }
    last_look = now;
    if (timeout >= 0) return 0;  // a poll: nothing typed
    settled = now;
    throw Settled{};
  }
  bool timed_out_at_once() const override { return true; }

 private:
  // The loop's list has been drawn: the browse sets its box when it starts.
  static bool browsing() {
    const xb::Value* l = xb::memvar_find("MSLIST");
    return l && l->is_array() && list::Ref(*l).num(list::WTOP) > 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/kwz-bench-data";
  uint32_t n = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1000000;
  const std::string only = argc > 3 ? argv[3] : "";
  auto run = [&](const char* name) { return only.empty() || only == name; };
  std::string dbf, db_path;
  if (!bench::ensure_scan_files(dir, n, &dbf, &db_path)) return 1;

  // A directory of our own: the table, its tag on ID and the small table.
  fs::path work = fs::path(dir) / ("sql_" + std::to_string(n));
  if (!fs::exists(work / "people.cdx")) {
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy_file(dbf, work / "people.dbf");
    fs::copy_file(fs::path(dbf).replace_extension(".fpt"), work / "people.fpt");
    engine::Handle h = 0, x = 0;
    if (!check(engine::open_table(0, (work / "people.dbf").string(), "", engine::kTypeCdx, 1, 1, 2,
                                  engine::kOpenExclusive, &h), "open") ||
        !check(engine::create_index(h, "", "ID", "ID", "", "", 0, &x), "index ID"))
      return 1;
    engine::close_table(h);
    if (!check(engine::create_table(0, (work / "small.dbf").string(), "", engine::kTypeCdx, 1, 1, 2, -1,
                                    "K,N,6,0;W,N,6,0;", &h), "create small"))
      return 1;
    for (int k = 0; k < 1000; ++k) {
      engine::append_blank(h);
      engine::write_field_text(h, "K", std::to_string(k));
      engine::write_field_text(h, "W", std::to_string(k % 7));
    }
    if (!check(engine::create_index(h, "", "K", "K", "", "", 0, &x), "index K")) return 1;
    engine::close_table(h);
  }
  std::printf("SQL benchmark: %u records (%s)\n\n", n, work.c_str());

  sqlite3* native = nullptr;
  sqlite3_open_v2(db_path.c_str(), &native, SQLITE_OPEN_READWRITE, nullptr);
  exec(native, "CREATE INDEX IF NOT EXISTS people_id ON people(id)");
  exec(native, "CREATE TEMP TABLE small(k INTEGER, w INTEGER)");
  exec(native, "CREATE INDEX temp.small_k ON small(k)");
  exec(native, "WITH RECURSIVE c(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM c WHERE k < 999) "
               "INSERT INTO small SELECT k, k % 7 FROM c");
  exec(native, "PRAGMA cache_size = -200000");

  std::unique_ptr<engine::sql::SqlConnection> conn;
  if (!check(engine::sql::SqlConnection::open(fs::absolute(work).string(), &conn), "sql connection")) return 1;
  auto prepare_both = [&](const char* q, Pair* p) {
    std::string why;
    const char* tail = nullptr;
    if (conn->prepare(q, -1, &p->ours, &tail, &why) != SQLITE_OK) {
      std::fprintf(stderr, "ours: %s: %s\n", q, why.c_str());
      return false;
    }
    if (sqlite3_prepare_v2(native, q, -1, &p->native, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "native: %s: %s\n", q, sqlite3_errmsg(native));
      return false;
    }
    return true;
  };

  // Warm both caches once.
  Pair warm;
  if (!prepare_both("SELECT count(*), sum(amount) FROM people", &warm)) return 1;
  long rows = 0;
  step_all(warm.ours, &rows);
  step_all(warm.native, &rows);

  if (run("group")) {
    Pair p;
    if (!prepare_both("SELECT city, count(*), sum(amount) FROM people GROUP BY city", &p)) return 1;
    long r1 = 0, r2 = 0;
    auto t0 = Clock::now();
    double s1 = step_all(p.ours, &r1);
    double ours = since(t0);
    t0 = Clock::now();
    double s2 = step_all(p.native, &r2);
    double nat = since(t0);
    report("GROUP BY city, COUNT, SUM", ours, nat);
    if (r1 != r2 || s1 != s2) std::printf("  results differ: %ld/%ld rows, %g/%g\n", r1, r2, s1, s2);
  }
  if (run("point")) {
    Pair p;
    if (!prepare_both("SELECT name, amount FROM people WHERE id = ?", &p)) return 1;
    const int kQueries = 100000;
    std::mt19937 rng(5);
    std::vector<int> ids(kQueries);
    for (int& id : ids) id = int(rng() % n) + 1;
    double times[2];
    long found[2] = {0, 0};
    sqlite3_stmt* sts[2] = {p.ours, p.native};
    for (int w = 0; w < 2; ++w) {
      auto t0 = Clock::now();
      for (int id : ids) {
        sqlite3_bind_int(sts[w], 1, id);
        while (sqlite3_step(sts[w]) == SQLITE_ROW) ++found[w];
        sqlite3_reset(sts[w]);
      }
      times[w] = since(t0);
    }
    report("point query by ID (us per query)", times[0] / kQueries * 1e6, times[1] / kQueries * 1e6);
    if (found[0] != found[1]) std::printf("  results differ: %ld/%ld rows\n", found[0], found[1]);
  }
  if (run("join")) {
    Pair p;
    if (!prepare_both("SELECT count(*), sum(s.w) FROM people b JOIN small s ON s.k = b.id % 1000", &p)) return 1;
    long r1 = 0, r2 = 0;
    auto t0 = Clock::now();
    double s1 = step_all(p.ours, &r1);
    double ours = since(t0);
    t0 = Clock::now();
    double s2 = step_all(p.native, &r2);
    double nat = since(t0);
    report("join with 1 000 rows by index", ours, nat);
    if (s1 != s2) std::printf("  results differ: %g/%g\n", s1, s2);
  }
  conn->release_tables();
  if (run("cursor")) {
    const char* q = "SELECT id, name, city, amount FROM people";
    engine::Handle c = 0, connection = 0, stmt = 0;
    if (!check(engine::connect(fs::absolute(work).string(), &connection), "connect") ||
        !check(engine::create_statement(connection, &stmt), "statement"))
      return 1;
    auto t0 = Clock::now();
    if (!check(engine::execute_direct(stmt, q, &c), "execute")) return 1;
    std::string v;
    engine::go_top(c);
    for (int r = 0; r < 20; ++r) {
      for (const char* f : {"ID", "NAME", "CITY", "AMOUNT"}) engine::read_field_text(c, f, &v);
      engine::skip(c, 1);
    }
    double ours = since(t0);
    // The count is the whole result: the rest is read now.
    uint32_t count = 0;
    engine::record_count(c, engine::kCountRefresh, &count);
    double whole = since(t0);
    engine::close_table(c);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(native, q, -1, &st, nullptr);
    t0 = Clock::now();
    long r2 = 0;
    step_all(st, &r2);
    double nat = since(t0);
    sqlite3_finalize(st);
    report("result as a cursor table, 1st screen", ours, nat);
    report("  ... and read to its end", whole, nat);
    if (long(count) != r2) std::printf("  results differ: %u/%ld rows\n", count, r2);

    // The program: Query, New, the statement, F5; the menu finds no key typed ahead.
    term::Headless& h = term::use_headless(25);
    xb::PrivateFrame frame;
    session::create(frame);
    session::put("MYPATH", xb::Value::chars(fs::absolute(work).string() + "/"));
    BrowseClock clock;
    for (int k : term::parse_keys(std::string("{F8}1") + q + "{F5}")) clock.keys.push_back(k);
    term::screen().set_backend(&clock);
    term::keyboard().set_backend(&clock);
    try {
      WRKDOC("");
    } catch (const BrowseClock::Settled&) {
    }
    const std::string counter = term::screen().text(24, 2, 24, 16);
    clock.first_counter.resize(clock.first_counter.find("?") + 1);
    term::screen().set_backend(&h);
    term::keyboard().set_backend(&h);
    rdd::close_all();
    driver::dbe_settings().connection = 0;
    auto secs = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    report("F5 to the browse's 1st frame", secs(clock.run, clock.first_frame), nat);
    report("  ... to the count shown", secs(clock.run, clock.settled), nat);
    std::printf("  1st frame in ms: %.2f; counter %s, then %s after %ld looks for a key,\n"
                "  the longest %.2f ms apart\n",
                secs(clock.run, clock.first_frame) * 1e3, clock.first_counter.c_str(), counter.c_str(),
                clock.looks, clock.longest_gap * 1e3);
  }
  sqlite3_close(native);
  return 0;
}
