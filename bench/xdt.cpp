// The engine's native tables against DBF/CDX and SQLite on the benchmark data set, in one run:
//   - a full scan with the benchmark's filter, in natural order and in the order of a tag;
//   - building the tags UPPER(NAME) and ID;
//   - 200 000 random seeks on the unique ID;
//   - P shared writers appending to one table with two tags (each record under its lock).
// Each figure is taken for an XDT table with its structural XDI file, for the DBF table with
// its CDX file, and for SQLite doing the same on the same rows; the best of several runs
// counts, taken in turns (each kind first in its round) so that another load on the machine
// falls on each alike.
//
//   bench_xdt [data dir] [records] [writers] [rows per writer]
//   (default: /tmp/kwz-bench-data 1000000 4 25000)
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/report.h"
#include "common/scan_data.h"
#include "common/writers.h"
#include "engine/engine.h"

using namespace kwz;
namespace e = kwz::engine;
using bench::check;
using bench::Clock;
using bench::since;

namespace {

struct Kind {
  const char* name;
  int type;
  const char* table_ext;
  const char* ext;
};
constexpr Kind kKinds[] = {{"XDT", e::kTypeXdt, ".xdt", ".xdi"}, {"CDX", e::kTypeCdx, ".dbf", ".cdx"}};

double best_of(int n, const std::function<double()>& f) {
  double b = 1e30;
  for (int i = 0; i < n; ++i) b = std::min(b, f());
  return b;
}

void line(const char* what, double xdi, double cdx, double sql, const char* unit = "s") {
  std::printf("%-34s XDT %9.3f %s  CDX %9.3f %s  SQLite %9.3f %s  XDT/CDX %5.2f  XDT/SQLite %5.2f\n", what, xdi,
              unit, cdx, unit, sql, unit, xdi / cdx, xdi / sql);
}

e::Handle open_table(const std::string& path, int type, int options) {
  e::Handle h = 0;
  if (!check(e::open_table(0, path, "", type, e::kCharOem, e::kLockByType, e::kRightsIgnore, options, &h),
             "open"))
    std::exit(1);
  return h;
}

double sqlite_time(sqlite3* d, const std::string& sql, long long* out = nullptr) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(d, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), sqlite3_errmsg(d));
    std::exit(1);
  }
  auto t0 = Clock::now();
  while (sqlite3_step(st) == SQLITE_ROW)
    if (out) *out = sqlite3_column_int64(st, 0);
  double s = since(t0);
  sqlite3_finalize(st);
  return s;
}

// Records of h (natural order, or the order ix) that pass the filter; the seconds taken.
double scan(e::Handle h, e::Handle ix, uint32_t* passed) {
  auto t0 = Clock::now();
  if (!check(e::set_filter(h, bench::kScanFilter), "filter")) std::exit(1);
  e::Handle m = ix ? ix : h;
  uint32_t n = 0;
  bool eof = false;
  for (e::go_top(m), e::at_eof(m, &eof); !eof; e::skip(m, 1), e::at_eof(m, &eof)) ++n;
  double s = since(t0);
  e::clear_filter(h);
  *passed = n;
  return s;
}

// ---------------------------------------------------------------- shared writers

// Seconds of P engine writers on a new table whose two tags are in a file of this kind; checks
// that every record has its keys.
double engine_writers(const std::string& dir, const Kind& k, int procs, uint32_t n) {
  const std::string dbf = dir + "/writers" + k.table_ext, bag = dir + "/writers" + k.ext;
  // Nothing of another run: a file of tags named after the table would open with it.
  for (const char* x : {".dbf", ".cdx", ".xdt", ".xdi"}) std::filesystem::remove(dir + "/writers" + x);
  e::Handle h = 0;
  if (!check(e::create_table(0, dbf, "", k.type, e::kCharOem, e::kLockByType, e::kRightsIgnore, -1,
                             "ID,N,8,0;NAME,C,30,0;CITY,C,20,0;AMOUNT,N,12,2;", &h), "create"))
    std::exit(1);
  e::Handle ix = 0;
  if (!check(e::create_index(h, bag, "NAME", "UPPER(NAME)", "", "", e::kIndexCompound, &ix), "tag NAME") ||
      !check(e::create_index(h, bag, "ID", "ID", "", "", e::kIndexCompound, &ix), "tag ID") ||
      !check(e::close_table(h), "close"))
    std::exit(1);
  double s = bench::in_processes(procs, bench::engine_writer, dbf, bag, n);
  h = open_table(dbf, k.type, e::kOpenExclusive);  // its structural file opens with it
  uint32_t count = 0, names = 0, ids = 0;
  e::Handle xn = 0, xi = 0;
  if (!check(e::record_count(h, 0, &count), "count") || !check(e::index_by_name(h, "NAME", &xn), "NAME") ||
      !check(e::index_by_name(h, "ID", &xi), "ID") || !check(e::record_count(xn, e::kCountRespectScope, &names), "keys") ||
      !check(e::record_count(xi, e::kCountRespectScope, &ids), "keys"))
    std::exit(1);
  // The keys walked, not the count the file keeps.
  uint32_t walked = 0;
  bool eof = false;
  for (e::go_top(xn), e::at_eof(xn, &eof); !eof; e::skip(xn, 1), e::at_eof(xn, &eof)) ++walked;
  e::close_table(h);
  const uint32_t total = uint32_t(procs) * n;
  if (walked != total) std::printf("MISMATCH: %s NAME tag walks %u keys\n", k.name, walked);
  if (count != total || names != total || ids != total) {
    std::printf("MISMATCH: %s writers left %u records, %u and %u keys of %u\n", k.name, count, names, ids, total);
    std::exit(1);
  }
  return s;
}

double sqlite_writers(const std::string& dir, int procs, uint32_t n) {
  const std::string db = dir + "/writers.sqlite";
  for (const char* x : {"", "-wal", "-shm"}) std::filesystem::remove(db + x);
  sqlite3* s = nullptr;
  sqlite3_open(db.c_str(), &s);
  bench::exec(s, "PRAGMA journal_mode=WAL; CREATE TABLE people(id INTEGER, name TEXT, city TEXT, amount REAL);"
                 "CREATE INDEX people_name ON people(upper(name)); CREATE INDEX people_id ON people(id);");
  sqlite3_close(s);
  return bench::in_processes(procs, bench::sqlite_writer, db, "", n);
}

// The data set's rows as an XDT table (with the memo on every tenth record); kept when one of
// n records is there.
bool ensure_xdt(const std::string& path, uint32_t n) {
  e::Handle h = 0;
  uint32_t have = 0;
  if (e::open_table(0, path, "", e::kTypeXdt, e::kCharOem, e::kLockByType, e::kRightsIgnore, e::kOpenExclusive,
                    &h) == 0) {
    e::record_count(h, 0, &have);
    e::close_table(h);
    if (have == n) return true;
  }
  std::filesystem::remove(path);
  std::filesystem::remove(path.substr(0, path.size() - 4) + ".xdm");
  std::filesystem::remove(path.substr(0, path.size() - 4) + ".xdi");
  if (!check(e::create_table(0, path, "", e::kTypeXdt, e::kCharOem, e::kLockByType, e::kRightsIgnore, -1,
                             "ID,N,8,0;NAME,C,30,0;CITY,C,20,0;AMOUNT,N,12,2;BORN,D;ACTIVE,L;NOTES,M;", &h),
             "create xdt"))
    return false;
  e::set_date_format("YYYYMMDD");
  char amount[32], born[16];
  for (uint32_t i = 1; i <= n; ++i) {
    bench::ScanRow r = bench::scan_row(i);
    std::snprintf(amount, sizeof amount, "%.2f", double(r.cents) / 100);
    std::snprintf(born, sizeof born, "%04d%02d%02d", r.year, r.month, r.day);
    if (!check(e::append_blank(h), "append") || !check(e::write_field_text(h, "ID", std::to_string(r.id)), "id") ||
        !check(e::write_field_string(h, "NAME", r.name), "name") ||
        !check(e::write_field_string(h, "CITY", r.city), "city") ||
        !check(e::write_field_text(h, "AMOUNT", amount), "amount") ||
        !check(e::write_field_date(h, "BORN", born), "born") ||
        !check(e::write_field_logical(h, "ACTIVE", r.active), "active") ||
        (!r.notes.empty() && !check(e::write_field_string(h, "NOTES", r.notes), "notes")))
      return false;
  }
  return check(e::write_record(h), "write") && check(e::close_table(h), "close");
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp/kwz-bench-data";
  uint32_t n = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1000000;
  int procs = argc > 3 ? std::atoi(argv[3]) : 4;
  uint32_t per = argc > 4 ? uint32_t(std::strtoul(argv[4], nullptr, 10)) : 25000;
  std::filesystem::create_directories(dir);
  std::string dbf, db;
  if (!bench::ensure_scan_files(dir, n, &dbf, &db)) return 1;
  // The CDX kind works on a copy of the DBF table, the XDT kind on a copy of the same rows as
  // an XDT table (made once and kept): both tables are files just written, alike in the page
  // cache.
  std::string work[2];
  work[1] = dir + "/xdt_" + std::to_string(n) + "_CDX.dbf";
  if (!bench::sh("cp '" + dbf + "' '" + work[1] + "' && cp '" + dbf.substr(0, dbf.size() - 4) + ".fpt' '" +
                 work[1].substr(0, work[1].size() - 4) + ".fpt'"))
    return 1;
  const std::string kept = dir + "/people_" + std::to_string(n) + ".xdt";
  if (!ensure_xdt(kept, n)) return 1;
  work[0] = dir + "/xdt_" + std::to_string(n) + "_XDT.xdt";
  if (!bench::sh("cp '" + kept + "' '" + work[0] + "' && cp '" + kept.substr(0, kept.size() - 4) + ".xdm' '" +
                 work[0].substr(0, work[0].size() - 4) + ".xdm'"))
    return 1;
  for (int k = 0; k < 2; ++k) std::filesystem::remove(work[k].substr(0, work[k].size() - 4) + kKinds[k].ext);
  const std::string wdb = dir + "/xdt_" + std::to_string(n) + ".sqlite";
  if (!bench::sh("cp '" + db + "' '" + wdb + "'")) return 1;
  std::printf("records %u, filter %s\n\n", n, bench::kScanFilter);

  sqlite3* d = nullptr;
  if (sqlite3_open(wdb.c_str(), &d) != SQLITE_OK) return 1;
  e::Handle h[2] = {open_table(work[0], e::kTypeXdt, e::kOpenExclusive), open_table(work[1], e::kTypeCdx, e::kOpenExclusive)};

  // Builds: both tags in each kind of file, in turns (the best of five: each build replaces
  // the last).
  double build[2] = {1e30, 1e30}, build_id[2] = {1e30, 1e30};
  e::Handle by_id[2] = {}, by_name[2] = {};
  for (int round = 0; round < 5; ++round)
    for (int j = 0; j < 2; ++j) {
      const int k = (round + j) % 2;  // each kind goes first in turn
      // The table's own file of tags (structural).
      const std::string bag = work[k].substr(0, work[k].size() - 4) + kKinds[k].ext;
      auto t0 = Clock::now();
      if (!check(e::create_index(h[k], bag, "NAME", "UPPER(NAME)", "", "", e::kIndexCompound, &by_name[k]), "build"))
        return 1;
      build[k] = std::min(build[k], since(t0));
      t0 = Clock::now();
      if (!check(e::create_index(h[k], bag, "ID", "ID", "", "", e::kIndexCompound, &by_id[k]), "build")) return 1;
      build_id[k] = std::min(build_id[k], since(t0));
    }
  double sql_build = best_of(3, [&] {
    bench::exec(d, "DROP INDEX IF EXISTS people_name");
    return sqlite_time(d, "CREATE INDEX people_name ON people(upper(name))");
  });
  double sql_build_id = best_of(3, [&] {
    bench::exec(d, "DROP INDEX IF EXISTS people_id");
    return sqlite_time(d, "CREATE INDEX people_id ON people(id)");
  });
  line("build tag UPPER(NAME)", build[0], build[1], sql_build);
  line("build tag ID", build_id[0], build_id[1], sql_build_id);

  // Full scans with the filter: natural order (the table's own pass, the same for both
  // kinds), then in the order of the ID tag (every step through the index).
  uint32_t passed[3] = {};
  long long sql_passed = 0;
  double nat[2], ord[2];
  // Taken in turns, so that another load on the machine falls on both kinds alike; a scan is
  // short, so nine rounds.
  for (int k = 0; k < 2; ++k) nat[k] = ord[k] = 1e30;
  for (int round = 0; round < 9; ++round)
    for (int j = 0; j < 2; ++j) {
      const int k = (round + j) % 2;
      nat[k] = std::min(nat[k], scan(h[k], 0, &passed[0]));
      ord[k] = std::min(ord[k], scan(h[k], by_id[k], &passed[1 + k]));
    }
  double sql_scan = best_of(3, [&] { return sqlite_time(d, bench::kScanSql, &sql_passed); });
  double sql_ord = best_of(3, [&] {
    return sqlite_time(d, "SELECT count(*) FROM people INDEXED BY people_id WHERE id > 0 AND "
                          "amount > 500 AND instr(upper(name),'SMITH') > 0", &sql_passed);
  });
  line("scan with filter, natural order", nat[0], nat[1], sql_scan);
  line("scan with filter, in ID order", ord[0], ord[1], sql_ord);
  if (passed[0] != sql_passed || passed[1] != sql_passed || passed[2] != sql_passed) {
    std::printf("MISMATCH: %u / %u / %u records passed, SQLite %lld\n", passed[0], passed[1], passed[2], sql_passed);
    return 1;
  }

  // Random seeks on the unique ID.
  constexpr uint32_t kSeeks = 200000;
  std::mt19937 rng(42);
  std::vector<double> keys(kSeeks);
  for (double& k : keys) k = double(rng() % n + 1);
  double seek_s[2] = {1e30, 1e30};
  uint32_t hits[2] = {};
  for (int round = 0; round < 3; ++round)
    for (int j = 0; j < 2; ++j) {
      const int k = (round + j) % 2;
      hits[k] = 0;
      auto t0 = Clock::now();
      for (double key : keys) {
        e::seek(by_id[k], std::string(reinterpret_cast<const char*>(&key), 8), e::kSeekDouble, e::kSeekHard);
        bool f = false;
        e::found(by_id[k], &f);
        hits[k] += f;
      }
      seek_s[k] = std::min(seek_s[k], since(t0));
    }
  uint32_t sql_hits = 0;
  double sql_seek = best_of(3, [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(d, "SELECT rowid FROM people WHERE id = ?", -1, &st, nullptr);
    sql_hits = 0;
    auto t0 = Clock::now();
    for (double key : keys) {
      sqlite3_bind_int64(st, 1, (long long)key);
      sql_hits += sqlite3_step(st) == SQLITE_ROW;
      sqlite3_reset(st);
    }
    double s = since(t0);
    sqlite3_finalize(st);
    return s;
  });
  line("200 000 random seeks on ID", seek_s[0], seek_s[1], sql_seek);
  if (hits[0] != kSeeks || hits[1] != kSeeks || sql_hits != kSeeks) {
    std::printf("MISMATCH: seeks found %u / %u / %u of %u\n", hits[0], hits[1], sql_hits, kSeeks);
    return 1;
  }
  e::close_table(h[0]);
  e::close_table(h[1]);
  sqlite3_close(d);

  // Shared writers, each kind on a table of its own, and SQLite: the best of three rounds, in
  // turns with each going first once, as a single run of seconds meets whatever else the
  // machine does at that moment.
  double wx = 1e30, wc = 1e30, ws = 1e30;
  for (int round = 0; round < 3; ++round)
    for (int j = 0; j < 3; ++j) {
      const int which = (round + j) % 3;
      const double s = which == 2 ? sqlite_writers(dir, procs, per) : engine_writers(dir, kKinds[which], procs, per);
      if (s < 0) return 1;
      double& best = which == 0 ? wx : which == 1 ? wc : ws;
      best = std::min(best, s);
    }
  char what[64];
  std::snprintf(what, sizeof what, "%d shared writers x %u rows", procs, per);
  line(what, wx, wc, ws);
  const double total = double(procs) * per;
  std::printf("%-34s XDT %9.0f /s  CDX %9.0f /s  SQLite %9.0f /s\n", "  rows per second", total / wx, total / wc,
              total / ws);
  std::printf("\nXDT/CDX below 1.00 is faster than CDX (goal: every figure <= 1.00)\n");
  return 0;
}
