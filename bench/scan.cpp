// Full-scan filter benchmark: the engine's filter against SQLite on the same rows and against
// python3-dbfread on the same file, at 100 000 and 1 000 000 records.  Prints times, ratios
// and the engine's peak resident set per size (each size scanned in its own process).
//
//   bench_scan [data dir] [sizes...]     (default: a scratch dir under /tmp, 100000 1000000)
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/scan_data.h"
#include "engine/engine.h"

using namespace kwz;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Crosses the pipe from child to parent as raw bytes, so it must stay trivially copyable: a string
// or pointer member would arrive meaningless.
struct EngineResult {
  double count_s = 0, skip_s = 0;
  uint32_t count = 0, skipped = 0;
  long rss_kib = 0;
  int rc = 0;
};

// In a child process, so its peak resident set is this size's alone.
EngineResult engine_scan(const std::string& dbf) {
  int pipefd[2];
  // Positional initialisation in field order: the final -1 lands in rc, which main takes as
  // failure.
  if (::pipe(pipefd) != 0) return {0, 0, 0, 0, 0, -1};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    EngineResult r;
    engine::Handle h = 0;
    r.rc = engine::open_table(0, dbf, "", engine::kTypeCdx, 1, 1, 2, engine::kOpenExclusive, &h);
    if (r.rc == 0) r.rc = engine::set_filter(h, bench::kScanFilter);
    if (r.rc == 0) {
      auto t0 = Clock::now();
      r.rc = engine::record_count(h, engine::kCountRespectFilter, &r.count);
      r.count_s = seconds_since(t0);
      // The way a browse walks it: top, then skip 1 until the end.
      t0 = Clock::now();
      engine::go_top(h);
      bool eof = false;
      // End of file is tested before the first count, so a filter that matches nothing gives
      // skipped = 0.
      for (engine::at_eof(h, &eof); !eof; engine::at_eof(h, &eof)) {
        ++r.skipped;
        // A failing skip ends the walk but leaves rc at 0; the short count then shows in main as a
        // mismatch.
        if (engine::skip(h, 1)) break;
      }
      r.skip_s = seconds_since(t0);
      engine::close_table(h);
    }
    // Printed here because the engine's error text lives in the child's memory; only the numeric
    // rc reaches the parent.
    if (r.rc) std::fprintf(stderr, "engine: %s\n", engine::last_error_text().c_str());
    r.rss_kib = bench::peak_rss_kib();
    (void)!::write(pipefd[1], &r, sizeof r);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  EngineResult r;
  // The parent has closed its own write end, so a child that dies early, or a fork that failed,
  // gives end of file here instead of blocking, and rc becomes -1.
  if (::read(pipefd[0], &r, sizeof r) != sizeof r) r.rc = -1;
  ::close(pipefd[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return r;
}

// Returns the seconds of the second run, or -1 if the database doesn't open. Without a result row
// *count stays -1, which can't equal the engine's unsigned count, so main reports it.
double sqlite_scan(const std::string& db, long* count) {
  sqlite3* d = nullptr;
  *count = -1;
  if (sqlite3_open_v2(db.c_str(), &d, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(d, bench::kScanSql, -1, &st, nullptr);
  // Warm the page cache the same way the engine's file is warm.
  sqlite3_step(st);
  // Rewinds the statement so the timed step runs the whole query again instead of continuing the
  // warm-up run.
  sqlite3_reset(st);
  auto t0 = Clock::now();
  if (sqlite3_step(st) == SQLITE_ROW) *count = sqlite3_column_int64(st, 0);
  double s = seconds_since(t0);
  sqlite3_finalize(st);
  sqlite3_close(d);
  return s;
}

// The clock runs inside Python, after the imports, so interpreter start-up isn't counted. The
// condition is written out in the script, so a change to kScanFilter must be repeated there or the
// counts diverge.
double dbfread_scan(const std::string& dbf, long* count) {
  *count = -1;
  if (::access("/usr/bin/python3", X_OK) != 0) return -1;
  std::string script = "/tmp/kwz_bench_dbfread.py";
  FILE* f = std::fopen(script.c_str(), "w");
  if (!f) return -1;
  std::fputs(
      "import sys, time, dbfread\n"
      "t0 = time.perf_counter()\n"
      "n = sum(1 for r in dbfread.DBF(sys.argv[1], load=False)\n"
      "        if r['AMOUNT'] is not None and r['AMOUNT'] > 500 and 'SMITH' in r['NAME'].upper())\n"
      "print(n, time.perf_counter() - t0)\n",
      f);
  std::fclose(f);
  std::string cmd = "/usr/bin/python3 " + script + " " + dbf + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  double s = -1;
  // With stderr discarded, a missing dbfread module shows only as absent output: fewer than two
  // values parsed means -1, no result.
  if (std::fscanf(p, "%ld %lf", count, &s) != 2) s = -1;
  ::pclose(p);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/kwz-bench-data";
  std::vector<uint32_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {100000, 1000000};
  std::string mk = "mkdir -p '" + dir + "'";
  if (std::system(mk.c_str()) != 0) return 1;
  std::printf("filter: %s\nsql:    %s\n\n", bench::kScanFilter, bench::kScanSql);
  std::printf("%10s %10s %10s %10s %10s %10s %10s %10s %12s\n", "records", "matches", "engine s",
              "skip s", "sqlite s", "dbfread s", "eng/sql", "dbfr/eng", "peak RSS KiB");
  for (uint32_t n : sizes) {
    std::string dbf, db;
    if (!bench::ensure_scan_files(dir, n, &dbf, &db)) return 1;
    EngineResult e = engine_scan(dbf);
    if (e.rc) {
      std::printf("engine failed: %d\n", e.rc);
      return 1;
    }
    long sc = 0, dc = 0;
    double s = sqlite_scan(db, &sc);
    double d = dbfread_scan(dbf, &dc);
    // The two ratios read in opposite directions: engine 0.5 s, SQLite 0.25 s and dbfread 5 s
    // print 2.00 and 10.0. A dbfread that didn't run prints 0.0.
    std::printf("%10u %10u %10.3f %10.3f %10.3f %10.3f %10.2f %10.1f %12ld\n", n, e.count, e.count_s,
                e.skip_s, s, d, e.count_s / s, d > 0 ? d / e.count_s : 0.0, e.rss_kib);
    // The count and the walk must agree with each other and with SQLite; dbfread is compared only
    // if it ran. A mismatch is printed without changing the exit status.
    if (static_cast<long>(e.count) != sc || e.skipped != e.count || (d > 0 && dc != sc))
      std::printf("  MISMATCH: engine %u (walk %u), sqlite %ld, dbfread %ld\n", e.count, e.skipped, sc, dc);
  }
  return 0;
}
