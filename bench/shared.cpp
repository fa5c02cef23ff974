// Several writers on one shared table: P processes append N records each to one table with a
// structural CDX of two tags (UPPER(NAME), ID), each record written under its record lock, the
// way users of one table on a network share it.  The reference in the same run: P processes
// inserting the same rows into one SQLite file with an index, WAL journal, one transaction
// per row (synchronous=NORMAL: like the engine, a commit does not wait for the disk).
// Prints rows per second of both and their ratio, and checks what each wrote.
//
//   bench_shared [dir] [processes] [records per process]   (default: /tmp/kwz-bench-shared 4 50000)
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/report.h"
#include "common/scan_data.h"
#include "common/writers.h"
#include "engine/engine.h"

using namespace kwz;
namespace e = kwz::engine;
using kwz::bench::Clock;
using kwz::bench::since;
using kwz::bench::check;

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/kwz-bench-shared";
  int procs = argc > 2 ? std::atoi(argv[2]) : 4;
  uint32_t n = argc > 3 ? uint32_t(std::atol(argv[3])) : 50000;
  std::filesystem::create_directories(dir);
  const std::string dbf = dir + "/shared.dbf", db = dir + "/shared.sqlite";
  for (const char* f : {"/shared.dbf", "/shared.cdx", "/shared.sqlite", "/shared.sqlite-wal", "/shared.sqlite-shm"})
    std::filesystem::remove(dir + f);

  e::Handle h = 0;
  if (!check(e::create_table(0, dbf, "", e::kTypeCdx, e::kCharOem, e::kLockByType, e::kRightsIgnore, -1,
                             "ID,N,8,0;NAME,C,30,0;CITY,C,20,0;AMOUNT,N,12,2;", &h), "create"))
    return 1;
  e::Handle ix = 0;
  if (!check(e::create_index(h, "", "NAME", "UPPER(NAME)", "", "", e::kIndexCompound, &ix), "tag NAME") ||
      !check(e::create_index(h, "", "ID", "ID", "", "", e::kIndexCompound, &ix), "tag ID") ||
      !check(e::close_table(h), "close"))
    return 1;

  sqlite3* s = nullptr;
  sqlite3_open(db.c_str(), &s);
  sqlite3_exec(s, "PRAGMA journal_mode=WAL; CREATE TABLE people(id INTEGER, name TEXT, city TEXT, amount REAL);"
                  "CREATE INDEX people_name ON people(upper(name));",
               nullptr, nullptr, nullptr);
  sqlite3_close(s);

  std::printf("%d processes, %u rows each, one shared table\n", procs, n);
  double te = bench::in_processes(procs, bench::engine_writer, dbf, "", n);
  double ts = bench::in_processes(procs, bench::sqlite_writer, db, "", n);
  if (te < 0 || ts < 0) return 1;

  // What each wrote.
  uint32_t count = 0, keys = 0;
  if (!check(e::open_table(0, dbf, "", e::kTypeCdx, e::kCharOem, e::kLockByType, e::kRightsIgnore,
                           e::kOpenExclusive, &h), "open") ||
      !check(e::record_count(h, 0, &count), "count") || !check(e::index_by_name(h, "NAME", &ix), "tag") ||
      !check(e::record_count(ix, e::kCountRespectScope, &keys), "keys"))
    return 1;
  e::close_table(h);
  sqlite3_open(db.c_str(), &s);
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(s, "SELECT count(*) FROM people", -1, &q, nullptr);
  sqlite3_step(q);
  long long rows = sqlite3_column_int64(q, 0);
  sqlite3_finalize(q);
  sqlite3_close(s);

  const double total = double(procs) * n;
  std::printf("  engine: %u records, %u keys in the NAME tag, %.2f s, %.0f rows/s\n", count, keys, te, total / te);
  std::printf("  SQLite: %lld rows, %.2f s, %.0f rows/s\n", rows, ts, total / ts);
  std::printf("  engine/SQLite rows per second: %.2f\n", ts / te);
  return count == total && keys == total && rows == (long long)total ? 0 : 1;
}
