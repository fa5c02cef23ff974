/*
 * Measures how long several processes take to append to one shared table. in_processes forks the
 * children, and each runs a writer that opens the table itself, so no handle or SQLite connection
 * crosses the fork. The writers take their rows from writer_row and report back through the exit
 * status alone, where 0 means that every row went in.
 */
#include "common/writers.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "common/report.h"
#include "engine/engine.h"

namespace kwz::bench {

namespace e = kwz::engine;

// Processes write the same people under different ids: with n = 1000, process 2 starts with the
// data of row 1 as id 2001 and ends at id 3000.
ScanRow writer_row(int p, uint32_t j, uint32_t n) {
  ScanRow r = scan_row(j + 1);
  r.id = uint32_t(p) * n + j + 1;
  return r;
}

int engine_writer(const std::string& path, const std::string& bag, int p, uint32_t n) {
  e::Handle h = 0;
  const int type = path.size() > 4 && path.substr(path.size() - 4) == ".xdt" ? e::kTypeXdt : e::kTypeCdx;
  if (!check(e::open_table(0, path, "", type, e::kCharOem, e::kLockByType, e::kRightsIgnore,
                           e::kOpenShared, &h), "open"))
    return 1;
  if (!bag.empty()) {
    int32_t got = 0;
    // An index file that is already open with the table is as good as one opened here, so that
    // code is no failure.
    if (int32_t rc = e::open_index_bag(h, bag, nullptr, 0, &got); rc && rc != e::kAlreadyOpen) return 1;
  }
  char amount[32];
  for (uint32_t j = 0; j < n; ++j) {
    ScanRow r = writer_row(p, j, n);
    std::snprintf(amount, sizeof amount, "%.2f", double(r.cents) / 100);
    if (!check(e::append_blank(h), "append") ||
        !check(e::write_field_text(h, "ID", std::to_string(r.id)), "id") ||
        !check(e::write_field_string(h, "NAME", r.name), "name") ||
        !check(e::write_field_string(h, "CITY", r.city), "city") ||
        !check(e::write_field_text(h, "AMOUNT", amount), "amount") || !check(e::write_record(h), "write"))
      return 2;
    // The lock is released after each written record, not at the end, so that processes interleave
    // row by row.
    uint32_t rec = 0;
    e::record_number(h, 0, &rec);
    if (!check(e::unlock_record(h, rec), "unlock")) return 3;
  }
  return check(e::close_table(h), "close") ? 0 : 4;
}

int sqlite_writer(const std::string& path, const std::string&, int p, uint32_t n) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  sqlite3_busy_timeout(db, 60000);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO people(id,name,city,amount) VALUES(?,?,?,?)", -1, &ins, nullptr))
    return 2;
  for (uint32_t j = 0; j < n; ++j) {
    ScanRow r = writer_row(p, j, n);
    // IMMEDIATE takes the write lock at the start, so a process waits here, up to the 60 seconds
    // of the busy timeout, rather than failing at the insert.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 3;
    sqlite3_bind_int64(ins, 1, r.id);
    sqlite3_bind_text(ins, 2, r.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, r.city.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 4, double(r.cents) / 100);
    if (sqlite3_step(ins) != SQLITE_DONE) return 4;
    sqlite3_reset(ins);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return 5;
  }
  sqlite3_finalize(ins);
  sqlite3_close(db);
  return 0;
}

double in_processes(int procs, Writer fn, const std::string& path, const std::string& bag, uint32_t n) {
  auto t0 = Clock::now();
  std::vector<pid_t> pids;
  for (int p = 0; p < procs; ++p) {
    pid_t pid = ::fork();
    // _exit skips the exit handlers and stdio flush, so output buffered before the fork is not
    // printed again by each child.
    if (pid == 0) ::_exit(fn(path, bag, p, n));
    pids.push_back(pid);
  }
  bool ok = true;
  for (pid_t pid : pids) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A child killed by a signal counts as failed too. The number printed is the raw wait status,
    // so on Linux exit code 2 shows as 512.
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      std::fprintf(stderr, "a writer ended with status %d\n", st);
      ok = false;
    }
  }
  return ok ? since(t0) : -1;
}

}  // namespace kwz::bench
